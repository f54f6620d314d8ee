// The shared foundation: error code, appliance paths, shell quoting and running, and the file seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "platform/syslog.h"
#include "rewrite_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

// OLIBErrSet stores the code twice, in errno and in a place of its own. Clearing errno before the
// last read shows that OLIBErrGet answers from its own store, so a caller still finds the code
// once errno has changed.
TEST(ErrorCode, SetStoresInErrnoAndSuccessLeavesItInPlace) {
    OLIBErrSet(0x0900);
    EXPECT_EQ(errno, 0x0900);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    errno = 0;
    EXPECT_EQ(OLIBErrGet(), 0x0900);
}

// The modules store and read the code through the internal functions, outside callers through the
// exported ones: both must be the one code, and fail() must store it as OLIBErrSet does.
TEST(ErrorCode, InternalAndExportedFunctionsShareTheOneCode) {
    // Each step below stores a different value, so a stale code from the step before can't satisfy
    // the next check.
    setErrorCode(0x0A00);
    EXPECT_EQ(errno, 0x0A00);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
    OLIBErrSet(0x0B00);
    EXPECT_EQ(errorCode(), 0x0B00);
    // With errno cleared here, the 0x0C00 found below can only have been put there by fail().
    errno = 0;
    EXPECT_EQ(fail(0x0C00), -1);
    EXPECT_EQ(errno, 0x0C00);
    EXPECT_EQ(OLIBErrGet(), 0x0C00);
    {
        // The keeper saves the state when it is made and puts it back at the closing brace. The
        // 0x0D00 stored inside is gone afterwards, and both errno and the stored code read 0x0C00
        // again.
        ErrorStateKeeper keep;
        setErrorCode(0x0D00);
    }
    EXPECT_EQ(OLIBErrGet(), 0x0C00);
    EXPECT_EQ(errno, 0x0C00);
}

// An absolute path gets the root in front and a relative one passes through unchanged. The test
// changes ORVA_ROOT for the whole process, so it has to set the sandbox root again before it ends.
TEST_F(SandboxTest, HostPathPutsAppliancePathsUnderTheRoot) {
    EXPECT_EQ(hostPath("/etc/passwd"), sandbox.root() + "/etc/passwd");
    EXPECT_EQ(hostPath("relative/file"), "relative/file");
    ::setenv("ORVA_ROOT", "/", 1);
    // A root of "/" must add nothing; plain joining would give "//etc/passwd".
    EXPECT_EQ(hostPath("/etc/passwd"), "/etc/passwd");
    ::setenv("ORVA_ROOT", sandbox.root().c_str(), 1);
}

TEST_F(SandboxTest, QuotedArgumentsReachTheToolAsOneWordEach) {
    sandbox.fakeTool("echoargs");
    // Each entry would be split, expanded, run or dropped if it reached the shell bare. The empty
    // one must still arrive as a word, which is why it is quoted as ''.
    const std::vector<std::string> hostile = {
        "plain", "two words", "it's", "$(touch pwned)", "`touch pwned`", "a;touch pwned", "*", "\"q\"", ""};
    std::string command = "echoargs";
    for (const auto &arg : hostile)
        command += " " + shellQuote(arg);
    ASSERT_TRUE(runShell(command));
    ASSERT_EQ(sandbox.toolCalls().size(), 1u);
    // The recorded call shows the quoting at work: a plain word stays bare and the others stand in
    // single quotes. A single quote inside closes the quoting, adds an escaped quote and opens it
    // again, so it's becomes 'it'\''s'.
    EXPECT_EQ(sandbox.toolCalls()[0],
              "echoargs plain 'two words' 'it'\\''s' '$(touch pwned)' '`touch pwned`' 'a;touch pwned' '*' "
              "'\"q\"' ''");
    // An expanded "touch pwned" would create its file in the working directory of the shell, so
    // both the sandbox root and the test's own directory are checked.
    EXPECT_FALSE(sandbox.exists("/pwned"));
    EXPECT_EQ(::access("pwned", F_OK), -1);
}

