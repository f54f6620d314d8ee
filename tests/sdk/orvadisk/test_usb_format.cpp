// Formatting USB disks on real disk images: the appliance's partitioning and mkfs commands as typed,
// the file systems they leave as blkid and dumpe2fs read them, the number a disk keeps or takes, and
// the disks that must never be formatted.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/usbbkp.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "usb_disk_support.h"

namespace orva::test {
namespace {

// Runs the three format calls (default file system, FAT and backup) against a sandbox, then
// compares the exact tool calls, mounts, shares and disk numbers they leave. A test plugs its
// disks, mounts them first if a number must already be held, formats, and reads the results back.
// All state lives in the sandbox's files, so a default file system has to be written there before
// the format that is to use it. Helpers build the expected sfdisk sequence and filter out the mkfs
// calls. The later tests cover the opposite case: refused disks, an unknown default and tools that
// fail midway.
std::string fileBytes(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The name must start the line and be followed directly by its colon, so asking for "Block count"
// cannot pick up "Reserved block count". The padding after the colon is skipped: "Block count:
// 65536" gives "65536". A field that is absent and one that has no value both give "".
std::string dumpField(const std::string &dump, const std::string &field) {
    for (const std::string &line : splitLines(dump))
        if (line.rfind(field + ":", 0) == 0) {
            const size_t value = line.find_first_not_of(' ', field.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    return "";
}

class UsbFormatTest : public UsbDiskTest {
  protected:
    UsbFormatTest() = default;
    explicit UsbFormatTest(std::string_view rootPrefix) : UsbDiskTest(rootPrefix) {}

    // Appends to the configuration instead of replacing it, so the settings already there stay in
    // force.
    void setDefaultFileSystem(const std::string &fileSystem) const {
        sandbox.write("/etc.defaults/orvainfo.conf",
                      sandbox.read("/etc.defaults/orvainfo.conf") + "defaultfs=\"" + fileSystem + "\"\n");
    }

    // The expected calls in the order they must run: the -M0 call, one emptying call for each
    // entry from firstEmptied to 4, then the call that writes entry 1. With firstEmptied 2 that
    // makes five calls, with 1 it makes six, because entry 1 is then emptied before it is written.
    std::vector<std::string> partitioning(const std::string &disk, int firstEmptied,
                                          const std::string &entry) const {
        std::vector<std::string> calls = {"/sbin/sfdisk -M0 /dev/" + disk};
        for (int n = firstEmptied; n <= 4; ++n)
            calls.push_back("/sbin/sfdisk -N" + std::to_string(n) +
                            " -uS -q -f --no-reread -o0 -z0 -t0 -F /dev/" + disk);
        calls.push_back("/sbin/sfdisk -N1 -uS -q -f --no-reread " + entry + " -F /dev/" + disk);
        return calls;
    }

    // Keeps only calls that begin with "mkfs", so other tools recorded in the same run do not
    // disturb an exact comparison.
    std::vector<std::string> mkfsCalls() const {
        std::vector<std::string> calls;
        for (const std::string &call : sandbox.toolCalls())
            if (call.rfind("mkfs", 0) == 0) calls.push_back(call);
        return calls;
    }

    // A mounted ext3 disk formatted with the default file system keeps its number; its new file
    // system is what the peers read.
    void formatsAMountedDiskKeepingItsNumber() {
        setDefaultFileSystem("ext3");
        plug("sdb", DiskContent::Ext3, "GUID-B");
        plug("sdc", DiskContent::Vfat, "GUID-C");
        int number = 0;
        ASSERT_EQ(ORVAUSBVolMountEx("sdb", "ext3", 1, &number, 0), 0);
        ASSERT_EQ(ORVAUSBVolMountEx("sdc", "vfat", 1, &number, 0), 0);
        ASSERT_EQ(number, 2);
        // Has to be read before the format, since it is compared later to prove that a new file
        // system was made.
        const std::string before = dumpField(dumpFileSystem(sandbox, "/dev/sdc1"), "Filesystem UUID");

        ASSERT_EQ(ORVAUSBVolInit("sdc"), 0);
        EXPECT_EQ(sfdiskCalls(), partitioning("sdc", 2, "-o0 -z-1 -t83"));
        EXPECT_EQ(mkfsCalls(),
                  std::vector<std::string>{commandLine({"mkfs.ext3", "-m", "1", sandbox.path("/dev/sdc1")})});
        // The mount point changes with the file system: ext3 is mounted on the volume folder with
        // the share as a folder inside it, while vfat is mounted on the share folder itself. The
        // share path is the same either way.
        EXPECT_EQ(usbMounts(), (std::vector<std::string>{"/dev/sdb1 /volumeUSB1 ext3 rw 0 0",
                                                         "/dev/sdc1 /volumeUSB2 ext3 rw 0 0"}));
        EXPECT_EQ(usbShares(), (std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare",
                                                         "usbshare2 /volumeUSB2/usbshare"}));
        EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdc1"), "ext3");
        const std::string dump = dumpFileSystem(sandbox, "/dev/sdc1");
        EXPECT_NE(dumpField(dump, "Filesystem UUID"), before);
        const long long blocks = std::stoll(dumpField(dump, "Block count"));
        // The "-m 1" option reserves one percent, rounded down by the integer division.
        EXPECT_EQ(std::stoll(dumpField(dump, "Reserved block count")), blocks / 100);
        const auto table = readPartitionTable(sandbox, "/dev/sdc");
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].type, 0x83u);
        // Start plus size comes to sector 131072, so "-z-1" must have stretched the partition to
        // the end of the image.
        EXPECT_EQ(table[0].start + table[0].size, 131072u);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
};

TEST_F(UsbFormatTest, FormattingAMountedDiskKeepsItsNumber) {
    formatsAMountedDiskKeepingItsNumber();
}

// Repeats the whole scenario under a root whose name has a blank in it. That root is part of the
// device path handed to mkfs, so a path split at the blank would break the command.
class UsbFormatOddRootTest : public UsbFormatTest {
  protected:
    UsbFormatOddRootTest() : UsbFormatTest("root with blank.d-") {}
};

TEST_F(UsbFormatOddRootTest, FormatsUnderARootWithABlankAndADot) {
    formatsAMountedDiskKeepingItsNumber();
}

TEST_F(UsbFormatTest, AnUnnumberedDiskTakesTheLowestFreeNumber) {
    plug("sdb", DiskContent::Ext3, "GUID-B");
    plug("sdc", DiskContent::Ext3, "GUID-C");
    plug("sdd", DiskContent::Blank, "GUID-D");
    ASSERT_EQ(ORVAUSBVolMountEx("sdb", "ext3", 1, nullptr, 0), 0);
    ASSERT_EQ(ORVAUSBVolMountEx("sdc", "ext3", 1, nullptr, 0), 0);
    // sdb held 1 and sdc holds 2. This unmount frees 1, which the format of sdd must then take
    // instead of 3.
    ASSERT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);

    ASSERT_EQ(ORVAUSBVolInitFAT("sdd"), 0);
    // The FAT format empties all four entries, the first included, where the ext3 format above
    // starts at the second.
    EXPECT_EQ(sfdiskCalls(), partitioning("sdd", 1, "-o0 -z-1 -tb"));
    EXPECT_EQ(mkfsCalls(),
              std::vector<std::string>{commandLine({"mkfs.vfat", "-F", "32", sandbox.path("/dev/sdd1")})});
    EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdd1"), "vfat");
    // sdc comes first because sdb's line was removed and sdd's was added after it.
    EXPECT_EQ(usbMounts(), (std::vector<std::string>{
                               "/dev/sdc1 /volumeUSB2 ext3 rw 0 0",
                               "/dev/sdd1 /volumeUSB1/usbshare vfat rw,utf8,umask=000,shortname=mixed 0 0",
                           }));
    EXPECT_EQ(usbShares(),
              (std::vector<std::string>{"usbshare2 /volumeUSB2/usbshare", "usbshare1 /volumeUSB1/usbshare"}));
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

TEST_F(UsbFormatTest, AStickFormattedWithoutATableGetsOne) {
    setDefaultFileSystem("ext3");
    plug("sdb", DiskContent::WholeFat, "GUID-B");
    int number = 0;
    // The last argument asks for number 4, which could not come from picking the lowest free one,
    // so finding 4 after the format shows that the number was kept.
    ASSERT_EQ(ORVAUSBVolMountEx("sdb", "vfat", 1, &number, 4), 0);
    ASSERT_EQ(usbMounts(), std::vector<std::string>{
                               "/dev/sdb /volumeUSB4/usbshare vfat rw,utf8,umask=000,shortname=mixed 0 0"});

    ASSERT_EQ(ORVAUSBVolInit("sdb"), 0);
    // The old mount was of /dev/sdb itself. Once there is a table the disk must no longer count as
    // a whole-disk FAT, and the file system is found on sdb1.
    EXPECT_EQ(ORVAIIsWholeDiskFat("sdb"), 0);
    EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdb1"), "ext3");
    EXPECT_EQ(usbMounts(), std::vector<std::string>{"/dev/sdb1 /volumeUSB4 ext3 rw 0 0"});
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbshare4 /volumeUSB4/usbshare"});
    EXPECT_EQ(used(), "4");
}

// Leaves the default file system unset on purpose, so the library's own choice shows.
TEST_F(UsbFormatTest, ReiserfsIsTheDefault) {
    plug("sdb", DiskContent::Vfat, "GUID-B");
    ASSERT_EQ(ORVAUSBVolInit("sdb"), 0);
    EXPECT_EQ(mkfsCalls(),
              std::vector<std::string>{commandLine({"mkfs.reiserfs", "-f", sandbox.path("/dev/sdb1")})});
    // The mark replaced the FAT: nothing else is found there.
    EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdb1"), "");
    EXPECT_EQ(usbMounts(), std::vector<std::string>{"/dev/sdb1 /volumeUSB1 reiserfs rw 0 0"});
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare"});
}

TEST_F(UsbFormatTest, BackupDiskIsMarkedMountedAndSharedToAdmin) {
    plug("sdb", DiskContent::Blank, "GUID-B");
    ASSERT_EQ(ORVAUSBBackupVolInit("sdb", ORVA_FS_EXT3), 0);
    // A backup disk's partition starts at sector 16065 instead of 0; the table read back below
    // confirms it.
    EXPECT_EQ(sfdiskCalls(), partitioning("sdb", 2, "-o16065 -z-1 -t83"));
    EXPECT_EQ(mkfsCalls(),
              std::vector<std::string>{commandLine({"mkfs.ext3", "-m", "1", sandbox.path("/dev/sdb1")})});
    const auto table = readPartitionTable(sandbox, "/dev/sdb");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, 16065u);
    unsigned char sector[512];
    int fsType = -1;
    EXPECT_EQ(USBBKPIsDevBkpDisk("sdb", sector, &fsType), 0);
    EXPECT_EQ(usbMounts(), std::vector<std::string>{"/dev/sdb1 /volumeUSB1 ext3 rw 0 0"});
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbbackup /volumeUSB1/usbbackup"});
    EXPECT_NE(sandbox.read("/usr/orva/etc/smb.conf").find("read list=nobody,admin,nobody"),
              std::string::npos);
    EXPECT_EQ(smbConfComplaints(sandbox), "");

    // Cleared so that the code read afterwards can only come from the refused call.
    OLIBErrSet(0);
    EXPECT_EQ(ORVAUSBBackupVolInit("sdb", 3), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(UsbFormatTest, DisksThatMustNotBeFormattedAreRefusedAndUntouched) {
    makeDiskImage(sandbox, "/dev/sda", 131072);
    writePartitionTable(sandbox, "/dev/sda", "label: dos\nstart=2048, type=fd\n");
    plug("sdb", DiskContent::Ext3, "GUID-B");
    plug("sdc", DiskContent::Ext3, "GUID-C");
    plug("sdd", DiskContent::Ext3, "GUID-D");
    // An array with a member on sdb, a data volume on sdc, and sde never listed in usbtab.
    sandbox.write("/proc/mdstat", "Personalities : [raid1]\nmd2 : active raid1 sda1[0] sdb1[1]\n"
                                  "      123 blocks [2/2] [UU]\n\nunused devices: <none>\n");
    sandbox.write("/proc/mounts", sandbox.read("/proc/mounts") + "/dev/sdc1 /volume2 ext3 rw 0 0\n");
    makeDiskImage(sandbox, "/dev/sde", 131072);
    // Snapshots taken before any format call, to be compared byte by byte at the end.
    std::vector<std::string> images;
    for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sde"})
        images.push_back(fileBytes(sandbox.path(disk)));

    // The first four are refused for what the disk is, the rest for how the name is written. sdd
    // has none of the obstacles set up above, so its path and partition spellings are refused on
    // their form alone. Eight names times three kinds give 24 refused calls.
    for (const char *device : {"sda", "sdb", "sdc", "sde", "../sdd", "sdd1", "/dev/../sdd", ""}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(device) + " kind " + std::to_string(kind));
            OLIBErrSet(0);
            const int result = kind == 0   ? ORVAUSBVolInitFAT(device)
                               : kind == 1 ? ORVAUSBBackupVolInit(device, ORVA_FS_VFAT)
                                           : ORVAUSBVolInit(device);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        }
    }
    EXPECT_EQ(ORVAUSBVolInit(nullptr), -1);
    EXPECT_EQ(sfdiskCalls(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    size_t i = 0;
    // Must list the disks in the same order as the snapshot loop, because the images are matched
    // by position.
    for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sde"})
        EXPECT_EQ(fileBytes(sandbox.path(disk)), images[i++]) << disk;
}

// The name has to be rejected before partitioning starts; checked any later, the disk would
// already have lost its table.
TEST_F(UsbFormatTest, AnUnknownDefaultFileSystemRunsNothing) {
    setDefaultFileSystem("xfs");
    plug("sdb", DiskContent::Ext3, "GUID-B");
    EXPECT_EQ(ORVAUSBVolInit("sdb"), -1);
    EXPECT_EQ(sfdiskCalls(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

TEST_F(UsbFormatTest, AFailedOrKilledToolFailsTheFormatAndFreesTheNumber) {
    struct Case {
        std::string how, pattern;
    };
    // Patterns select which sfdisk call breaks: the first one, or the one that writes entry 1.
    // "-z-1" sets the latter apart from the emptying calls, which carry "-z0".
    const std::vector<Case> cases = {
        {"kill TERM", "-M0 *"},
        {"fail 1", "-N1 * -z-1 *"},
        {"kill KILL", "-N1 * -z-1 *"},
    };
    setDefaultFileSystem("ext3");
    plug("sdb", DiskContent::Ext3, "GUID-B");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how + " " + c.pattern);
        // Each round mounts again, because the failed format before it left the disk unmounted and
        // without a number.
        ASSERT_EQ(ORVAUSBVolMountEx("sdb", "ext3", 1, nullptr, 0), 0);
        ASSERT_EQ(used(), "1");
        scriptDiskTool(sandbox, "sfdisk", c.how, c.pattern);
        EXPECT_EQ(ORVAUSBVolInit("sdb"), -1);
        // Unlike a successful format, a failed one gives the number back, and mkfs must not run
        // after a partitioning step has failed.
        EXPECT_EQ(used(), "");
        EXPECT_EQ(usbMounts(), std::vector<std::string>{});
        EXPECT_EQ(usbShares(), std::vector<std::string>{});
        EXPECT_EQ(mkfsCalls(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace orva::test
