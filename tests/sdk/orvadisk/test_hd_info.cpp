// The internal disk's summary: the model from the disk module, the space of the mounted data
// volumes (or the disks' capacity when none is mounted), and the space check of a directory.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "disks.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::FakeTool;

// Each test starts with one internal disk, hda, that has an empty node and a model file but no
// mount table; a test adds what its own case needs.
class HdInfoTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // No IDENTIFY answer from this node: the model comes from the kernel's model file.
        sandbox.write("/dev/hda", "");
        sandbox.write("/sys/block/hda/device/model", "WDC WD2500JB-00GVA0\n");
    }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    // Zeroes the whole structure, then presets the temperature to 99 so that neither a leftover
    // nor a zero can pass for a reading such as the 42 expected further down.
    static ORVAHDINFO request(const char *device) {
        ORVAHDINFO info;
        std::memset(&info, 0, sizeof info);
        std::strcpy(info.szDevice, device);
        info.temperature = 99;
        return info;
    }
};

TEST_F(HdInfoTest, AddsUpTheMountedDataVolumesOnly) {
    sandbox.write("/proc/mounts", "/dev/md0 / ext3 rw 0 0\n"
                                  "/dev/md2 /volume1 ext3 rw 0 0\n"
                                  "/dev/md3 /volume2 ext3 rw 0 0\n"
                                  "/dev/sdc1 /volumeUSB1/usbshare vfat rw 0 0\n"
                                  "/dev/md4 /volume3 ext3 rw 0 0\n");
    // 1 GiB with half free, 2 GiB all free; the USB disk and a volume without statfs count nothing.
    sandbox.write("/.platform/statfs/volume1", "4096 262144 131072\n");
    sandbox.write("/.platform/statfs/volume2", "4096 524288 524288\n");
    // A full USB disk of 1 GiB: were it counted, total would come to 4 and used to 1.5.
    sandbox.write("/.platform/statfs/volumeUSB1/usbshare", "4096 262144 0\n");
    ORVAHDINFO info = request("/dev/hda");
    EXPECT_EQ(ORVAHDInfoGet(&info), 0);
    EXPECT_STREQ(info.szModel, "WDC WD2500JB-00GVA0\n");
    EXPECT_FLOAT_EQ(info.total, 3.0f);
    // Used is total minus free in GiB: 1 - 0.5 for volume1 plus 2 - 2 for volume2.
    EXPECT_FLOAT_EQ(info.used, 0.5f);
    EXPECT_STREQ(info.szDevice, "/dev/hda");
}

TEST_F(HdInfoTest, RefusesAMissingDeviceAndReportsWhatItCouldNotRead) {
    EXPECT_EQ(ORVAHDInfoGet(nullptr), -1);
    ORVAHDINFO empty = request("");
    EXPECT_EQ(ORVAHDInfoGet(&empty), -1);
    EXPECT_NE(syslog().find("sdk/orvadisk ("), std::string::npos);
    EXPECT_NE(syslog().find(") Bad parameters."), std::string::npos);

    ORVAHDINFO noDisk = request("/dev/hdb");
    EXPECT_EQ(ORVAHDInfoGet(&noDisk), -1);
    EXPECT_NE(syslog().find(") Failed to get disk model."), std::string::npos);

    // hda has its model from SetUp, so the call gets past that step and fails on /proc/mounts,
    // which this test does not write.
    ORVAHDINFO noTable = request("/dev/hda");
    EXPECT_EQ(ORVAHDInfoGet(&noTable), -1);
    EXPECT_NE(syslog().find(") Failed to setmntent()."), std::string::npos);
}

