#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/root.h"
#include "platform/trace.h"

namespace orva::platform {

std::string tracePath() { return rootDir() + "/.platform/trace"; }

void trace(const std::string &line) {
    std::string root = rootDir();
    if (root.empty()) return;
    ::mkdir((root + "/.platform").c_str(), 0755);
    int fd = ::open(tracePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string record = line + "\n";
    ssize_t ignored = ::write(fd, record.data(), record.size());
    (void)ignored;
    ::close(fd);
}

} // namespace orva::platform