TEST_F(SandboxTest, RunShellJudgesExitStatusAndSignals) {
    EXPECT_TRUE(runShell("exit 0"));
    EXPECT_FALSE(runShell("exit 3"));
    // Here $$ is the shell's own process id, so the shell dies by a signal and has no exit status
    // to judge. That must count as a failure too.
    EXPECT_FALSE(runShell("kill -9 $$"));
    ShellOutput out = captureShell("printf 'a\\nb'");
    EXPECT_TRUE(out.started);
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(out.output, "a\nb");
    // A failing command still gives its status and what it printed, for callers that judge both.
    out = captureShell("echo partial; exit 3");
    EXPECT_TRUE(out.started);
    EXPECT_FALSE(out.succeeded());
    EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 3);
    EXPECT_EQ(out.output, "partial\n");
    out = captureShell("kill -9 $$");
    EXPECT_TRUE(WIFSIGNALED(out.status));
    EXPECT_FALSE(out.succeeded());
}

// How a command line splits when it needs no shell, and which lines are left to the shell.
TEST(DirectCommand, SplitsPlainLinesAndLeavesTheRestToTheShell) {
    using Kind = DirectCommand::Redirection::Kind;
    // The rows turn on small differences. In "/bin/x 2 >f" the blank makes 2 a word and the
    // redirection takes descriptor 1, while "2>f" redirects descriptor 2. "a=b/c" is a plain word
    // after the command but an assignment in front of it, which goes to the shell. The row built
    // with a length of 19 holds a NUL after "a": the line ends there, as a C string would, and the
    // rest is ignored.
    struct Case {
        std::string line;
        std::vector<std::string> words; // empty: left to the shell
        std::string redirections;       // "fd<path", "fd>path", "fd>>path", "fd>&from", in order
    } cases[] = {
        {"'/r/bin/dd' if='/a b/it'\\''s' of=/dev/mtd1 bs=16384",
         {"/r/bin/dd", "if=/a b/it's", "of=/dev/mtd1", "bs=16384"},
         ""},
        {"grep '/volume1' '/proc/mounts'", {"grep", "/volume1", "/proc/mounts"}, ""},
        {"testparm -s 'f' 2>&1 >/dev/null", {"testparm", "-s", "f"}, "2>&1 1>/dev/null"},
        {"\t/bin/x  \"a b\" '' >> log 2> /dev/null <in ", {"/bin/x", "a b", ""}, "1>>log 2>/dev/null 0<in"},
        {"/bin/x 2 >f a=b/c 1<&0", {"/bin/x", "2", "a=b/c"}, "1>f 1>&0"},
        {std::string("/bin/x a\0; rm -rf /", 19), {"/bin/x", "a"}, ""},
        // More than one command, expansions, and what the shell runs or looks up itself.
        {"/bin/rm -rf /p; /bin/mkdir -p /q", {}, ""},
        {"/bin/ps -awx | /bin/grep x > /tmp/f 2>&1", {}, ""},
        {"/bin/x && /bin/y", {}, ""},
        {"/bin/x &", {}, ""},
        {"/bin/x $HOME", {}, ""},
        {"/bin/x \"$HOME\"", {}, ""},
        {"/bin/x `id`", {}, ""},
        {"/bin/x \"a\\b\"", {}, ""},
        {"/bin/x a\\ b\\'\\\\", {"/bin/x", "a b'\\"}, ""},
        {"/bin/x a\\", {}, ""},
        {"/bin/x a\\\nb", {}, ""},
        {"/bin/x *", {}, ""},
        {"/bin/x ~/f", {}, ""},
        {"/bin/x # note", {}, ""},
        {"/bin/x\n/bin/y", {}, ""},
        {"(/bin/x)", {}, ""},
        {"/bin/x 'open", {}, ""},
        {"/bin/x >", {}, ""},
        {"/bin/x >|f", {}, ""},
        {"/bin/x <<EOF", {}, ""},
        {"/bin/x <>f", {}, ""},
        {"/bin/x 2>&-", {}, ""},
        {"/bin/x 12>f", {}, ""},
        {"/bin/x a>f", {}, ""},
        {"echo hi", {}, ""},
        {"kill -1 12", {}, ""},
        {"exit 3", {}, ""},
        {"if /bin/x; then :; fi", {}, ""},
        {"FOO=bar /bin/x", {}, ""},
        {"a=b/c /bin/x", {}, ""},
        {"> /tmp/f", {}, ""},
        {"", {}, ""},
    };
    for (const Case &c : cases) {
        const std::optional<DirectCommand> direct = directCommand(c.line);
        // An empty word list doubles as the mark for "left to the shell", so no row can expect a
        // direct command without words.
        if (c.words.empty()) {
            EXPECT_FALSE(direct.has_value()) << c.line;
            continue;
        }
        ASSERT_TRUE(direct.has_value()) << c.line;
        EXPECT_EQ(direct->words, c.words) << c.line;
        // The redirections are joined in the order they were parsed, because order changes their
        // meaning: "2>&1 >/dev/null" sends errors to the old standard output, and the reverse
        // order would discard both.
        std::string redirections;
        for (const auto &r : direct->redirections) {
            if (!redirections.empty()) redirections += " ";
            redirections += std::to_string(r.fd);
            // Duplicates are written with ">&" whichever way the line spelled them, since both
            // forms copy a descriptor: "1<&0" is expected as "1>&0".
            if (r.kind == Kind::Duplicate)
                redirections += ">&" + std::to_string(r.from);
            else
                redirections += (r.kind == Kind::Read ? "<" : r.kind == Kind::Append ? ">>" : ">") + r.path;
        }
        EXPECT_EQ(redirections, c.redirections) << c.line;
    }
}

