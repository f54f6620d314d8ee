// Running tools through the shell: the only place that calls system() or popen().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva {

// Quotes one argument for /bin/sh: the result is a single word whatever the argument holds.
std::string shellQuote(std::string_view arg);

// Runs the command with system() and judges it: true only when the shell exited normally with
// status 0. A tool killed by a signal has failed.
[[nodiscard]] bool runShell(const std::string &command);

// The raw wait status of system(command), for callers that report it as it is.
int runShellStatus(const std::string &command);

// A command line that needs no shell: one tool and its words, plain or in quotes that expand
// nothing, and redirections of one descriptor to a file or to another descriptor. The functions
// here start such a command themselves, as a shell that runs its one command in its own place
// would: the tool gets the same words and descriptors and the caller's environment (which a shell
// would hand on with PWD set to the working folder), and the caller the same status (a tool a signal
// ended shows its own signal). Every other line, and a tool that cannot be spawned
// (missing, not executable, a script that names no interpreter), is left to the shell.
struct DirectCommand {
    struct Redirection {
        enum class Kind { Read, Write, Append, Duplicate };
        Kind kind = Kind::Write;
        int fd = 1;
        std::string path; // for Read, Write and Append
        int from = -1;    // for Duplicate: fd becomes a copy of from
    };
    std::vector<std::string> words;
    std::vector<Redirection> redirections;
};

// The command line as the shell would split it, or nothing when it holds anything the shell would
// expand or look up itself, or run as more than one command.
std::optional<DirectCommand> directCommand(std::string_view line);

// True when a wait status is a normal exit with status 0.
bool exitedWithZero(int waitStatus);

// True when a wait status is that of a tool a signal ended: the tool itself, or the shell that ran
// it, which reports such a child as 128 + the signal.
bool endedBySignal(int waitStatus);

// Runs the command with input on its standard input through a pipe (a secret that must not stand on
// a command line) and returns the raw wait status, -1 when no shell could be started. A command that
// ends without reading all of it is judged by its status alone.
int runShellFeedingStatus(const std::string &command, std::string_view input);

// What a command run for its output gave.
struct ShellOutput {
    // False when no shell could be started; nothing else is then known.
    bool started = false;
    // The wait status from pclose(), -1 when it could not be had.
    int status = -1;
    // True when reading the output failed; output then holds what came before.
    bool readFailed = false;
    std::string output;

    // Started, read to its end, and exited normally with status 0.
    bool succeeded() const { return started && !readFailed && exitedWithZero(status); }
};

// Runs the command and reads its standard output to the end.
ShellOutput captureShell(const std::string &command);

} // namespace orva
