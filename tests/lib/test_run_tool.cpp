// The library's one way to run a tool: output to a pipe when asked, a word from the child when the
// program could not be started, and a worker nobody waits for.
#include <gtest/gtest.h>

#include <orva/lock.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/child.h"
#include "base/fd.h"
#include "lib/orvamisc/run_tool.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::FakeTool;
using test::SandboxTest;

class RunToolTest : public SandboxTest {
  protected:
    void TearDown() override { OLIBFileLockCloseAll(); }

    // Everything the read end gives until every writer has closed it.
    static std::string drain(int fd) {
        std::string out;
        char chunk[256];
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0) out.append(chunk, static_cast<size_t>(got));
        return out;
    }
};

TEST_F(RunToolTest, OutputGoesToTheGivenDescriptorAndTheOtherStreamsToDevNull) {
    sandbox.install(
        FakeTool("lister").at("/usr/orva/bin/lister").runs("echo \"out $1\"; echo err >&2; exit 4"));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    tool::Run run;
    run.path = hostPath("/usr/orva/bin/lister");
    run.args = {"a b"};
    run.output = ends[1];
    const pid_t pid = tool::start(run);
    ::close(ends[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(drain(readEnd.get()), "out a b\n");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);

    // Without a descriptor nothing the tool prints reaches this process's streams.
    run.output = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tool::runAndWait(run), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

int g_reportTo = -1;

void reportExecError(int error) {
    const std::string text = std::to_string(error);
    (void)!::write(g_reportTo, text.data(), text.size());
}

TEST_F(RunToolTest, AProgramThatCannotStartIsReportedFromTheChildAndFailsTheRun) {
    sandbox.write("/usr/orva/bin/plain", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(sandbox.path("/usr/orva/bin/plain").c_str(), 0644), 0);
    struct Case {
        const char *path;
        int error;
    };
    const Case cases[] = {{"/usr/orva/bin/missing", ENOENT}, {"/usr/orva/bin/plain", EACCES}};
    for (const Case &c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        UniqueFd readEnd(ends[0]);
        g_reportTo = ends[1];
        tool::Run run;
        run.path = hostPath(c.path);
        run.execFailed = reportExecError;
        EXPECT_EQ(tool::runAndWait(run), -1) << c.path;
        ::close(ends[1]);
        g_reportTo = -1;
        EXPECT_EQ(drain(readEnd.get()), std::to_string(c.error)) << c.path;
    }
}

TEST_F(RunToolTest, ADetachedWorkerRunsWithoutTheCallerWaitingForIt) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    auto work = [&] {
        // The worker's standard streams are /dev/null.
        struct stat out, null;
        const bool quiet = ::fstat(STDOUT_FILENO, &out) == 0 && ::stat("/dev/null", &null) == 0 &&
                           S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
        const std::string word = quiet ? "quiet" : "loud";
        (void)!::write(writeEnd.get(), word.data(), word.size());
        return 0;
    };
    EXPECT_EQ(child::runDetached(nullptr, work), child::Detached::Started);
    writeEnd.reset();
    EXPECT_EQ(drain(readEnd.get()), "quiet");
    // The intermediate child was reaped by the call: none is left to wait for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace orva
