// Running a program as a child process without a shell: its argument vector is built before fork,
// the child gets /dev/null for its standard streams, and the caller says what else the child must
// let go of before the program runs (the library's lock files, which base cannot reach).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "base/root.h"

namespace orva::child {

// Runs in the child when the program could not be started, with exec's errno, before the child ends.
using ExecFailed = void (*)(int error);

// The program and its argument vector, built before fork so that the child allocates nothing.
struct Command {
    HostPath path;
    std::vector<std::string> args;
    std::vector<char *> argv;
    // The child's standard output: this descriptor when set, else /dev/null like its other streams.
    int output = -1;
    ExecFailed execFailed = nullptr;

    // Builds argv from path and args; call it once they are final.
    void seal();
};

// Runs in the child between fork and exec.
using BeforeExec = void (*)();

// Runs the program and waits for it: its exit status (0 to 255), or -1 when it could not be run to a
// normal end (fork or wait failed, no such program, ended by a signal).
int runAndWait(Command &command, BeforeExec beforeExec);

// Waits for a child of this process, through interrupting signals: its wait status, or -1 when it
// could not be had.
int waitFor(pid_t child);

// Starts the program and returns its process id at once, or -1 when fork failed. The caller reaps it.
pid_t start(Command &command, BeforeExec beforeExec);

// Runs work in a grandchild that nobody waits for: a child forks it and ends at once, so the caller
// reaps the child straight away and the grandchild, orphaned, is reaped by init. The grandchild
// runs beforeRun, gets /dev/null for its standard streams, and ends with work's result.
enum class Detached { Started, ForkFailed, NotStarted };
Detached runDetached(BeforeExec beforeRun, int (*work)(void *context), void *context);

template <class Work> Detached runDetached(BeforeExec beforeRun, Work &work) {
    return runDetached(
        beforeRun, [](void *context) { return (*static_cast<Work *>(context))(); }, &work);
}

} // namespace orva::child
