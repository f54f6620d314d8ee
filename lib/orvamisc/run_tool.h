// The library's one way to run one of the appliance's tools: a program and its argument vector, no
// shell, the child with /dev/null for its standard streams (its output to a pipe when asked) and
// without this process's lock files. Also the process lookups behind the exported process functions,
// for the modules that need them.
#pragma once

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/child.h"
#include "base/root.h"

namespace orva::tool {

struct Run {
    HostPath path; // the program
    std::vector<std::string> args;
    int output = -1;                        // the child's standard output, else /dev/null
    child::ExecFailed execFailed = nullptr; // in the child, when the program could not be started
};

// Runs the tool and waits: its exit status (0 to 255), or -1 when it could not be run to a normal end.
// Stores no code.
int runAndWait(const Run &run);

// Starts the tool: its process id, which the caller reaps, or -1 when fork failed. Stores no code.
pid_t start(const Run &run);

// The tool with at most four arguments, up to the first NULL among them. waitForIt: the exit status,
// or -1 with COMMAND when it could not be run to a normal end; else the process id, or -1 with
// COMMAND when fork failed.
int execPath(const HostPath &path, const std::vector<const char *> &args, bool waitForIt);
// The same for a path as a public function takes it: NULL or a path leading out of the root is
// refused with BAD_ARGUMENT.
int execCallerPath(const char *path, const std::vector<const char *> &args, bool waitForIt);

inline int execWait(const HostPath &path, std::initializer_list<const char *> args) {
    return execPath(path, args, true);
}
inline int execNoWait(const HostPath &path, std::initializer_list<const char *> args) {
    return execPath(path, args, false);
}

} // namespace orva::tool

namespace orva {

// Processes found in the appliance's process listing ("ps -awx" through grep): their count, the
// first capacity of their ids stored; -1 with BAD_ARGUMENT or READ.
int getPidsByName(const char *name, int *ids, int capacity);
// Ends the processes listed under the name (SIGTERM, or SIGKILL when immediate, then SIGKILL for
// those left): how many were found, or -1 with the code getPidsByName stored.
int killByName(const char *name, int immediate);
// 1 when the short listing ("ps") names the process, else 0 (BAD_ARGUMENT for no name).
int isListed(const char *name);

} // namespace orva
