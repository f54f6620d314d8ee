// Line files edited by fields, by substrings and by commenting lines out. Editors are checked as
// golden files: content before, the call, content after, byte for byte.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/linefield.h>
#include <orva/strlist.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/status.h"
#include "rewrite_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

// A string list owned by the test.
class List {
  public:
    // Braces choose this constructor and, with no items, build an empty list; parentheses around a
    // vector choose the one below.
    List(std::initializer_list<const char *> items = {}) : List(std::vector<const char *>(items)) {}
    // The list is allocated for no items and filled by pushes. Each push gets the address of
    // list_, so the member is the pointer to use after a push, not a copy taken earlier with
    // get().
    explicit List(const std::vector<const char *> &items) : list_(PslOLIBSzListAlloc(0)) {
        // A failed push is recorded with EXPECT because the ASSERT macros return from the
        // function, which a constructor does not allow.
        for (const char *item : items)
            EXPECT_GE(OLIBSzListPush(&list_, item), 0);
    }
    ~List() { OLIBSzListFree(list_); }
    // The destructor frees list_, so a copied object would free the same list twice.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    POLIBSZLIST get() const { return list_; }
    // For calls that add to the list and therefore take a pointer to the list pointer.
    POLIBSZLIST *address() { return &list_; }
    // Copies the items into strings, so that comparisons go by text and not by pointer.
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (int i = 0; i < list_->nItem; ++i)
            out.emplace_back(SzOLIBSzListGet(list_, i));
        return out;
    }

  private:
    POLIBSZLIST list_;
};

// Each line has its own trait: a '#' comment, a plain entry, an entry with leading blanks, a tab
// and a double space, a ';' comment that repeats the device of the second line, and a last line
// without a line end. "/mnt" is the second field of two live entries.
const char kFstab[] = "# device mount type\n"
                      "/dev/sda1 /mnt ext3 defaults 0 0\n"
                      "  /dev/sdb1\t/mnt/usb  vfat rw 0 0\n"
                      ";/dev/sda1 /old ext3 defaults 0 0\n"
                      "/dev/sda2 /mnt ext3 defaults 0 0";

class LineFieldTest : public SandboxTest {
  protected:
    const std::string file = sandbox.path("/etc/fstab");

    // Runs even when an ASSERT has ended the test early, so an armed fault cannot reach the next
    // test.
    void TearDown() override { io::clearFaults(); }
    std::string content() const { return sandbox.read("/etc/fstab"); }
    bool tempLeft() const { return test::temporaryLeft(sandbox, "/etc/fstab"); }

    // One golden row: the file before, the call, the result, the code and the file after.
    struct Row {
        const char *what;
        std::string before;
        // The path is passed in when the row runs, so rows can be built from plain lambdas that
        // know nothing of the fixture.
        std::function<int(const char *path)> call;
        int result;
        std::string after;
        // Rows that leave this out expect the call to set no error at all.
        int code = 0;
    };
    // Every row writes the file anew and resets the error code, so no row depends on the one
    // before it. The code is read straight after the call, before the file is read back.
    void runRows(const std::vector<Row> &rows) {
        for (const auto &row : rows) {
            SCOPED_TRACE(row.what);
            sandbox.write("/etc/fstab", row.before);
            OLIBErrSet(0);
            EXPECT_EQ(row.call(file.c_str()), row.result);
            EXPECT_EQ(OLIBErrGet(), row.code);
            EXPECT_EQ(content(), row.after);
            EXPECT_FALSE(tempLeft());
        }
    }
};

