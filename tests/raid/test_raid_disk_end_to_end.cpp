// End to end on two blank disks with the sfdisk, mdadm and dd stand-ins: the system arrays, the
// data partitions, a RAID 1 data array formatted and mounted as volume 1, a member that fails (the
// disk shows status 4 and cannot be prepared while its array lists it), and the array removed with
// every member's superblock cleared.
#include <gtest/gtest.h>

#include <orva/raiddisk.h>
#include <orva/raidvol.h>
#include <orva/volume.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "disk_tools.h"
#include "disks.h"
#include "raid_support.h"
#include "sandbox.h"
#include "volumes.h"

namespace orva::test {
namespace {

// The system area and a 64 MiB data partition: small enough for mkfs to be quick.
constexpr std::uint64_t kDiskSectors = 2634660 + 131072;

class RaidDiskEndToEndTest : public ::testing::Test {
  protected:
    Sandbox sandbox{"root with blank.d-"};
    CanaryDisk canary{sandbox};

    void SetUp() override {
        installDiskTools(sandbox);
        const std::string dd = sandbox.path("/.fakebin/dd");
        ::unlink(dd.c_str());
        ASSERT_EQ(::symlink(ORVA_SIM_DD_PATH, dd.c_str()), 0);
        installMountTools(sandbox);
        installMkfsTools(sandbox);
        sandbox.write("/proc/mdstat", "Personalities : [raid1] [raid5]\nunused devices: <none>\n");
        sandbox.write("/proc/mounts", "/dev/root / ext3 rw 0 0\n");
        for (const char *disk : {"sda", "sdb"}) {
            makeDiskImage(sandbox, std::string("/dev/") + disk, kDiskSectors);
            sandbox.write(std::string("/sys/block/") + disk + "/device/model", "BLANK DISK\n");
        }
    }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
    // The disk's status and data-array mask, read in a fresh process.
    std::pair<int, unsigned int> statusOf(int disk) const {
        Shared<ORVARAIDDISKINFO> info;
        const Outcome out = freshCall([&] { return ORVARaidDiskInfoGet(disk, info.get()); });
        EXPECT_EQ(out.result, 0) << syslog();
        return {info->status, info->ulDataMask};
    }
    std::vector<std::pair<int, unsigned int>> statuses() const {
        return {statusOf(0), statusOf(1), statusOf(2)};
    }
};

using Statuses = std::vector<std::pair<int, unsigned int>>;

TEST_F(RaidDiskEndToEndTest, BlankDisksToAMountedDataVolumeThroughAFailedMemberToRemoval) {
    EXPECT_EQ(statuses(),
              (Statuses{{ORVA_RAIDDISK_BLANK, 0}, {ORVA_RAIDDISK_BLANK, 0}, {ORVA_RAIDDISK_MISSING, 0}}));
    EXPECT_EQ(freshCall([] { return ORVARaidDiskCountNoData(); }).result, 2);

    ASSERT_EQ(freshCall([] { return ORVARaidVolInitSystem(); }).result, 0) << syslog();
    EXPECT_EQ(statuses(), (Statuses{{ORVA_RAIDDISK_SYSTEM_ONLY, 0},
                                    {ORVA_RAIDDISK_SYSTEM_ONLY, 0},
                                    {ORVA_RAIDDISK_MISSING, 0}}));
    EXPECT_EQ(freshCall([] { return ORVARaidDiskCountNoData(); }).result, 2);

    for (int disk : {0, 1})
        ASSERT_EQ(freshCall([=] { return ORVARaidDiskInit(disk, RAID_DISK_INIT_DATA); }).result, 0)
            << syslog();
    for (const char *disk : {"sda", "sdb"})
        EXPECT_EQ(BlORVARaidDiskCheckPartitions((std::string("/dev/") + disk).c_str()), 1) << disk;
    unsigned int common = 0;
    ASSERT_EQ(ORVARaidDiskDataSizeGet(0x3, &common), 0);
    EXPECT_EQ(common, (kDiskSectors - 2634597) / 16065 * 16065);

    Shared<int> md;
    ASSERT_EQ(freshCall([&] { return ORVARaidVolCreateData(0x3, 1, 2, md.get()); }).result, 0) << syslog();
    ASSERT_EQ(*md, 2);
    EXPECT_EQ(
        statuses(),
        (Statuses{{ORVA_RAIDDISK_NORMAL, 0x1}, {ORVA_RAIDDISK_NORMAL, 0x1}, {ORVA_RAIDDISK_MISSING, 0}}));
    EXPECT_EQ(freshCall([] { return ORVARaidDiskCountNoData(); }).result, 0);
    // The members' superblocks record the member size the module computes for the partition.
    unsigned int member = 0;
    ASSERT_EQ(ORVARaidDiskPartMdSize(1, 2, &member), 0);
    unsigned int kib = 0;
    ASSERT_EQ(ORVARaidDiskSizeInuse(1, 2, &kib), 0);
    EXPECT_EQ(kib, member / 2 / 64 * 64);

    const Outcome made = freshCall([] { return ORVAVolMdMkfs(0, 4, "/tmp/mkfs.progress.md2"); });
    ASSERT_EQ(made.result, 0) << syslog();
    EXPECT_NE(sandbox.read("/proc/mounts").find("/dev/md2 /volume1 ext3 rw 0 0\n"), std::string::npos);
    EXPECT_NE(dumpFileSystem(sandbox, "/dev/md2").find("has_journal"), std::string::npos);

    // The kernel marks sdb3 failed.
    std::string mdstat = sandbox.read("/proc/mdstat");
    const std::size_t at = mdstat.find("sdb3[1]");
    ASSERT_NE(at, std::string::npos) << mdstat;
    mdstat.insert(at + 7, "(F)");
    const std::size_t map = mdstat.find("[UU]", at);
    ASSERT_NE(map, std::string::npos) << mdstat;
    mdstat.replace(map, 4, "[U_]");
    sandbox.write("/proc/mdstat", mdstat);
    Shared<ORVARAIDSTATUS> st;
    ASSERT_EQ(freshCall([&] { return ORVARaidVolStatusGet(2, st.get()); }).result, 0);
    EXPECT_EQ(st->iStatus, ORVA_RAID_DEGRADED);
    EXPECT_EQ(statuses(), (Statuses{{ORVA_RAIDDISK_NORMAL, 0x1},
                                    {ORVA_RAIDDISK_DATA_FAILED, 0x1},
                                    {ORVA_RAIDDISK_MISSING, 0}}));

    // While its array lists it, the failed member is not prepared again: nothing runs.
    const std::size_t sfdiskCalls = diskToolCalls(sandbox, "sfdisk").size();
    const std::size_t mdadmCalls = diskToolCalls(sandbox, "mdadm").size();
    const Outcome refused = freshCall([] { return ORVARaidDiskInit(1, RAID_DISK_INIT_DATA); });
    EXPECT_EQ(refused.result, 1);
    EXPECT_EQ(refused.diskError, ORVA_RAIDDISK_ERR_STATUS);
    EXPECT_EQ(diskToolCalls(sandbox, "sfdisk").size(), sfdiskCalls);
    EXPECT_EQ(diskToolCalls(sandbox, "mdadm").size(), mdadmCalls);
    ASSERT_EQ(ORVARaidDiskSizeInuse(1, 2, &kib), 0) << "the failed member's superblock is kept";

    const Outcome removed = freshCall([] { return ORVARaidVolRemove(2); });
    ASSERT_EQ(removed.result, 0) << removed.volError << "\n" << syslog();
    EXPECT_EQ(sandbox.read("/proc/mounts").find("/dev/md2"), std::string::npos);
    for (int disk : {0, 1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ORVARaidDiskSizeInuse(disk, 2, &kib), 1) << "superblock of disk " << disk;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " magic 00000000 not match \n");
    }
    EXPECT_EQ(statuses(), (Statuses{{ORVA_RAIDDISK_SYSTEM_ONLY, 0},
                                    {ORVA_RAIDDISK_SYSTEM_ONLY, 0},
                                    {ORVA_RAIDDISK_MISSING, 0}}));
    // Now free, the data partition can be prepared again.
    EXPECT_EQ(freshCall([] { return ORVARaidDiskInit(1, RAID_DISK_INIT_DATA); }).result, 0) << syslog();
}

} // namespace
} // namespace orva::test
