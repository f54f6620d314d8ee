// Running tools through the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva {

// Quotes one argument for /bin/sh: the result is a single word whatever the argument holds.
std::string shellQuote(std::string_view arg);

// Runs the command with system() and judges it: true only when the shell exited normally with
// status 0. A tool killed by a signal has failed.
[[nodiscard]] bool runShell(const std::string &command);

// The raw wait status of system(command), for callers that report it as it is.
int runShellStatus(const std::string &command);

// True when a wait status is a normal exit with status 0.
bool exitedWithZero(int waitStatus);

// Runs the command and returns its standard output, or nothing when it could not be run or did not
// exit with status 0.
std::optional<std::string> captureShell(const std::string &command);

} // namespace orva
