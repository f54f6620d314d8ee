#include "kill_sweep.h"

#include <gtest/gtest.h>

#include <orva/lock.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "sweep.h"

namespace orva::test {
namespace {

// Runs the change in a child; killAt 0 runs it whole. The child's count of calls comes back through
// the pipe when it was not killed. The wait status.
int runChild(const KillSweep &sweep, size_t killAt, size_t *calls) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The parent's lock files are the parent's: the child starts from none.
        OLIBFileLockCloseAll();
        io::clearFaults();
        if (killAt > 0) io::killAtCall(static_cast<int>(killAt));
        sweep.change();
        const long long count = io::callsSoFar();
        const ssize_t ignored = ::write(pipeFds[1], &count, sizeof count);
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long long count = 0;
    const bool got = ::read(pipeFds[0], &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (calls != nullptr) *calls = got ? static_cast<size_t>(count) : 0;
    return status;
}

} // namespace

size_t killAtEveryStep(const std::string &what, const KillSweep &sweep) {
    sweep.prepare();
    size_t steps = 0;
    const int whole = runChild(sweep, 0, &steps);
    EXPECT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0)
        << what << ": the uninterrupted change did not end";
    EXPECT_GT(steps, 0u) << what << ": the change made no file operation";
    const std::vector<size_t> taken = sweepSteps(steps, what);
    for (size_t at = sweep.shard; at < taken.size(); at += std::max<size_t>(sweep.shards, 1)) {
        const size_t step = taken[at];
        SCOPED_TRACE(what + ": killed at step " + std::to_string(step) + " of " + std::to_string(steps));
        sweep.prepare();
        size_t ran = 0;
        const int status = runChild(sweep, step, &ran);
        // A run may take a step or two fewer than the counted one (a folder that is there already):
        // one that ended before the step armed is a whole run, not a missed kill.
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const bool endedEarlier = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ran < step;
        EXPECT_TRUE(killed || endedEarlier) << "the run was not killed";
        sweep.afterKill(step);
    }
    return steps;
}

} // namespace orva::test
