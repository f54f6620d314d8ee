#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "base/root.h"
#include "base/status.h"
#include "platform.h"

namespace orva::platform {

std::string syslogPath() { return rootDir() + "/.platform/syslog"; }

void systemLog(int priority, const std::string &message) {
    ErrnoKeeper keep;
    std::string root = rootDir();
    if (root.empty()) {
        ::syslog(priority, "%s", message.c_str());
        return;
    }
    ::mkdir((root + "/.platform").c_str(), 0755);
    int fd = ::open(syslogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    std::string line = "<" + std::to_string(priority) + "> " + message;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

} // namespace orva::platform
