// Line files, the sub-directory listing, temporary names, the file-system wrappers and the
// scheduler signal. File editors are checked as golden files: content before, the call, content after.
#include <gtest/gtest.h>

#include <orva/linefile.h>
#include <orva/strlist.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/status.h"
#include "rewrite_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

// Runs the line-file readers and editors, the temporary-name generator, the sub-directory listing
// and the system-call wrappers against real files in a sandbox, and compares results, stored error
// codes and file bytes. Most tests are tables of cases: a loop prepares the file, makes the call,
// and then checks the return value and what is left on disk. The fixture fixes one path,
// /etc/lines, which its tests share, so a table that needs a particular starting state must write
// or remove that file for each case. Failures in the middle of an operation are produced by arming
// a counted fault with io::failNth just before the call, and a fault must be cleared before it can
// reach later work.
class LineFileTest : public SandboxTest {
  protected:
    const std::string file = sandbox.path("/etc/lines");

    std::string content() const { return sandbox.read("/etc/lines"); }
    bool tempLeft() const { return test::temporaryLeft(sandbox, "/etc/lines"); }
    // Gives 0 when stat fails, so a missing file looks like one with mode 0000. The mask 07777
    // keeps the set-id and sticky bits as well as the permissions.
    mode_t mode() const {
        struct stat st;
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// The items of a string list, as strings.
std::vector<std::string> items(POLIBSZLIST list) {
    // Each item is copied into a std::string, so the result stays usable after the list has been
    // freed. A null list gives an empty vector.
    std::vector<std::string> out;
    for (int i = 0; list != nullptr && i < list->nItem; ++i)
        out.emplace_back(SzOLIBSzListGet(list, i));
    return out;
}

TEST_F(LineFileTest, GetLinePicksTheDecidingLineByPatternAndFlags) {
    // The order matters: two lines begin with "a:", so first and last match differ, and the two
    // comment lines hold text that would match if they were not skipped. The missing final newline
    // makes "a:3" an unterminated last line.
    sandbox.write("/etc/lines", "a:1\nb:2\n#a:1\n;b:2\nab\na:3");
    struct Case {
        const char *pattern;
        int flags;
        const char *expected; // nullptr: no line matches
    };
    // Pattern "a:" gives "a:1" with 0x2 and "a:3" with 0x3, so bit 0x1 moves the choice from the
    // first match to the last. With 0x6 the pattern "2" finds nothing, although "b:2" ends in it.
    // "xxxxx" is longer than any line, so an ends-with comparison must not reach back before the
    // line's start. Adding 0x400 lets "A:" match "a:3".
    const Case cases[] = {
        {"a:", 0x2, "a:1"},      {"a:", 0x3, "a:3"},   {":3", 0x4, "a:3"}, // the last line has no '\n'
        {":1", 0x5, "a:1"}, // the comment "#a:1" is not the last match
        {"b", 0x3, "b:2"},       {"b", 0x1, "ab"},     {";b", 0x0, nullptr}, // comments never match
        {"#a", 0x2, nullptr},    {"2", 0x6, nullptr}, // begins-with wins over ends-with
        {"xxxxx", 0x4, nullptr}, {":", 0x0, "a:1"},    {"", 0x1, "a:3"},
        {"A:", 0x2, nullptr},    {"A:", 0x403, "a:3"}, {"B:2", 0x404, "b:2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern '" << c.pattern << "' flags 0x" << std::hex << c.flags);
        char buffer[64];
        // A success is expected to leave the code at 0, which only means something if the code of
        // an earlier failing case is wiped first.
        OLIBErrSet(0);
        int result = OLIBFileGetLine(file.c_str(), c.pattern, buffer, sizeof buffer, c.flags);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(OLIBErrGet(), err::NotFound);
        } else {
            // The result counts the terminating zero byte, so "a:1" gives 4. That keeps even an
            // empty match, which gives 1, apart from the 0 for no match.
            EXPECT_EQ(result, static_cast<int>(std::strlen(c.expected)) + 1);
            EXPECT_STREQ(buffer, c.expected);
            EXPECT_EQ(OLIBErrGet(), 0);
        }
    }
}

TEST_F(LineFileTest, GetLineFitsTheBufferExactlyOrClearsIt) {
    sandbox.write("/etc/lines", "\nhello\n");
    char buffer[8];
    // "hello" needs five characters and the terminator, so a size of 6 is the smallest that fits.
    EXPECT_EQ(OLIBFileGetLine(file.c_str(), "hel", buffer, 6, 0), 6);
    EXPECT_STREQ(buffer, "hello");
    // Filling the buffer with 'X' shows exactly which bytes the next call touches: with size 5 the
    // first five must become zero, and the byte at index 5, outside the stated size, must stay
    // 'X'.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(OLIBFileGetLine(file.c_str(), "hel", buffer, 5, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::BufferTooSmall);
    EXPECT_EQ(std::string(buffer, 5), std::string(5, '\0'));
    EXPECT_EQ(buffer[5], 'X');
    // An empty matching line gives 1.
    EXPECT_EQ(OLIBFileGetLine(file.c_str(), "", buffer, 1, 0), 1);
    EXPECT_STREQ(buffer, "");
}

TEST_F(LineFileTest, LinesOfAnyLengthAreReadWhole) {
    // The line is 20004 characters long with its only distinguishing text at the very end. A
    // reader that took fixed-size pieces for lines would return a fragment here and would also
    // count too many lines, so "after" would not be number 3.
    const std::string longLine = std::string(20000, 'q') + "MARK";
    sandbox.write("/etc/lines", "short\n" + longLine + "\nafter\n");
    std::vector<char> buffer(30000);
    EXPECT_EQ(OLIBFileGetLine(file.c_str(), "MARK", buffer.data(), static_cast<int>(buffer.size()), 0x4),
              static_cast<int>(longLine.size()) + 1);
    EXPECT_EQ(std::string(buffer.data()), longLine);
    EXPECT_EQ(OLIBFileFindLine(file.c_str(), longLine.c_str()), 2);
    EXPECT_EQ(OLIBFileFindLine(file.c_str(), "after"), 3);

    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OLIBFileGetLines(file.c_str(), &list), 0);
    // OLIBFileGetLines keeps the newline on each item, whereas OLIBFileGetLine returns the line
    // without it.
    EXPECT_EQ(items(list), (std::vector<std::string>{"short\n", longLine + "\n", "after\n"}));
    OLIBSzListFree(list);
}

