// The internal disk's stored settings and files that need no drive: the standby-code table, the
// health flags of "/tmp/hdhealth", the remote-control power switch and the lines of "/etc/fstab",
// each under the lock its other writers take.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <string>
#include <vector>

#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva {
namespace {

// The accepted rows follow two rules. Up to 20 minutes the code is twelve times the minutes, so 20
// gives 240; from 30 to 330 minutes it is 240 plus the number of half hours, so 330 / 30 = 11
// gives 251. The minutes 21 and 480 fit neither rule and have codes of their own, 252 and 253.
TEST(HdStandbyCode, MinutesToTheDrivesTimerValue) {
    struct Case {
        int minutes;
        // Empty means the drive has no code for these minutes. It cannot be a plain 0, because 0
        // is itself the code for 0 minutes.
        std::optional<int> code;
    };
    // Times between two codes are refused, not rounded: 22 and 29 fall between 21 and 30, and 45
    // is no whole half hour. For 360 the half-hour rule would give 252, which already means 21
    // minutes.
    const Case cases[] = {
        {0, 0},
        {1, 12},
        {20, 240},
        {21, 252},
        {30, 241},
        {60, 242},
        {330, 251},
        {480, 253},
        {22, std::nullopt},
        {29, std::nullopt},
        {45, std::nullopt},
        {360, std::nullopt},
        {-1, std::nullopt},
        {479, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(disk::standbyCode(c.minutes), c.code) << c.minutes;
}

class HdHealthTest : public test::SandboxTest {};

TEST_F(HdHealthTest, EachKeyAndValueGivesItsBit) {
    struct Case {
        const char *file;
        int mask;
    };
    // Values are compared with case, so "FAIL" sets no bit, while the last row shows that the
    // quotes may be missing. The row with every key adds up as 0x002 + 0x004 + 0x008 + 0x010 +
    // 0x400 + 0x800 = 0xC1E; 0x001 cannot join it, because "ro" and "fail" are two values of the
    // one key hda3mount.
    const Case cases[] = {
        {"hda3mount=\"ro\"\n", 0x001},
        {"hda3mount=\"fail\"\n", 0x002},
        {"hda3mount=\"\"\nhda=\"FAIL\"\nskipui=\"no\"\n", 0},
        {"hda3mount=\"fail\"\nhda1mount=\"fail\"\nhda3partition=\"fail\"\nhda1partition=\"fail\"\n"
         "hda=\"fail\"\nskipui=\"yes\"\n",
         0xC1E},
        {"hda1mount=fail\nhda=\"fail\"\n", 0x404},
    };
    for (const Case &c : cases) {
        sandbox.write("/tmp/hdhealth", c.file);
        EXPECT_EQ(ORVAHDHealthGet(), c.mask) << c.file;
    }
    std::remove(sandbox.path("/tmp/hdhealth").c_str());
    // A marker: the result 0 alone could also stand for a silent failure, but the code still being
    // there afterwards shows that the getter set no error.
    OLIBErrSet(OLIB_ERR_LOCK);
    EXPECT_EQ(ORVAHDHealthGet(), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK) << "a missing file is no failure";
}

TEST_F(HdHealthTest, SetWritesTheKeyOfOneBitAndRefusesOthers) {
    // No file exists at this point, so the first call has to create it. The next two append their
    // keys, which is why the file lists them in call order.
    EXPECT_EQ(ORVAHDHealthSet(ORVA_HD_DATA_READONLY, 1), 0);
    EXPECT_EQ(ORVAHDHealthSet(ORVA_HD_DISK_FAIL, 1), 0);
    EXPECT_EQ(ORVAHDHealthSet(ORVA_HD_SKIP_UI, 1), 0);
    EXPECT_EQ(sandbox.read("/tmp/hdhealth"), "hda3mount=\"ro\"\nhda=\"fail\"\nskipui=\"yes\"\n");
    EXPECT_EQ(ORVAHDHealthGet(), 0xC01);
    // This bit shares the key hda3mount with the read-only bit set above, so "fail" replaces "ro"
    // and the two can never be reported together.
    EXPECT_EQ(ORVAHDHealthSet(ORVA_HD_DATA_MOUNT_FAIL, 1), 0);
    // Clearing a bit empties the value but keeps the key and its place in the file. What remains
    // is 0x002 + 0x800 = 0x802.
    EXPECT_EQ(ORVAHDHealthSet(ORVA_HD_DISK_FAIL, 0), 0);
    EXPECT_EQ(sandbox.read("/tmp/hdhealth"), "hda3mount=\"fail\"\nhda=\"\"\nskipui=\"yes\"\n");
    EXPECT_EQ(ORVAHDHealthGet(), 0x802);

    const std::string before = sandbox.read("/tmp/hdhealth");
    // 3 is two bits at once, 0 is none, -1 is all of them, and 0x20 and 0x1000 are single bits
    // without a key.
    for (int bit : {3, 0, 0x20, 0x1000, -1}) {
        EXPECT_EQ(ORVAHDHealthSet(bit, 1), -1) << bit;
        EXPECT_EQ(sandbox.read("/tmp/hdhealth"), before) << bit;
    }
}

class HdInfoSettingTest : public test::SandboxTest {
  protected:
    // With a wait of 0 seconds the tests that hold a lock themselves get their refusal at once.
    void SetUp() override { disk::setLockSeconds(0); }
    // The wait is kept outside the fixture and outlives it, so it must be put back for the tests
    // that run later.
    void TearDown() override { disk::setLockSeconds(5); }
    // An absent log reads as empty text, so a search in it finds nothing and the expectation fails
    // with its own message.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

TEST_F(HdInfoSettingTest, PowerSwitchIsStoredAsYesOrNo) {
    // The switch stands between two other keys, so comparing the whole file also shows that the
    // neighbours and the line order survive the change.
    sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\nenableRCPower=\"no\"\nstandbytimer=\"20\"\n");
    EXPECT_EQ(ORVASetRCPowerConfig(1), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"),
              "hostname=\"nas\"\nenableRCPower=\"yes\"\nstandbytimer=\"20\"\n");
    EXPECT_EQ(ORVASetRCPowerConfig(0), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"),
              "hostname=\"nas\"\nenableRCPower=\"no\"\nstandbytimer=\"20\"\n");
}

TEST_F(HdInfoSettingTest, PowerSwitchRefusesOtherIndexesAndABusyLock) {
    const std::string before = "enableRCPower=\"no\"\n";
    sandbox.write("/etc/orvainfo.conf", before);
    for (int index : {2, -1}) {
        EXPECT_EQ(ORVASetRCPowerConfig(index), -1) << index;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // The message is looked for in two pieces because the text between the parentheses is not
    // fixed by this test.
    EXPECT_NE(syslog().find("ORVASetRCPowerConfig("), std::string::npos);
    EXPECT_NE(syslog().find("): ORVASetRCPower error param."), std::string::npos);

    // The lock stays held until the end of the test, so the argument checks come first. Index 1 is
    // valid, which leaves the lock as the only reason for the refusal below.
    test::LockHolder holder(sandbox, "lock_orvainfo");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ORVASetRCPowerConfig(1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before);
}

// The lines are picked for removal: /volume1 stands twice with different devices, /volume10 merely
// begins with the same text, and the line of /dev/md3 has a tab where the others have a blank.
constexpr char kFstab[] = "/dev/md0 / ext3 defaults 1 1\n"
                          "/dev/md2 /volume1 ext3 defaults 0 0\n"
                          "none /proc proc defaults 0 0\n"
                          "/dev/sdb1 /volume1 vfat defaults 0 0\n"
                          "/dev/md3\t/volume2 ext3 defaults 0 0\n"
                          "/dev/md4 /volume10 ext3 defaults 0 0\n";

// Derived from the fixture above for its lock wait of 0 seconds.
class FstabTest : public HdInfoSettingTest {};

TEST_F(FstabTest, RemoveDropsEveryLineOfTheMountPointWhateverItsDevice) {
    sandbox.write("/etc/fstab", kFstab);
    EXPECT_EQ(ORVAFstabLineRemove("/volume1"), 0);
    EXPECT_EQ(sandbox.read("/etc/fstab"), "/dev/md0 / ext3 defaults 1 1\n"
                                          "none /proc proc defaults 0 0\n"
                                          "/dev/md3\t/volume2 ext3 defaults 0 0\n"
                                          "/dev/md4 /volume10 ext3 defaults 0 0\n");
    // Fields are split at blanks only: the tab-separated line has no second field "/volume2".
    EXPECT_EQ(ORVAFstabLineRemove("/volume2"), 0);
    // A mount point that matches no line still counts as success, and the file keeps every byte.
    EXPECT_EQ(sandbox.read("/etc/fstab"), "/dev/md0 / ext3 defaults 1 1\n"
                                          "none /proc proc defaults 0 0\n"
                                          "/dev/md3\t/volume2 ext3 defaults 0 0\n"
                                          "/dev/md4 /volume10 ext3 defaults 0 0\n");
}

TEST_F(FstabTest, AddAppendsOneLineAndMakesAMissingFile) {
    sandbox.mkdir("/etc");
    EXPECT_EQ(ORVAFstabLineAdd("/dev/md2", "/volume1", "ext3"), 0);
    EXPECT_EQ(sandbox.read("/etc/fstab"), "/dev/md2 /volume1 ext3 defaults 0 0\n");
    // The last line has no newline here. Add has to supply it first, or the new entry would be
    // glued to the old one as "1 1/dev/md3".
    sandbox.write("/etc/fstab", "/dev/md0 / ext3 defaults 1 1");
    EXPECT_EQ(ORVAFstabLineAdd("/dev/md3", "/volume2", "ext3"), 0);
    EXPECT_EQ(sandbox.read("/etc/fstab"),
              "/dev/md0 / ext3 defaults 1 1\n/dev/md3 /volume2 ext3 defaults 0 0\n");
}

TEST_F(FstabTest, FieldsThatWouldBreakTheLineAreRefusedNeverCut) {
    // " defaults 0 0\n" and the two blanks leave 227 characters for the device beside these fields.
    const std::string longest(227, 'd');
    struct Case {
        std::string device, mountPoint, type;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"/dev/md2", "/volume 1", "ext3", false},
        {"/dev/md2", "/volume1", "ext3\tnoauto", false},
        {"/dev/md2\n/dev/md9", "/volume1", "ext3", false},
        {"/dev/md2", "/volume1\x01", "ext3", false},
        {"/dev/md2", "/volume1\x7F", "ext3", false},
        {"", "/volume1", "ext3", false},
        {"/dev/md2", "", "ext3", false},
        {"/dev/md2", "/volume1", "", false},
        {longest + "d", "/volume1", "ext3", false},
        {longest, "/volume1", "ext3", true},
    };
    for (const Case &c : cases) {
        // Written anew for each row, since the accepted row leaves a longer file behind.
        sandbox.write("/etc/fstab", kFstab);
        const int result = ORVAFstabLineAdd(c.device.c_str(), c.mountPoint.c_str(), c.type.c_str());
        if (c.accepted) {
            EXPECT_EQ(result, 0) << c.device.size();
            EXPECT_EQ(sandbox.read("/etc/fstab"), kFstab + c.device + " /volume1 ext3 defaults 0 0\n");
            continue;
        }
        EXPECT_EQ(result, -1) << c.device << " " << c.mountPoint << " " << c.type;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(sandbox.read("/etc/fstab"), kFstab);
    }
    sandbox.write("/etc/fstab", kFstab);
    // Null is tried outside the table because the fields there are std::string, which cannot be
    // built from a null pointer.
    EXPECT_EQ(ORVAFstabLineAdd(nullptr, "/volume1", "ext3"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // An empty mount point would match every line.
    for (const char *mountPoint : {"", "/volume 1", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(ORVAFstabLineRemove(mountPoint), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(sandbox.read("/etc/fstab"), kFstab);
}

TEST_F(FstabTest, ABusyLockOrAMissingFileChangesNothing) {
    // This has to run before the lock is taken, or the error would be the lock's. Unlike Add,
    // Remove does not create a missing file: it fails with the write error.
    EXPECT_EQ(ORVAFstabLineRemove("/volume1"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_WRITE);
    EXPECT_FALSE(sandbox.exists("/etc/fstab"));

    sandbox.write("/etc/fstab", kFstab);
    test::LockHolder holder(sandbox, "lock_fstab");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ORVAFstabLineAdd("/dev/md5", "/volume4", "ext3"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(ORVAFstabLineRemove("/volume1"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(sandbox.read("/etc/fstab"), kFstab);
}

} // namespace
} // namespace orva