// A line that needs no shell runs without one and leaves what the shell would leave: the words the
// tool gets, its descriptors, its status; a line that does need one still gets it.
TEST_F(SandboxTest, PlainLinesRunWithoutAShellAsTheShellWouldRunThem) {
    // The tool writes its words, its standard input's first line and its parent's name, one to a
    // line, and leaves with the status its first word gives.
    sandbox.fakeToolScript("show",
                           "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                           "read -r line; printf 'in:%s\\n' \"$line\"\n"
                           "echo err >&2\n"
                           "printf 'parent:%s\\n' \"$(cat /proc/$PPID/comm)\" >> \"$ORVA_ROOT/parents\"\n"
                           "exit \"$1\"");
    const std::string tool = shellQuote(sandbox.path("/bin/show"));
    const std::string out = shellQuote(sandbox.path("/out")), in = shellQuote(sandbox.path("/in"));
    // The tool reads one line only, so "second" must never show up in its output.
    sandbox.write("/in", "first\nsecond\n");
    struct Case {
        std::string line;
        // Whether the line is to run without a shell. The last row ends in "; :", a second
        // command, which forces one.
        bool direct;
    } cases[] = {
        {tool + " 0 'a b' \"c\" '' > " + out + " 2>&1 < " + in, true},
        {"show 3 x >> " + out + " 2>/dev/null <" + in, true},
        {tool + " 4 2>" + out + " >/dev/null", true},
        {tool + " 0 a > " + out + " 2>&1 < " + in + "; :", false},
    };
    // Each line runs twice, first through std::system as the reference and then through
    // runShellStatus. For the first row both must leave [0], [a b], [c], [], in:first and err, one
    // to a line.
    for (const Case &c : cases) {
        // Both files go before each run: the tool appends to "parents" and one row appends to
        // "out", so leftovers would mix the two runs.
        std::remove(sandbox.path("/out").c_str());
        std::remove(sandbox.path("/parents").c_str());
        const int shell = std::system(c.line.c_str());
        const std::string byShell = sandbox.read("/out");
        // The reference run has to show "sh" as the parent, or the comparison of parents further
        // down would prove nothing.
        EXPECT_EQ(sandbox.read("/parents"), "parent:sh\n") << c.line;

        std::remove(sandbox.path("/out").c_str());
        std::remove(sandbox.path("/parents").c_str());
        // The raw wait statuses are compared, not just success, so the rows that exit with 3 and 4
        // must keep those numbers.
        EXPECT_EQ(runShellStatus(c.line), shell) << c.line;
        EXPECT_EQ(sandbox.read("/out"), byShell) << c.line;
        // The parent is "sh" exactly when the row is not direct. This is the only check that tells
        // the two ways of running apart, as output and status are meant to be equal.
        EXPECT_EQ(sandbox.read("/parents") == "parent:sh\n", !c.direct)
            << c.line << ": " << sandbox.read("/parents");
    }

    // Read through a pipe, and fed through one.
    std::remove(sandbox.path("/parents").c_str());
    // Errors are discarded, so the captured text holds only the words and the input line. The
    // status 5 comes from the tool's first word.
    ShellOutput shown = captureShell(tool + " 5 x < " + in + " 2>/dev/null");
    EXPECT_EQ(shown.output, "[5]\n[x]\nin:first\n");
    EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 5);
    // The text handed over becomes the tool's standard input, hence "in:fed". Since 2>&1 follows
    // the redirection to the file, "err" lands there as well.
    EXPECT_EQ(runShellFeedingStatus(tool + " 0 > " + out + " 2>&1", "fed\n"), 0);
    EXPECT_EQ(sandbox.read("/out"), "[0]\nin:fed\nerr\n");
    // "parents" was last removed before the captured run, so it holds a line from each of these
    // two runs and one search covers both.
    EXPECT_EQ(sandbox.read("/parents").find("parent:sh"), std::string::npos);
}

