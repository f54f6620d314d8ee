// Deleting shares: the sections that leave smb.conf (golden files), the folders that go and those
// that must stay, failures at every write, fsync and rename, and a root whose path needs quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_sweep.h"
#include "sdk/orvashare/share_internal.h"
#include "share_support.h"

namespace orva::test {
namespace {

int deleteShares(std::vector<const char *> names, int type = 0) {
    return ORVAIShareDelete(const_cast<char **>(names.data()), static_cast<int>(names.size()), type);
}

const char kAfterPhotoAndMusic[] = "[global]\n"
                                   "\tworkgroup=WORKGROUP\n"
                                   "\tsecurity=user\n"
                                   "[public]\n"
                                   "\tcomment=\"everyone\"\n"
                                   "\tpath=/volume1/public\n"
                                   "\tbrowseable=yes\n"
                                   "\tinvalid users=nobody,nobody\n"
                                   "\twrite list=nobody,alice,@staff,nobody\n"
                                   "\tread list=nobody,bob,nobody\n"
                                   "\tvalid users=nobody,alice,@staff,bob,nobody\n"
                                   "\tguest ok=yes\n"
                                   "\twriteable=no\n";

TEST_F(ShareTest, DeleteDropsSectionsCaselessAndRemovesTheirFolders) {
    struct Case {
        const char *initial;
        std::vector<const char *> names;
        int result;
        const char *expected;
    } cases[] = {
        // Reserved names, names given twice in other letters and names without a section pass.
        {kShareConf, {"PHOTO", "global", "music", "nosuch", "Music", "HOMES"}, 2, kAfterPhotoAndMusic},
        {kShareConf, {"nosuch"}, 0, kShareConf},
        // Comments and blank lines of a dropped section go with it; a header with blanks is one.
        {"# top\n[global]\n\tworkgroup=W\n\n[ photo ]\n# old\n\tpath = /volume1/pictures \n\n[music]\n"
         "\tpath=/volume2/music",
         {"Photo"},
         1,
         "# top\n[global]\n\tworkgroup=W\n\n[music]\n\tpath=/volume2/music"},
        // Read as the file server reads it: blanks before the header and text after its ']', and a
        // line that opens no section stays in the dropped one; its path takes off blanks, '\v' too.
        {"[global]\n\tworkgroup=W\n [Photo] ; old\n[not a header\n\tpath = /volume1/pictures\v\n[music]\n"
         "\tpath=/volume2/music\n",
         {"photo"},
         1,
         "[global]\n\tworkgroup=W\n[music]\n\tpath=/volume2/music\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names[0]);
        layShareAppliance(sandbox);
        sandbox.write("/usr/orva/etc/smb.conf", c.initial);
        EXPECT_EQ(deleteShares(c.names), c.result);
        EXPECT_EQ(smbConf(), c.expected);
        EXPECT_EQ(sandbox.exists("/volume1/pictures"), c.result == 0);
        EXPECT_TRUE(sandbox.exists("/volume1/public/file.txt"));
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
}

TEST_F(ShareTest, DeleteRunsRmOnTheRecordedPathOnly) {
    // A folder named after the share is not the share's.
    sandbox.write("/volume1/Photo/other", "not the share's");
    EXPECT_EQ(ORVAShareDelete(const_cast<char **>(std::vector<const char *>{"music", "Photo"}.data()), 2), 2);
    EXPECT_FALSE(sandbox.exists("/volume2/music"));
    EXPECT_FALSE(sandbox.exists("/volume1/pictures"));
    EXPECT_EQ(sandbox.read("/volume1/Photo/other"), "not the share's");
    // The folders go as steps of the change, not through rm.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    EXPECT_EQ(ORVAIShareDeleteOne("public"), 1);
    EXPECT_FALSE(sandbox.exists("/volume1/public"));
    EXPECT_EQ(ORVAIShareDeleteOne(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ShareTest, DeleteKeepsFoldersThatAreNoShareFolderOrStillShared) {
    sandbox.write("/volumeUSB1/usbshare/photo.jpg", "usb data");
    sandbox.write("/volume1/shared/sub/file", "data");
    sandbox.write("/volume1/twice/file", "data");
    std::filesystem::create_symlink("/", sandbox.path("/volume1/root"));
    sandbox.write("/usr/orva/etc/smb.conf", std::string(kShareConf) +
                                                "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n"
                                                "[outer]\n\tpath=/volume1/shared\n"
                                                "[inner]\n\tpath=/volume1/shared/sub/\n"
                                                "[first]\n\tpath=/volume1/twice\n"
                                                "[second]\n\tpath=/volume1/twice\n"
                                                "[whole]\n\tpath=/volume1\n"
                                                "[escape]\n\tpath=/volume1/../volume1/public\n"
                                                "[linked]\n\tpath=/volume1/root/etc\n");
    EXPECT_EQ(deleteShares({"usbshare1", "outer", "first", "whole", "escape", "linked"}), 6);
    EXPECT_EQ(smbConf(), std::string(kShareConf) + "[inner]\n\tpath=/volume1/shared/sub/\n"
                                                   "[second]\n\tpath=/volume1/twice\n");
    for (const char *kept : {"/volumeUSB1/usbshare/photo.jpg", "/volume1/shared/sub/file",
                             "/volume1/twice/file", "/volume1/public/file.txt", "/volume1/pictures/file.txt"})
        EXPECT_TRUE(sandbox.exists(kept)) << kept;
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

TEST_F(ShareTest, RemoveDirRefusesPathsNoShareFolderCanHave) {
    sandbox.write("/volume1/a/b/file", "x");
    std::filesystem::create_symlink("a", sandbox.path("/volume1/link"));
    struct Case {
        const char *path;
        int type;
        int result;
        bool removed;
    } cases[] = {
        {"/volume1", 0, -1, false},        {"/volume1/", 0, -1, false},
        {"/volume1/a/../a", 0, -1, false}, {"/volume1//a", 0, -1, false},
        {"/volume1/link/b", 0, -1, false}, {"/volumeSATA/a", 0, -1, false},
        {"/volumex/a", 0, -1, false},      {"/volume1/a", 1, 1, false},
        {"/srv/a", 0, 1, false},           {"/volume1/missing", 0, 1, false},
        {"/volume1/a/b", 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(share::SHAREIRemoveDir(c.path, c.type), c.result);
        EXPECT_EQ(sandbox.exists("/volume1/a/b/file"), !c.removed);
    }
    EXPECT_EQ(share::SHAREIRemoveDir(nullptr, 0), -1);
    EXPECT_EQ(share::SHAREIRemoveDir("/volume1/a", -1), -1);
}

TEST_F(ShareTest, DeleteFailingAtAnyWriteLeavesSmbConfAndFoldersAsTheyWere) {
    test::failAtEveryCall(test::FaultSweep<int>{
        .ops = {io::Op::Open, io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Rename},
        .prepare = [&] { layShareAppliance(sandbox); },
        .call = [&] { return deleteShares({"Photo"}); },
        .check =
            [&](const test::FaultStep &, const int &result) {
                if (result < 0) {
                    // A failure before the change was recorded leaves everything old; one after it leaves
                    // the record, and the next holder of the lock completes the change.
                    ASSERT_EQ(ErrOLIBFileLock(share::kSmbExclusive, 0), 0);
                    ASSERT_EQ(OLIBErrOLIBFileUnlock(OLIB_LOCK_SMB), 0);
                    const bool old = smbConf() == kShareConf;
                    EXPECT_TRUE(old || smbConf().find("[Photo]") == std::string::npos);
                    EXPECT_EQ(sandbox.exists("/volume1/pictures/file.txt"), old);
                    EXPECT_FALSE(sandbox.exists("/etc/orvachange/lock_smb"));
                } else {
                    // A failure to read smb.conf again for the folder check keeps the folder.
                    EXPECT_EQ(result, 1);
                    EXPECT_EQ(smbConf().find("[Photo]"), std::string::npos);
                }
            }});
}

TEST(ShareDeleteQuoting, DeleteUnderARootWithABlankAndADot) {
    Sandbox sandbox("root with blank.d-");
    layShareAppliance(sandbox);
    EXPECT_EQ(ORVAIShareDeleteOne("Photo"), 1);
    EXPECT_FALSE(sandbox.exists("/volume1/pictures"));
    EXPECT_TRUE(sandbox.exists("/volume1/public/file.txt"));
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

} // namespace
} // namespace orva::test
