// The Windows and Macintosh code pages: table values in "/etc/orvainfo.conf" handed out as indexes,
// written together under lock_smb and lock_orvainfo.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/zone.h>

#include <climits>
#include <string>
#include <vector>

#include "accounts.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvazone/zone_internal.h"
#include "smbconf.h"

namespace orva {
namespace {

// Drives the code page calls against a sandboxed settings file and compares the whole file after a
// change, so a lost comment, a moved line or a stray key shows up. Each test starts with codepage
// 1252 between other settings. The set call takes an index and writes two keys, the get call turns
// a stored value back into an index, and the key writer below them stores one table row under one
// key. The fixture also checks after each test that Samba's own file kept its content.
constexpr char kOther[] = "runsamba=\"yes\"\n# a comment\n";

class CodepageTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // With no waiting time a held lock is refused at once, which the lock test relies on;
        // TearDown puts back 5 seconds for later tests.
        zone::setLockSeconds(0);
        test::writeAccountTree(sandbox);
        // Taken after the account tree is written, so TearDown compares against the fixture's
        // finished file.
        smbConf = sandbox.read("/usr/orva/etc/smb.conf");
        sandbox.write("/etc/orvainfo.conf", std::string(kOther) + "codepage=\"1252\"\nworkgroup=\"HOME\"\n");
    }
    void TearDown() override {
        OLIBFileLockCloseAll();
        zone::setLockSeconds(5);
        // The code pages are Samba's settings but never edit its file.
        EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), smbConf);
        EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    std::string smbConf;
};

TEST_F(CodepageTest, SetWritesTheWindowsRowAndItsMacintoshRow) {
    struct Case {
        int index;
        const char *windows;
        const char *apple;
    };
    // Rows 0 (UTF-8, both kinds), 5 and 19, 14 and 28.
    const std::vector<Case> cases = {
        {0, "8", "8"}, {5, "861", "1861"}, {14, "1253", "11253"}, {7, "932", "1932"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(ORVACodepageSet(ORVA_CODEPAGE_SMB, c.index), 1);
        // The file is not reset between rounds. The first round replaces codepage where it stands
        // and appends codepage_apple after workgroup; later rounds replace both in place, so the
        // line order stays the same.
        EXPECT_EQ(info(), std::string(kOther) + "codepage=\"" + c.windows + "\"\nworkgroup=\"HOME\"\n" +
                              "codepage_apple=\"" + c.apple + "\"\n");
        int index = -1;
        EXPECT_EQ(ORVACodepageGet(ORVA_CODEPAGE_SMB, &index), 1);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(CodepageTest, GetFoldsMacintoshAndFurtherRows) {
    struct Case {
        const char *key;
        const char *value;
        int type;
        int index;
    };
    // A Macintosh value folds to the index 14 rows earlier: 2950 is row 32, as the key writer test
    // shows, and reads as 18. Index 18 can therefore be read, although the set call refuses it.
    const std::vector<Case> cases = {
        {"codepage", "850", ORVA_CODEPAGE_SMB, 3},
        {"codepage", "1437", ORVA_CODEPAGE_SMB, 1},
        {"codepage", "2950", ORVA_CODEPAGE_SMB, 18},
        {"codepage_mediaservice", "2936", ORVA_CODEPAGE_MEDIASERVICE, 16},
        {"codepage_mediaservice", "8", ORVA_CODEPAGE_MEDIASERVICE, 0},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", std::string(c.key) + "=\"" + c.value + "\"\n");
        int index = -1;
        EXPECT_EQ(ORVACodepageGet(c.type, &index), 1) << c.value;
        EXPECT_EQ(index, c.index) << c.value;
    }
}

TEST_F(CodepageTest, GetRefusesOtherTypesAndValuesOutsideTheTable) {
    // One marker is shared by the refused calls below, so the final check for 77 proves that none
    // of them wrote a result.
    int index = 77;
    for (int type : {0, 2, 4, 32, -1}) {
        EXPECT_EQ(ORVACodepageGet(type, &index), -1) << type;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << type;
    }
    EXPECT_EQ(ORVACodepageGet(ORVA_CODEPAGE_SMB, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVACodepageGet(ORVA_CODEPAGE_MEDIASERVICE, &index), -1); // no such key
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    // The key exists here but its value is in no table row, which gives the same error as a
    // missing key.
    sandbox.write("/etc/orvainfo.conf", "codepage=\"999\"\n");
    EXPECT_EQ(ORVACodepageGet(ORVA_CODEPAGE_SMB, &index), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(index, 77);
}

TEST_F(CodepageTest, SetRefusesOtherTypesAndIndexesAndWritesNothing) {
    const std::string before = info();
    // The first three pairs fail on the type with a valid index; the rest use a valid type and
    // fail on the index. Index 14 can be set, so 15 is the first one past the end.
    const std::vector<std::pair<int, int>> calls = {{2, 1},  {4, 1},  {8, 1},       {1, 15},     {1, 18},
                                                    {1, 19}, {1, -1}, {1, INT_MIN}, {1, INT_MAX}};
    for (const auto &[type, index] : calls) {
        // Cleared so that the error of the previous round cannot satisfy this round's check.
        OLIBErrSet(0);
        EXPECT_EQ(ORVACodepageSet(type, index), -1) << type << " " << index;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << type << " " << index;
        EXPECT_EQ(info(), before);
    }
}

TEST_F(CodepageTest, KeyWriterTakesEveryRowAndNoOther) {
    // The key writer takes raw rows, not folded indexes, and writes only the key of the given
    // type. Row 32 is the last one, and 33 is refused below.
    EXPECT_EQ(zone::ORVACodepageISetKey(ORVA_CODEPAGE_APPLE, 32), 1);
    EXPECT_EQ(zone::ORVACodepageISetKey(ORVA_CODEPAGE_SMB, 0), 1);
    EXPECT_EQ(info(), std::string(kOther) + "codepage=\"8\"\nworkgroup=\"HOME\"\ncodepage_apple=\"2950\"\n");
    const std::string before = info();
    for (const auto &[type, row] : std::vector<std::pair<int, int>>{{1, 33}, {1, -1}, {8, 3}, {2, 3}}) {
        EXPECT_EQ(zone::ORVACodepageISetKey(type, row), -1) << type << " " << row;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(info(), before);
}

TEST_F(CodepageTest, SetWaitsForEitherLockOfTheSettingsFile) {
    // Writers of other settings hold only lock_orvainfo while they rewrite the file: a code-page
    // change made meanwhile would be lost with their rename.
    const std::string before = info();
    for (const char *lock : {"lock_orvainfo", "lock_smb"}) {
        // The holder lives for one round, so each refusal is caused by a single lock, and the set
        // after the loop finds both free.
        test::LockHolder holder(sandbox, lock);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(ORVACodepageSet(ORVA_CODEPAGE_SMB, 5), -1) << lock;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK) << lock;
        EXPECT_EQ(info(), before);
        int index = -1;
        EXPECT_EQ(ORVACodepageGet(ORVA_CODEPAGE_SMB, &index), -1) << lock;
        EXPECT_EQ(index, -1);
    }
    EXPECT_EQ(ORVACodepageSet(ORVA_CODEPAGE_SMB, 5), 1);
}

} // namespace
} // namespace orva
