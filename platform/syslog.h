// The system log. On the appliance a message goes to syslog() without openlog; in a simulated
// appliance it is appended, one line per message with its priority, to "<root>/.platform/syslog",
// where tests read it. Either way a message is one line: the text that callers pass into it may
// hold anything.
#pragma once

#include <string>
#include <string_view>
#include <syslog.h>

#include "base/root.h"

namespace orva::platform {

// A message as the log gets it: a trailing '\n' (the end of a format) dropped, and every other
// control character but tab written out (LF as "\n", CR as "\r", others as "\xHH";
// text::escapeControls), so that no text can end the line and start a forged one.
std::string logLine(std::string_view message);
void systemLog(int priority, const std::string &message);
// Host path of a simulated appliance's system log.
HostPath syslogPath();

} // namespace orva::platform

namespace orva {

// printf-style diagnostics (LOG_ERR unless said). The formats are the system's own; a caller's text
// only ever fills a "%s". Never changes errno.
void syslogf(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define ORVA_SYSLOG_ERR(...) ::orva::syslogf(LOG_ERR, __VA_ARGS__)

} // namespace orva