TEST_F(LineFileTest, ReadersReportBadArgumentsMissingFilesAndReadErrors) {
    sandbox.write("/etc/lines", "a\nb\nc\n");
    const std::string missing = sandbox.path("/etc/missing");
    char buffer[16];
    // One list serves all the cases that need it, because the lambdas capture it by reference. It
    // must therefore outlive the loop and is freed once after it.
    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    };
    const Case cases[] = {
        {"get: NULL path", [&] { return OLIBFileGetLine(nullptr, "a", buffer, 16, 0); }, err::BadArgument},
        {"get: NULL pattern", [&] { return OLIBFileGetLine(file.c_str(), nullptr, buffer, 16, 0); },
         err::BadArgument},
        {"get: NULL buffer", [&] { return OLIBFileGetLine(file.c_str(), "a", nullptr, 16, 0); },
         err::BadArgument},
        {"get: size 0", [&] { return OLIBFileGetLine(file.c_str(), "a", buffer, 0, 0); }, err::BadArgument},
        {"get: negative flags", [&] { return OLIBFileGetLine(file.c_str(), "a", buffer, 16, -1); },
         err::BadArgument},
        {"get: missing file", [&] { return OLIBFileGetLine(missing.c_str(), "a", buffer, 16, 0); },
         err::OpenFailed},
        {"get: read error",
         [&] {
             // The fault is armed inside the lambda, so it is set when the case runs and not when
             // the table is built. The text sought is on the last line, so the search is still
             // reading when the second read fails and cannot succeed early.
             io::failNth(io::Op::Read, 2);
             return OLIBFileGetLine(file.c_str(), "c", buffer, 16, 0);
         },
         err::ReadFailed},
        {"lines: NULL list", [&] { return OLIBFileGetLines(file.c_str(), nullptr); }, err::BadArgument},
        {"lines: missing file", [&] { return OLIBFileGetLines(missing.c_str(), &list); }, err::OpenFailed},
        {"lines: read error",
         [&] {
             io::failNth(io::Op::Read, 3);
             return OLIBFileGetLines(file.c_str(), &list);
         },
         err::ReadFailed},
        {"find: NULL text", [&] { return OLIBFileFindLine(file.c_str(), nullptr); }, err::BadArgument},
        {"find: missing file", [&] { return OLIBFileFindLine(missing.c_str(), "a"); }, err::OpenFailed},
        {"find: read error",
         [&] {
             io::failNth(io::Op::Read, 2);
             return OLIBFileFindLine(file.c_str(), "c");
         },
         err::ReadFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        // Clearing after each case keeps an unused fault from failing the next one.
        io::clearFaults();
    }
    OLIBSzListFree(list);
}

