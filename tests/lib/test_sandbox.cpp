// The test sandbox itself: it must keep every test inside its own root and report what a test left
// behind, or the other tests prove nothing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/shell.h"
#include "sandbox.h"

namespace orva::test {
namespace {

// An unset variable becomes an empty string, because building a std::string from the null pointer
// getenv returns would be undefined.
std::string currentRoot() {
    const char *root = std::getenv("ORVA_ROOT");
    return root != nullptr ? root : "";
}

// std::system gives a wait status, not an exit code, so it has to be unpacked. A shell that a
// signal ended has no exit code and yields -1, which none of the expected codes 0, 3, 4, 96 and 97
// can match.
int run(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SandboxTest, ANestedSandboxGivesTheOuterRootBack) {
    ASSERT_EQ(currentRoot(), sandbox.root());
    {
        // The inner sandbox takes over ORVA_ROOT for as long as it lives, and its destructor at
        // the closing brace has to put the outer value back.
        Sandbox inner;
        EXPECT_EQ(currentRoot(), inner.root());
        EXPECT_NE(inner.root(), sandbox.root());
    }
    EXPECT_EQ(currentRoot(), sandbox.root());
}

TEST_F(SandboxTest, WritingWhereALinkStandsReplacesTheLinkAndLeavesItsTargetAlone) {
    sandbox.write("/host-program", "the machine's own program\n", 0755);
    ASSERT_EQ(::symlink(sandbox.path("/host-program").c_str(), sandbox.path("/bin-touch").c_str()), 0);
    // Opening the link for writing would follow it and overwrite /host-program, so the link itself
    // has to give way to a new file.
    sandbox.write("/bin-touch", "fake\n");
    EXPECT_EQ(sandbox.read("/host-program"), "the machine's own program\n");
    EXPECT_EQ(sandbox.read("/bin-touch"), "fake\n");

    // Installing a fake tool over a linked host tool does not write through the link either.
    ::unlink(sandbox.path("/bin/touch").c_str());
    sandbox.mkdir("/bin");
    ASSERT_EQ(::symlink(sandbox.path("/host-program").c_str(), sandbox.path("/bin/touch").c_str()), 0);
    sandbox.fakeTool("touch");
    EXPECT_EQ(sandbox.read("/host-program"), "the machine's own program\n");
}

TEST_F(SandboxTest, AFakeToolLogsItsCallAsTypedAndAnswersAsTold) {
    sandbox.install(FakeTool("mkfs").prints("made\n").exits(3));
    // The shell consumes the quotes and the redirection before the tool starts, so the log holds
    // the arguments requoted in one form: the double-quoted it's is expected back as 'it'\''s',
    // and the redirection does not appear.
    EXPECT_EQ(run("mkfs -j 'a b' \"it's\" > " + sandbox.path("/out")), 3);
    EXPECT_EQ(sandbox.read("/out"), "made\n");

    sandbox.install(FakeTool("wrapped").execs("/bin/echo"));
    EXPECT_EQ(run(sandbox.path("/bin/wrapped") + " through > " + sandbox.path("/out")), 0);
    EXPECT_EQ(sandbox.read("/out"), "through\n");

    // The two arguments -sk and x make $# print 2, and the script's own exit 4 becomes the tool's
    // exit code.
    sandbox.install(FakeTool("du").at("/usr/bin/du").runs("echo \"$#\"; exit 4"));
    EXPECT_EQ(run(sandbox.path("/usr/bin/du") + " -sk x > " + sandbox.path("/out")), 4);
    EXPECT_EQ(sandbox.read("/out"), "2\n");

    // Calls stay in the log across later installs, in order, and are logged under the bare name
    // even when the tool was started by its full path.
    EXPECT_EQ(sandbox.toolCalls(),
              (std::vector<std::string>{"mkfs -j 'a b' 'it'\\''s'", "wrapped through", "du -sk x"}));
}

TEST_F(SandboxTest, AFakeToolCalledInTheWrongStateFailsTheTest) {
    // The macro accepts exactly one non-fatal failure, and its text must contain the given string.
    // Both run checks must therefore pass, 97 for the refused call included, so that the one
    // failure left is the sandbox's own.
    EXPECT_NONFATAL_FAILURE(
        {
            Sandbox inner;
            inner.install(FakeTool("mount").expects("the mount point exists", "[ -d \"$ORVA_ROOT/$2\" ]"));
            inner.mkdir("/volume1");
            EXPECT_EQ(run("mount /dev/md0 volume1"), 0);
            EXPECT_EQ(run("mount /dev/md0 volume2"), 97);
        },
        "mount /dev/md0 volume2: the mount point exists");
}

TEST_F(SandboxTest, ATemporaryFileLeftBehindFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            Sandbox inner;
            inner.write("/etc/passwd.tmpA1b2C3", "half\n");
        },
        "a temporary file was left behind: /etc/passwd.tmpA1b2C3");
}

// The blank and the dot in the root's name show that the guard compares whole paths, so every path
// is quoted for the shell. In the nested block two commands are refused, yet the macro allows one
// failure only, so the sandbox has to report both together.
TEST_F(SandboxTest, AGuardedToolActsInsideTheRootAndRefusesAnOperandOutsideIt) {
    Sandbox inner("root with blank.d-");
    inner.linkGuardedTools({"rm", "mv", "chmod", "mkdir"});
    inner.write("/volume1/a b/f", "data");
    const std::string root = inner.root();
    // mkdir's mode is no operand.
    EXPECT_EQ(
        run(shellQuote(inner.path("/bin/mkdir")) + " -m 777 -p " + shellQuote(root + "/volumeUSB1/usbshare")),
        0);
    EXPECT_TRUE(inner.exists("/volumeUSB1/usbshare"));
    EXPECT_EQ(run(shellQuote(inner.path("/bin/mv")) + " -f " + shellQuote(root + "/volume1/a b") + " " +
                  shellQuote(root + "/volume1/c")),
              0);
    EXPECT_EQ(inner.read("/volume1/c/f"), "data");
    EXPECT_EQ(run(shellQuote(inner.path("/bin/chmod")) + " 0700 " + shellQuote(root + "/volume1/c")), 0);

    // The root's own parent, through "..": refused before rm runs, and the test is failed.
    EXPECT_NONFATAL_FAILURE(
        {
            Sandbox victim;
            victim.linkGuardedTools({"rm", "mkdir"});
            victim.write("/x", "x");
            EXPECT_EQ(
                run(victim.path("/bin/rm") + " -Rf " + shellQuote(victim.root() + "/volume1/../../keep")),
                96);
            EXPECT_EQ(run(victim.path("/bin/mkdir") + " -m 777 -p " + shellQuote(victim.root() + "/../made")),
                      96);
        },
        "operand outside the root");
    // The three calls are mkdir, mv and chmod; the refused calls belong to the other sandbox's
    // log.
    EXPECT_EQ(inner.toolCalls().size(), 3u);
}

TEST_F(SandboxTest, TouchingTheCanaryBesideTheRootFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            Sandbox inner;
            std::filesystem::remove_all(inner.root() + ".canary");
        },
        "the canary beside the root was touched");
}

} // namespace
} // namespace orva::test
