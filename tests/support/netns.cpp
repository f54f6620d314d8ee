/*
 * Runs test bodies in a forked child and turns its exit status into a result of the parent's test:
 * 0 passed, 1 failed expectations, 3 no namespace.
 */
#include "netns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orva::test {

void inChild(bool privateNetwork, const std::function<void()> &body) {
    if (privateNetwork && ::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    // Output still buffered at the fork would be printed by both processes.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (privateNetwork && ::unshare(CLONE_NEWNET) != 0) {
            std::perror("unshare(CLONE_NEWNET)");
            ::_exit(3);
        }
        body();
        // _exit() does not flush stdio, so the child's failure messages would be lost without
        // this.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

void runOrFail(const std::string &command) {
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

} // namespace orva::test
