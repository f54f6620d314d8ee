// The account-file readers: one user's passwd and shadow entries, the group scanner, the packed
// group entry and the strict passwd line parser.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/user.h>

#include <string>
#include <vector>

#include "accounts.h"
#include "base/fileio.h"
#include "sandbox.h"
#include "sdk/orvaaccount/account_files.h"

namespace orva::test {
namespace {

// Checks the account-file readers by writing small passwd, shadow and group files into a sandbox
// and comparing what the lookups return. SetUp lays down the shared account tree, and tests that
// need special lines overwrite single files of it. Failures show as a null pointer or -1 with the
// reason in the library's error code, so that code is set to 0 before a call whose code is
// checked. The passwd line parser works on text alone and is tested without the fixture.
class AccountFilesTest : public SandboxTest {
  protected:
    void SetUp() override { writeAccountTree(sandbox); }
};

TEST_F(AccountFilesTest, UserLookupIsCaselessAndAnswersTheNameAsWritten) {
    struct passwd *pw = PpwdOLIBGetLocalPwName("ALICE");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "alice");
    EXPECT_EQ(pw->pw_uid, 1026u);
    EXPECT_EQ(pw->pw_gid, 100u);
    EXPECT_STREQ(pw->pw_gecos, "Alice");
    EXPECT_STREQ(pw->pw_dir, "/");
    EXPECT_STREQ(pw->pw_shell, "/bin/csh");

    // The shadow lookup answers in a struct passwd too, with the hash from the shadow file in
    // pw_passwd.
    pw = PpwdOLIBGetLocalSpName("Alice");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "alice");
    EXPECT_STREQ(pw->pw_passwd, "$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0");
}

