/*
 * Identifies a file's state from its stat data and judges whether that state is old enough to rely
 * on. A reader compares two FileStates for equality, and settled() covers changes too recent for
 * the times to show.
 */
#include "lib/orvafile/file_state.h"

#include "base/fileio.h"
#include "lib/orvafile/kept_read.h"

namespace orva::filestate {
namespace {

long long nanoseconds(const timespec &t) {
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

bool sameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileState::FileState(const struct stat &st)
    : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim) {}

bool FileState::operator==(const FileState &other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

bool settled(const FileState &state) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With both times at 100.0 s the margin is two seconds: unsettled at 101.5, settled at 102.5.
    // Times in the future stay unsettled until the clock passes them.
    const bool wholeSeconds = state.modified.tv_nsec == 0 && state.changed.tv_nsec == 0;
    const long long margin = wholeSeconds ? 2'000'000'000LL : 20'000'000LL;
    return nanoseconds(state.modified) < nanoseconds(now) - margin &&
           nanoseconds(state.changed) < nanoseconds(now) - margin;
}

bool seamAllowsRead(long long calls) {
    if (io::injectedFault(io::Op::Open)) return false;
    // Open and close account for two of the calls: 5 calls ask for three reads.
    for (long long i = 0; i < calls - 2; ++i)
        if (io::injectedFault(io::Op::Read)) return false;
    io::injectedFault(io::Op::Close);
    return true;
}

} // namespace orva::filestate
