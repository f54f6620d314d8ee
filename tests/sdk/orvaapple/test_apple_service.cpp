// The AFP server's protocols read from its configuration line, whether its daemons run, and afpd
// started, stopped and reloaded through the pid files.
#include <gtest/gtest.h>

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/lock.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "sandbox.h"
#include "sdk/orvaapple/apple_service.h"
#include "services.h"

namespace orva {
namespace {

using test::HelperProcess;
using Calls = std::vector<std::string>;

class AppleServiceTest : public test::SandboxTest {
  protected:
    // The AppleTalk key names the interface. Without it ORVAAppleIService refuses to act, so the
    // tests that expect an action depend on this default.
    void SetUp() override {
        sandbox.write("/etc/orvainfo.conf", "AppleTalk=\"eth0\"\n");
        sandbox.write("/usr/orva/etc/afpd.conf", "Orva -tcp -ddp -uamlist uams_guest.so -nouservol\n");
        sandbox.mkdir("/var/run");
    }
    // A lock left open would outlive the test in this process and could reach the next one.
    void TearDown() override { OLIBFileLockCloseAll(); }
    // Takes the text as it is, so a test can write what a daemon would not: 0, a negative number
    // or two pids.
    void pidFile(const std::string &daemon, const std::string &content) const {
        sandbox.write("/var/run/" + daemon + ".pid", content);
    }
    void pidFile(const std::string &daemon, HelperProcess &process) const {
        pidFile(daemon, std::to_string(process.pid()) + "\n");
    }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }

