#include "platform/syslog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"

namespace orva::platform {

HostPath syslogPath() {
    return hostPath("/.platform/syslog");
}

std::string logLine(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return text::escapeControls(message, true);
}

void systemLog(int priority, const std::string &message) {
    ErrnoKeeper keep;
    // A caller's text fills the formats: a line end in it must not start a forged line.
    const std::string logged = logLine(message);
    if (rootRefusal()) {
        // A build without the simulator, run with ORVA_ROOT set: there is no appliance's log to write
        // into, and the caller must see why every call fails.
        ::syslog(priority, "%s", logged.c_str());
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, logged.c_str());
        return;
    }
    std::string root = rootDir();
    if (root.empty()) {
        ::syslog(priority, "%s", logged.c_str());
        return;
    }
    ::mkdir(hostPath("/.platform").c_str(), 0755);
    const UniqueFd fd(
        ::open(syslogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return;
    const std::string line = "<" + std::to_string(priority) + "> " + logged + "\n";
    ssize_t ignored = ::write(fd.get(), line.data(), line.size());
    (void)ignored;
}

} // namespace orva::platform

namespace orva {

void syslogf(int priority, const char *format, ...) {
    ErrnoKeeper keep;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<size_t>(length));
    }
    va_end(args);
    platform::systemLog(priority, message);
}

} // namespace orva