// Where no tool can be spawned the shell runs the line: a missing tool and one that cannot be run
// give the shell's statuses, and a script without "#!" is run by the shell. A tool a signal ends
// shows its own death.
TEST_F(SandboxTest, WhatCannotBeSpawnedIsLeftToTheShell) {
    // The shell's own complaint is discarded; what counts is its status 127 for a command not
    // found.
    const int missing = runShellStatus(sandbox.path("/bin/none") + " 2>/dev/null");
    EXPECT_TRUE(WIFEXITED(missing) && WEXITSTATUS(missing) == 127);
    sandbox.write("/bin/plain", "exit 6\n");
    ::chmod(sandbox.path("/bin/plain").c_str(), 0644);
    // With no execute bit set for anyone, even root can't run the file, so the shell's 126 is
    // expected whoever runs the tests.
    const int notRunnable = runShellStatus(sandbox.path("/bin/plain") + " 2>/dev/null");
    EXPECT_TRUE(WIFEXITED(notRunnable) && WEXITSTATUS(notRunnable) == 126);
    ::chmod(sandbox.path("/bin/plain").c_str(), 0755);
    // Now the file may be executed, but the kernel refuses it for want of a "#!" line. The shell
    // then reads it as a script and its "exit 6" gives the status.
    const int script = runShellStatus(sandbox.path("/bin/plain"));
    EXPECT_TRUE(WIFEXITED(script) && WEXITSTATUS(script) == 6);
    EXPECT_FALSE(captureShell(sandbox.path("/bin/none") + " 2>/dev/null").succeeded());

    sandbox.fakeToolScript("die", "kill -KILL $$");
    // WIFSIGNALED holds only if the tool's own wait status comes back. A shell waiting in between
    // would report an ordinary exit with 128 + 9 = 137 instead.
    const int killed = runShellStatus(sandbox.path("/bin/die"));
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
    EXPECT_TRUE(endedBySignal(killed));
    EXPECT_FALSE(runShell(sandbox.path("/bin/die")));
}

// Such a format is later filled with two strings, so "%d" or "%n" in it would make a printf-style
// call misread its arguments. "%%" is literal text and doesn't count, while a lone "%" at the end
// is refused. The key=value form is narrower: "%s=%s" without a line end and "%s\n=%s" are pairs
// but not that.
TEST(PairFormat, AcceptsExactlyTwoStringConversions) {
    struct Case {
        const char *format;
        bool pair;
        bool keyEquals;
    };
    const Case cases[] = {
        {"%s=%s\n", true, true},        {"%s=\"%s\"\n", true, true}, {"\t%s=%s\n", true, true},
        {"%s %s\n", true, false},       {"%s=%s", true, false},      {"%s\n", false, false},
        {"%s=%s=%s\n", false, false},   {"%s=%d\n", false, false},   {"%s=%n%s\n", false, false},
        {"100%%: %s=%s\n", true, true}, {"%s=%s%", false, false},    {"%s\n=%s", true, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text::isPairFormat(c.format), c.pair) << c.format;
        EXPECT_EQ(text::isKeyEqualsValueFormat(c.format), c.keyEquals) << c.format;
    }
    // Filling in the pair also turns "%%" into a single percent sign, as printf would.
    EXPECT_EQ(text::formatPair("100%%: %s=\"%s\"\n", "k", "v"), "100%: k=\"v\"\n");
}

