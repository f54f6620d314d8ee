// The system log. On the appliance a message goes to syslog() without openlog; in a simulated
// appliance it is appended, one line per message with its priority, to "<root>/.platform/syslog",
// where tests read it.
#pragma once

#include <string>
#include <syslog.h>

namespace orva::platform {

void systemLog(int priority, const std::string &message);
// Host path of a simulated appliance's system log.
std::string syslogPath();

} // namespace orva::platform

namespace orva {

// printf-style diagnostics (LOG_ERR unless said). The formats are the system's own; a caller's text
// only ever fills a "%s". Never changes errno.
void syslogf(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define ORVA_SYSLOG_ERR(...) ::orva::syslogf(LOG_ERR, __VA_ARGS__)

} // namespace orva
