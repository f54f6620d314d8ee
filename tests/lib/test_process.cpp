// Process helpers: real children of fake tools, lookups through a fake ps and the real grep, and
// signals that in the sandbox reach only this test's own children.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/process.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/trace.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;
using test::SandboxTest;
using test::splitLines;

// Runs the library's process calls inside a sandbox and checks the returned value, the error code
// and the side effects together. Tools are fakes installed at appliance paths; what they were
// called with comes back through sandbox.toolCalls() and through files they write below ORVA_ROOT.
// Lookups read a listing printed by a fake ps, so a test chooses the ids and commands that are
// seen. Where a signal or a probe must meet a real process, the test forks a child and reaps it
// itself. Signals and probes are checked in the platform trace, which tells those carried out from
// those only recorded.
constexpr int kUntouched = 0x7777;
// Set before a call that should leave the error code alone, so that "unchanged" can be told from
// "cleared to 0".
constexpr int kSentinelCode = 0x3300;

// psLine(101, "x") gives "  101 ?        S      0:00 x" with its newline, so a listing is built by
// joining lines with +.
std::string psLine(int pid, const std::string &command) {
    return "  " + std::to_string(pid) + " ?        S      0:00 " + command + "\n";
}

// A child of this test that ignores SIGTERM (or not) and waits to be ended.
class Sleeper {
  public:
    // Returns only after the child has set up its signal handling, so a SIGTERM sent straight
    // afterwards cannot arrive while the default action still applies.
    explicit Sleeper(bool ignoreTerm) {
        int ready[2];
        if (::pipe(ready) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
            // This byte must follow the signal() call: it tells the parent that the child is
            // ready.
            if (::write(ready[1], "r", 1) != 1) ::_exit(2);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c;
        // The parent's write end is closed by now, so a child that dies before writing gives end
        // of file here instead of blocking the test forever.
        if (::read(ready[0], &c, 1) != 1) std::abort();
        ::close(ready[0]);
    }
    // Uses SIGKILL because the child may ignore SIGTERM. After reap() pid_ is -1 and nothing is
    // sent, as the kernel may have given the old number to another process.
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    // Two copies would both kill and reap the same pid.
    Sleeper(const Sleeper &) = delete;
    Sleeper &operator=(const Sleeper &) = delete;

    pid_t pid() const { return pid_; }
    // The wait status; the child is gone afterwards.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Disarms the destructor. Call reap() once only: a second call would be waitpid(-1), which
        // waits for whichever child ends next.
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

class ProcessTest : public SandboxTest {
  protected:
    // The real grep is linked in because lookups run it; ps is faked by each test that needs a
    // listing.
    void SetUp() override { sandbox.linkHostTools({"grep"}); }
    void TearDown() override { OLIBFileLockCloseAll(); }

    // A fake tool at an appliance path that also notes the argument 0 it was given, in "<root>/argv0".
    std::string recordingTool(const std::string &appliancePath, const std::string &tail = "exit 0") {
        // "/usr/orva/bin/tool" gives "tool". Without a slash, npos + 1 wraps to 0 and the whole
        // string is the name.
        std::string name = appliancePath.substr(appliancePath.rfind('/') + 1);
        // The note is written before the tail runs, so argument 0 is on record even when the tail
        // kills the shell.
        sandbox.install(
            FakeTool(name).at(appliancePath).runs("printf '%s\\n' \"$0\" > \"$ORVA_ROOT/argv0\"\n" + tail));
        return sandbox.path(appliancePath);
    }
    // A trace file that does not exist reads as an empty list, since a stream that failed to open
    // adds nothing.
    std::vector<std::string> trace() const {
        std::ifstream in(platform::tracePath().str());
        std::stringstream all;
        all << in.rdbuf();
        return splitLines(all.str());
    }
    // Lookups run in this process, so its own pid completes the name of the listing they use.
    std::string tempListing() const { return "/tmp/tempOLIBPs" + std::to_string(::getpid()); }
};

// An exit status from 0 to 255 is returned as it is and leaves the error code alone. The result -1
// is kept for a tool that was ended by a signal or could not be started, and for a bad argument.
TEST_F(ProcessTest, ExecWaitReportsTheExitStatusOrAFailure) {
    struct Case {
        const char *what;
        std::string body;
        int result;
        int code;
    };
    const std::vector<Case> cases = {
        {"success", "exit 0", 0, kSentinelCode},
        {"exit status 3 is a result, not an error", "exit 3", 3, kSentinelCode},
        {"exit status 255", "exit 255", 255, kSentinelCode},
        {"ended by a signal", "kill -9 $$", -1, 0x2A00},
    };
    for (const Case &c : cases) {
        std::string tool = recordingTool("/usr/orva/bin/tool", c.body);
        // Set again for each case, because the signal case replaces it with 0x2A00.
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(OLIBProcExecWait(tool.c_str(), "start", nullptr), c.result) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }

    OLIBErrSet(0);
    // Nothing is installed at this path, so the failure to start has to come back to the caller,
    // with the same code as an end by signal.
    EXPECT_EQ(OLIBProcExecWait(sandbox.path("/no/such/tool").c_str(), nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2A00);
    // A null path is an argument error and has its own code, 0x0D00 instead of 0x2A00.
    EXPECT_EQ(OLIBProcExecWait(nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(ProcessTest, ExecPassesThePathAndArgumentsUpToTheFirstNullOrFour) {
    std::string tool = recordingTool("/usr/orva/bin/tool");
    struct Case {
        std::vector<const char *> args; // as passed, NULL included
        std::vector<std::string> seen;  // after argument 0
    };
    // The first NULL ends the list, so "one", NULL, "hidden" passes just "one". Five arguments
    // lose the fifth. Shell characters arrive unchanged, which shows that no shell reads them on
    // the way.
    const std::vector<Case> cases = {
        {{nullptr}, {}},
        {{"-Rf", "/volume1/a b", nullptr}, {"-Rf", "/volume1/a b"}},
        {{"one", nullptr, "hidden", nullptr}, {"one"}},
        {{"1", "2", "3", "4", "5", nullptr}, {"1", "2", "3", "4"}},
        {{"$(touch pwned)", "'; touch pwned; '", nullptr}, {"$(touch pwned)", "'; touch pwned; '"}},
    };
    for (const Case &c : cases) {
        const auto &a = c.args;
        // A variadic call cannot be built from a vector, so all cases share one call with six
        // slots; slots past the end of the case are filled with NULL.
        auto at = [&](size_t i) { return i < a.size() ? a[i] : nullptr; };
        ASSERT_EQ(OLIBProcExecWait(tool.c_str(), at(0), at(1), at(2), at(3), at(4), at(5), nullptr), 0);
        // The call log holds the bare tool name, while argument 0, checked below, is the full
        // path.
        std::vector<std::string> expected = {"tool"};
        expected.insert(expected.end(), c.seen.begin(), c.seen.end());
        EXPECT_EQ(sandbox.toolCalls().back(), commandLine(expected));
        EXPECT_EQ(sandbox.read("/argv0"), tool + "\n");
    }
    EXPECT_FALSE(sandbox.exists("/pwned"));
}

TEST_F(ProcessTest, ChildRunsWithNullStreamsAndWithoutTheParentsLocks) {
    // The tool reports the device numbers of its standard streams (1:3 is /dev/null), then holds
    // on until told to end.
    std::string tool = recordingTool("/usr/orva/bin/daemon",
                                     "s=$(stat -L -c '%t:%T' /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                     "printf '%s\\n' \"$s\" > \"$ORVA_ROOT/streams\"\n"
                                     "while [ ! -e \"$ORVA_ROOT/stop\" ]; do sleep 0.02; done");
    // Taken before the tool starts, so that a leaked descriptor would show. An flock belongs to
    // the open file description, and an inherited copy can keep it held after the parent closes
    // its own.
    ASSERT_EQ(ErrOLIBFileLock(OLIB_LOCK_PW | LOCK_EX | LOCK_NB, 0), 0);
    int pid = OLIBProcExecNoWait(tool.c_str(), "-D", nullptr);
    ASSERT_GT(pid, 0);
    // Waits at most 250 times 20 ms, about 5 seconds. The file may exist before its line is
    // written, so it is read only after the tool has ended.
    for (int i = 0; i < 250 && !sandbox.exists("/streams"); ++i)
        ::usleep(20000);
    ASSERT_EQ(OLIBErrOLIBFileUnlock(OLIB_LOCK_PW), 0);

    // With the parent's hold released, the running tool holds nothing: anyone may take the lock.
    int fd = ::open(sandbox.path("/tmp/lock/lock_pw").c_str(), O_RDONLY | O_CLOEXEC);
    // A fresh open has its own file description, so its flock conflicts with any other holder,
    // even one in this same process.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    // Creating this file ends the tool's loop, so the tool leaves by itself with status 0.
    sandbox.write("/stop", "");
    int status = 0;
    // The caller has to reap a tool started without waiting; this works because the returned pid
    // is a direct child.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(splitLines(sandbox.read("/streams")), (std::vector<std::string>{"1:3", "1:3", "1:3"}));
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{"daemon -D"}));
    EXPECT_EQ(sandbox.read("/argv0"), tool + "\n");
}

// With either setting the kernel discards the status of an ended child and waitpid() fails with
// ECHILD. The call must still return 7, and must leave the caller's SIGCHLD setting as it found
// it.
TEST_F(ProcessTest, ExecWaitWaitsEvenWhenChildrenAreReapedAutomatically) {
    std::string tool = recordingTool("/usr/orva/bin/tool", "exit 7");
    struct Case {
        const char *what;
        struct sigaction action;
    };
    struct sigaction noWait = {};
    noWait.sa_handler = SIG_DFL;
    noWait.sa_flags = SA_NOCLDWAIT;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &before), 0);
    for (const Case &c : {Case{"SA_NOCLDWAIT", noWait}, Case{"SIG_IGN", ignore}}) {
        ASSERT_EQ(::sigaction(SIGCHLD, &c.action, nullptr), 0);
        EXPECT_EQ(OLIBProcExecWait(tool.c_str(), nullptr), 7) << c.what;
        struct sigaction after;
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, c.action.sa_handler) << c.what;
        // Just this flag is compared, as the system may report other flags that the test did not
        // set.
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.action.sa_flags & SA_NOCLDWAIT) << c.what;
        // The setting holds for the whole process; left in place, it would take the exit status
        // from later waitpid() calls in this test program.
        ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
    }
}