// Line numbers start at 1, which leaves 0 free to mean no match. "b" is not found because it is
// only part of "bb", and "a\n" is not found because the comparison leaves out the line's newline.
// The empty text matches the empty third line.
TEST_F(LineFileTest, FindLineComparesWholeLines) {
    sandbox.write("/etc/lines", "a\nbb\n\nlast");
    const struct {
        const char *text;
        int number;
    } cases[] = {{"a", 1}, {"bb", 2}, {"", 3}, {"last", 4}, {"b", 0}, {"a\n", 0}};
    for (const auto &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(OLIBFileFindLine(file.c_str(), c.text), c.number) << c.text;
        EXPECT_EQ(OLIBErrGet(), c.number == 0 ? err::NotFound : 0) << c.text;
    }
}

// A null line deletes the chosen line. Replacing an unterminated last line adds the newline:
// "a:1\nb:2" becomes "a:1\nb:X\n". When the file is missing, a non-null line creates it and gives
// 1 even though no line matched, while a delete gives 0 and creates nothing.
TEST_F(LineFileTest, SetLineReplacesOrDeletesTheDecidingLine) {
    struct Case {
        std::optional<std::string> before; // nullopt: the file does not exist
        const char *pattern;
        const char *line;
        int flags;
        int result;
        std::string after;
    };
    const std::string abc = "a:1\nb:2\na:3\n";
    // The case with a zero byte passes the length 6 explicitly, since a std::string built from the
    // bare literal would stop after "x". The whole line "x\0y" must be replaced, so a line's
    // length cannot be measured by its first zero byte.
    const Case cases[] = {
        {abc, "a:", "a:X", 0x2, 1, "a:X\nb:2\na:3\n"},
        {abc, "a:", "a:X", 0x3, 1, "a:1\nb:2\na:X\n"},
        {abc, "a:", nullptr, 0x2, 1, "b:2\na:3\n"},
        {abc, "a:", nullptr, 0x3, 1, "a:1\nb:2\n"},
        {abc, "zz", "x", 0x0, 0, abc},
        {"#a:1\na:2\n", "a:", "a:X", 0x2, 1, "#a:1\na:X\n"},
        {"a:1\nb:2", "b:", "b:X", 0x2, 1, "a:1\nb:X\n"},
        {"a:1\nb:2", "b:", nullptr, 0x2, 1, "a:1\n"},
        {std::string("x\0y\nz\n", 6), "x", "w", 0x2, 1, "w\nz\n"},
        {std::nullopt, "k", "new", 0x0, 1, "new\n"},
        {std::nullopt, "k", nullptr, 0x0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern '" << c.pattern << "' line '"
                                        << (c.line ? c.line : "NULL") << "' flags 0x" << std::hex << c.flags);
        // Without this, the file left by the previous case would still be there for the cases that
        // need it to be missing.
        std::remove(file.c_str());
        if (c.before) sandbox.write("/etc/lines", *c.before);
        EXPECT_EQ(OLIBFileSetLine(file.c_str(), c.pattern, c.line, c.flags), c.result);
        if (c.result == 0) {
            EXPECT_EQ(OLIBErrGet(), err::NotFound);
        }
        EXPECT_EQ(content(), c.after);
        // Content alone cannot tell a missing file from an empty one, as both read as "". The file
        // must exist if it did before, or if the call reported a change.
        EXPECT_EQ(sandbox.exists("/etc/lines"), c.before.has_value() || c.result == 1);
        EXPECT_FALSE(tempLeft());
    }
}