// The order matters: blanks outside the quotes go first, so the quotes can be seen at both ends,
// and blanks inside them stay. A single quote mark is not a pair and is kept.
TEST(TrimSpace, RemovesBlanksThenOnePairOfQuotes) {
    EXPECT_EQ(text::trimSpace("\t \"a b\"\n"), "a b");
    EXPECT_EQ(text::trimSpace("   "), "");
    EXPECT_EQ(text::trimSpace("\""), "\"");
    EXPECT_EQ(text::trimSpace("\"\""), "");
    EXPECT_EQ(text::trimSpace("\" x \""), " x ");
}

TEST(EscapeControls, WritesOutEveryControlCharacterReadably) {
    struct Case {
        std::string in;
        bool keepTab;
        std::string out;
    } cases[] = {
        {"plain text, \\ and UTF-8 \xC3\xA9", false, "plain text, \\ and UTF-8 \xC3\xA9"},
        {"a\nb", false, "a\\nb"},
        {"a\r\nBcc: x", false, "a\\r\\nBcc: x"},
        {"a\tb", false, "a\\tb"},
        {"a\tb", true, "a\tb"},
        {std::string("\0\x01\x1b[31m\x7f", 8), true, "\\x00\\x01\\x1B[31m\\x7F"},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        // Line ends and tabs get their short escapes and other controls two upper-case hex digits,
        // so byte 0x1B becomes \x1B. Bytes above 0x7F pass unchanged, which keeps UTF-8 text
        // readable.
        EXPECT_EQ(text::escapeControls(c.in, c.keepTab), c.out) << c.out;
        // hasControl must agree with escapeControls when tabs are not kept: it is true exactly
        // when escaping changes the text, so a tab counts as a control here.
        EXPECT_EQ(text::hasControl(c.in), text::escapeControls(c.in, false) != c.in) << c.out;
    }
}

// One line end at the end of a message is dropped and the others are escaped. The forged "<3>"
// therefore stays inside the first record instead of starting one of its own, and of the two line
// ends closing the third message one remains visible as \n. Tabs are kept as they are.
TEST_F(SandboxTest, EveryMessageIsOneLineOfTheSystemLog) {
    ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): BlOLIBIsGroupName(szNewName) failed\t\t\t   szNewName=%s",
                    "team\n<3> forged");
    ORVA_SYSLOG_ERR("%s(%d) bad parameters\n", "ORVAWinJoin1", 12);
    syslogf(LOG_INFO, "%s", "a\r\x1b[2Kb\n\n");
    EXPECT_EQ(sandbox.read("/.platform/syslog"),
              "<3> orvagrp: ORVAGroupSet(): BlOLIBIsGroupName(szNewName) failed\t\t\t   "
              "szNewName=team\\n<3> forged\n"
              "<3> ORVAWinJoin1(12) bad parameters\n"
              "<6> a\\r\\x1B[2Kb\\n\n");
    EXPECT_EQ(platform::logLine("end of a format\n"), "end of a format");
    EXPECT_EQ(platform::logLine("x\ny\n"), "x\\ny");
}

// Gives each test a target with known content and mode, and one call that takes a whole rewrite
// from open to commit.
class SafeRewriteTest : public SandboxTest {
  protected:
    // Evaluated while the fixture is being constructed, before SetUp runs, so the sandbox root
    // must already be in force by then.
    HostPath target = hostPath("/etc/shadow");
    void SetUp() override { sandbox.write("/etc/shadow", "old\n", 0600); }
    // Returns the first failing status. An early return destroys the rewrite uncommitted, which
    // must remove its temporary copy; the tests below rely on that.
    Status rewrite(const std::string &content) {
        io::SafeRewrite rw;
        if (Status s = rw.open(target); !s.ok()) return s;
        if (Status s = rw.write(content); !s.ok()) return s;
        return rw.commit();
    }
};

TEST_F(SafeRewriteTest, KeepsModeAndReplacesTheTarget) {
    ASSERT_TRUE(rewrite("new\n").ok());
    EXPECT_EQ(sandbox.read("/etc/shadow"), "new\n");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The target is replaced by another file, so its mode survives only if it was given to the
    // copy. The mask 07777 leaves out the file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(test::temporaryLeft(sandbox, "/etc/shadow"));
}

