/*
 * Runs a call in a forked child and pipes back its result and error codes, and supplies the system
 * partition layout both as script text and as checks on a table read back.
 */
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
        // Read in the child, because the call changes only the child's copy of the modules' state.
        child.volError = ORVARaidVolGetErr();
        child.diskError = ORVARaidDiskGetErr();
        // These few bytes fit the pipe's buffer, so the child can finish before the parent reads;
        // _exit then skips the exit handlers inherited from the test process.
        const ssize_t put = ::write(fds[1], &child, sizeof child);
        ::_exit(put == static_cast<ssize_t>(sizeof child) ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "fork failed";
        return out;
    }
    // With the parent's write end closed, a child that dies early gives end of file here, and out
    // keeps its -100 values.
    const ssize_t got = ::read(fds[0], &out, sizeof out);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the call's process died";
    return out;
}

std::string systemLayoutScript(uint64_t dataSectors) {
    std::string script = "label: dos\n"
                         "start=63, size=1574307, type=fd\n"
                         "start=1574370, size=787185, type=fd\n";
    // Partition 2 ends before sector 1574370 + 787185 = 2361555, leaving 273105 sectors free
    // before the data partition.
    if (dataSectors > 0)
        script += "start=" + std::to_string(kDataPartitionStart) + ", size=" + std::to_string(dataSectors) +
                  ", type=fd\n";
    return script;
}

void expectSystemPartitions(const std::vector<PartitionEntry> &table, const std::string &disk) {
    // Stops this function before a short table is indexed; the calling test still runs on.
    ASSERT_GE(table.size(), 2u) << disk;
    EXPECT_EQ(table[0].start, 63u) << disk;
    EXPECT_EQ(table[0].size, 1574307u) << disk;
    EXPECT_EQ(table[0].type, 0xfdu) << disk;
    EXPECT_EQ(table[1].start, 1574370u) << disk;
    EXPECT_EQ(table[1].size, 787185u) << disk;
    EXPECT_EQ(table[1].type, 0xfdu) << disk;
}

} // namespace orva::test
