// The progress record, the message file and the update log.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "base/fileio.h"
#include "sandbox.h"
#include "updater/updater.h"

namespace orva::test {
namespace {

// Checks the files through which a run of the updater reports its state: the one-line progress
// record, the message file of key="value" lines and the time-stamped log. Each test calls the
// writers directly and reads the result back through the sandbox, whose root stands for the
// appliance's "/". The return codes are part of what is fixed here: -1 for a path or value that is
// refused or cannot be opened, -2 for a lock that was not obtained, -3 for a failed write.
constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kMessage = "/tmp/update.message";
constexpr const char *kLog = "/var/log/orvaupdate.log";

class ProgressTest : public SandboxTest {
  protected:
    // Host path of the record, for plain system calls such as symlink() and open(), which know
    // nothing of the sandbox root.
    std::string progressPath() const { return sandbox.path(kProgress); }
};

// The steps build on each other, so their order matters. "P:100:" with its six blanks is 12
// characters long; the 10 characters of the following "C:0:" record cover the start and the last
// two blanks remain, giving eight blanks after "C:0:".
TEST_F(ProgressTest, RecordsAreWrittenOverTheStartAndShorterOnesLeaveOnlyBlanksBehind) {
    struct Step {
        char stage;
        int value;
        const char *file;
    };
    const Step steps[] = {
        {'A', 0, "A:0:      "},                               // creates the file
        {'P', 100, "P:100:      "}, {'C', 0, "C:0:        "}, // two of the earlier blanks stay behind
        {'A', -24, "A:-24:      "}, {'R', 0, "R:0:        "},
    };
    ASSERT_FALSE(sandbox.exists(kProgress));
    for (const Step &step : steps) {
        SCOPED_TRACE(step.file);
        EXPECT_EQ(UPDTSetProgress(step.stage, step.value), 0);
        EXPECT_EQ(sandbox.read(kProgress), step.file);
    }
}

TEST_F(ProgressTest, StatusFilesAreNeverReachedThroughALinkPlantedInTmp) {
    sandbox.write("/etc/secret", "keep me\n");
    ASSERT_EQ(::symlink(sandbox.path("/etc/secret").c_str(), progressPath().c_str()), 0);
    ASSERT_EQ(::symlink(sandbox.path("/etc/secret").c_str(), sandbox.path(kMessage).c_str()), 0);

    EXPECT_EQ(UPDTSetProgress('A', 10), -1);
    EXPECT_EQ(UPDTSetMessage("extramsg", "text"), -1);
    EXPECT_EQ(sandbox.read("/etc/secret"), "keep me\n");

    // A dangling link must not make the writer create its target either.
    ASSERT_EQ(::unlink(progressPath().c_str()), 0);
    ASSERT_EQ(::symlink(sandbox.path("/etc/planted").c_str(), progressPath().c_str()), 0);
    EXPECT_EQ(UPDTSetProgress('A', 10), -1);
    EXPECT_FALSE(sandbox.exists("/etc/planted"));
}

TEST_F(ProgressTest, ALockHeldByTheReaderLosesTheRecordAfterTheRetries) {
    sandbox.write(kProgress, "P:20:      ");
    int reader = ::open(progressPath().c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // flock() belongs to the open file description, so this lock also blocks a writer in the same
    // process that opens the file by itself.
    ASSERT_EQ(::flock(reader, LOCK_EX), 0);

    EXPECT_EQ(UPDTIWriteStatusFile(progressPath().c_str(), "P:30:      ", 0), -2);
    auto start = std::chrono::steady_clock::now();
    // With 1 as the last argument the writer tries again before it gives up: 20 * 337 = 6740
    // microseconds must have passed when -2 comes back.
    EXPECT_EQ(UPDTIWriteStatusFile(progressPath().c_str(), "P:30:      ", 1), -2);
    // Twenty pauses of 337 microseconds: the run is held up a few milliseconds at most.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(20 * 337));
    // Neither refused call may have touched the old record, so the lock has to be held before the
    // first byte is written.
    EXPECT_EQ(sandbox.read(kProgress), "P:20:      ");

    ::flock(reader, LOCK_UN);
    ::close(reader);
    EXPECT_EQ(UPDTIWriteStatusFile(progressPath().c_str(), "P:30:      ", 1), 0);
    EXPECT_EQ(sandbox.read(kProgress), "P:30:      ");
}

TEST_F(ProgressTest, AFailedWriteIsReportedAndAMissingDirectoryCannotBeOpened) {
    // Makes the first write fail although the file can be opened, which separates -3 from the -1
    // of the two calls below.
    io::failNth(io::Op::Write, 1);
    EXPECT_EQ(UPDTIWriteStatusFile(progressPath().c_str(), "A:0:      ", 1), -3);
    EXPECT_EQ(UPDTIWriteStatusFile(sandbox.path("/nowhere/update.progress").c_str(), "A:0:      ", 1), -1);
    EXPECT_EQ(UPDTIWriteStatusFile(nullptr, "A:0:      ", 1), -1);
}

TEST_F(ProgressTest, AStatusFileNamedByTheCallerLiesUnderTheRoot) {
    // An appliance path is the file under the root, not the machine's own /tmp.
    EXPECT_EQ(UPDTIWriteStatusFile(kProgress, "A:5:      ", 1), 0);
    EXPECT_EQ(sandbox.read(kProgress), "A:5:      ");
    // A path that climbs above the appliance's "/" is refused.
    EXPECT_EQ(UPDTIWriteStatusFile("/../../tmp/update.progress", "A:6:      ", 1), -1);
    EXPECT_EQ(sandbox.read(kProgress), "A:5:      ");
}

TEST_F(ProgressTest, MessageSetterWritesWholeKeyLinesAndKeepsTheOtherKeys) {
    sandbox.write(kMessage, "title=\"Update\"\nextramsg=\"old text\"\nfooter=\"x\"\n");
    // The key sits between two others, so the result shows that its line is replaced in place; a
    // key not yet in the file is appended at the end instead.
    EXPECT_EQ(UPDTSetMessage("extramsg", "new text"), 0);
    EXPECT_EQ(sandbox.read(kMessage), "title=\"Update\"\nextramsg=\"new text\"\nfooter=\"x\"\n");

    EXPECT_EQ(UPDTSetMessage("other", "added"), 0);
    EXPECT_EQ(sandbox.read(kMessage),
              "title=\"Update\"\nextramsg=\"new text\"\nfooter=\"x\"\nother=\"added\"\n");

    // A value that would make a second line is refused and changes nothing.
    EXPECT_EQ(UPDTSetMessage("extramsg", "one\ntwo=\"2\""), -1);
    EXPECT_EQ(UPDTSetMessage(nullptr, "x"), -1);
    EXPECT_EQ(sandbox.read(kMessage),
              "title=\"Update\"\nextramsg=\"new text\"\nfooter=\"x\"\nother=\"added\"\n");
}

TEST_F(ProgressTest, LogLinesCarryLocalTimeAndATab) {
    sandbox.mkdir("/var/log");
    UPDTLogWrite("Start of the update...");
    // A null message must add nothing: regex_match has to cover the whole log, so even a line with
    // just a time stamp would fail the test.
    UPDTLogWrite(nullptr);
    UPDTLogWrite("Congratulation!! The update has been completed!!");
    std::string log = sandbox.read(kLog);
    std::regex expected(
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tStart of the update...\n"
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tCongratulation!! The update has been completed!!\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(ProgressTest, TrimEmptiesOnlyALogAboveTenThousandBytes) {
    struct Case {
        size_t size;
        size_t after;
    };
    // The limit itself is still kept: 10000 bytes stay, 10001 are cut to an empty file.
    const Case cases[] = {{10000, 10000}, {10001, 0}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        sandbox.write(kLog, std::string(c.size, 'x'));
        UPDTLogTrim();
        EXPECT_EQ(sandbox.read(kLog).size(), c.after);
    }
    ASSERT_EQ(::unlink(sandbox.path(kLog).c_str()), 0);
    // Trimming a log that does not exist must not create one.
    UPDTLogTrim();
    EXPECT_FALSE(sandbox.exists(kLog));
}

} // namespace
} // namespace orva::test
