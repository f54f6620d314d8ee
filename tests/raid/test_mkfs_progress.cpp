// The progress of file-system creation as another process reads it from the tool's progress file,
// waiting while "mkfs.ext3" is running (the fake ps says whether it is).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/volume.h>

#include "sandbox.h"
#include "sdk/orvavol/mkfs_progress.h"

namespace orva {
namespace {

using test::FakeTool;

constexpr const char *kProgressFile = "/tmp/mkfs.progress.md2";

std::string psLine(int pid, const std::string &command) {
    return "  " + std::to_string(pid) + " root      1234 R    " + command + "\n";
}

class MkfsProgressTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        mdvolume::setProgressPause(std::chrono::milliseconds(0));
        sandbox.linkHostTools({"grep"});
        toolRunning(false);
    }
    void TearDown() override { mdvolume::setProgressPause(std::chrono::milliseconds(1000)); }
    void toolRunning(bool running) const {
        sandbox.fakeTool("ps",
                         psLine(90, "init") + (running ? psLine(401, "mkfs.ext3 -P /tmp/p /dev/md2") : ""));
    }
    int psCalls() const {
        int calls = 0;
        for (const std::string &call : sandbox.toolCalls())
            calls += call == "ps" ? 1 : 0;
        return calls;
    }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
};

TEST(MkfsProgressLine, GivesThePercentage) {
    struct Case {
        const char *line;
        int percent; // -1: not a progress line
    } cases[] = {
        {"53/100\n", 52},
        {"9/10\n", 99},
        {"5/10", 50},
        {"10/10\n", 100},
        {"0/0\n", 0},
        {"7/0\n", 0},
        {"0/100\n", 0},
        {"1/3\n", 33},
        {" \t12/ 16\n", 75},
        {"+3/+4", 99},
        {"2/3 done", 99},
        {"1/1000000\n", 0},
        {"2147483646/2147483647", 99},
        {"1/2147483647", 0},
        {"11/10\n", -1},
        {"-1/10\n", -1},
        {"5/-10\n", -1},
        {"5 /10\n", -1},
        {"5\n", -1},
        {"", -1},
        {"a/b\n", -1},
        {"2147483648/2147483649\n", -1},
        {"/10", -1},
    };
    for (const Case &c : cases) {
        const std::optional<int> percent = mdvolume::progressPercent(c.line);
        EXPECT_EQ(percent.value_or(-1), c.percent) << c.line;
    }
}

// Lines that are no progress are skipped; at the end of the file the last line read counts again.
TEST_F(MkfsProgressTest, ReadsTheFirstProgressLineOfTheFile) {
    struct Case {
        const char *content;
        int percent;
    } cases[] = {
        {"53/100\n", 52},
        {"9/10\n", 99},
        {"Allocating group tables\n3/8\n4/8\n", 37},
        {"Writing a line longer than the sixty-three characters read at a time 1/2\n6/8\n", 75},
        {"25/100", 25},
    };
    for (const Case &c : cases) {
        sandbox.write(kProgressFile, c.content);
        EXPECT_EQ(ORVAVolMdMkfsProgress(0), c.percent) << c.content;
    }
    EXPECT_EQ(psCalls(), 0);
}

TEST_F(MkfsProgressTest, GivesUpOnlyWhenTheToolIsNotRunning) {
    struct Case {
        const char *what;
        const char *content; // nullptr: no file
        const char *logged;
    } cases[] = {
        {"no file", nullptr, "mkfs.ext3 is not alive , return error"},
        {"no progress line", "starting\n", "mkfs.ext3 is not alive , but can't get progress, return error"},
        {"an impossible count", "11/10\n", "mkfs.ext3 is not alive , but can't get progress, return error"},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path(kProgressFile).c_str());
        if (c.content != nullptr) sandbox.write(kProgressFile, c.content);
        sandbox.write("/.fakebin/calls.log", "");
        EXPECT_EQ(ORVAVolMdMkfsProgress(0), -1) << c.what;
        EXPECT_EQ(psCalls(), 1) << c.what;
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what << "\n" << syslog();
    }
    EXPECT_NE(syslog().find("file path = /tmp/mkfs.progress.md2 , errno : 2,"), std::string::npos)
        << syslog();
}

// While the tool runs the wait goes on, six attempts at a time: here the tool writes its file
// while it is looked up for the third time.
TEST_F(MkfsProgressTest, WaitsForTheFileWhileTheToolRuns) {
    sandbox.install(
        FakeTool("ps").runs("n=$(cat \"$ORVA_ROOT/.fakebin/ps-count\" 2>/dev/null || echo 0); n=$((n + 1))\n"
                            "echo $n > \"$ORVA_ROOT/.fakebin/ps-count\"\n"
                            "[ $n -eq 3 ] && printf '40/80\\n' > \"$ORVA_ROOT/tmp/mkfs.progress.md3\"\n"
                            "echo '  401 root 1234 R mkfs.ext3 -P /tmp/mkfs.progress.md3 /dev/md3'\n"));
    EXPECT_EQ(ORVAVolMdMkfsProgress(1), 50);
    EXPECT_EQ(psCalls(), 3);
    EXPECT_NE(syslog().find("cmd mkfs.ext3 is alive, continue"), std::string::npos) << syslog();
}

// The tool writes its line in place: a reader that found the file empty still sees the line.
TEST_F(MkfsProgressTest, ALineWrittenAfterTheFileWasOpenedIsSeen) {
    sandbox.write("/tmp/mkfs.progress.md4", "");
    sandbox.install(FakeTool("ps").runs("printf '7/10\\n' > \"$ORVA_ROOT/tmp/mkfs.progress.md4\"\n"
                                        "echo '  401 root 1234 R mkfs.ext3'\n"));
    EXPECT_EQ(ORVAVolMdMkfsProgress(2), 70);
}

TEST_F(MkfsProgressTest, ABadIndexIsRefused) {
    for (int index : {-1, 4}) {
        EXPECT_EQ(ORVAVolMdMkfsProgress(index), -1);
        EXPECT_EQ(ORVAVolGetErr(), ORVA_VOL_ERR_ARGUMENT);
    }
    EXPECT_EQ(psCalls(), 0);
}

} // namespace
} // namespace orva
