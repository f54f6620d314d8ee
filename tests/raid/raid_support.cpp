#include "raid_support.h"

#include <gtest/gtest.h>

#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include <sys/wait.h>
#include <unistd.h>

namespace orva::test {

Outcome freshCall(const std::function<int()> &call) {
    Outcome out;
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return out;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Outcome child;
        child.result = call();
        child.volError = ORVARaidVolGetErr();
        child.diskError = ORVARaidDiskGetErr();
        const ssize_t put = ::write(fds[1], &child, sizeof child);
        ::_exit(put == static_cast<ssize_t>(sizeof child) ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "fork failed";
        return out;
    }
    const ssize_t got = ::read(fds[0], &out, sizeof out);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the call's process died";
    return out;
}

} // namespace orva::test
