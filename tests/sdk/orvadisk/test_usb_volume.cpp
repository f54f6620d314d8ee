// Mounting and unmounting USB disks on real disk images: where each kind of disk goes, the number a
// failed mount gives back, what unmounting removes, and the folders of another disk that a shared
// number must never reach.
#include <orva/disk.h>
#include <orva/error.h>

#include <algorithm>
#include <string>
#include <vector>

#include "usb_disk_support.h"

namespace orva::test {
namespace {

// The tests plug in disks with a chosen content, mount them through the volume functions, and
// compare the mount table, the shares, the "used" list and the logged tool calls. A mount gets a
// number, derives the mount point from it and from the kind of disk, prepares that folder, and
// gives the number back when the mount fails. Unmounting goes the other way. Two long scenarios
// live in the fixture so that they can run under a plain root and under one with odd characters.
// Where commands are compared, the call log is emptied right before the call under test.
constexpr const char *kVfatOptions = "rw,utf8,umask=000,shortname=mixed";

// Splits the "used" list and sorts it, because its order on file follows a hash. The sort compares
// text, so "10" would stand before "2"; the expected lists here stay below ten. An empty list
// gives no items, while two commas in a row would give an empty one.
std::vector<std::string> sortedNumbers(const std::string &used) {
    std::vector<std::string> numbers;
    size_t at = 0;
    while (at < used.size()) {
        size_t comma = used.find(',', at);
        // The last item has no comma after it and runs to the end of the text; the position then
        // moves past the end and stops the loop.
        if (comma == std::string::npos) comma = used.size();
        numbers.push_back(used.substr(at, comma - at));
        at = comma + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The hot-plug order: ext3, reiserfs, vfat, the first that mounts wins. The file system that did,
// "" when none.
std::string mountInPlugOrder(const std::string &disk, int &number) {
    // The 1 asks for a share and the final 0 leaves the choice of number to the function. Each
    // failed attempt must give its number back, or the next file system in the list would start
    // with one number fewer. After a complete failure the error code is that of the vfat attempt.
    for (const char *fileSystem : {"ext3", "reiserfs", "vfat"})
        if (ORVAUSBVolMountEx(disk.c_str(), fileSystem, 1, &number, 0) == 0) return fileSystem;
    return "";
}

class UsbVolumeTest : public UsbDiskTest {
  protected:
    // TEST_F builds the fixture without arguments, and the constructor below would otherwise
    // suppress the implicit default one.
    UsbVolumeTest() = default;
    explicit UsbVolumeTest(std::string_view rootPrefix) : UsbDiskTest(rootPrefix) {}

    // Every kind of disk goes where it belongs, under the next number, and a disk that holds no
    // file system gives its number back after each refused attempt.
    void mountsEveryKindWhereItBelongs() {
        struct Case {
            std::string disk;
            DiskContent content;
            std::string fileSystem; // "" none mounts
            std::string mountLine;
            std::string share;
        };
        // The order of the cases fixes the numbers: the blank "sdd" keeps none, so "sde" gets 3.
        // Plain ext3 and reiserfs partitions are mounted at the volume folder, with the share in a
        // subfolder. Vfat is mounted in the share folder itself, from the whole device when there
        // is no partition. The system layout uses partition 3, read-only, also in the share
        // folder.
        const std::vector<Case> cases = {
            {"sdb", DiskContent::Ext3, "ext3", "/dev/sdb1 /volumeUSB1 ext3 rw 0 0",
             "usbshare1 /volumeUSB1/usbshare"},
            {"sdc", DiskContent::Reiserfs, "reiserfs", "/dev/sdc1 /volumeUSB2 reiserfs rw 0 0",
             "usbshare2 /volumeUSB2/usbshare"},
            {"sdd", DiskContent::Blank, "", "", ""},
            {"sde", DiskContent::Vfat, "vfat",
             "/dev/sde1 /volumeUSB3/usbshare vfat " + std::string(kVfatOptions) + " 0 0",
             "usbshare3 /volumeUSB3/usbshare"},
            {"sdf", DiskContent::WholeFat, "vfat",
             "/dev/sdf /volumeUSB4/usbshare vfat " + std::string(kVfatOptions) + " 0 0",
             "usbshare4 /volumeUSB4/usbshare"},
            {"sdg", DiskContent::SystemLayout, "ext3", "/dev/sdg3 /volumeUSB5/usbshare ext3 ro 0 0",
             "usbshare5 /volumeUSB5/usbshare"},
        };
        std::vector<std::string> mounts, shares;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.disk);
            plug(c.disk, c.content, "GUID-" + c.disk);
            int number = -1;
            EXPECT_EQ(mountInPlugOrder(c.disk, number), c.fileSystem);
            if (!c.fileSystem.empty()) {
                mounts.push_back(c.mountLine);
                shares.push_back(c.share);
            } else {
                EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MOUNT);
            }
            // Both lists grow from case to case and are compared whole, so a disk that disturbs an
            // earlier mount or share is noticed too.
            EXPECT_EQ(usbMounts(), mounts);
            EXPECT_EQ(usbShares(), shares);
            // For the blank disk this is the check of the roll-back: after three refused attempts
            // the list still holds two numbers for two mounts.
            EXPECT_EQ(sortedNumbers(used()).size(), mounts.size()) << used();
        }
        EXPECT_EQ(sortedNumbers(used()), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }

    // Unmounting deletes the share, frees the number and removes the share's folder; a disk mounted
    // whole is unmounted whole after its partition refused.
    void unmountsEachKind() {
        struct Case {
            std::string disk;
            DiskContent content;
            std::string fileSystem;
            std::vector<std::string> unmounts;
        };
        // The whole-device disk expects two commands, because unmounting tries partition 1 first
        // and then the device. For the system layout it goes straight to partition 3.
        const std::vector<Case> cases = {
            {"sdb", DiskContent::Ext3, "ext3", {"/dev/sdb1"}},
            {"sdc", DiskContent::Vfat, "vfat", {"/dev/sdc1"}},
            {"sdd", DiskContent::WholeFat, "vfat", {"/dev/sdd1", "/dev/sdd"}},
            {"sde", DiskContent::SystemLayout, "ext3", {"/dev/sde3"}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.disk);
            plug(c.disk, c.content, "GUID-" + c.disk);
            int number = 0;
            ASSERT_EQ(ORVAUSBVolMountEx(c.disk.c_str(), c.fileSystem.c_str(), 1, &number, 0), 0);
            // Each case gets 1 again, although its GUID is new, because the unmount of the case
            // before freed that number.
            ASSERT_EQ(number, 1);
            ASSERT_EQ(usbShares().size(), 1u);
            // Emptied after the mount, so that the log holds just what unmounting runs.
            sandbox.write("/.fakebin/calls.log", "");

            EXPECT_EQ(ORVAUSBVolUnMount(c.disk.c_str(), 0), 0);
            std::vector<std::string> umounts;
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for the prefix.
            for (const std::string &call : sandbox.toolCalls())
                if (call.rfind("umount ", 0) == 0) umounts.push_back(call);
            std::vector<std::string> expected;
            for (const std::string &device : c.unmounts)
                expected.push_back(commandLine({"umount", "-f", sandbox.path(device)}));
            EXPECT_EQ(umounts, expected);
            EXPECT_EQ(usbMounts(), std::vector<std::string>{});
            EXPECT_EQ(usbShares(), std::vector<std::string>{});
            EXPECT_EQ(used(), "");
            EXPECT_FALSE(sandbox.exists("/volumeUSB1/usbshare"));
            // Not mounted any more: nothing to unmount.
            EXPECT_EQ(ORVAUSBVolUnMount(c.disk.c_str(), 0), -1);
        }
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
};

// The mount stand-in mounts a device only with the type its window holds, so the plug-in's order of
// attempts runs as on the appliance; the mkfs stand-ins leave what the peers read.
TEST_F(UsbVolumeTest, StandInsMountOnlyTheFileSystemTheWindowHolds) {
    struct Case {
        std::string disk;
        DiskContent content;
        std::string device;
        std::string mounts; // the type that mounts, "" none
    };
    // The last two cases mount with no type: "sdg1" holds no file system, and "sdh2" is a
    // partition that an ext3 disk does not fill, its data being on partition 1.
    const std::vector<Case> cases = {
        {"sdb", DiskContent::Ext3, "/dev/sdb1", "ext3"},
        {"sdc", DiskContent::Reiserfs, "/dev/sdc1", "reiserfs"},
        {"sdd", DiskContent::Vfat, "/dev/sdd1", "vfat"},
        {"sde", DiskContent::WholeFat, "/dev/sde", "vfat"},
        {"sdf", DiskContent::SystemLayout, "/dev/sdf3", "ext3"},
        {"sdg", DiskContent::Blank, "/dev/sdg1", ""},
        {"sdh", DiskContent::Ext3, "/dev/sdh2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        plug(c.disk, c.content, "GUID");
        sandbox.mkdir("/mnt");
        for (const char *type : {"ext3", "reiserfs", "vfat"}) {
            const std::string options =
                std::string(type) == "vfat" ? " -o utf8,umask=000,shortname=mixed" : "";
            // Each path is quoted because the command passes through a shell. The error text is
            // discarded, since most attempts are meant to be refused.
            const bool mounted = runShell(shellQuote(sandbox.path("/bin/mount")) + options + " -t " + type +
                                          " " + shellQuote(sandbox.path(c.device)) + " " +
                                          shellQuote(sandbox.path("/mnt")) + " 2>/dev/null");
            // For a case with "" no type compares equal, so all three attempts have to fail.
            EXPECT_EQ(mounted, c.mounts == type) << type;
            if (mounted) {
                EXPECT_TRUE(sandbox.exists("/.platform/statfs/mnt"));
                // Unmounted at once, so that the next type finds the folder free and the table is
                // empty at the end.
                EXPECT_TRUE(runShell(shellQuote(sandbox.path("/bin/umount")) + " -f " +
                                     shellQuote(sandbox.path("/mnt"))));
            }
        }
    }
    EXPECT_EQ(usbMounts(), std::vector<std::string>{});
}

TEST_F(UsbVolumeTest, MountsEveryKindWhereItBelongsAndRollsBackWhatDoesNotMount) {
    mountsEveryKindWhereItBelongs();
}

TEST_F(UsbVolumeTest, UnmountDeletesTheShareFreesTheNumberAndRemovesTheFolder) {
    unmountsEachKind();
}

// Paths with a blank and a '.' reach every tool as one word.
class UsbVolumeOddRootTest : public UsbVolumeTest {
  protected:
    UsbVolumeOddRootTest() : UsbVolumeTest("root with blank.d-") {}
};

TEST_F(UsbVolumeOddRootTest, MountsAndUnmountsUnderARootWithABlankAndADot) {
    mountsEveryKindWhereItBelongs();
    // "sdd" is left out because it was the blank disk and was never mounted.
    for (const char *disk : {"sdb", "sdc", "sde", "sdf", "sdg"})
        EXPECT_EQ(ORVAUSBVolUnMount(disk, 0), 0) << disk;
    EXPECT_EQ(usbMounts(), std::vector<std::string>{});
}

TEST_F(UsbVolumeTest, MountRunsTheAppliancesCommands) {
    struct Case {
        std::string disk;
        DiskContent content;
        std::string fileSystem;
        std::vector<std::string> mount; // the words after "mount"
        std::string mountPoint;
    };
    // The option words differ by kind: none for plain ext3, the character set and mask options
    // before the type for vfat, and "ro" after the type for the system layout. The mount table
    // checked elsewhere also shows "rw", which is not passed here.
    const std::vector<Case> cases = {
        {"sdb", DiskContent::Ext3, "ext3", {"-t", "ext3", "/dev/sdb1", "/volumeUSB1"}, "/volumeUSB1"},
        {"sdc",
         DiskContent::Vfat,
         "vfat",
         {"-o", "utf8,umask=000,shortname=mixed", "-t", "vfat", "/dev/sdc1", "/volumeUSB2/usbshare"},
         "/volumeUSB2/usbshare"},
        {"sdd",
         DiskContent::SystemLayout,
         "ext3",
         {"-t", "ext3", "-o", "ro", "/dev/sdd3", "/volumeUSB3/usbshare"},
         "/volumeUSB3/usbshare"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        plug(c.disk, c.content, "GUID-" + c.disk);
        // Plugging in and the case before may have left lines, and the log is compared as a whole
        // below.
        sandbox.write("/.fakebin/calls.log", "");
        ASSERT_EQ(ORVAUSBVolMountEx(c.disk.c_str(), c.fileSystem.c_str(), 0, nullptr, 0), 0);
        std::vector<std::string> mount = {"mount"};
        // Words that begin with a slash are paths and get the sandbox root in front; options and
        // type names stay as they are.
        for (const std::string &word : c.mount)
            mount.push_back(word.front() == '/' ? sandbox.path(word) : word);
        // The order matters: the old folder is removed and made anew before the mount. Run after
        // it, the removal would delete the files on the disk. The exact compare also rules out
        // further commands, such as a second mount attempt.
        EXPECT_EQ(sandbox.toolCalls(),
                  (std::vector<std::string>{
                      commandLine({"rm", "-rf", sandbox.path(c.mountPoint)}),
                      commandLine({"mkdir", "-m", "777", "-p", sandbox.path(c.mountPoint)}),
                      commandLine(mount),
                  }));
    }
    // Not exported: no share, yet numbered.
    EXPECT_EQ(usbShares(), std::vector<std::string>{});
    // Numbers are registered even for volumes without a share, or two such disks would be given
    // the same mount point.
    EXPECT_EQ(sortedNumbers(used()), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(UsbVolumeTest, ForcedNumberAndBackupDisksGoToTheirPaths) {
    plug("sdb", DiskContent::Ext3, "GUID-B");
    plug("sdc", DiskContent::Vfat, "GUID-C");
    int number = 0;
    // The last argument forces 7. The backup disk that follows passes 0 and gets 1, the lowest
    // number missing from a list that holds just 7. Its folder and its share are called
    // "usbbackup", and the share name carries no number.
    ASSERT_EQ(ORVAUSBVolMountEx("sdb", "ext3", 0, &number, 7), 0);
    EXPECT_EQ(number, 7);
    ASSERT_EQ(ORVAUSBBackupVolMount("sdc", "vfat", 1, &number, 0), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(usbMounts(), (std::vector<std::string>{
                               "/dev/sdb1 /volumeUSB7 ext3 rw 0 0",
                               "/dev/sdc1 /volumeUSB1/usbbackup vfat " + std::string(kVfatOptions) + " 0 0",
                           }));
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbbackup /volumeUSB1/usbbackup"});
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

TEST_F(UsbVolumeTest, ADiskSharingANumberNeverWipesTheOtherDisksFiles) {
    // Two sticks with one GUID: the second gets the first one's number and its paths.
    struct Case {
        DiskContent first, second;
        std::string firstFs, secondFs, kept;
    };
    // Each pair makes the second disk's folder preparation dangerous in another way. For ext3 then
    // vfat, the second mount point is a folder inside the first disk. For vfat then ext3, it is
    // the parent of the first mount point. For ext3 twice, it is the same folder. Removing it
    // would delete the kept file each time.
    const std::vector<Case> cases = {
        {DiskContent::Ext3, DiskContent::Vfat, "ext3", "vfat", "/volumeUSB1/usbshare/keep"},
        {DiskContent::Vfat, DiskContent::Ext3, "vfat", "ext3", "/volumeUSB1/usbshare/keep"},
        {DiskContent::Ext3, DiskContent::Ext3, "ext3", "ext3", "/volumeUSB1/keep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firstFs + " then " + c.secondFs);
        plug("sdb", c.first, "SAME-GUID");
        plug("sdc", c.second, "SAME-GUID");
        int number = 0;
        ASSERT_EQ(ORVAUSBVolMountEx("sdb", c.firstFs.c_str(), 0, &number, 0), 0);
        ASSERT_EQ(number, 1);
        sandbox.write(c.kept, "the first disk's file");
        sandbox.write("/.fakebin/calls.log", "");

        // The remembered GUID leads to number 1 although it is in use, so the function has to
        // notice the mounted disk and refuse before it removes anything.
        EXPECT_EQ(ORVAUSBVolMountEx("sdc", c.secondFs.c_str(), 0, &number, 0), -1);
        EXPECT_TRUE(sandbox.exists(c.kept));
        // The refused disk gives nothing back that the mounted one holds.
        EXPECT_EQ(used(), "1");
        for (const std::string &call : sandbox.toolCalls())
            EXPECT_NE(call.rfind("rm ", 0), 0u) << call;
        EXPECT_EQ(usbMounts().size(), 1u);

        ASSERT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);
        // With these tables emptied, the next pair registers its GUID afresh and does not find
        // number 1 remembered from this one.
        sandbox.write("/tmp/usbdiskapplying", "");
        sandbox.write("/tmp/usbtab", "");
        sandbox.write("/tmp/usbguidtab", "");
        sandbox.write("/usr/orva/etc/usbno_guid.map", "");
    }
}

TEST_F(UsbVolumeTest, UnmountKeepsAShareFolderAnotherDiskIsMountedIn) {
    plug("sdb", DiskContent::Ext3, "GUID-B");
    ASSERT_EQ(ORVAUSBVolMountEx("sdb", "ext3", 1, nullptr, 0), 0);
    // A second disk mounted in the first one's share folder, as an older system could leave it.
    sandbox.write("/proc/mounts", sandbox.read("/proc/mounts") + "/dev/sdc1 /volumeUSB1/usbshare vfat " +
                                      kVfatOptions + " 0 0\n");
    sandbox.write("/volumeUSB1/usbshare/keep", "the second disk's file");
    sandbox.write("/.fakebin/calls.log", "");

    // The unmount itself still succeeds; just the removal of the share folder is left out, as that
    // would delete the second disk's files.
    EXPECT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);
    EXPECT_TRUE(sandbox.exists("/volumeUSB1/usbshare/keep"));
    for (const std::string &call : sandbox.toolCalls())
        EXPECT_NE(call.rfind("rm ", 0), 0u) << call;
}

TEST_F(UsbVolumeTest, UnmountCancelsTheCopyFromThatDiskOnly) {
    plug("sdb", DiskContent::Ext3, "GUID-B");
    plug("sdc", DiskContent::Ext3, "GUID-C");
    ASSERT_EQ(ORVAUSBVolMountEx("sdb", "ext3", 0, nullptr, 0), 0);
    ASSERT_EQ(ORVAUSBVolMountEx("sdc", "ext3", 0, nullptr, 0), 0);
    // Appended to the present text, since the file also holds the "used" list that both unmounts
    // need.
    sandbox.write("/tmp/usbdiskapplying", sandbox.read("/tmp/usbdiskapplying") + "usbcopydev=\"sdc\"\n");

    ASSERT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);
    EXPECT_NE(sandbox.read("/tmp/usbdiskapplying").find("usbcopydev=\"sdc\""), std::string::npos);
    ASSERT_EQ(ORVAUSBVolUnMount("sdc", 0), 0);
    // Cancelling empties the value and leaves the key in the file.
    EXPECT_NE(sandbox.read("/tmp/usbdiskapplying").find("usbcopydev=\"\""), std::string::npos);
}

TEST_F(UsbVolumeTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
    plug("sdb", DiskContent::Ext3, "GUID-B");
    struct Case {
        const char *device;
        const char *fileSystem;
    };
    // Besides malformed names, a partition name such as "sdb1" is refused, since the function
    // wants the disk and picks the partition itself. As file system, neither "ntfs" nor an empty
    // name is accepted.
    const Case cases[] = {{nullptr, "ext3"},  {"sdb", nullptr}, {"sdb", "ntfs"},         {"sdb", ""},
                          {"../sdb", "ext3"}, {"sdb1", "ext3"}, {"/dev/../sdb", "ext3"}, {"", "ext3"},
                          {"sdb;rm", "vfat"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "(null)") + " " +
                     (c.fileSystem ? c.fileSystem : "(null)"));
        // Reset before each call, so that the code left by the call before cannot pass for this
        // one's.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUSBVolMountEx(c.device, c.fileSystem, 1, nullptr, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUSBBackupVolMount(c.device, c.fileSystem, 1, nullptr, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    for (const char *device : {static_cast<const char *>(nullptr), "../sdb", "sdb1", "sd b"}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUSBVolUnMount(device, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // The log was not emptied in this test, so not one tool may have run since the start.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    EXPECT_EQ(used(), "");
}

} // namespace
} // namespace orva::test