// With a null pattern, the new line goes to the start of the file, or to the end when 0x200 is
// set. With a pattern it goes before or after the chosen line: for "x1\nx2\n" and "x", 0x1 gives
// "x1\nn\nx2\n" and 0x201 gives "x1\nx2\nn\n". An unterminated last line gets its newline first,
// so that "c" and "n" do not join. A pattern without a match leaves an existing file alone, but a
// missing file is created with the line whatever the pattern.
TEST_F(LineFileTest, AddLineInsertsBeforeOrAfterTheDecidingLine) {
    struct Case {
        std::optional<std::string> before;
        const char *pattern;
        int flags;
        int result;
        std::string after;
    };
    const std::string abc = "a\nb\nc\n";
    const Case cases[] = {
        {abc, nullptr, 0x0, 1, "n\na\nb\nc\n"},
        {abc, nullptr, 0x200, 1, "a\nb\nc\nn\n"},
        {"a\nb\nc", nullptr, 0x200, 1, "a\nb\nc\nn\n"},
        {abc, "b", 0x0, 1, "a\nn\nb\nc\n"},
        {abc, "b", 0x200, 1, "a\nb\nn\nc\n"},
        {abc, "c", 0x200, 1, "a\nb\nc\nn\n"},
        {"a\nb\nc", "c", 0x200, 1, "a\nb\nc\nn\n"},
        {"x1\nx2\n", "x", 0x1, 1, "x1\nn\nx2\n"},
        {"x1\nx2\n", "x", 0x201, 1, "x1\nx2\nn\n"},
        {abc, "zz", 0x0, 0, abc},
        {"", nullptr, 0x0, 1, "n\n"},
        {std::nullopt, nullptr, 0x0, 1, "n\n"},
        {std::nullopt, "zz", 0x200, 1, "n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "before '" << c.before.value_or("(missing)") << "' pattern '"
                     << (c.pattern ? c.pattern : "NULL") << "' flags 0x" << std::hex << c.flags);
        std::remove(file.c_str());
        if (c.before) sandbox.write("/etc/lines", *c.before);
        EXPECT_EQ(OLIBFileAddLine(file.c_str(), c.pattern, "n", c.flags), c.result);
        if (c.result == 0) {
            EXPECT_EQ(OLIBErrGet(), err::NotFound);
        }
        EXPECT_EQ(content(), c.after);
        EXPECT_FALSE(tempLeft());
    }
}

// Success is 0 here, not the 1 that the set and add calls return. The percent signs must arrive
// unchanged, so the text may not be used as a format string. An unterminated "a" is ended first,
// which gives "a\nb\n" and not "ab\n".
TEST_F(LineFileTest, AppendLineWritesVerbatimOnALineOfItsOwn) {
    const struct {
        std::optional<std::string> before;
        const char *text;
        std::string after;
    } cases[] = {
        {"a\n", "100% %s %n done", "a\n100% %s %n done\n"},
        {"a", "b", "a\nb\n"},
        {"", "b", "b\n"},
        {std::nullopt, "b", "b\n"},
    };
    for (const auto &c : cases) {
        std::remove(file.c_str());
        if (c.before) sandbox.write("/etc/lines", *c.before);
        EXPECT_EQ(OLIBFileAppendLine(file.c_str(), c.text), 0) << c.text;
        EXPECT_EQ(content(), c.after) << c.text;
    }
}