// A process that has ended: its pid names no living process (until the kernel hands it out again).
pid_t endedProcess() {
    // The wait matters: until it is reaped, an ended child is a zombie whose pid still answers to
    // signal 0.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// What a killed call left at names of its own goes with the next call; what a living process holds
// stays, whoever it is.
TEST_F(ProcessTest, TheLeftoversOfEndedProcessesGoWithTheNextCall) {
    // The listing is empty because the lookup is made here for its cleanup, not for its result.
    sandbox.fakeTool("ps", "");
    const std::string ended = std::to_string(endedProcess());
    // The parent is certain to be another process than this one, and it normally outlives the
    // test.
    const std::string living = std::to_string(::getppid());
    sandbox.write("/tmp/tempOLIBPs" + ended, "listing of a killed lookup\n");
    sandbox.write("/tmp/tempOLIBPs" + living, "listing of a running lookup\n");
    // The number must follow the prefix directly. Here an "x" stands between them, so the file
    // stays although its pid has ended.
    sandbox.write("/tmp/tempOLIBPsx" + ended, "not a listing\n");
    // A rewrite's copy is named after its target, then ".tmp.", the pid and a six-character
    // suffix.
    sandbox.write("/etc/passwd.tmp." + ended + ".aB3dE6", "copy of a killed rewrite\n");
    sandbox.write("/etc/passwd.tmp." + living + ".aB3dE6", "copy of a running rewrite\n");
    sandbox.write("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");

    EXPECT_EQ(OLIBProcGetPidsByName("nothing-like-it", nullptr, 0), 0);
    EXPECT_FALSE(sandbox.exists("/tmp/tempOLIBPs" + ended));
    EXPECT_TRUE(sandbox.exists("/tmp/tempOLIBPs" + living));
    EXPECT_TRUE(sandbox.exists("/tmp/tempOLIBPsx" + ended));

    // The lookup above clears old listings; copies of /etc/passwd are cleared by the next rewrite
    // of that same file.
    ASSERT_EQ(OLIBFileSetKeyValue(sandbox.path("/etc/passwd").c_str(), "x", "1", nullptr), 1);
    EXPECT_FALSE(sandbox.exists("/etc/passwd.tmp." + ended + ".aB3dE6"));
    EXPECT_TRUE(sandbox.exists("/etc/passwd.tmp." + living + ".aB3dE6"));
    ::unlink(sandbox.path("/etc/passwd.tmp." + living + ".aB3dE6").c_str());
    ::unlink(sandbox.path("/tmp/tempOLIBPs" + living).c_str());
    ::unlink(sandbox.path("/tmp/tempOLIBPsx" + ended).c_str());
}

TEST_F(ProcessTest, GetPidsByNameCountsListedProcessesAndSkipsTheLookupItself) {
    const std::string self = std::to_string(::getpid());
    // Over 3000 characters on one line: it must count as one process, not be split into several or
    // lost.
    std::string longCommand = "/usr/orva/sbin/smbd -D " + std::string(3000, 'x');
    sandbox.fakeTool("ps",
                     psLine(101, "/usr/orva/sbin/smbd -D") + psLine(102, longCommand) +
                         psLine(103, "sh -c '/bin/ps' -awx | '/bin/grep' -e '/usr/orva/sbin/smbd' > x") +
                         psLine(104, "/bin/grep -e /usr/orva/sbin/smbd") +
                         psLine(105, "grep /usr/orva/sbin/smbd") + psLine(106, "/usr/orva/sbin/afpd") +
                         "no number /usr/orva/sbin/smbd\n" + psLine(107, "/usr/orva/sbin/smbd"));
    struct Case {
        int capacity;
        int result;
        std::vector<int> stored;
    };
    // The result counts all matches and the capacity limits only what is stored: capacity 2 stores
    // 101 and 102 but still returns 4.
    for (const Case &c : {Case{0, 4, {}}, Case{2, 4, {101, 102}}, Case{8, 4, {101, 102, 0, 107}}}) {
        std::vector<int> ids(8, kUntouched);
        EXPECT_EQ(OLIBProcGetPidsByName("/usr/orva/sbin/smbd", ids.data(), c.capacity), c.result);
        std::vector<int> expected = c.stored;
        // The slots that should not be written keep kUntouched, so a write past the capacity or
        // past the last match shows up.
        expected.resize(8, kUntouched);
        EXPECT_EQ(ids, expected) << "capacity " << c.capacity;
    }
    EXPECT_EQ(sandbox.toolCalls().front(), "ps -awx");
    EXPECT_FALSE(sandbox.exists(tempListing()));

    EXPECT_EQ(OLIBProcGetPidsByName("nothing-like-it", nullptr, 0), 0);
    EXPECT_EQ(BlOLIBProcIsRunning("/usr/orva/sbin/afpd"), 1);
    EXPECT_EQ(BlOLIBProcIsRunning("nothing-like-it"), 0);
}

TEST_F(ProcessTest, LookupNamesAreDataNeverShellOrGrepOptions) {
    sandbox.fakeTool("ps", psLine(201, "/usr/bin/weird -v 'x'") + psLine(202, "/usr/orva/sbin/ftpd"));
    struct Case {
        const char *name;
        int count;
    };
    const std::vector<Case> cases = {
        {"'; touch \"$ORVA_ROOT/pwned\"; '", 0},
        {"$(touch \"$ORVA_ROOT/pwned\")", 0},
        {"-v", 1},
        {"-r", 0},
        {"-v 'x'", 1},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(OLIBProcGetPidsByName(c.name, nullptr, 0), c.count) << c.name;
        EXPECT_EQ(BlOLIBProcIsListed(c.name), c.count > 0 ? 1 : 0) << c.name;
    }
    EXPECT_FALSE(sandbox.exists("/pwned"));

    // A null or empty name is refused with -1 and 0x0D00. The yes-or-no calls have no error result
    // and answer 0.
    for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
        OLIBErrSet(0);
        EXPECT_EQ(OLIBProcGetPidsByName(bad, nullptr, 0), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
        EXPECT_EQ(BlOLIBProcIsRunning(bad), 0);
        EXPECT_EQ(BlOLIBProcIsListed(bad), 0);
    }
    int ids[1];
    // A negative capacity is refused, and so is a null array with room claimed for one id; null
    // with capacity 0, used above, is a plain count.
    EXPECT_EQ(OLIBProcGetPidsByName("ftpd", ids, -1), -1);
    EXPECT_EQ(OLIBProcGetPidsByName("ftpd", nullptr, 1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(ProcessTest, LookupNeverWritesThroughAPlantedTemporaryFile) {
    sandbox.fakeTool("ps", psLine(301, "/usr/orva/sbin/smbd"));
    sandbox.write("/etc/shadow", "root:secret:\n");
    // The link sits at the very name this process uses for its listing, so opening it for writing
    // without care would overwrite the target.
    ASSERT_EQ(::symlink(sandbox.path("/etc/shadow").c_str(), sandbox.path(tempListing()).c_str()), 0);
    EXPECT_EQ(OLIBProcGetPidsByName("smbd", nullptr, 0), 1);
    EXPECT_EQ(sandbox.read("/etc/shadow"), "root:secret:\n");
    EXPECT_FALSE(sandbox.exists(tempListing()));

    // A temporary name that cannot be made is a failed lookup, for every caller of it.
    sandbox.mkdir(tempListing());
    // A directory now has the name. The two calls that return a number report -1, but
    // BlOLIBProcIsRunning answers 0, which a caller cannot tell from "not running".
    EXPECT_EQ(OLIBProcGetPidsByName("smbd", nullptr, 0), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
    EXPECT_EQ(OLIBProcKillByName("smbd", 1), -1);
    EXPECT_EQ(BlOLIBProcIsRunning("smbd"), 0);
}

TEST_F(ProcessTest, KillByNameEndsAProcessThatIgnoresTermWithKillAfterAPause) {
    struct Case {
        int immediate;
        std::vector<int> signals; // in the order sent to the child
        double minSeconds;
    };
    // Without immediate the first round sends SIGTERM and the second, at least 0.1 seconds later,
    // SIGKILL. With it both rounds send SIGKILL and no pause is required.
    for (const Case &c : {Case{0, {SIGTERM, SIGKILL}, 0.1}, Case{1, {SIGKILL, SIGKILL}, 0.0}}) {
        Sleeper stubborn(true);
        // Copied now because reap() sets the stored pid to -1 and the expected trace needs the
        // number.
        const int child = stubborn.pid();
        // The listing also names processes that must never be signalled, and one that is not ours.
        sandbox.fakeTool(
            "ps", psLine(child, "/usr/orva/sbin/stubborn") + psLine(1, "/usr/orva/sbin/stubborn") +
                      psLine(::getpid(), "/usr/orva/sbin/stubborn") +
                      psLine(::getppid(), "/usr/orva/sbin/stubborn") + psLine(0, "/usr/orva/sbin/stubborn") +
                      psLine(4194000, "/usr/orva/sbin/stubborn"));
        ::unlink(platform::tracePath().c_str());
        auto start = std::chrono::steady_clock::now();
        // The result counts the six matching lines, including the four processes that are not
        // signalled.
        EXPECT_EQ(OLIBProcKillByName("/usr/orva/sbin/stubborn", c.immediate), 6);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, c.minSeconds);
        int status = stubborn.reap();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::vector<std::string> expected;
        // Each round leaves two lines: the child's signal is sent, that of 4194000 only recorded.
        // Ids 1 and 0, this process and its parent leave none. The second signal can still be sent
        // to a killed child because it stays a zombie until reap().
        for (size_t round = 0; round < 2; ++round) {
            expected.push_back("signal " + std::to_string(child) + " " + std::to_string(c.signals[round]) +
                               " sent");
            expected.push_back("signal 4194000 " + std::to_string(c.signals[round]) + " recorded");
        }
        EXPECT_EQ(trace(), expected) << "immediate " << c.immediate;
    }

    EXPECT_EQ(OLIBProcKillByName(nullptr, 1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(ProcessTest, KillByNameReportsAtMostTheFirst256) {
    std::string listing;
    for (int i = 0; i < 300; ++i)
        listing += psLine(4000000 + i, "/usr/orva/sbin/many");
    sandbox.fakeTool("ps", listing);
    // The count has no such limit; only the kill stops at 256, here ids 4000000 to 4000255.
    EXPECT_EQ(OLIBProcGetPidsByName("/usr/orva/sbin/many", nullptr, 0), 300);
    EXPECT_EQ(OLIBProcKillByName("/usr/orva/sbin/many", 1), 256);
    // Two rounds of 256 signals, all recorded: none of these is a child of this test.
    EXPECT_EQ(trace().size(), 512u);
}

TEST_F(ProcessTest, IsListedLooksAtTheFirstLineLeftAfterDroppingGrep) {
    // The grep line comes first on purpose: were it not dropped, it would be the line looked at.
    sandbox.fakeTool("ps", psLine(401, "/bin/grep mkfs.ext3") + psLine(402, "/sbin/mkfs.ext3 -j /dev/md2"));
    EXPECT_EQ(BlOLIBProcIsListed("mkfs.ext3"), 1);
    EXPECT_EQ(BlOLIBProcIsListed("mke2fs"), 0);
    // This lookup runs ps without options, unlike the pid lookup with its "-awx".
    EXPECT_EQ(sandbox.toolCalls().front(), "ps");
}

TEST_F(ProcessTest, IsAliveAnswersForRealProcessesButNeverForTheFirstIds) {
    Sleeper running(false);
    Sleeper ended(false);
    const int endedPid = ended.pid();
    ::kill(endedPid, SIGKILL);
    // Without this the child would remain a zombie, and its pid would still exist for the probe.
    ended.reap();
    struct Case {
        int pid;
        int alive;
    };
    // For kill(), 0 and negative numbers mean process groups or all processes, so passing them on
    // could report a process that was not asked about. They answer 0, as does 1.
    for (const Case &c : {Case{running.pid(), 1}, Case{endedPid, 0}, Case{0, 0}, Case{1, 0}, Case{-1, 0},
                          Case{-running.pid(), 0}}) {
        EXPECT_EQ(BlOLIBProcIsAlive(c.pid), c.alive) << c.pid;
    }
    // The question goes through the door: a process that is not this test's own counts as absent in
    // a simulated appliance, and the probe is only recorded.
    const pid_t parent = ::getppid();
    EXPECT_EQ(BlOLIBProcIsAlive(parent), 0);
    const std::vector<std::string> probes = trace();
    // "asked" marks a probe that was really made and "recorded" one that was only noted, which is
    // why the living parent counts as absent.
    EXPECT_NE(std::find(probes.begin(), probes.end(), "probe " + std::to_string(running.pid()) + " asked"),
              probes.end());
    EXPECT_NE(std::find(probes.begin(), probes.end(), "probe " + std::to_string(parent) + " recorded"),
              probes.end());
}

TEST_F(ProcessTest, IsAliveCountsAnotherUsersProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // A child that becomes an unprivileged user asks about this (root's) process: EPERM, alive. The
    // parent is no descendant of the child, so the child asks as the appliance does, without a root.
    const pid_t rootsProcess = ::getpid();
    // Done in a child because a process that gives up root this way cannot take it back for the
    // tests that follow.
    pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("ORVA_ROOT");
        // The group goes first, since after setuid() the process may no longer change it. Exit
        // status 2 means the switch failed, 1 a wrong answer.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(BlOLIBProcIsAlive(rootsProcess) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class SchedulerHupTest : public SandboxTest {
  protected:
    // A stand-in scheduler: a child that SIGHUP ends; it gives up by itself after 10 seconds.
    pid_t startScheduler() {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::sleep(10);
            ::_exit(1);
        }
        // A failed fork comes back as -1, so callers check for a positive pid before using it.
        return pid;
    }
    // Blocks until the child ends, so a hangup that was not sent shows as false after up to 10
    // seconds. It also reaps the child, so ask once per pid.
    static bool endedByHangup(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP;
    }
};

TEST_F(SchedulerHupTest, SignalsTheProcessNamedInThePidFile) {
    pid_t scheduler = startScheduler();
    ASSERT_GT(scheduler, 0);
    // Blanks before the number and a newline after it are accepted.
    sandbox.write("/var/run/scheduler.pid", " " + std::to_string(scheduler) + "\n");
    EXPECT_EQ(ORVASchedulerHup(), 0);
    EXPECT_TRUE(endedByHangup(scheduler));
}

TEST_F(SchedulerHupTest, RefusesAnythingButAnotherProcessNumber) {
    pid_t scheduler = startScheduler();
    ASSERT_GT(scheduler, 0);
    const std::string pid = std::to_string(scheduler);
    // nullopt stands for no file and "" for an empty one. Several entries would reach the
    // scheduler if parsed loosely: pid + "abc" begins with its number, and "-" + pid names its
    // process group. The twenty nines do not fit in 64 bits.
    const std::optional<std::string> contents[] = {
        std::nullopt,
        "",
        "\n",
        "-1\n",
        "0\n",
        "1\n",
        std::to_string(::getpid()),
        std::to_string(::getppid()),
        pid + "abc",
        pid + " " + pid,
        "-" + pid,
        "`touch /pwned`",
        "$(kill -1 " + pid + ")",
        "99999999999999999999",
        std::string(64, ' ') + pid, // more than a pid file holds
    };
    for (const auto &content : contents) {
        SCOPED_TRACE(content.value_or("(no file)"));
        // Removed first so that no case can see the contents of the one before.
        std::remove(sandbox.path("/var/run/scheduler.pid").c_str());
        if (content) sandbox.write("/var/run/scheduler.pid", *content);
        EXPECT_EQ(ORVASchedulerHup(), -1);
    }
    EXPECT_FALSE(sandbox.exists("/pwned"));
    // No signal was sent, or even recorded, for any of them.
    EXPECT_EQ(sandbox.read("/.platform/trace").find("signal"), std::string::npos);
    ::kill(scheduler, SIGKILL);
    int status;
    ::waitpid(scheduler, &status, 0);
    // Death by SIGKILL shows that the scheduler was still running until now; an earlier SIGHUP
    // would have left its own number in the status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace
} // namespace orva
