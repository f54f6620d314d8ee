// Daemons' pid files: the one process number a file holds, and a signal to the process it names
// through the process door.
#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace orva {

// The number in the pid file at the appliance path (one decimal within an int, blanks around it);
// none when the file cannot be read, is larger than a pid file or holds anything else.
std::optional<pid_t> readPidFile(std::string_view appliancePath);

// Whether a number may be signalled as some daemon: never 0 or a negative number (a process group,
// or every process), never 1 (init), never this process or its parent.
bool isDaemonPid(pid_t pid);

// Sends the signal to the process the pid file names: 0, or -1 when the file names no process that
// isDaemonPid allows or the signal fails. Stores no code.
int signalPidFile(std::string_view appliancePath, int signal);

} // namespace orva
