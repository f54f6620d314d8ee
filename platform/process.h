// Processes of the machine. On the appliance these are the real calls. In a simulated appliance only
// processes that this process started (its descendants) are reached: a request about any other pid
// is recorded in the trace and answered without touching the process.
#pragma once

#include <sys/types.h>

namespace orva::platform {

// kill(pid, signal): 0, or -1 with errno. In a simulated appliance a signal to a process that is
// not a descendant is only recorded (and reported as sent).
int sendSignal(pid_t pid, int signal);

// Whether a process exists (kill(pid, 0); EPERM means it exists and is someone else's). In a
// simulated appliance a pid that is not a descendant counts as absent.
bool processExists(pid_t pid);

} // namespace orva::platform