    test::ServiceFakes fakes{sandbox};
};

TEST_F(AppleServiceTest, QueryNetworkReadsTheProtocolWordsOfTheServerLine) {
    struct Case {
        const char *conf;
        int result;
        int code;
    };
    // The result is a sum of bits: -tcp gives 1 and -ddp gives 2. The words count by position and
    // exact spelling, TCP first, so "-ddp -tcp" and "-TCP -DDP" both give 0 without an error. In
    // "Orva -tcp\n-ddp -nouservol" the server line is the second one, which is too short for both
    // protocol words, hence 0x4000 and not the 0x2000 of a missing server line.
    const std::vector<Case> cases = {
        {"Orva -tcp -ddp -uamlist uams_guest.so -nouservol\n", 3, 0},
        {"Orva -tcp -noddp -uamlist uams_guest.so -nouservol\n", 1, 0},
        {"Orva -notcp -ddp -nouservol", 2, 0},
        {"Orva -notcp -noddp -uamlist uams_guest.so -nouservol\n", 0, 0},
        {"Orva -TCP -DDP -uamlist uams_guest.so -nouservol\n", 0, 0},
        {"Orva:AFPServer@Zone\t-tcp \t -ddp -nouservol\n", 3, 0},
        {"Orva -ddp -tcp -nouservol\n", 0, 0},
        // The server line is the one holding "-nouservol", as every reader of the file finds it:
        // comment lines in front of it, or one naming the option, do not count.
        {"# AFP server\nOrva -tcp -ddp -uamlist uams_guest.so -nouservol\n", 3, 0},
        {"# Orva -notcp -noddp -nouservol\n;x -notcp -noddp -nouservol\n"
         "Orva -tcp -noddp -uamlist uams_guest.so -nouservol\n# end\n",
         1, 0},
        {"Orva -notcp -noddp\nOrva -tcp -ddp -uamlist uams_guest.so -nouservol\n", 3, 0},
        {"Orva -tcp\n-ddp -nouservol\n", -1, 0x4000},
        {"Orva -tcp -ddp -uamlist uams_guest.so\n", -1, 0x2000},
        {"# Orva -tcp -ddp -uamlist uams_guest.so -nouservol\n", -1, 0x2000},
        {"\n", -1, 0x2000},
        {"", -1, 0x2000},
    };
    for (const Case &c : cases) {
        sandbox.write("/usr/orva/etc/afpd.conf", c.conf);
        // Rows that succeed expect 0 as the error code, so what the row before left must be
        // cleared first.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAAppleQueryNetwork(), c.result) << c.conf;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.conf;
    }
    std::remove(sandbox.path("/usr/orva/etc/afpd.conf").c_str());
    EXPECT_EQ(ORVAAppleQueryNetwork(), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
}

TEST_F(AppleServiceTest, RunningMeansBothPidFilesNameLiveProcesses) {
    HelperProcess atalkd, afpd, ended;
    const std::string endedPid = std::to_string(ended.pid());
    ::kill(ended.pid(), SIGKILL);
    // A killed child stays in the process table, and still answers kill(pid, 0), until it has been
    // waited for. Its pid may count as ended only after that.
    ended.endingSignal();
    const std::string live = std::to_string(afpd.pid()) + "\n";
    struct Case {
        const char *atalkd; // nullptr: no file
        std::string afpd;
        int result;
    };
    // kill() takes 0 for the caller's process group and -1 for all processes it may signal, so
    // neither names a daemon; 1 and the test's own pid exist but are not taken for afpd either.
    // Two pids in one file count as not running, although the process they name is alive.
    const std::vector<Case> cases = {
        {"live", live, 1},
        {nullptr, live, 0},
        {"live", endedPid, 0},
        {"live", "0\n", 0},
        {"live", "1\n", 0},
        {"live", "-1\n", 0},
        {"live", std::to_string(::getpid()), 0},
        {"live", live + live, 0},
    };
    for (const Case &c : cases) {
        std::remove(sandbox.path("/var/run/atalkd.pid").c_str());
        // For atalkd the text of the row is a mere marker; the pid written is the helper's.
        if (c.atalkd != nullptr) pidFile("atalkd", atalkd);
        pidFile("afpd", c.afpd);
        EXPECT_EQ(BlORVAAppleIsRunning(), c.result) << c.afpd;
    }
}

TEST_F(AppleServiceTest, EveryActionButStopNeedsAtalkdRunning) {
    HelperProcess ended;
    const std::string endedPid = std::to_string(ended.pid());
    ::kill(ended.pid(), SIGKILL);
    ended.endingSignal();
    struct Case {
        const char *atalkd; // nullptr: no file
        int code;
        const char *message;
    };
    // A pid file of 0 is told apart from a daemon that is down: 0x0A00 for the read failure,
    // 0x2000 when the file is missing or names no single live process.
    const std::vector<Case> cases = {
        {nullptr, 0x2000, "orvakits: atalkd is not running yet."},
        {endedPid.c_str(), 0x2000, "orvakits: atalkd is not running yet."},
        {"-1\n", 0x2000, "orvakits: atalkd is not running yet."},
        {"0\n", 0x0A00, "fail to read atalkd.pid : pid == 0"},
    };
    for (const Case &c : cases) {
        for (int action : {apple::kRestart, apple::kReload, apple::kStartIfDown}) {
            std::remove(sandbox.path("/var/run/atalkd.pid").c_str());
            if (c.atalkd != nullptr) pidFile("atalkd", c.atalkd);
            // The log is removed before each action; otherwise the message of the action before
            // would satisfy the search.
            std::remove(sandbox.path("/.platform/syslog").c_str());
            OLIBErrSet(0);
            EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(action)), -1) << action;
            EXPECT_EQ(OLIBErrGet(), c.code) << action;
            EXPECT_NE(syslog().find(c.message), std::string::npos) << action;
        }
    }
    EXPECT_EQ(fakes.calls(), Calls{});

    // Stop does not look at atalkd.
    std::remove(sandbox.path("/var/run/atalkd.pid").c_str());
    HelperProcess afpd;
    pidFile("afpd", afpd);
    EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(apple::kStop)), 0);
    EXPECT_EQ(afpd.endingSignal(), SIGTERM);
}

