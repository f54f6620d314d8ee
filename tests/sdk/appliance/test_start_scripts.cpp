// What the library relies on of the service start scripts, the AppleTalk script and the process
// tools, checked against the stand-ins that every service test uses: "start" leaves the service
// running, "stop" stopped, "restart" both, no script asks for input, rc.atalk leaves the pid files of
// running daemons, and ps lists a daemon until it is killed.
#include <gtest/gtest.h>

#include <orva/apple.h>
#include <orva/process.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "platform/process.h"
#include "sandbox.h"
#include "services.h"

namespace orva {
namespace {

using test::ServiceFakes;
using test::startScripts;

class StartScriptsTest : public test::SandboxTest {
  protected:
    std::string script(const std::string &name) const { return sandbox.path("/usr/orva/etc/rc.d/" + name); }
    // Runs the script both ways the library does: as a child with the word as its one argument, and
    // as a shell line with its output thrown away.
    int run(const std::string &name, const std::string &word, bool asShellLine) const {
        if (!asShellLine) return OLIBProcExecWait(script(name).c_str(), word.c_str(), nullptr);
        const int status = runShellStatus(shellQuote(script(name)) + " " + word + " > /dev/null 2>&1");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What the checks of the stand-ins recorded; cleared, since a refused call is what some tests
    // expect.
    std::string takeStateFailures() const {
        const std::string failures = sandbox.read("/.fakebin/state-failures.log");
        std::remove(sandbox.path("/.fakebin/state-failures.log").c_str());
        return failures;
    }

    ServiceFakes fakes{sandbox};
};

TEST_F(StartScriptsTest, StartLeavesTheServiceRunningStopStoppedAndRestartBoth) {
    for (bool asShellLine : {false, true}) {
        for (const test::StartScript &s : startScripts()) {
            // Only the scripts that take "restart" are also run as shell lines.
            if (asShellLine && s.words.size() < 3) continue;
            SCOPED_TRACE(s.name + (asShellLine ? " as a shell line" : " as a child"));
            // The databases run while the services on them start, and those are stopped before the
            // databases stop.
            fakes.setRunning("S20pgsql.sh", s.name != "S20pgsql.sh");
            fakes.setRunning("S21mysql.sh", s.name != "S21mysql.sh");
            EXPECT_EQ(run(s.name, "start", asShellLine), 0);
            EXPECT_TRUE(fakes.running(s.name));
            const int starts = fakes.starts(s.name);
            if (std::find(s.words.begin(), s.words.end(), "restart") != s.words.end()) {
                EXPECT_EQ(run(s.name, "restart", asShellLine), 0);
                EXPECT_TRUE(fakes.running(s.name));
                EXPECT_EQ(fakes.starts(s.name), starts + 1);
            }
            EXPECT_EQ(run(s.name, "stop", asShellLine), 0);
            EXPECT_FALSE(fakes.running(s.name));
            EXPECT_EQ(run(s.name, "stop", asShellLine), 0) << "stopping a stopped service";
            EXPECT_FALSE(fakes.running(s.name));
        }
    }
    EXPECT_EQ(takeStateFailures(), "");
}

TEST_F(StartScriptsTest, NoScriptAsksForInput) {
    std::vector<std::string> programs;
    for (const test::StartScript &s : startScripts())
        programs.push_back(script(s.name));
    for (const std::string &program : programs) {
        SCOPED_TRACE(program);
        // Standard input is a pipe that stays open and empty: a script that read it would wait for
        // ever.
        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(input[0], 0);
            ::execl(program.c_str(), program.c_str(), "stop", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(input[1]);
        EXPECT_EQ(ended, child) << "still waiting after a minute";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(StartScriptsTest, WrongWordsAndAnOrderThatBreaksTheDatabasesAreRefused) {
    struct Case {
        const char *script;
        const char *word;
        const char *complaint;
    };
    const Case cases[] = {
        {"S25download.sh", "restart", "a word the script takes"},
        {"S55lpd.sh", "reload", "a word the script takes"},
        {"S86orvadms.sh", "start", "S20pgsql.sh runs before S86orvadms.sh starts"},
        {"S25download.sh", "start", "S20pgsql.sh runs before S25download.sh starts"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.script, c.word, false), 97) << c.script << " " << c.word;
        EXPECT_NE(takeStateFailures().find(c.complaint), std::string::npos) << c.script << " " << c.word;
        EXPECT_FALSE(fakes.running(c.script));
    }
    fakes.setRunning("S86orvadms.sh", true);
    EXPECT_EQ(run("S20pgsql.sh", "stop", false), 97);
    EXPECT_NE(takeStateFailures().find("S86orvadms.sh has stopped before S20pgsql.sh stops"),
              std::string::npos);
}

TEST_F(StartScriptsTest, AppleTalkScriptLeavesThePidFilesOfItsRunningDaemons) {
    EXPECT_EQ(BlORVAAppleIsRunning(), 0);
    const int script =
        OLIBProcExecNoWait(hostPath("/bin/sh").c_str(), hostPath("/usr/orva/etc/rc.atalk").c_str(), nullptr);
    ASSERT_GT(script, 0);
    ASSERT_TRUE(test::waitForAppleTalkScript(sandbox));
    EXPECT_EQ(sandbox.read("/var/run/afpd.pid"), std::to_string(script) + "\n");
    const int atalkd = std::atoi(sandbox.read("/var/run/atalkd.pid").c_str());
    EXPECT_TRUE(platform::processExists(atalkd));
    EXPECT_TRUE(platform::processExists(script));
    EXPECT_EQ(BlORVAAppleIsRunning(), 1);
    EXPECT_EQ(fakes.calls(), (std::vector<std::string>{"rc.atalk"}));
    test::endAppleTalkScript(sandbox);
    EXPECT_EQ(BlORVAAppleIsRunning(), 0);
}

TEST_F(StartScriptsTest, DaemonsAreListedUntilKilled) {
    ASSERT_EQ(OLIBProcExecWait(sandbox.path("/usr/orva/sbin/ftpd").c_str(), "-D", nullptr), 0);
    const int papd = fakes.addProcess("/usr/orva/sbin/papd -f /usr/orva/etc/papd.conf");
    const int stuck = fakes.addProcess("/usr/orva/sbin/smbd -D", true);
    const std::vector<std::string> all = {
        "/usr/orva/sbin/ftpd -D", "/usr/orva/sbin/papd -f /usr/orva/etc/papd.conf", "/usr/orva/sbin/smbd -D"};
    EXPECT_EQ(fakes.listed(), all);
    const int ftpd = papd - 1;

    // A hang-up is no end; the door only records signals to these numbers.
    EXPECT_EQ(platform::sendSignal(ftpd, SIGHUP), 0);
    EXPECT_EQ(runShellStatus(shellQuote(sandbox.path("/usr/bin/killall")) + " -HUP papd"), 0);
    EXPECT_EQ(fakes.listed(), all);

    EXPECT_EQ(platform::sendSignal(ftpd, SIGKILL), 0);
    EXPECT_EQ(platform::sendSignal(stuck, SIGKILL), 0);
    EXPECT_EQ(runShellStatus(shellQuote(sandbox.path("/usr/bin/killall")) + " papd > /dev/null 2>&1"), 0);
    EXPECT_EQ(fakes.listed(), (std::vector<std::string>{"/usr/orva/sbin/smbd -D"}));
    // Like the real killall, one that finds nothing fails.
    const int status =
        runShellStatus(shellQuote(sandbox.path("/usr/bin/killall")) + " papd > /dev/null 2>&1");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(OLIBProcGetPidsByName("smbd", nullptr, 0), 1);
    EXPECT_EQ(OLIBProcGetPidsByName("ftpd", nullptr, 0), 0);
}

} // namespace
} // namespace orva
