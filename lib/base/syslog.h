// The library's diagnostics: printf-style lines to the system log (LOG_ERR unless said), without
// openlog. The formats are the library's own; a caller's text only ever fills a "%s".
#pragma once

#include <syslog.h>

namespace orva {

void syslogf(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define ORVA_SYSLOG_ERR(...) ::orva::syslogf(LOG_ERR, __VA_ARGS__)

} // namespace orva
