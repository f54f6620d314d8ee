// The one door to the kernel and the machine. On the appliance (ORVA_ROOT unset) every operation is
// the real Linux call. With ORVA_ROOT set, nothing reaches the machine: operations act on
// stand-ins under the root, and each is recorded in the trace file that tests read.
#pragma once

#include <string>
#include <sys/types.h>

namespace orva::platform {

// Host path of the trace file of a simulated appliance.
std::string tracePath();
// Appends one line to the trace (no-op on the appliance).
void trace(const std::string &line);

// Sends a signal to a process. In a simulated appliance only a process that this process started
// (a descendant) receives it; any other target is recorded in the trace and left alone. Returns
// 0, or -1 with errno.
int sendSignal(pid_t pid, int signal);

} // namespace orva::platform

namespace orva::platform {

// Writes one message to the system log. In a simulated appliance it is appended, one line per
// message with its priority, to "<root>/.platform/syslog" instead, where tests read it.
void systemLog(int priority, const std::string &message);
// Host path of a simulated appliance's system log.
std::string syslogPath();

} // namespace orva::platform