TEST_F(LineFileTest, LineEndsInANewLineAreRefusedAndChangeNothing) {
    const std::string before = "a\nb\n";
    // The editors add the line ending themselves, so even a single trailing newline is refused:
    // "tail\n" would otherwise leave an extra empty line, and "x\ny" would become two lines.
    for (const char *line : {"x\ny", "x\r", "\n", "tail\n"}) {
        SCOPED_TRACE(testing::Message() << "line '" << line << "'");
        sandbox.write("/etc/lines", before);
        EXPECT_EQ(OLIBFileSetLine(file.c_str(), "a", line, 0), -1);
        EXPECT_EQ(OLIBErrGet(), err::BadArgument);
        EXPECT_EQ(OLIBFileAddLine(file.c_str(), nullptr, line, 0x200), -1);
        EXPECT_EQ(OLIBErrGet(), err::BadArgument);
        EXPECT_EQ(OLIBFileAppendLine(file.c_str(), line), -1);
        EXPECT_EQ(OLIBErrGet(), err::BadArgument);
        // One comparison covers all three calls, because each must have left the file as it was
        // written at the top of the loop.
        EXPECT_EQ(content(), before);
    }
}

TEST_F(LineFileTest, EditorsRefuseBadArgumentsAndDirectories) {
    sandbox.write("/etc/lines", "a\n");
    const HostPath dir = hostPath("/etc");
    // A null line for OLIBFileSetLine is not in this table because it is a valid request to
    // delete.
    const struct {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"set: NULL path", [&] { return OLIBFileSetLine(nullptr, "a", "x", 0); }},
        {"set: NULL pattern", [&] { return OLIBFileSetLine(file.c_str(), nullptr, "x", 0); }},
        {"set: negative flags", [&] { return OLIBFileSetLine(file.c_str(), "a", "x", -1); }},
        {"set: directory", [&] { return OLIBFileSetLine(dir.c_str(), "a", "x", 0); }},
        {"add: NULL path", [&] { return OLIBFileAddLine(nullptr, "a", "x", 0); }},
        {"add: NULL line", [&] { return OLIBFileAddLine(file.c_str(), "a", nullptr, 0); }},
        {"add: negative flags", [&] { return OLIBFileAddLine(file.c_str(), "a", "x", -4); }},
        {"add: directory", [&] { return OLIBFileAddLine(dir.c_str(), nullptr, "x", 0x200); }},
        {"append: NULL path", [&] { return OLIBFileAppendLine(nullptr, "x"); }},
        {"append: NULL text", [&] { return OLIBFileAppendLine(file.c_str(), nullptr); }},
    };
    for (const auto &c : cases) {
        // Every case expects the same code, so without the reset a call that stored nothing would
        // pass on the code of the case before it.
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), err::BadArgument) << c.what;
    }
    EXPECT_EQ(content(), "a\n");
    EXPECT_TRUE(io::isDirectory(dir));
}