TEST_F(HdInfoTest, WithoutAMountedVolumeTheDisksCapacityIsAllInUse) {
    sandbox.write("/proc/mounts", "/dev/md0 / ext3 rw 0 0\n");
    // Sizes here are in KiB, so hda's 1048576 is 1 GiB. Counting the partition hda1 too would add
    // another 0.5 to the total, and sdb's row another 2.
    sandbox.write("/proc/partitions", "major minor  #blocks  name\n\n"
                                      "   3     0  1048576 hda\n"
                                      "   3     1   524288 hda1\n"
                                      "   8     0  2097152 sda\n"
                                      "   8    16  2097152 sdb\n");
    // 1 GiB and 2 GiB; sdb has no image and counts nothing.
    test::makeDiskImage(sandbox, "/dev/hda", 2097152);
    // The image size is in 512-byte sectors: 4194304 of them are 2 GiB, the same as sda's 2097152
    // KiB.
    test::makeDiskImage(sandbox, "/dev/sda", 4194304);
    ORVAHDINFO info = request("/dev/hda");
    // The call fails for want of a volume, yet it fills in the model and the capacity figures.
    EXPECT_EQ(ORVAHDInfoGet(&info), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_FLOAT_EQ(info.total, 3.0f);
    EXPECT_FLOAT_EQ(info.used, 3.0f);
    EXPECT_STREQ(info.szModel, "WDC WD2500JB-00GVA0\n");
}

TEST_F(HdInfoTest, TemperatureComesFromTheDrivesSmartData) {
    sandbox.write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n");
    sandbox.write("/.platform/statfs/volume1", "4096 262144 131072\n");
    test::makeDiskImage(sandbox, "/dev/hda", 2097152);
    sandbox.write("/.platform/ata/hda/identify", std::string(512, '\0'));
    std::string smart(512, '\0');
    // The attribute entries start at byte 2 with the id, and the raw value follows five bytes
    // later, at byte 7; 0x2A is 42. The cast is explicit because 194 does not fit a signed char.
    smart[2] = static_cast<char>(194);
    smart[7] = 0x2A;
    sandbox.write("/.platform/ata/hda/smart", smart);
    ORVAHDINFO info = request("/dev/hda");
    EXPECT_EQ(ORVAHDInfoGet(&info), 0);
    EXPECT_EQ(info.temperature, 42);
}

class HdDevGetTest : public test::SandboxTest {};

TEST_F(HdDevGetTest, MeasuresTheDiskThroughItsNode) {
    sandbox.write("/proc/partitions",
                  "   3     0  488386584 hda\n   8    16  488386584 sdb\n   8    32  1 sdc\n");
    // 976773168 sectors are the 488386584 KiB listed for sdb. sdc is listed as well but gets no
    // image, which the first failing call below relies on.
    test::makeDiskImage(sandbox, "/dev/sdb", 976773168);
    PORVAHDDEV dev = nullptr;
    ASSERT_EQ(ORVAHDDevGet(1, 0x0810, &dev), 0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->dev, 0x0810u);
    EXPECT_STREQ(dev->szName, "sdb");
    EXPECT_EQ(dev->type, ORVA_HD_TYPE_INTERNAL);
    // 2048 sectors of 512 bytes make 1 MiB; the division drops the remainder, giving 476940.
    EXPECT_EQ(dev->sizeMB, 976773168u / 2048);
    EXPECT_EQ(dev->reserved, 0);
    std::free(dev);

    // Listed but without a node, or not listed as a whole disk.
    dev = nullptr;
    EXPECT_EQ(ORVAHDDevGet(1, 0x0820, &dev), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_DISK_MEASURE);
    // 0x0811 is major 8, minor 17, a partition's number, so the error is about the lookup and not
    // about measuring.
    EXPECT_EQ(ORVAHDDevGet(1, 0x0811, &dev), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_DISK);
    EXPECT_EQ(dev, nullptr);
}

class DirTooLargeTest : public test::SandboxTest {};

TEST_F(DirTooLargeTest, ComparesTheDirectorysSizeWithTheFreeSpaceThere) {
    // du reports KiB: 2048 KiB is 2 MiB; volume2 has 1 MiB or 4 MiB free.
    sandbox.install(FakeTool("du")
                        .at("/usr/bin/du")
                        .expects("the directory is named in the root, after --",
                                 "[ \"$2\" = -- ] && [ \"$3\" = \"$ORVA_ROOT/volume1/music\" ]")
                        .prints("2048\t/volume1/music\n"));
    // The free space is given in bytes and du's answer in KiB, so both must be brought to one
    // unit: 2048 * 1024 = 2097152 against 1048576 is too large.
    sandbox.write("/.platform/free/volume2", "1048576\n");
    EXPECT_EQ(BlORVADirTooLargeForFs("/volume1/music", "/volume2/share"), 1);
    sandbox.write("/.platform/free/volume2", "4194304\n");
    EXPECT_EQ(BlORVADirTooLargeForFs("/volume1/music", "/volume2/share"), 0);
    // Exactly 2097152 bytes needed and 2097152 free still fit, so the comparison is strict.
    sandbox.write("/.platform/free/volume2", "2097152\n");
    EXPECT_EQ(BlORVADirTooLargeForFs("/volume1/music", "/volume2/share"), 0);

    // A null path gives -1, which also counts as true in a condition; callers have to tell it from
    // 1.
    EXPECT_EQ(BlORVADirTooLargeForFs(nullptr, "/volume2"), -1);
    EXPECT_EQ(BlORVADirTooLargeForFs("/volume1/music", nullptr), -1);
    EXPECT_NE(sandbox.read("/.platform/syslog").find(")bad parameter"), std::string::npos);
}

} // namespace
} // namespace orva
