/*
 * Turns a program and its arguments into a child process. execCallerPath checks the caller's path,
 * execPath fills a Run, and runAndWait or start hands it on as a sealed child::Command, with the
 * hook that closes the lock files.
 */
#include "lib/orvamisc/run_tool.h"

#include <orva/lock.h>

#include "base/root.h"
#include "base/status.h"

namespace orva::tool {
namespace {

constexpr size_t kMaxArguments = 4;

// The child must not keep this process's locks while the program runs.
void closeLockFiles() {
    OLIBFileLockCloseAll();
}

child::Command commandOf(const Run &run) {
    child::Command command;
    command.path = run.path;
    command.args = run.args;
    command.output = run.output;
    command.execFailed = run.execFailed;
    command.seal();
    return command;
}

} // namespace

int runAndWait(const Run &run) {
    child::Command command = commandOf(run);
    return child::runAndWait(command, closeLockFiles);
}

pid_t start(const Run &run) {
    child::Command command = commandOf(run);
    return child::start(command, closeLockFiles);
}

int execPath(const HostPath &path, const std::vector<const char *> &args, bool waitForIt) {
    Run run;
    run.path = path;
    for (const char *arg : args) {
        // The NULL test must precede the copy, since a std::string cannot be built from NULL.
        if (arg == nullptr || run.args.size() == kMaxArguments) break;
        run.args.emplace_back(arg);
    }
    if (waitForIt) {
        const int status = runAndWait(run);
        // A tool that ran and exited with 1 is no failure here: 1 is returned as it is.
        return status < 0 ? fail(err::CommandFailed) : status;
    }
    const pid_t pid = start(run);
    return pid < 0 ? fail(err::CommandFailed) : static_cast<int>(pid);
}

int execCallerPath(const char *path, const std::vector<const char *> &args, bool waitForIt) {
    const PathArgument program(path);
    // A NULL path is not refused here; it has no host path and fails on the next line.
    if (program.refused()) return -1;
    if (!program.host()) return fail(err::BadArgument);
    return execPath(*program.host(), args, waitForIt);
}

} // namespace orva::tool