// Item i of the list is compared with field i of the line, and an empty item accepts any text
// there. A list shorter than the line still matches, since the remaining fields are not looked at;
// a longer one does not.
TEST_F(LineFieldTest, FieldsSelectLinesByPositionAndSkipComments) {
    sandbox.write("/etc/fstab", kFstab);
    const std::string sda1 = "/dev/sda1 /mnt ext3 defaults 0 0\n";
    const std::string sdb1 = "  /dev/sdb1\t/mnt/usb  vfat rw 0 0\n";
    const std::string sda2 = "/dev/sda2 /mnt ext3 defaults 0 0";
    struct Case {
        const char *what;
        std::vector<const char *> fields;
        // Passes a null pointer in place of the list, to set it apart from a list that is present
        // but empty.
        bool nullFields;
        const char *delimiters;
        std::vector<std::string> expected;
    };
    // With " " as delimiter the first entry splits into six fields, the last being "0\n", so the
    // item "0" matches only the unterminated line. With "\n" among the delimiters that field is
    // "0" in all three entries. With "" nothing splits, and the item must hold the whole line,
    // line end included. Comment lines are passed over only when there is a list with items;
    // otherwise they are returned like other lines.
    const Case cases[] = {
        {"device and any mount point", {"/dev/sda1", ""}, false, " ", {sda1}},
        {"value at the wrong position", {"defaults"}, false, " ", {}},
        {"any device, one mount point", {"", "/mnt"}, false, " ", {sda1, sda2}},
        {"leading and repeated delimiters make no empty field",
         {"/dev/sdb1", "/mnt/usb", "vfat"},
         false,
         " \t",
         {sdb1}},
        {"a tab is no delimiter unless named", {"", "/mnt/usb"}, false, " ", {}},
        {"the line end stays in the last field: only the unterminated line",
         {"", "", "", "", "", "0"},
         false,
         " ",
         {sda2}},
        {"unless it is a delimiter", {"", "", "", "", "", "0"}, false, " \n\t", {sda1, sdb1, sda2}},
        {"more items than fields", {"", "", "", "", "", "", ""}, false, " \n\t", {}},
        {"comment lines never match a list", {"#"}, false, " ", {}},
        {"empty delimiters: the whole line is one field",
         {"/dev/sda1 /mnt ext3 defaults 0 0\n"},
         false,
         "",
         {sda1}},
        {"an empty list matches every line",
         {},
         false,
         " ",
         {"# device mount type\n", sda1, sdb1, ";/dev/sda1 /old ext3 defaults 0 0\n", sda2}},
        {"so does no list",
         {},
         true,
         " ",
         {"# device mount type\n", sda1, sdb1, ";/dev/sda1 /old ext3 defaults 0 0\n", sda2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        List fields;
        for (const char *item : c.fields)
            ASSERT_GE(OLIBSzListPush(fields.address(), item), 0);
        // The entry already in the list shows that lines are appended and that the result is the
        // length of the whole list, not the number of matches: one matching line gives 2, and none
        // gives 1.
        List lines{"already there"};
        std::vector<std::string> expected{"already there"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(OLIBFileGetLinesByFields(file.c_str(), c.nullFields ? nullptr : fields.get(),
                                           lines.address(), c.delimiters),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(lines.items(), expected);
    }
}

TEST_F(LineFieldTest, GetLinesReportsBadArgumentsMissingFilesAndReadErrorsWithoutTouchingTheList) {
    sandbox.write("/etc/fstab", kFstab);
    const std::string missing = sandbox.path("/etc/missing");
    List fields{"", "/mnt"};
    List lines{"kept"};
    // Its address is valid but the list behind it is null, which is refused just like a null
    // address.
    POLIBSZLIST none = nullptr;
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    };
    const Case cases[] = {
        {"no delimiters",
         [&] { return OLIBFileGetLinesByFields(file.c_str(), fields.get(), lines.address(), nullptr); },
         err::BadArgument},
        {"no list pointer",
         [&] { return OLIBFileGetLinesByFields(file.c_str(), fields.get(), nullptr, " "); },
         err::BadArgument},
        {"no list", [&] { return OLIBFileGetLinesByFields(file.c_str(), fields.get(), &none, " "); },
         err::BadArgument},
        {"no file",
         [&] { return OLIBFileGetLinesByFields(missing.c_str(), fields.get(), lines.address(), " "); },
         err::OpenFailed},
        {"read error after a match",
         [&] {
             // The row relies on a match having been found before the fourth read. The list must
             // still hold only its old entry, so a caller never sees part of a result.
             io::failNth(io::Op::Read, 4);
             return OLIBFileGetLinesByFields(file.c_str(), fields.get(), lines.address(), " ");
         },
         err::ReadFailed},
    };
    // All cases share one list, so an entry added by a failing call would also show in the cases
    // after it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(lines.items(), std::vector<std::string>{"kept"});
    }
}

TEST_F(LineFieldTest, ReplaceSubStrReplacesEveryOccurrenceOnEveryLine) {
    // The returned closure keeps only the two pointers, which is enough because every row passes
    // string literals.
    const auto replace = [](const char *old, const char *replacement) {
        return [=](const char *path) { return OLIBFileReplaceSubStr(path, old, replacement); };
    };
    // The result counts replacements, not lines: "a=1,a=2" and "a=3" give 3. The search goes on
    // behind the text just written, so "aaa" with "aa" to "b" becomes "ba", and "a" to "aa" ends
    // after two replacements. Text is matched within one line only, and the old text may include
    // the line end.
    runRows({
        {"not inside text just written", "aaa\n", replace("aa", "b"), 1, "ba\n"},
        {"every line, several per line", "a=1,a=2\nb\na=3", replace("a=", "key="), 3,
         "key=1,key=2\nb\nkey=3"},
        {"replacement holding the old text", "a a\n", replace("a", "aa"), 2, "aa aa\n"},
        {"never across lines", "ab\ncd\n", replace("bc", "X"), 0, "ab\ncd\n"},
        {"a line end for a line end", "#$_@GID__INDEX@_$100$\nx\n",
         replace("#$_@GID__INDEX@_$100$\n", "#$_@GID__INDEX@_$101$\n"), 1, "#$_@GID__INDEX@_$101$\nx\n"},
        {"group rename in member lists", "write list = nobody,@staff,@staff2,nobody\n",
         replace("@staff,", "@team,"), 1, "write list = nobody,@team,@staff2,nobody\n"},
        {"empty file", "", replace("a", "b"), 0, ""},
    });
}

TEST_F(LineFieldTest, ReplaceSubStrRefusesBadArgumentsAndNeverCreatesTheFile) {
    const std::string missing = sandbox.path("/etc/missing");
    // A replacement may not change how the file divides into lines: a line end is accepted only at
    // its end, and only if the old text ends with one too.
    runRows({
        {"empty old", "a\n", [](const char *p) { return OLIBFileReplaceSubStr(p, "", "b"); }, -1, "a\n",
         err::BadArgument},
        {"NULL old", "a\n", [](const char *p) { return OLIBFileReplaceSubStr(p, nullptr, "b"); }, -1, "a\n",
         err::BadArgument},
        {"NULL new", "a\n", [](const char *p) { return OLIBFileReplaceSubStr(p, "a", nullptr); }, -1, "a\n",
         err::BadArgument},
        {"new makes a second line", "a\n",
         [](const char *p) { return OLIBFileReplaceSubStr(p, "a", "b\nc"); }, -1, "a\n", err::BadArgument},
        {"new ends a line old did not", "a\n",
         [](const char *p) { return OLIBFileReplaceSubStr(p, "a", "b\n"); }, -1, "a\n", err::BadArgument},
        {"carriage return", "a\n", [](const char *p) { return OLIBFileReplaceSubStr(p, "a", "b\r"); }, -1,
         "a\n", err::BadArgument},
    });
    // The last row left BadArgument behind, so the OpenFailed checked next can only come from this
    // call.
    EXPECT_EQ(OLIBFileReplaceSubStr(missing.c_str(), "a", "b"), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_FALSE(sandbox.exists("/etc/missing"));
}

TEST_F(LineFieldTest, ReplaceLineByFieldsReplacesOrDropsEveryMatchingLine) {
    // The closure holds the plain vector and builds the List inside each call. A List cannot be
    // copied, and std::function needs a callable that can be.
    const auto replace = [](std::vector<const char *> items, const char *newLine, const char *delimiters) {
        return [=](const char *path) {
            List fields(items);
            return OLIBFileReplaceLineByFields(path, fields.get(), newLine, delimiters);
        };
    };
    // The result counts the lines replaced or dropped. A new text without a line end is given one,
    // even in place of an unterminated last line: "a 3" becomes "c 9\n". Comment lines stay even
    // when ';' and '#' are delimiters and the first field would be "a". An empty list is refused
    // here, although the same list selects every line when lines are only read.
    runRows({
        {"drop by mount point, any device", kFstab, replace({"", "/mnt"}, nullptr, " "), 2,
         "# device mount type\n  /dev/sdb1\t/mnt/usb  vfat rw 0 0\n;/dev/sda1 /old ext3 defaults 0 0\n"},
        {"the empty text drops too", "a 1\nb 2\na 3\n", replace({"a"}, "", " "), 2, "b 2\n"},
        {"a new line gets its line end", "a 1\nb 2\na 3", replace({"a"}, "c 9", " "), 2, "c 9\nb 2\nc 9\n"},
        {"one that has it keeps one", "a 1\nb 2\n", replace({"b"}, "c 9\n", " "), 1, "a 1\nc 9\n"},
        {"nothing matches", "a 1\n", replace({"z"}, "c", " "), 0, "a 1\n"},
        {"comments are never replaced", ";a 1\n#a 1\n", replace({"a"}, "c", " ;#"), 0, ";a 1\n#a 1\n"},
        {"an empty field list would drop every line", "a 1\n", replace({}, nullptr, " "), -1, "a 1\n",
         err::BadArgument},
        {"no delimiters", "a 1\n", replace({"a"}, nullptr, nullptr), -1, "a 1\n", err::BadArgument},
        {"a new line of two lines", "a 1\n", replace({"a"}, "x\ny", " "), -1, "a 1\n", err::BadArgument},
        {"no field list", "a 1\n",
         [](const char *p) { return OLIBFileReplaceLineByFields(p, nullptr, "x", " "); }, -1, "a 1\n",
         err::BadArgument},
    });
}

TEST_F(LineFieldTest, InsertLineByFieldsInsertsAtTheFirstMatchOrAppends) {
    const auto insert = [](std::vector<const char *> items, const char *text, int flags) {
        return [=](const char *path) {
            List fields(items);
            return OLIBFileInsertLineByFields(path, fields.get(), text, flags, " ");
        };
    };
    // Takes the delimiters as well, because they are checked even when there is no list to match:
    // "" is accepted, null is not.
    const auto noList = [](const char *text, int flags, const char *delimiters) {
        return [=](const char *path) {
            return OLIBFileInsertLineByFields(path, nullptr, text, flags, delimiters);
        };
    };
    // The result tells whether a line matched, not whether the file changed: a NULL text at a
    // match gives 1 with nothing written, and an append gives 0. Without a list, flags 0 takes the
    // first line as the match, so an empty file stays empty. Appended text is written as given, so
    // "tail" stays unterminated, but an unterminated line before it is ended first. Text inserted
    // at a match does get its line end.
    runRows({
        {"before the first match only", "a 1\nb 2\nb 3\n", insert({"b"}, "new", 0), 1,
         "a 1\nnew\nb 2\nb 3\n"},
        {"after it", "a 1\nb 2\nb 3\n", insert({"b"}, "new\n", OLIB_LINE_AFTER), 1, "a 1\nb 2\nnew\nb 3\n"},
        {"after an unterminated last line", "a 1\nb 2", insert({"b"}, "new", OLIB_LINE_AFTER), 1,
         "a 1\nb 2\nnew\n"},
        {"an empty text is an empty line", "a 1\n", insert({"a"}, "", 0), 1, "\na 1\n"},
        {"no match: unchanged", "a 1\n", insert({"z"}, "new", 0), 0, "a 1\n"},
        {"a NULL text changes nothing", "a 1\n", insert({"a"}, nullptr, 0), 1, "a 1\n"},
        {"no list, flags 0: the first line", "a 1\nb 2\n", noList("new", 0, " "), 1, "new\na 1\nb 2\n"},
        {"no list, flags 0, empty file", "", noList("new", 0, " "), 0, ""},
        {"no list, other flags: appended unchanged", "a 1\n",
         noList("/dev/sdc1 /mnt/c vfat defaults 0 0\n", 0x200, ""), 0,
         "a 1\n/dev/sdc1 /mnt/c vfat defaults 0 0\n"},
        {"appended without a line end", "a 1\n", noList("tail", 0x200, " "), 0, "a 1\ntail"},
        {"appending ends an unterminated line", "a 1", noList("tail\n", 0x200, " "), 0, "a 1\ntail\n"},
        {"an empty list is no list", "a 1\n", insert({}, "tail", 0x200), 0, "a 1\ntail"},
        {"no delimiters", "a 1\n", noList("x", 0, nullptr), -1, "a 1\n", err::BadArgument},
        {"a text of two lines", "a 1\n", insert({"a"}, "x\ny\n", 0), -1, "a 1\n", err::BadArgument},
    });
    const std::string missing = sandbox.path("/etc/missing");
    List fields{"a"};
    EXPECT_EQ(OLIBFileInsertLineByFields(missing.c_str(), fields.get(), "x", 0, " "), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_FALSE(sandbox.exists("/etc/missing"));
}

TEST_F(LineFieldTest, CommentOutAndBringBackOneLine) {
    // In the rows below 0x100 comments a line out and its absence brings one back, 0x1 takes the
    // last match instead of the first, and 0x2 requires the pattern to begin the line.
    const auto comment = [](const char *pattern, int flags) {
        return [=](const char *path) { return ErrOLIBFileComment(path, pattern, flags); };
    };
    // Commenting out puts ';' before any leading blanks, and bringing back removes only that ';',
    // so "; \tx y" becomes " \tx y". With 0x2, blanks are skipped in both the line and the
    // pattern, which is why a pattern of blanks alone is refused. No match gives 0 together with
    // NotFound, whereas the other editors give 0 and leave the code at 0.
    runRows({
        {"comment out the first match", "a = 0\nx = 1\nx = 2\n", comment("x = 1", 0x100), 1,
         "a = 0\n;x = 1\nx = 2\n"},
        {"bring it back", "a = 0\n;x = 1\n", comment("x = 1", 0), 1, "a = 0\nx = 1\n"},
        {"only the last of three", "x=1\nx=2\nx=3\ny\n", comment("x", 0x101), 1, "x=1\nx=2\n;x=3\ny\n"},
        {"comments are skipped when commenting out", ";x\n#x\nx\n", comment("x", 0x100), 1, ";x\n#x\n;x\n"},
        {"anywhere in the line", "key = val\n", comment("= v", 0x100), 1, ";key = val\n"},
        {"begins the line, blanks skipped", "a x\n\t x y\n", comment("  x", 0x102), 1, "a x\n;\t x y\n"},
        {"begins the line after ';' and blanks", ";a x\n; \tx y\n", comment("x", 0x2), 1, ";a x\n \tx y\n"},
        {"'#' lines are never brought back", "#x\n;x\n", comment("x", 0), 1, "#x\nx\n"},
        {"the unterminated last line", "a\nx", comment("x", 0x101), 1, "a\n;x"},
        {"no match", "a\n#x\n", comment("x", 0x100), 0, "a\n#x\n", err::NotFound},
        {"nothing to bring back", "x\n", comment("x", 0), 0, "x\n", err::NotFound},
        {"the last match can only be commented out", "x\n;x\n", comment("x", 0x1), -1, "x\n;x\n",
         err::ReadFailed},
        {"empty pattern", "x\n", comment("", 0x100), -1, "x\n", err::BadArgument},
        {"blank pattern that must begin the line", "x\n", comment(" \t", 0x102), -1, "x\n", err::BadArgument},
        {"NULL pattern", "x\n", comment(nullptr, 0x100), -1, "x\n", err::BadArgument},
    });
    // The temporary copy stands beside the file, never in a directory shared by every caller.
    EXPECT_FALSE(sandbox.exists("/etc/skel/tempErrOLIBFileComment"));
    const std::string missing = sandbox.path("/etc/missing");
    // A missing file is reported as ReadFailed here, not as OpenFailed like in the other editors.
    EXPECT_EQ(ErrOLIBFileComment(missing.c_str(), "x", 0x100), -1);
    EXPECT_EQ(OLIBErrGet(), err::ReadFailed);
    EXPECT_FALSE(sandbox.exists("/etc/missing"));
}

// Every editor, failed at each step of its rewrite, leaves the file as it was and no copy behind.
TEST_F(LineFieldTest, AFailedStepLeavesTheFileAsItWas) {
    // Each editor below finds exactly one match in this text, so each has a change to write when
    // the fault strikes.
    const std::string before = "a 1\nb 2\nx = 3\n";
    List fields{"b"};
    struct Editor {
        const char *what;
        std::function<int()> call;
    };
    const Editor editors[] = {
        {"replace substrings", [&] { return OLIBFileReplaceSubStr(file.c_str(), "2", "9"); }},
        {"replace lines",
         [&] { return OLIBFileReplaceLineByFields(file.c_str(), fields.get(), "c 3", " "); }},
        {"insert a line",
         [&] { return OLIBFileInsertLineByFields(file.c_str(), fields.get(), "c 3", 0, " "); }},
        {"comment out", [&] { return ErrOLIBFileComment(file.c_str(), "x", 0x100); }},
    };
    struct Fault {
        io::Op op;
        int nth;
        int code;
    };
    // The second open is the one that makes the temporary copy; the first opens the file itself. A
    // failed sync or close counts as a failed write, because the copy may then be incomplete and
    // must not be renamed over the file.
    const Fault faults[] = {
        {io::Op::Open, 2, err::OpenFailed},   {io::Op::Read, 2, err::ReadFailed},
        {io::Op::Write, 1, err::WriteFailed}, {io::Op::Sync, 1, err::WriteFailed},
        {io::Op::Close, 1, err::WriteFailed}, {io::Op::Rename, 1, err::RenameFailed},
    };
    for (const auto &editor : editors) {
        for (const auto &fault : faults) {
            SCOPED_TRACE(testing::Message() << editor.what << ", op " << static_cast<int>(fault.op));
            sandbox.write("/etc/fstab", before);
            // Armed after the file is written and cleared before it is read back, so that only the
            // editor runs under the fault.
            io::failNth(fault.op, fault.nth);
            OLIBErrSet(0);
            EXPECT_EQ(editor.call(), -1);
            int expected = fault.code;
            // The comment editor reports a temporary copy it cannot make as a failed creation.
            if (fault.op == io::Op::Open && std::string(editor.what) == "comment out")
                expected = err::CreateFailed;
            EXPECT_EQ(OLIBErrGet(), expected);
            // Shows that the editor reached the failing step; otherwise the -1 could have another
            // cause.
            EXPECT_FALSE(io::faultPending());
            io::clearFaults();
            EXPECT_EQ(content(), before);
            EXPECT_FALSE(tempLeft());
        }
    }
}

// A rewrite ends by renaming a new file over the old one, so the mode has to be carried over to it
// explicitly.
TEST_F(LineFieldTest, RewritesKeepTheFileModeAndLeaveOtherFilesBesideIt) {
    sandbox.write("/etc/fstab", "a 1\n", 0600);
    // Takes an obvious name for a temporary copy. The editor has to work under another name and
    // leave this file alone.
    sandbox.write("/etc/fstab.tmp", "someone else's\n");
    EXPECT_EQ(OLIBFileReplaceSubStr(file.c_str(), "1", "2"), 1);
    EXPECT_EQ(content(), "a 2\n");
    EXPECT_EQ(sandbox.read("/etc/fstab.tmp"), "someone else's\n");
    EXPECT_FALSE(tempLeft());
    ::unlink(sandbox.path("/etc/fstab.tmp").c_str());
    struct stat st;
    // An ASSERT, because st holds nothing usable if stat fails.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions and the set-id and sticky bits to
    // compare.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
} // namespace orva