TEST_F(SafeRewriteTest, EveryFailingStepLeavesTheTargetAndNoTemporaryCopy) {
    const struct {
        io::Op op;
        int code;
    } steps[] = {{io::Op::Open, err::OpenFailed},   {io::Op::Write, err::WriteFailed},
                 {io::Op::Flush, err::WriteFailed}, {io::Op::Sync, err::WriteFailed},
                 {io::Op::Close, err::WriteFailed}, {io::Op::Rename, err::RenameFailed}};
    for (const auto &step : steps) {
        // Arms one fault, at the next operation of this kind.
        io::failNth(step.op, 1);
        EXPECT_EQ(rewrite("new\n").code(), step.code) << static_cast<int>(step.op);
        // Four of the steps share one error code, so the code alone can't tell which step failed.
        // A fault that is no longer pending shows that the intended one was reached.
        EXPECT_FALSE(io::faultPending());
        EXPECT_EQ(sandbox.read("/etc/shadow"), "old\n");
        EXPECT_FALSE(test::temporaryLeft(sandbox, "/etc/shadow"));
    }
    // The directory is synced after the rename: its failure is reported, though the new content is
    // already in place.
    io::failNth(io::Op::Sync, 2);
    // The target now holds the new content, so this case has to come after the loop, which expects
    // "old" each time.
    EXPECT_EQ(rewrite("new\n").code(), err::WriteFailed);
    EXPECT_EQ(sandbox.read("/etc/shadow"), "new\n");
    EXPECT_FALSE(test::temporaryLeft(sandbox, "/etc/shadow"));
}

