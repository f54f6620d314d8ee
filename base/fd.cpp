/*
 * Closes what the owners hold.
 */
#include "base/fd.h"

#include <unistd.h>

#include "base/status.h"

namespace orva {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        ErrnoKeeper keep;
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    // release() empties the owner first, so the destructor never closes the same number again
    // after a failure.
    return ::close(release()) == 0;
}

void DirStream::reset() {
    if (dir_ == nullptr) return;
    ErrnoKeeper keep;
    ::closedir(std::exchange(dir_, nullptr));
}

} // namespace orva
