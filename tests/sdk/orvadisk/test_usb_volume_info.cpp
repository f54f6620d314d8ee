// The volume record of a USB disk: its mount point and file system from the kernel's mount table,
// its number from the mount point, the share on it, its state and sizes from statfs.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "disks.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "shares.h"
#include "smbconf.h"
#include "volumes.h"

namespace orva::test {
namespace {

// The tests describe a disk by its image and partition table, the mount table, the statfs facts
// and smb.conf, then ask for the volume record and check its fields. The device name leads to a
// line of the mount table, and that line gives the mount point and the file system. From the mount
// point follow the number in the description, the share and the path that is measured. A number
// the mount point does not give is looked up through the GUID files. These two lines open each
// mount table written here, so the search has to get past entries of other devices.
constexpr const char *kSystemMounts = "/dev/root / ext3 rw 0 0\n/dev/md2 /volume1 ext3 rw,data=ordered 0 0\n";

class UsbVolumeInfoTest : public ::testing::Test {
  protected:
    Sandbox sandbox{"root with blank.d-"};

    void SetUp() override {
        makeDiskImage(sandbox, "/dev/sdb", 131072);
        writePartitionTable(sandbox, "/dev/sdb", "label: dos\nstart=2048, type=83\n");
        // usbshare10 comes first: a prefix compare of "/volumeUSB1" would take it.
        writeSmbConf(sandbox, {{"public", "/volume1/public"},
                               {"usbshare10", "/volumeUSB10/usbshare"},
                               {"usbshare1", "/volumeUSB1/usbshare"},
                               {"usbshare3", "/volumeUSB3"}});
    }

