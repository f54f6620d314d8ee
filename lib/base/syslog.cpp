/*
 * Formats a message in two passes, measuring and then writing, and hands it to the platform's log
 * with errno preserved.
 */
#include "base/syslog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/status.h"
#include "platform.h"

namespace orva {

void syslogf(int priority, const char *format, ...) {
    ErrnoKeeper keep;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its va_list, so the writing pass needs another.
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