// A file under "/tmp" is gone after a reboot anyway: it is neither synced nor is its folder. Every
// other file is both. A given mode holds from the copy's creation on.
TEST_F(SafeRewriteTest, WhatIsSyncedFollowsWhereTheFileLiesAndAGivenModeHoldsFromTheStart) {
    struct Case {
        const char *file;
        io::RewriteOptions options;
        int syncs;
        mode_t mode;
    };
    sandbox.write("/tmp/usbtab", "old\n", 0644);
    // Two syncs are the copy's and its folder's. A given durability outweighs the location in both
    // directions. The row with mode 0640 stands last because it changes the target's mode, and the
    // rows before it expect the 0600 from SetUp.
    const Case cases[] = {
        {"/etc/shadow", {}, 2, 0600},
        {"/tmp/usbtab", {}, 0, 0644},
        {"/etc/shadow", {std::nullopt, io::Durability::Volatile}, 0, 0600},
        {"/tmp/usbtab", {std::nullopt, io::Durability::Synced}, 2, 0644},
        {"/etc/shadow", {0640, std::nullopt}, 2, 0640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        io::clearFaults();
        io::SafeRewrite rw;
        ASSERT_TRUE(rw.open(hostPath(c.file), c.options).ok());
        struct stat st;
        // The copy itself is examined, before anything is written to it, so its content is never
        // exposed under a wider mode.
        ASSERT_EQ(::stat(rw.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        ASSERT_TRUE(rw.write("new\n").ok());
        // A fault armed at the last of the syncs there should be fails the rewrite; one more is never
        // reached.
        if (c.syncs > 0) {
            // With two syncs expected, the first passes and the second fails the commit. Had there
            // been only one, the commit would succeed and the fault would remain pending.
            io::failNth(io::Op::Sync, c.syncs);
            EXPECT_FALSE(rw.commit().ok());
            EXPECT_FALSE(io::faultPending());
        } else {
            io::failNth(io::Op::Sync, 1);
            EXPECT_TRUE(rw.commit().ok());
            EXPECT_TRUE(io::faultPending());
        }
        // A fault that was never reached would otherwise strike the next rewrite.
        io::clearFaults();
    }
}

TEST_F(SafeRewriteTest, PlantedTemporaryIsNeverFollowed) {
    sandbox.write("/victim", "precious\n");
    // The copy's own name carries the process id and six unique characters after ".tmp.", so this
    // link is neither opened nor in the way: the rewrite succeeds and the link's target keeps its
    // content.
    ASSERT_EQ(::symlink(sandbox.path("/victim").c_str(), (target + ".tmp").c_str()), 0);
    ASSERT_TRUE(rewrite("new\n").ok());
    EXPECT_EQ(sandbox.read("/victim"), "precious\n");
    EXPECT_EQ(sandbox.read("/etc/shadow"), "new\n");
    EXPECT_FALSE(test::temporaryLeft(sandbox, "/etc/shadow"));
}

// The fixed temporary name of a file that other programs know: several such copies are written and
// finished first, and renamed over their targets only afterwards.
class FixedTemporaryTest : public SafeRewriteTest {
  protected:
    HostPath temp = target + ".tmp";
    // Uses lstat, so a link is reported as itself and not as what it points to. If the path is
    // missing the test is marked as failed but goes on with a zeroed structure.
    struct stat statOf(const HostPath &path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
};

TEST_F(FixedTemporaryTest, FinishedCopyWaitsForItsCommitWithTheTargetsModeAndOwner) {
    // A target owned by someone else: the copy takes over its owner (the tests run as root, as CI).
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // Only root may give a file away. Otherwise the target keeps the test user as owner, and the
    // checks below compare against whatever "before" holds.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
    }
    const struct stat before = statOf(target);
    io::SafeRewrite rw;
    ASSERT_TRUE(rw.openAt(target, temp).ok());
    ASSERT_TRUE(rw.write("new\n").ok());
    // finish() completes the copy but doesn't rename it, so both files exist side by side until
    // commit().
    ASSERT_TRUE(rw.finish().ok());
    EXPECT_TRUE(rw.pending());
    EXPECT_EQ(sandbox.read("/etc/shadow.tmp"), "new\n");
    EXPECT_EQ(sandbox.read("/etc/shadow"), "old\n");
    const struct stat copy = statOf(temp);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_uid, before.st_uid);
    EXPECT_EQ(copy.st_gid, before.st_gid);
    ASSERT_TRUE(rw.commit().ok());
    EXPECT_FALSE(rw.pending());
    EXPECT_EQ(sandbox.read("/etc/shadow"), "new\n");
    EXPECT_FALSE(sandbox.exists("/etc/shadow.tmp"));
    EXPECT_EQ(statOf(target).st_uid, before.st_uid);

    // A target that does not exist yet gets a copy only its owner reads.
    const HostPath fresh = hostPath("/etc/fresh");
    io::SafeRewrite made;
    ASSERT_TRUE(made.openAt(fresh, fresh + ".tmp").ok());
    // Nothing was written and finish() was not called: commit() finishes the copy itself, and an
    // empty file is a valid result.
    ASSERT_TRUE(made.commit().ok());
    EXPECT_EQ(statOf(fresh).st_mode & 07777, 0600u);
}

TEST_F(FixedTemporaryTest, ATakenNameIsNeverOpenedAndAnUncommittedCopyGoes) {
    // What an earlier run left, or a link planted at the name: neither is written through.
    sandbox.write("/victim", "precious\n");
    // The first pass leaves a regular file at the name and the second a link. Each pass unlinks
    // its own, which clears the name for the next.
    for (bool link : {false, true}) {
        if (link)
            ASSERT_EQ(::symlink(sandbox.path("/victim").c_str(), temp.c_str()), 0);
        else
            sandbox.write("/etc/shadow.tmp", "stale\n");
        io::SafeRewrite rw;
        EXPECT_EQ(rw.openAt(target, temp).code(), err::OpenFailed);
        // A refused rewrite owns no copy, so it must not regard the file at that name as its own
        // to remove.
        EXPECT_FALSE(rw.pending());
        EXPECT_EQ(sandbox.read("/victim"), "precious\n");
        ASSERT_EQ(::unlink(temp.c_str()), 0) << "the taken name must stay as it was";
    }
    {
        // The inner scope ends with a finished but uncommitted copy, so it is the destructor that
        // has to remove it.
        io::SafeRewrite rw;
        ASSERT_TRUE(rw.openAt(target, temp).ok());
        ASSERT_TRUE(rw.write("new\n").ok());
        ASSERT_TRUE(rw.finish().ok());
    }
    EXPECT_FALSE(sandbox.exists("/etc/shadow.tmp"));
    EXPECT_EQ(sandbox.read("/etc/shadow"), "old\n");
}

TEST_F(FixedTemporaryTest, AFailedFinishRemovesTheCopy) {
    for (io::Op op : {io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Close}) {
        io::SafeRewrite rw;
        ASSERT_TRUE(rw.openAt(target, temp).ok());
        io::failNth(op, 1);
        // Buffering may let a fault show up in write() or only in finish(), so the first failure
        // of either is taken.
        Status s = rw.write("new\n");
        if (s.ok()) s = rw.finish();
        EXPECT_EQ(s.code(), err::WriteFailed) << static_cast<int>(op);
        // Only a failure in finish() is required to have dropped the copy already. After a failed
        // write() it may still be pending, and discard() below removes it; for the other steps
        // discard() must cope with a copy that is already gone.
        if (op != io::Op::Write) {
            EXPECT_FALSE(rw.pending());
        }
        rw.discard();
        EXPECT_FALSE(sandbox.exists("/etc/shadow.tmp"));
        EXPECT_EQ(sandbox.read("/etc/shadow"), "old\n");
    }
}

TEST_F(SandboxTest, AppenderEndsAnOpenLastLineAndUndoesAFailedAppend) {
    sandbox.write("/f", "a");
    auto append = [&](const char *mode, std::initializer_list<std::string_view> pieces) {
        io::File f(io::openStream(hostPath("/f"), mode));
        // Declared after the file, so the appender is destroyed first and never outlives its
        // stream.
        io::Appender app;
        app.attach(f.get());
        for (std::string_view piece : pieces)
            app.write(piece);
        return app.finish();
    };
    // A stream opened for reading and writing, positioned at the start, still appends at the end.
    ASSERT_TRUE(append("r+", {"b", "\n"}).ok());
    // The file held "a" without a line end, so one was added before the new text: "a", the line
    // end, then "b" and its own.
    EXPECT_EQ(sandbox.read("/f"), "a\nb\n");
    ASSERT_TRUE(append("a+", {"c\n"}).ok());
    EXPECT_EQ(sandbox.read("/f"), "a\nb\nc\n");
    // Whichever step fails, the file must return to its length from before the append, with no
    // part of "half" left.
    for (io::Op op : {io::Op::Write, io::Op::Sync}) {
        io::failNth(op, 1);
        EXPECT_EQ(append("r+", {"half"}).code(), err::WriteFailed);
        EXPECT_EQ(sandbox.read("/f"), "a\nb\nc\n") << static_cast<int>(op);
    }
}

TEST_F(SandboxTest, LineReaderReadsLongLinesWholeAndReportsReadErrors) {
    std::string longLine(100000, 'x');
    sandbox.write("/f", longLine + "\nlast");
    io::File f(io::openStream(hostPath("/f"), "r"));
    io::LineReader reader(f.get());
    std::string_view line;
    ASSERT_EQ(reader.next(line), io::LineReader::Next::Line);
    // The line is returned with its line end, hence 100000 + 1 characters.
    EXPECT_EQ(line.size(), longLine.size() + 1);
    io::failNth(io::Op::Read, 1);
    // A read error is told apart from the end of the file and doesn't stick: the next call still
    // delivers "last", which has no line end, and only then comes End.
    EXPECT_EQ(reader.next(line), io::LineReader::Next::Error);
    ASSERT_EQ(reader.next(line), io::LineReader::Next::Line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(reader.next(line), io::LineReader::Next::End);
}

// A missing file and a missing folder on the way both count as Missing. A regular file standing
// where a folder is needed is a different error and counts as Failed.
TEST_F(SandboxTest, OpenExistingTellsMissingFromFailed) {
    io::File f;
    EXPECT_EQ(io::openExisting(hostPath("/none"), "r", f), io::Opened::Missing);
    sandbox.mkdir("/dir");
    EXPECT_EQ(io::openExisting(hostPath("/dir/x/y"), "r", f), io::Opened::Missing);
    sandbox.write("/file", "x");
    EXPECT_EQ(io::openExisting(hostPath("/file/x"), "r", f), io::Opened::Failed);
}

} // namespace
} // namespace orva