    // The record is filled with 0x7F first, so a field the call forgets to set shows up as junk
    // and not as a plausible zero or empty string. The result is checked with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    ORVADISKVOLINFO info(const char *device = "sdb", int expected = 0) {
        ORVADISKVOLINFO record;
        std::memset(&record, 0x7F, sizeof record);
        EXPECT_EQ(ORVADiskUSBDevGetVolInfo(device, &record), expected) << device;
        return record;
    }
};

TEST_F(UsbVolumeInfoTest, MountedDiskGetsItsNumberShareAndSizes) {
    struct Case {
        const char *what;
        const char *mountLine;
        const char *mountPoint, *fsType, *description, *share, *sharePath;
    };
    // The number is read in full, so /volumeUSB10 gives "USB Disk 10" and not 1. A share counts
    // when its path lies below the mount point or equals it, as for usbshare3. A line for the
    // whole device is accepted too, although the disk has a partition table. A volume without a
    // share gives empty share fields and no error.
    const Case cases[] = {
        {"ext3 at /volumeUSB1", "/dev/sdb1 /volumeUSB1 ext3 rw,data=ordered 0 0\n", "/volumeUSB1", "ext3",
         "USB Disk 1", "usbshare1", "/volumeUSB1/usbshare"},
        {"vfat at the share folder", "/dev/sdb1 /volumeUSB1/usbshare vfat rw,fmask=0 0 0\n",
         "/volumeUSB1/usbshare", "vfat", "USB Disk 1", "usbshare1", "/volumeUSB1/usbshare"},
        {"disk 10", "/dev/sdb1 /volumeUSB10 ext3 rw 0 0\n", "/volumeUSB10", "ext3", "USB Disk 10",
         "usbshare10", "/volumeUSB10/usbshare"},
        {"share path equal to the mount point", "/dev/sdb1 /volumeUSB3 reiserfs rw 0 0\n", "/volumeUSB3",
         "reiserfs", "USB Disk 3", "usbshare3", "/volumeUSB3"},
        {"whole-device vfat", "/dev/sdb /volumeUSB1/usbshare vfat rw 0 0\n", "/volumeUSB1/usbshare", "vfat",
         "USB Disk 1", "usbshare1", "/volumeUSB1/usbshare"},
        {"no share on the volume", "/dev/sdb1 /volumeUSB7 ext3 rw 0 0\n", "/volumeUSB7", "ext3", "USB Disk 7",
         "", ""},
    };
    for (const Case &c : cases) {
        // The line of another USB disk stands before the wanted one, so taking the first USB
        // volume in the table would give number 2.
        writeMountTable(sandbox,
                        std::string(kSystemMounts) + "/dev/sdc1 /volumeUSB2 ext3 rw 0 0\n" + c.mountLine);
        // Facts left for an earlier mount point could answer a query for the wrong path; now just
        // the expected mount point can be measured.
        std::filesystem::remove_all(sandbox.path("/.platform/statfs"));
        writeStatfsFacts(sandbox, c.mountPoint, 4096, 262144, 196608);
        const ORVADISKVOLINFO record = info();
        EXPECT_STREQ(record.szMountPoint, c.mountPoint) << c.what;
        EXPECT_STREQ(record.szFSType, c.fsType) << c.what;
        EXPECT_STREQ(record.szDescription, c.description) << c.what;
        EXPECT_STREQ(record.szShareName, c.share) << c.what;
        EXPECT_STREQ(record.szSharePath, c.sharePath) << c.what;
        EXPECT_EQ(record.iStatus, 0) << c.what;
        // 262144 blocks of 4096 bytes are 1024 MiB. The 196608 available blocks are 768 MiB, which
        // leaves 256 used.
        EXPECT_EQ(record.llTotalMB, 1024) << c.what;
        EXPECT_EQ(record.llUsedMB, 256) << c.what;
    }
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

TEST_F(UsbVolumeInfoTest, StatusAndSizesFromTheMountAndStatfs) {
    struct Case {
        const char *what;
        const char *options;
        bool facts;
        uint64_t blockSize, blocks, available;
        int status;
        long long total, used;
    };
    // Total and free space are each rounded up to whole MiB before subtracting. 2049 blocks of
    // 1024 bytes are 2 MiB and 1 KiB, counted as 3; the one free block counts as 1, so 2 are used.
    // The 2 TiB case has a byte count that does not fit in 32 bits. "corrupt" among the mount
    // options gives status 1, but a failing statfs gives 2 and outranks it, with both sizes 0.
    const Case cases[] = {
        {"one block of 512 bytes", "rw", true, 512, 1, 0, 0, 1, 1},
        {"a partial MiB free counts whole", "rw", true, 1024, 2049, 1, 0, 3, 2},
        {"2 TiB in 4 KiB blocks", "rw", true, 4096, 536870912, 268435456, 0, 2097152, 1048576},
        {"corrupt", "ro,corrupt", true, 4096, 256, 0, 1, 1, 1},
        {"statfs fails", "rw", false, 0, 0, 0, 2, 0, 0},
        {"corrupt and statfs fails", "rw,corrupt", false, 0, 0, 0, 2, 0, 0},
    };
    for (const Case &c : cases) {
        // A new sandbox for each case keeps the facts of one from answering for another, which
        // matters most where statfs has to fail.
        Sandbox box{"root with blank.d-"};
        makeDiskImage(box, "/dev/sdb", 131072);
        writeMountTable(box,
                        std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB4 ext3 " + c.options + " 0 0\n");
        if (c.facts) writeStatfsFacts(box, "/volumeUSB4", c.blockSize, c.blocks, c.available);
        ORVADISKVOLINFO record{};
        // A volume that cannot be measured is still a success for the call; the trouble is
        // reported in the status field.
        ASSERT_EQ(ORVADiskUSBDevGetVolInfo("sdb", &record), 0) << c.what;
        EXPECT_EQ(record.iStatus, c.status) << c.what;
        EXPECT_EQ(record.llTotalMB, c.total) << c.what;
        EXPECT_EQ(record.llUsedMB, c.used) << c.what;
        EXPECT_STREQ(record.szDescription, "USB Disk 4") << c.what;
    }
}

TEST_F(UsbVolumeInfoTest, DeviceThatCannotBeMeasuredOrReadIsAnError) {
    // The "corrupt" option alone would give status 1, so the 2 expected below shows that an
    // unreadable device takes precedence.
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1 ext3 rw,corrupt 0 0\n");
    writeStatfsFacts(sandbox, "/volumeUSB1", 4096, 256, 0);
    for (const char *fault : {"ioctl:BLKGETSIZE", "read"}) {
        // Cleared first, so that each round tests one fault by itself.
        sim::clearFaults(sandbox.root());
        sim::armFault(sandbox.root(), fault, 1, "EIO");
        const ORVADISKVOLINFO record = info();
        EXPECT_EQ(record.iStatus, 2) << fault;
        // Unlike a failing statfs, a device error leaves the sizes and the share in the record:
        // 256 blocks of 4096 bytes are 1 MiB.
        EXPECT_EQ(record.llTotalMB, 1) << fault;
        EXPECT_STREQ(record.szShareName, "usbshare1") << fault;
    }
}

TEST_F(UsbVolumeInfoTest, SystemLayoutDiskIsFoundByItsDataPartition) {
    // The data partition starts at 1060290, beyond the 131072 given for the fixture's image, so a
    // larger one replaces it. The three partitions adjoin: 63 + 273042 = 273105, and 273105 +
    // 787185 = 1060290.
    makeDiskImage(sandbox, "/dev/sdb", 4194304);
    writePartitionTable(sandbox, "/dev/sdb",
                        "label: dos\nstart=63, size=273042, type=83\nstart=273105, size=787185, type=82\n"
                        "start=1060290, type=83\n");
    // Partition 1 of such a disk is the appliance's system, not the data: its line is passed over.
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB2 ext3 rw 0 0\n"
                                                          "/dev/sdb3 /volumeUSB3 ext3 ro 0 0\n");
    writeStatfsFacts(sandbox, "/volumeUSB3", 4096, 512, 256);
    // Passing the full device path shows that it is accepted like the bare name. Had partition 1
    // been taken, the record would say "USB Disk 2".
    const ORVADISKVOLINFO record = info("/dev/sdb");
    EXPECT_STREQ(record.szMountPoint, "/volumeUSB3");
    EXPECT_STREQ(record.szDescription, "USB Disk 3");
    EXPECT_STREQ(record.szShareName, "usbshare3");
    EXPECT_EQ(record.llTotalMB, 2);
}

TEST_F(UsbVolumeInfoTest, FirstMatchingLineOfSixFieldsCounts) {
    // The first line has five fields and is skipped, and "/dev/sdb10" is another partition whose
    // name merely begins the same. The third line is taken, and the later one for the same
    // partition is ignored.
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB5 ext3 rw 0\n"
                                                          "/dev/sdb10 /volumeUSB6 ext3 rw 0 0\n"
                                                          "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n"
                                                          "/dev/sdb1 /volumeUSB3 ext3 rw 0 0\n");
    writeStatfsFacts(sandbox, "/volumeUSB1", 4096, 256, 0);
    const ORVADISKVOLINFO record = info();
    EXPECT_STREQ(record.szMountPoint, "/volumeUSB1");
    EXPECT_STREQ(record.szShareName, "usbshare1");
}

TEST_F(UsbVolumeInfoTest, SharesTheShareQueryCannotReadArePassedOver) {
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n");
    writeStatfsFacts(sandbox, "/volumeUSB1", 4096, 256, 0);
    // A section on the volume without the keys that give the right of "users" fails the share
    // query; the readable share after it is taken.
    const std::string conf = sandbox.read("/usr/orva/etc/smb.conf");
    // The unreadable share is put in front of the others, with a path below the mount point, so
    // that the search meets it first. The text from "[public]" onward is kept, which leaves the
    // fixture's shares readable.
    sandbox.write("/usr/orva/etc/smb.conf",
                  "[global]\n\tworkgroup=W\n[usbshare9]\n\tpath=/volumeUSB1/other\n" +
                      conf.substr(conf.find("[public]")));
    ORVADISKVOLINFO record = info();
    EXPECT_STREQ(record.szShareName, "usbshare1");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("ORVAShareGet(usbshare9) failed.(8000)"),
              std::string::npos)
        << sandbox.read("/.platform/syslog");