// Only a file that does not exist is created; a file that exists but does not open is a failure,
// never a reason to replace it with one line.
TEST_F(LineFileTest, FileThatDoesNotOpenIsNotRecreated) {
    const std::string loop = sandbox.path("/etc/loop");
    sandbox.mkdir("/etc");
    // A link that points to itself fails to open with a loop error and not as missing, and it does
    // so for the superuser too, whom permission bits would not stop.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    EXPECT_EQ(OLIBFileSetLine(loop.c_str(), "a", "x", 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(OLIBFileAddLine(loop.c_str(), nullptr, "x", 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(OLIBFileAppendLine(loop.c_str(), "x"), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and fail. If an editor had replaced the
    // path by renaming a new file over it, S_ISLNK would be false.
    ASSERT_EQ(::lstat(loop.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(test::temporaryLeft(sandbox, "/etc/loop"));
}

// Each edit is run once against each failing step, 50 combinations in all, and every one must
// leave content and mode untouched and no temporary file behind.
TEST_F(LineFileTest, FailedRewriteStepLeavesTheFileAsItWas) {
    const std::string before = "root:x:0:0\nuser:x:1000:1000\nguest:x:2000:2000\n";
    struct Step {
        io::Op op;
        int nth;
        int code;
    };
    // The steps run from opening to the final rename. Flush, sync and close failures are all
    // reported as WriteFailed, because data can still be lost at those points after the writes
    // themselves succeeded. Three lines in the file give every edit enough reads and writes for
    // the later counts to be reached.
    const Step steps[] = {
        {io::Op::Open, 1, err::OpenFailed},   {io::Op::Open, 2, err::OpenFailed},
        {io::Op::Read, 2, err::ReadFailed},   {io::Op::Read, 3, err::ReadFailed},
        {io::Op::Write, 1, err::WriteFailed}, {io::Op::Write, 2, err::WriteFailed},
        {io::Op::Flush, 1, err::WriteFailed}, {io::Op::Sync, 1, err::WriteFailed},
        {io::Op::Close, 1, err::WriteFailed}, {io::Op::Rename, 1, err::RenameFailed},
    };
    const struct {
        const char *what;
        std::function<int()> call;
    } edits[] = {
        {"set", [&] { return OLIBFileSetLine(file.c_str(), "user:", "user:x:1001:1001", 0x2); }},
        {"delete", [&] { return OLIBFileSetLine(file.c_str(), "root:", nullptr, 0x2); }},
        {"insert", [&] { return OLIBFileAddLine(file.c_str(), "user:", "new:x:2:2", 0x200); }},
        {"insert first", [&] { return OLIBFileAddLine(file.c_str(), nullptr, "new:x:2:2", 0); }},
        {"reverse", [&] { return OLIBFileReverseLines(file.c_str()); }},
    };
    for (const auto &edit : edits) {
        for (const auto &step : steps) {
            SCOPED_TRACE(testing::Message()
                         << edit.what << ": op " << static_cast<int>(step.op) << " call " << step.nth);
            // The file is written afresh for each step with mode 0640, so damage from one
            // combination cannot hide or cause a failure in the next.
            sandbox.write("/etc/lines", before, 0640);
            io::failNth(step.op, step.nth);
            EXPECT_EQ(edit.call(), -1);
            EXPECT_EQ(OLIBErrGet(), step.code);
            // Proves that the armed fault was really used up. Otherwise an edit that failed early
            // for another reason could pass without reaching the step under test.
            EXPECT_FALSE(io::faultPending());
            io::clearFaults();
            EXPECT_EQ(content(), before);
            EXPECT_EQ(mode(), 0640u);
            EXPECT_FALSE(tempLeft());
        }
    }
}

TEST_F(LineFileTest, RewriteKeepsModeAndOwner) {
    sandbox.write("/etc/lines", "a\nb\n", 0640);
    // Giving a file to another user needs superuser rights, so the test stops here when run
    // without them.
    ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0);
    EXPECT_EQ(OLIBFileSetLine(file.c_str(), "a", "A", 0), 1);
    EXPECT_EQ(OLIBFileAddLine(file.c_str(), "b", "c", 0x200), 1);
    EXPECT_EQ(OLIBFileReverseLines(file.c_str()), 0);
    // The three edits build on each other: "a\nb\n" becomes "A\nb\n", then "A\nb\nc\n", and is
    // then reversed. Mode and owner are checked once at the end, so each edit must carry them over
    // for the next.
    EXPECT_EQ(content(), "c\nb\nA\n");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
}

// A failing sync comes after bytes have been written, so the file has to be shortened to its old
// length. In the first half the old content is an unterminated "a", and the newline put in before
// "b" must go too: "a\n" would be wrong.
TEST_F(LineFileTest, FailedAppendIsCutBack) {
    for (io::Op op : {io::Op::Write, io::Op::Sync}) {
        sandbox.write("/etc/lines", "a");
        io::failNth(op, 1);
        EXPECT_EQ(OLIBFileAppendLine(file.c_str(), "b"), -1) << static_cast<int>(op);
        EXPECT_EQ(OLIBErrGet(), err::WriteFailed);
        EXPECT_EQ(content(), "a");
        sandbox.write("/etc/lines", "a\n");
        // The first fault was spent by the append above, so it is armed again for the second call.
        io::failNth(op, 1);
        EXPECT_EQ(OLIBFileAddLine(file.c_str(), nullptr, "b", 0x200), -1) << static_cast<int>(op);
        EXPECT_EQ(content(), "a\n");
        io::clearFaults();
    }
}

// An unterminated last line moves to the front and must gain a newline on the way: "a\nb" becomes
// "b\na\n", where plain swapping would give "ba\n". Empty lines count as lines, and an empty file
// stays empty and does not gain a newline. Unlike the set and add calls, reversing a missing file
// fails.
TEST_F(LineFileTest, ReverseLinesKeepsEveryLineWhole) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"a\nb\nc\n", "c\nb\na\n"}, {"a\nb", "b\na\n"}, {"only", "only\n"}, {"", ""}, {"\n\nx\n", "x\n\n\n"},
    };
    for (const auto &c : cases) {
        sandbox.write("/etc/lines", c.before);
        EXPECT_EQ(OLIBFileReverseLines(file.c_str()), 0) << c.before;
        EXPECT_EQ(content(), c.after) << c.before;
    }
    EXPECT_EQ(OLIBFileReverseLines(sandbox.path("/etc/missing").c_str()), -1);
    EXPECT_EQ(OLIBFileReverseLines(nullptr), -1);
}