TEST_F(AppleServiceTest, ActionsStartSignalOrLeaveAfpd) {
    HelperProcess atalkd;
    pidFile("atalkd", atalkd);
    struct Case {
        const char *what;
        int action;
        bool afpdRuns;
        Calls calls;
        int signal; // that ended the running afpd, 0: it still runs
    };
    // The helper is ended by SIGHUP as well as by SIGTERM, so endingSignal can tell a reload from
    // a stop.
    const std::vector<Case> cases = {
        {"reload of a running afpd", apple::kReload, true, {}, SIGHUP},
        {"reload starts afpd", apple::kReload, false, {"afpd"}, 0},
        {"start when down", apple::kStartIfDown, false, {"afpd"}, 0},
        {"start when running", apple::kStartIfDown, true, {}, 0},
        {"stop", apple::kStop, true, {}, SIGTERM},
        {"stop when down", apple::kStop, false, {}, 0},
        {"restart when down", apple::kRestart, false, {"afpd"}, 0},
    };
    for (const Case &c : cases) {
        sandbox.write("/.fakebin/calls.log", "");
        // The helper lives even when the row says afpd is down. No pid file names it then, and its
        // survival shows that it was not found and signalled some other way.
        HelperProcess afpd;
        if (c.afpdRuns)
            pidFile("afpd", afpd);
        else
            std::remove(sandbox.path("/var/run/afpd.pid").c_str());
        EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(c.action)), 0) << c.what;
        EXPECT_EQ(fakes.calls(), c.calls) << c.what;
        if (c.signal != 0)
            EXPECT_EQ(afpd.endingSignal(), c.signal) << c.what;
        else
            EXPECT_TRUE(afpd.alive()) << c.what;
    }

    // A restart ends the afpd of the pid file, and no other process that the process list shows with
    // "afpd" in its command line, then starts one.
    sandbox.write("/.fakebin/calls.log", "");
    HelperProcess afpd;
    pidFile("afpd", afpd);
    // This process is listed under afpd's path but is not the one in the pid file, so the trace
    // must hold no signal to its pid.
    const int listed = fakes.addProcess("/usr/orva/sbin/afpd");
    EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(apple::kRestart)), 0);
    EXPECT_EQ(fakes.calls(), Calls{"afpd"});
    EXPECT_EQ(afpd.endingSignal(), SIGTERM);
    EXPECT_EQ(sandbox.read("/.platform/trace").find("signal " + std::to_string(listed) + " "),
              std::string::npos);

    // A pid file of 0 for afpd is a read failure; one naming no single other process is "not running".
    pidFile("afpd", "0\n");
    EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(apple::kStop)), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
    EXPECT_NE(syslog().find("fail to read afpd.pid : pid == 0"), std::string::npos);
    // Earlier signals are in the trace as well; it is removed so that what is found afterwards
    // comes from the stop with -1.
    std::remove(platform::tracePath().c_str());
    pidFile("afpd", "-1\n");
    EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(apple::kStop)), 0);
    // The trace need not exist when nothing was sent, and the && keeps it from being read then. A
    // -1 passed on to kill() would reach all processes the test may signal.
    EXPECT_FALSE(sandbox.exists("/.platform/trace") &&
                 sandbox.read("/.platform/trace").find("signal") != std::string::npos);
}

TEST_F(AppleServiceTest, NothingIsDoneWithoutAnAppleTalkInterfaceOrForAnUnknownAction) {
    HelperProcess atalkd, afpd;
    pidFile("atalkd", atalkd);
    pidFile("afpd", afpd);
    // A key without a value and a missing key are both refused, and even a stop does nothing then,
    // although afpd runs.
    for (const char *info : {"AppleTalk=\"\"\n", "runsamba=\"yes\"\n"}) {
        sandbox.write("/etc/orvainfo.conf", info);
        EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(apple::kStop)), -1) << info;
        EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(apple::kRestart)), -1) << info;
    }
    sandbox.write("/etc/orvainfo.conf", "AppleTalk=\"eth0\"\n");
    for (int action : {-1, 4}) {
        // The interface is configured again, so the 0x0D00 comes from the action number.
        OLIBErrSet(0);
        EXPECT_EQ(zeroOrFail(apple::ORVAAppleIService(action)), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    EXPECT_TRUE(afpd.alive());
    EXPECT_EQ(fakes.calls(), Calls{});
}

} // namespace
} // namespace orva
