// Running a program as a child process without a shell: its argument vector is built before fork,
// the child gets /dev/null for its standard streams, and the caller says what else the child must
// let go of before the program runs (the library's lock files, which base cannot reach).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace orva::child {

// The program and its argument vector, built before fork so that the child allocates nothing.
struct Command {
    std::string path;
    std::vector<std::string> args;
    std::vector<char *> argv;

    // Builds argv from path and args; call it once they are final.
    void seal();
};

// Runs in the child between fork and exec.
using BeforeExec = void (*)();

// Runs the program and waits for it: its exit status (0 to 255), or -1 when it could not be run to a
// normal end (fork or wait failed, no such program, ended by a signal).
int runAndWait(Command &command, BeforeExec beforeExec);

// Starts the program and returns its process id at once, or -1 when fork failed. The caller reaps it.
pid_t start(Command &command, BeforeExec beforeExec);

} // namespace orva::child