TEST_F(LineFileTest, TruncateEmptiesTheFileAndKeepsItsMode) {
    sandbox.write("/etc/lines", "a\nb\n", 0600);
    EXPECT_EQ(OLIBFileTruncate(file.c_str()), 0);
    EXPECT_EQ(content(), "");
    EXPECT_EQ(mode(), 0600u);
    // A null path counts as success here, in contrast to the other file calls, which return -1 for
    // it.
    EXPECT_EQ(OLIBFileTruncate(nullptr), 0);
    sandbox.write("/etc/lines", "a\n");
    io::failNth(io::Op::Sync, 1);
    // A failed sync must be reported even though the file itself could be opened and emptied.
    EXPECT_EQ(OLIBFileTruncate(file.c_str()), -1);
}

TEST(TempName, NamesCarryTheProcessIdAndACounterThatAlwaysMovesOn) {
    // A name is the caller's prefix, the process id, a dash and a counter.
    const std::string prefix = "/tmp/x" + std::to_string(::getpid()) + "-";
    char first[64], second[64], tooSmall[8], third[64];
    ASSERT_EQ(OLIBFileGetTempName("/tmp/x", first, sizeof first), 0);
    ASSERT_EQ(OLIBFileGetTempName("/tmp/x", second, sizeof second), 0);
    ASSERT_EQ(std::string(first).rfind(prefix, 0), 0u) << first;
    // The counter's value is read from the first name and not assumed, since earlier calls in the
    // same process may have moved it. The assertion above guarantees that the digits begin at this
    // offset.
    int n = std::stoi(first + prefix.size());
    EXPECT_EQ(std::string(second), prefix + std::to_string(n + 1));

    // Eight bytes can never hold the name: "/tmp/x", one digit of process id, the dash and one
    // counter digit already make nine characters. The fill shows that the failed call zeroes the
    // whole buffer.
    std::memset(tooSmall, 'Z', sizeof tooSmall);
    EXPECT_EQ(OLIBFileGetTempName("/tmp/x", tooSmall, sizeof tooSmall), -1);
    EXPECT_EQ(std::string(tooSmall, sizeof tooSmall), std::string(sizeof tooSmall, '\0'));
    // The second name used n + 1 and the failed call used up n + 2, so the next is n + 3. The
    // buffer size passed next is the exact length plus one for the terminator, the smallest that
    // works.
    const std::string expected = prefix + std::to_string(n + 3);
    EXPECT_EQ(OLIBFileGetTempName("/tmp/x", third, static_cast<int>(expected.size()) + 1), 0);
    EXPECT_EQ(std::string(third), expected);

    EXPECT_EQ(OLIBFileGetTempName(nullptr, third, sizeof third), -1);
    EXPECT_EQ(OLIBFileGetTempName("/tmp/x", nullptr, 16), -1);
    EXPECT_EQ(OLIBFileGetTempName("/tmp/x", third, -1), -1);
}