    // Without smb.conf the record has no share and is otherwise whole.
    ::unlink(sandbox.path("/usr/orva/etc/smb.conf").c_str());
    record = info();
    EXPECT_STREQ(record.szShareName, "");
    EXPECT_STREQ(record.szMountPoint, "/volumeUSB1");
    EXPECT_EQ(record.llTotalMB, 1);
}

TEST_F(UsbVolumeInfoTest, NumberComesFromTheMountPointElseFromTheGuidMap) {
    sandbox.write("/tmp/usbguidtab", "sdb=\"GUID-B\"\nsdc=\"GUID-C\"\n");
    // Only GUID-B has a number. GUID-C is known for "sdc" but missing from the map, which the last
    // step of this test relies on.
    sandbox.write("/usr/orva/etc/usbno_guid.map", "5=\"GUID-B\"\n");
    // Not mounted (only a look-alike device is): the registered number, no mount point, no share.
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb11 /volumeUSB1 ext3 rw 0 0\n");
    ORVADISKVOLINFO record = info();
    EXPECT_STREQ(record.szDescription, "USB Disk 5");
    EXPECT_STREQ(record.szMountPoint, "");
    EXPECT_STREQ(record.szShareName, "");
    EXPECT_EQ(record.llTotalMB, 0);
    // No statfs facts exist at this point, and a failed measurement would give status 2. The 0
    // shows that an unmounted disk is not measured at all.
    EXPECT_EQ(record.iStatus, 0);

    // Mounted at /volumeUSB3 the mount point wins over the map.
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB3 ext3 rw 0 0\n");
    writeStatfsFacts(sandbox, "/volumeUSB3", 4096, 256, 0);
    record = info();
    EXPECT_STREQ(record.szDescription, "USB Disk 3");

    // Mounted somewhere that names no number: the registered one.
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /mnt/stick ext3 rw 0 0\n");
    writeStatfsFacts(sandbox, "/mnt/stick", 4096, 256, 0);
    record = info();
    EXPECT_STREQ(record.szDescription, "USB Disk 5");
    EXPECT_STREQ(record.szMountPoint, "/mnt/stick");

    // A disk without a number cannot be described.
    writeMountTable(sandbox, kSystemMounts);
    // "sdc" has neither a line in the mount table nor a registered number, so both sources fail
    // and the whole call with them. The log names the lookup that failed.
    record = info("sdc", -1);
    EXPECT_NE(sandbox.read("/.platform/syslog").find("ORVAIUSBDevGetPostfixNumber(sdc) failed."),
              std::string::npos);
}

TEST_F(UsbVolumeInfoTest, BadArgumentsAndAnUnreadableTable) {
    writeMountTable(sandbox, std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n");
    ORVADISKVOLINFO record;
    // The fill value is the witness for the checks below: arguments have to be refused before the
    // record is cleared or written.
    std::memset(&record, 0x7F, sizeof record);
    for (const char *device : {static_cast<const char *>(nullptr), "", "../sdb", "/dev/../sdb", "sdb/1"}) {
        EXPECT_EQ(ORVADiskUSBDevGetVolInfo(device, &record), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(record.szMountPoint[0], 0x7F) << "a refused call wrote the record";
    }
    EXPECT_EQ(ORVADiskUSBDevGetVolInfo("sdb", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    ::unlink(sandbox.path("/proc/mounts").c_str());
    // A missing mount table is an error and not the same as an unmounted disk, for which the call
    // could still succeed with a registered number.
    EXPECT_EQ(ORVADiskUSBDevGetVolInfo("sdb", &record), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_NE(sandbox.read("/.platform/syslog").find("ORVADiskUSBDevGetVolInfo("), std::string::npos);
}

} // namespace
} // namespace orva::test
