// Deleting network-backup tasks: the sections that leave the task file and the crontab lines that go
// with them (golden files), the running backup ended before its task goes, bad arguments and
// failures that leave the task file as it was, and the cancel of the running rsync.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/netbkp.h>
#include <orva/sys.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "netbkp_support.h"
#include "services.h"

namespace orva::test {
namespace {

constexpr int kSentinel = 0x7700;

int deleteTasks(std::vector<const char *> names) {
    const int count = static_cast<int>(names.size());
    names.push_back(nullptr); // an array also for no names
    return ORVANetBackupDelete(const_cast<char **>(names.data()), count);
}

std::string crontabWith(const std::vector<std::string> &tasks) {
    std::string text = kCrontabTop;
    for (const std::string &task : tasks)
        text += taskLine(task);
    return text;
}

TEST_F(NetBkpTest, DeleteRemovesSectionsAndCrontabLinesCaselessGolden) {
    const std::string photo(std::strstr(kTwoTasks, "[photo]"));
    const std::string music(kTwoTasks, std::strlen(kTwoTasks) - photo.size());
    struct Case {
        const char *what;
        std::string conf;
        std::vector<std::string> lines; // tasks with a crontab line
        std::vector<const char *> names;
        int result;
        std::string confAfter;
        std::vector<std::string> linesAfter;
    };
    const std::vector<Case> cases = {
        {"names in other letters and twice",
         kTwoTasks,
         {"music", "photo"},
         {"MUSIC", "photo", "Music", "nosuch"},
         2,
         "",
         {}},
        // The line bears the name as the task file spells it, also when the caller spells it otherwise;
        // a line of a third spelling belongs to no task of the file.
        {"the stored spelling's line goes too",
         kTwoTasks,
         {"photo", "music", "MUSIC"},
         {"Music"},
         1,
         photo,
         {"photo", "MUSIC"}},
        {"comments and blank lines go with their section",
         "# tasks\n\n[music]\n# old\n\tssh=\"1\"\n\n[Photo]\n\tssh=\"0\"\n",
         {"Photo"},
         {"photo"},
         1,
         "# tasks\n\n[music]\n# old\n\tssh=\"1\"\n\n",
         {}},
        // A line that merely holds brackets is no section line for the readers, nor here.
        {"an indented header is no section",
         "[a]\n  [music]\n\tx=\"1\"\n[b]\n",
         {},
         {"music"},
         0,
         "[a]\n  [music]\n\tx=\"1\"\n[b]\n",
         {}},
        {"a name with a blank",
         music + "[my music]\n\tssh=\"0\"\n",
         {"my music", "music"},
         {"My Music"},
         1,
         music,
         {"music"}},
        {"no such task", kTwoTasks, {"music"}, {"nosuch"}, 0, kTwoTasks, {"music"}},
        {"no names", kTwoTasks, {"music"}, {}, 0, kTwoTasks, {"music"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write(SZF_NETBKP_CONF, c.conf);
        sandbox.write(SZF_CRONTAB, crontabWith(c.lines));
        EXPECT_EQ(deleteTasks(c.names), c.result);
        EXPECT_EQ(conf(), c.confAfter);
        EXPECT_EQ(crontab(), crontabWith(c.linesAfter));
    }
    sandbox.write(SZF_NETBKP_CONF, photo);
    EXPECT_EQ(ORVANetBackupDeleteOne("music"), 0);
    EXPECT_EQ(conf(), photo);
    sandbox.write(SZF_NETBKP_CONF, kTwoTasks);
    EXPECT_EQ(ORVANetBackupDeleteOne("PHOTO"), 1);
    EXPECT_EQ(conf(), music);
}

TEST_F(NetBkpTest, DeleteWithoutATaskFileRemovesOnlyTheCrontabLine) {
    ::unlink(sandbox.path(SZF_NETBKP_CONF).c_str());
    sandbox.write(SZF_CRONTAB, crontabWith({"music", "photo"}));
    EXPECT_EQ(deleteTasks({"music"}), 0);
    EXPECT_FALSE(sandbox.exists(SZF_NETBKP_CONF));
    EXPECT_EQ(crontab(), crontabWith({"photo"}));
}

TEST_F(NetBkpTest, DeleteRefusesBadArgumentsBeforeAnyChange) {
    const std::string tooLong(1100, 'x');
    struct Case {
        const char *what;
        std::vector<const char *> names;
        bool nullArray;
        int count;
    };
    const std::vector<Case> cases = {
        {"no array", {}, true, 1},
        {"a negative count", {"music"}, false, -1},
        {"a NULL name after a good one", {"music", nullptr}, false, 2},
        {"a name too long for a crontab key", {"music", tooLong.c_str()}, false, 2},
    };
    for (const Case &c : cases) {
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupDelete(c.nullArray ? nullptr : const_cast<char **>(c.names.data()), c.count),
                  -1)
            << c.what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(conf(), kTwoTasks) << c.what;
        EXPECT_EQ(crontab(), crontabWith({"music"})) << c.what;
    }
    OLIBErrSet(kSentinel);
    EXPECT_EQ(ORVANetBackupDeleteOne(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_NE(syslog().find("ORVANetBackupDeleteOne: Bad arguments; szName is NULL"), std::string::npos);
}

TEST_F(NetBkpTest, AFailedRewriteLeavesTheTaskFileAsItWas) {
    // No task has a crontab line, so the task file's rewrite is the only one.
    sandbox.write(SZF_CRONTAB, kCrontabTop);
    struct Case {
        io::Op op;
        int code;
        const char *logged;
    };
    const std::vector<Case> cases = {
        {io::Op::Write, OLIB_ERR_WRITE,
         "ORVANetBackupDelete: the task file and the crontab cannot be written"},
        {io::Op::Sync, OLIB_ERR_WRITE,
         "ORVANetBackupDelete: the task file and the crontab cannot be written"},
        {io::Op::Rename, OLIB_ERR_SYSTEM_CALL, "ORVANetBackupDelete: rename failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        io::failNth(c.op, 1);
        OLIBErrSet(kSentinel);
        EXPECT_EQ(deleteTasks({"photo"}), -1);
        EXPECT_FALSE(io::faultPending());
        io::clearFaults();
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(conf(), kTwoTasks);
        EXPECT_NE(syslog().find(c.logged), std::string::npos);
    }
}

// The running backup's rsync, as the fake ps lists it: a process this test started, so that the
// signal really reaches it.
class RunningBackupTest : public NetBkpTest {
  protected:
    void SetUp() override {
        NetBkpTest::SetUp();
        sandbox.linkHostTools({"grep"});
        sandbox.write(SZF_CRONTAB, crontabWith({"music", "photo"}));
    }
    void TearDown() override {
        // The queue's name would read as a temporary copy left behind.
        ::unlink(sandbox.path(SZF_NETBKP_QUEUE_TMP).c_str());
        NetBkpTest::TearDown();
    }
    // A ps that lists an rsync of another backup first (a number no process has) and the running
    // backup's last, and checks that the task is still whole when the cancel looks for it.
    void installPs(pid_t running) const {
        const std::string listing =
            "  PID  Uid        VSZ Stat Command\n"
            "    1 root       1316 S   init\n"
            "2147483000 root  2200 S   rsync -a --delete --timeout=60 /volume1/old\n"
            "  812 root       1800 S   rsync --daemon\n" +
            std::to_string(running) +
            " root       2400 S   rsync -a --delete --timeout=60 --password-file=/etc/x "
            "/volume1/music root@192.168.1.20::NetBackup/nas/\n"
            "  990 root       1200 S   grep rsync\n";
        sandbox.install(FakeTool("ps")
                            .prints(listing)
                            .expects("the task is still in the task file",
                                     "grep -q '^\\[music\\]$' \"$ORVA_ROOT/etc/orvanetbkp.conf\"")
                            .expects("its crontab line is still there",
                                     "grep -q 'orvanetbkp -a \"music\"' \"$ORVA_ROOT/etc/crontab\""));
    }
    int psCalls() const {
        int calls = 0;
        for (const std::string &call : sandbox.toolCalls())
            calls += call == "ps -awx";
        return calls;
    }
};

TEST_F(RunningBackupTest, DeletingTheRunningTaskEndsItsRsyncFirst) {
    struct Case {
        const char *what;
        const char *queue;
        const char *name;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"the task runs", "music\nphoto\n", "music", true},
        {"the task runs under the stored spelling", "music\n", "MUSIC", true},
        {"the task waits behind another", "photo\nmusic\n", "music", false},
        {"another task runs", "photo\n", "music", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write(SZF_NETBKP_CONF, kTwoTasks);
        sandbox.write(SZF_CRONTAB, crontabWith({"music", "photo"}));
        sandbox.write(SZF_NETBKP_QUEUE_TMP, c.queue);
        sandbox.write("/.fakebin/calls.log", "");
        HelperProcess rsync;
        installPs(rsync.pid());
        EXPECT_EQ(deleteTasks({c.name}), 1);
        EXPECT_EQ(psCalls(), c.cancelled ? 1 : 0);
        // The signal ends the process a moment later: wait for it rather than look at once.
        if (c.cancelled) {
            EXPECT_EQ(rsync.endingSignal(), SIGTERM);
        } else {
            EXPECT_TRUE(rsync.alive());
        }
        EXPECT_EQ(conf(), std::strstr(kTwoTasks, "[photo]"));
        EXPECT_EQ(crontab(), crontabWith({"photo"}));
    }
}

TEST_F(RunningBackupTest, CancelSignalsOnlyTheLastBackupRsyncListed) {
    HelperProcess rsync;
    installPs(rsync.pid());
    EXPECT_EQ(ORVANetBkpCancelCurrRsync(), 0);
    EXPECT_EQ(rsync.endingSignal(), SIGTERM);
    EXPECT_EQ(sandbox.list("/tmp"), std::vector<std::string>{"lock"}) << "the listing is removed";

    struct Case {
        const char *what;
        std::string listing;
        int code;
    };
    const std::string self = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {"no backup rsync", "  812 root  1800 S   rsync --daemon\n  990 root  1200 S   grep rsync\n",
         OLIB_ERR_NOT_FOUND},
        {"other options", "  812 root  1800 S   rsync -a --timeout=60 /volume1/music\n", OLIB_ERR_NOT_FOUND},
        {"one blank before it", "  812 root  1800 S rsync -a --delete --timeout=60 /volume1/music\n",
         OLIB_ERR_NOT_FOUND},
        {"the last one names no process",
         "  812 root  1800 S   rsync -a --delete --timeout=60 /a\n    0 root  1800 S   rsync -a --delete "
         "--timeout=60 /b\n",
         OLIB_ERR_NOT_FOUND},
        {"no number", "root  1800 S   rsync -a --delete --timeout=60 /volume1/music\n", OLIB_ERR_NOT_FOUND},
        {"this process", self + " root  1800 S   rsync -a --delete --timeout=60 /volume1/music\n",
         OLIB_ERR_SYSTEM_CALL},
        {"init", "    1 root  1800 S   rsync -a --delete --timeout=60 /volume1/music\n",
         OLIB_ERR_SYSTEM_CALL},
    };
    for (const Case &c : cases) {
        sandbox.install(FakeTool("ps").prints(c.listing));
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBkpCancelCurrRsync(), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }
    EXPECT_EQ(sandbox.list("/tmp"), std::vector<std::string>{"lock"});
}

} // namespace
} // namespace orva::test