TEST_F(SandboxTest, DirEnumSubDirsListsMatchingSubDirectories) {
    for (const char *dir : {"/d/alpha", "/d/alps", "/d/beta", "/d/#hash"})
        sandbox.mkdir(dir);
    sandbox.write("/d/file", "x");
    // The link to a directory is listed under its own name, while the link whose target does not
    // exist is left out, as is the plain file.
    ASSERT_EQ(::symlink(sandbox.path("/d/beta").c_str(), sandbox.path("/d/link").c_str()), 0);
    ASSERT_EQ(::symlink(sandbox.path("/d/gone").c_str(), sandbox.path("/d/broken").c_str()), 0);
    const std::string dir = sandbox.path("/d");
    // The return value is the number of names added. "#hash" appears when the pattern is null, but
    // pattern "#" finds nothing, as the matching passes over names that start like a comment. With
    // 0x80 the list stays empty and the result is 0, not an error.
    const struct {
        const char *pattern;
        int flags;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0x0, {"#hash", "alpha", "alps", "beta", "link"}},
        {nullptr, 0x40, {"#hash", "alpha", "alps", "beta", "link"}},
        {nullptr, 0x80, {}},
        {"al", 0x2, {"alpha", "alps"}},
        {"ps", 0x4, {"alps"}},
        {"AL", 0x402, {"alpha", "alps"}},
        {"#", 0x0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pattern " << (c.pattern ? c.pattern : "NULL") << " flags 0x" << std::hex << c.flags);
        POLIBSZLIST list = PslOLIBSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(OLIBDirEnumSubDirs(dir.c_str(), c.pattern, &list, c.flags),
                  static_cast<int>(c.names.size()));
        std::vector<std::string> got = items(list);
        // Directory entries come in no fixed order, so they are sorted before the comparison. '#'
        // sorts before the letters, which is why "#hash" is first in the expected lists.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.names);
        OLIBSzListFree(list);
    }
    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    EXPECT_EQ(OLIBDirEnumSubDirs(sandbox.path("/nowhere").c_str(), nullptr, &list, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(OLIBDirEnumSubDirs(dir.c_str(), nullptr, &list, -1), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    EXPECT_EQ(OLIBDirEnumSubDirs(dir.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    OLIBSzListFree(list);
}

TEST_F(SandboxTest, SystemCallWrappersReturnWhatTheCallReturnsAndStoreNoCode) {
    const std::string missing = sandbox.path("/missing");
    // An arbitrary marker value: finding it unchanged after the failing calls shows that none of
    // them stored a code of its own. The reason for a failure is left in errno.
    OLIBErrSet(0x1234);
    const struct {
        const char *what;
        std::function<int()> call;
    } failing[] = {
        {"rename", [&] { return OLIBSysRename(missing.c_str(), sandbox.path("/other").c_str()); }},
        {"unlink", [&] { return OLIBSysUnlink(missing.c_str()); }},
        {"remove", [&] { return OLIBSysRemove(missing.c_str()); }},
        {"rmdir", [&] { return OLIBSysRmdir(missing.c_str()); }},
        {"fopen", [&] { return OLIBSysFOpen(missing.c_str(), "r") == nullptr ? -1 : 0; }},
    };
    for (const auto &c : failing) {
        // errno keeps its old value until something sets it, so it is cleared to tie each ENOENT
        // to the call just made.
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, ENOENT) << c.what;
    }
    EXPECT_EQ(OLIBErrGet(), 0x1234);

    sandbox.write("/a", "text\n");
    ASSERT_EQ(OLIBSysRename(sandbox.path("/a").c_str(), sandbox.path("/b").c_str()), 0);
    // A mode string much longer than usual must still open the file. Its leading "r+" keeps the
    // existing content, which the read below relies on.
    FILE *stream = OLIBSysFOpen(sandbox.path("/b").c_str(), "r+ and more than seven");
    ASSERT_NE(stream, nullptr);
    char buffer[8] = {};
    EXPECT_NE(std::fgets(buffer, sizeof buffer, stream), nullptr);
    EXPECT_STREQ(buffer, "text\n");
    // Reopening closes the old stream, so the variable takes the new one and there is a single
    // fclose at the end.
    stream = OLIBSysFReopen(sandbox.path("/b").c_str(), "a", stream);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(OLIBSysUnlink(sandbox.path("/b").c_str()), 0);
    // A null command gives 0 here, whereas the C library's own system() returns non-zero for null
    // when a shell is available.
    EXPECT_EQ(OLIBSysSystem(nullptr), 0);
    // The result is a wait status and not the exit code itself, so WIFEXITED has to be true before
    // WEXITSTATUS can be used to get the 3.
    int status = OLIBSysSystem("exit 3");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

} // namespace
} // namespace orva