// One bad line per reason: "eight" has eight passwd fields instead of seven, "letters" a uid with
// a letter in it, and "noshadow" no line in the shadow file.
TEST_F(AccountFilesTest, UserLookupFailures) {
    sandbox.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                 "eight:x:1030:100::/:/bin/csh:extra\n"
                                 "letters:x:10x:100::/:/bin/csh\n"
                                 "noshadow:x:1031:100::/:/bin/csh\n"
                                 "shortshadow:x:1032:100::/:/bin/csh\n");
    // Eight fields, where a shadow line has nine.
    sandbox.write("/etc/shadow", "shortshadow:hash:1:0:99999:7::\n", 0600);
    struct Case {
        const char *name;
        bool shadow;
        // The code tells the cases apart: for the shadow lookup, a name missing from passwd is no
        // such user, while one that is in passwd but not in shadow is not found.
        int code;
    } cases[] = {
        {nullptr, false, OLIB_ERR_BAD_ARGUMENT},
        {"", false, OLIB_ERR_BAD_ARGUMENT},
        {"a:b", false, OLIB_ERR_BAD_ARGUMENT},
        {"a\nb", false, OLIB_ERR_BAD_ARGUMENT},
        {"nosuch", false, OLIB_ERR_NO_SUCH_USER},
        {"eight", false, OLIB_ERR_MALFORMED_LINE},
        // An id that is not a number never reads as uid 0.
        {"letters", false, OLIB_ERR_SYSTEM_CALL},
        {nullptr, true, OLIB_ERR_BAD_ARGUMENT},
        {"nosuch", true, OLIB_ERR_NO_SUCH_USER},
        {"noshadow", true, OLIB_ERR_NOT_FOUND},
        {"shortshadow", true, OLIB_ERR_MALFORMED_LINE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        // Cleared for each row, or a code left by the row before could pass for this one's.
        OLIBErrSet(0);
        EXPECT_EQ(c.shadow ? PpwdOLIBGetLocalSpName(c.name) : PpwdOLIBGetLocalPwName(c.name), nullptr);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    // A name of more than 64 characters is no user, and stores no code.
    OLIBErrSet(0);
    EXPECT_EQ(PpwdOLIBGetLocalPwName(std::string(65, 'a').c_str()), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0);
}

TEST_F(AccountFilesTest, LongFieldsAreCutToTheRecordsRoom) {
    sandbox.write("/etc/passwd", "root:x:0:0::/:/bin/sh\nlong:x:1030:100:" + std::string(2000, 'g') + ":" +
                                     std::string(100, 'h') + ":/bin/csh\n");
    // The line is longer than the lookup's 1024-byte buffer: not read at all.
    EXPECT_EQ(PpwdOLIBGetLocalPwName("long"), nullptr);
    // This line is 16 + 900 + 1 + 60 + 10 = 987 bytes and fits the buffer, so only the room of the
    // single fields matters: the comment field comes back whole, the home directory with 31 of its
    // 60 characters.
    sandbox.write("/etc/passwd",
                  "long:x:1030:100:" + std::string(900, 'g') + ":" + std::string(60, 'h') + ":/bin/csh\n");
    struct passwd *pw = PpwdOLIBGetLocalPwName("long");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(std::string(pw->pw_gecos).size(), 900u);
    EXPECT_EQ(std::string(pw->pw_dir), std::string(31, 'h'));
}

// The parser is looser than the user lookup about an eighth field, which it ignores, but stricter
// about ids: both must be present, plain decimal digits and in range. The name "root" is accepted
// only with uid 0, and that comparison minds case, so "Root" with uid 5 passes.
TEST(PasswdLineTest, StrictParserTable) {
    struct Case {
        const char *line;
        bool ok;
        const char *shell;
    } cases[] = {
        {"alice:x:1026:100:Alice:/:/bin/csh\n", true, "/bin/csh"},
        {"alice:x:1026:100:Alice:/:/bin/csh:extra", true, "/bin/csh"},
        {"Root:x:5:0:::/bin/sh", true, "/bin/sh"},
        {"root:x:0:0:::", true, ""},
        {"root:x:5:0:::/bin/sh", false, nullptr},
        {"alice:x::100:::", false, nullptr},
        {"alice:x:12a:100:::", false, nullptr},
        {"alice:x:-1:100:::", false, nullptr},
        {"alice:x:1026::::", false, nullptr},
        {"alice:x:1026:100:Alice:/", false, nullptr},
        {"alice:x:99999999999:100:::", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A copy for each row gives the parser writable text that stays alive until the fields of
        // pw have been checked.
        std::string line = c.line;
        struct passwd pw {};
        OLIBErrSet(0);
        int result = oneOrFail(account::SDKIGetUserPasswd(line.data(), &pw));
        if (c.ok) {
            EXPECT_EQ(result, 1);
            EXPECT_STREQ(pw.pw_shell, c.shell);
        } else {
            EXPECT_EQ(result, -1);
            // Every refused row ends in the same code, so the table shows that a line is refused
            // but not for which reason.
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_SYSTEM_CALL);
        }
    }
}

// Relies on the NULL that ends pszMembers; a group without members gives an empty vector. The
// names are copied, so the result does not depend on the record afterwards.
std::vector<std::string> members(const ORVAGROUP *g) {
    std::vector<std::string> out;
    for (char **m = g->pszMembers; *m != nullptr; ++m)
        out.emplace_back(*m);
    return out;
}

// Of the 14 lines, eight are answered. Passed over are the index line, the blank one, the "+"
// entry, "bad" with type 5, "norid" with its last field missing, and "badgid" with a gid that is
// no number. "last" is still read, although it has neither a member field nor a newline.
TEST_F(AccountFilesTest, GroupScannerReadsBothLineForms) {
    sandbox.write("/etc/group", "#$_@GID__INDEX@_$65538$\n"
                                "  \n"
                                "+nis:x:5:\n"
                                "wheel:x:0:root\n"
                                "root:x:0:\n"
                                "users:x:100:nobody,nobody\n"
                                "daemon:x:101:\n"
                                "gid31:x:31:\n"
                                "staff:x:65536:nobody,,bob,nobody\n"
                                "bad:x:65540:nobody,nobody:5:x:7\n"
                                "norid:x:65541:nobody,nobody:2:x\n"
                                "sales:x:65537:nobody,bob,nobody:3:Sales:0x3E9\n"
                                "badgid:x:6x:\n"
                                "last:x:65542");
    // The type is not a matter of the gid alone: "wheel" and "root" share gid 0 but get 0 and 1. A
    // long line brings its own type, name and rid, and the rid may be hexadecimal: 0x3E9 is 1001.
    struct Expect {
        const char *name;
        int gid;
        int type;
        const char *ntName;
        unsigned long rid;
    } expected[] = {
        {"wheel", 0, 0, nullptr, 0},        {"root", 0, 1, nullptr, 0},     {"users", 100, 1, nullptr, 0},
        {"daemon", 101, 0, nullptr, 0},     {"gid31", 31, 1, nullptr, 0},   {"staff", 65536, 1, nullptr, 0},
        {"sales", 65537, 3, "Sales", 1001}, {"last", 65542, 1, nullptr, 0},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.name);
        // The scan keeps its place between calls, so the rows must stand in file order; a line
        // wrongly skipped or accepted would shift all later rows.
        PORVAGROUP g = PgrpOLIBGetLocalGrEnt();
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->szName, e.name);
        EXPECT_EQ(g->gid, e.gid);
        EXPECT_EQ(g->type, e.type);
        if (e.ntName == nullptr)
            EXPECT_EQ(g->szNTName, nullptr);
        else
            EXPECT_STREQ(g->szNTName, e.ntName);
        EXPECT_EQ(g->ulRid, e.rid);
    }
    // After the last entry the scan answers null, and OLIBLocalGrEnd ends it before the lookups by
    // name and gid begin.
    EXPECT_EQ(PgrpOLIBGetLocalGrEnt(), nullptr);
    OLIBLocalGrEnd();

    PORVAGROUP staff = PgrpOLIBGetLocalGrName("STAFF");
    ASSERT_NE(staff, nullptr);
    EXPECT_STREQ(staff->szName, "staff");
    // The empty name between the two commas is dropped, while the repeated "nobody" is kept.
    EXPECT_EQ(members(staff), (std::vector<std::string>{"nobody", "bob", "nobody"}));
    PORVAGROUP byGid = PgrpOLIBGetLocalGrGid(65537);
    ASSERT_NE(byGid, nullptr);
    EXPECT_STREQ(byGid->szName, "sales");
    // Lines the scan passes over cannot be reached by name or gid either.
    EXPECT_EQ(PgrpOLIBGetLocalGrName("bad"), nullptr);
    EXPECT_EQ(PgrpOLIBGetLocalGrGid(65540), nullptr);
}

