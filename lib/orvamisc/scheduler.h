// The download scheduler, reached through the pid file it leaves.
#pragma once

namespace orva {

// Sends the signal to the process that "/var/run/scheduler.pid" names, through the process door: 0,
// or -1 when the file names no process (it must hold one integer above 1, and never this process or
// its parent) or the signal fails. Stores no code.
int signalScheduler(int signal);

} // namespace orva