TEST_F(AccountFilesTest, GroupScanTellsAReadErrorFromTheEnd) {
    // Makes the first read fail. The lookup answers null for this as for an unknown group, so only
    // the code shows the difference.
    io::failNth(io::Op::Read, 1);
    OLIBErrSet(0);
    EXPECT_EQ(PgrpOLIBGetLocalGrName("staff"), nullptr);
    // Lifted before the check, so the fault cannot reach later reads.
    io::clearFaults();
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_READ);
}

TEST_F(AccountFilesTest, PackedGroupEntry) {
    sandbox.write("/etc/group", "g:x:65536:nobody,bob\nsales:x:65537:nobody,nobody:3:Sales:1001\n");
    const int slot = static_cast<int>(sizeof(char *));
    // Four slots, the name and the password, the member array and the member texts.
    const int expectedSize = 4 * slot + 2 + 2 + 2 * slot + 10 + 2;
    // With 8-byte pointers the sum is 32 + 2 + 2 + 16 + 10 + 2 = 64. The member array has two
    // slots for two members, leaving none for a closing NULL.
    int needed = 0;
    // A null buffer of size 0 asks only for the size: the call succeeds with 0 and stores the
    // bytes needed.
    EXPECT_EQ(OLIBGetLocalGrInfo("G", nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, expectedSize);
    // Elements of pointer type align the buffer for the record's slots. The division rounds down,
    // so one more is added: 64 bytes give nine slots.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    // Kept apart because the later calls are handed needed to write to. One byte less than this
    // must already be refused.
    const int size = needed;
    OLIBErrSet(0);
    EXPECT_EQ(OLIBGetLocalGrInfo("g", buffer.data(), size - 1, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    // The result is the number of members, which a caller needs to know where the member array
    // ends.
    ASSERT_EQ(OLIBGetLocalGrInfo("g", buffer.data(), size, &needed), 2);
    // The record's slots as the caller sees them; on a 64-bit system gid is padded to a full slot,
    // which makes the four counted above.
    struct Record {
        char *szName;
        char *szPasswd;
        int gid;
        char **pszMembers;
    } *record = reinterpret_cast<Record *>(buffer.data());
    EXPECT_STREQ(record->szName, "g");
    EXPECT_STREQ(record->szPasswd, "x");
    EXPECT_EQ(record->gid, 65536);
    EXPECT_STREQ(record->pszMembers[0], "nobody");
    EXPECT_STREQ(record->pszMembers[1], "bob");

    OLIBErrSet(0);
    // The seven-field form that the group scanner accepts is a malformed line to this call, even
    // with a valid type and rid.
    EXPECT_EQ(OLIBGetLocalGrInfo("sales", nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MALFORMED_LINE);
    // An unknown group is reported with the code for an unknown user.
    EXPECT_EQ(OLIBGetLocalGrInfo("nosuch", nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_USER);
    EXPECT_EQ(OLIBGetLocalGrInfo("", nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

} // namespace
} // namespace orva::test
