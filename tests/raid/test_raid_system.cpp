// End to end with the appliance's sfdisk and mdadm stand-ins on sparse disk images: the system
// arrays made on blank disks, a data array built, degraded by a failed member, and removed with
// every member's superblock cleared. The partition tables are read back with the host's sfdisk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include "disk_tools.h"
#include "disks.h"
#include "raid_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::freshCall;
using test::Outcome;
using test::Shared;

constexpr uint64_t kDiskSectors = 8388608; // 4 GiB

class RaidSystemTest : public ::testing::Test {
  protected:
    test::Sandbox sandbox{"root with blank.d-"};
    test::CanaryDisk canary{sandbox};

    void SetUp() override {
        test::installDiskTools(sandbox);
        sandbox.write("/proc/mdstat", "Personalities : [raid1] [raid5]\nunused devices: <none>\n");
        sandbox.write("/proc/mounts", "/dev/root / ext3 rw 0 0\n");
    }
    void blankDisk(const std::string &name) const {
        test::makeDiskImage(sandbox, "/dev/" + name, kDiskSectors);
        sandbox.mkdir("/sys/block/" + name);
        sandbox.write("/sys/block/" + name + "/device/model", "BLANK DISK\n");
    }
    std::vector<std::string> mdadmCalls() const { return test::diskToolCalls(sandbox, "mdadm"); }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

TEST_F(RaidSystemTest, InitSystemWithoutDisksRunsNothing) {
    const Outcome out = freshCall([] { return ORVARaidVolInitSystem(); });
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(syslog().find("): No disk exist \n"), std::string::npos) << syslog();
    EXPECT_TRUE(mdadmCalls().empty()) << testing::PrintToString(mdadmCalls());
    EXPECT_TRUE(test::diskToolCalls(sandbox, "sfdisk").empty());
}

TEST_F(RaidSystemTest, TwoBlankDisksBecomeTheSystemArraysThenCarryADataArray) {
    blankDisk("sda");
    blankDisk("sdb");
    const Outcome init = freshCall([] { return ORVARaidVolInitSystem(); });
    ASSERT_EQ(init.result, 0) << init.volError << "\n" << syslog();
    for (const char *disk : {"/dev/sda", "/dev/sdb"}) {
        const std::vector<test::PartitionEntry> table = test::readPartitionTable(sandbox, disk);
        ASSERT_EQ(table.size(), 2u) << disk;
        test::expectSystemPartitions(table, disk);
    }
    // A disk without the layout is cleaned whole before its system partitions are written.
    std::vector<std::string> expected;
    for (const char *disk : {"sda", "sdb"})
        for (int part = 1; part <= 4; ++part)
            expected.push_back(std::string("mdadm --zero-superblock /dev/") + disk + std::to_string(part));
    expected.push_back("mdadm -C /dev/md0 -amd -R -l1 -n4 /dev/sda1 /dev/sdb1 missing missing");
    expected.push_back("mdadm -C /dev/md1 -amd -R -l1 -n4 /dev/sda2 /dev/sdb2 missing missing");
    EXPECT_EQ(mdadmCalls(), expected);
    Shared<ORVARAIDSTATUS> st;
    ASSERT_EQ(freshCall([&] { return ORVARaidVolStatusGet(0, st.get()); }).result, 0);
    EXPECT_EQ(st->iLevel, 1);
    EXPECT_EQ(st->uMemberMask, 0x3u);
    EXPECT_EQ(st->iSlots, 4);
    EXPECT_EQ(st->iUp, 2);
    EXPECT_EQ(st->iStatus, ORVA_RAID_DEGRADED);

    // The data partitions, and a RAID 1 data array on them.
    for (int disk : {0, 1})
        ASSERT_EQ(freshCall([=] { return ORVARaidDiskInit(disk, RAID_DISK_INIT_DATA); }).result, 0)
            << syslog();
    Shared<int> md;
    *md = -1;
    // Made under a limit of 1 GiB per member, which is then lifted.
    sandbox.write("/tmp/volume.1", "");
    const Outcome created = freshCall([&] { return ORVARaidVolCreateData(0x3, 1, 2, md.get()); });
    ASSERT_EQ(created.result, 0) << created.volError;
    EXPECT_EQ(*md, 2);
    EXPECT_EQ(mdadmCalls().back(), "mdadm -C /dev/md2 -amd -R -l1 -n2 /dev/sda3 /dev/sdb3 -z 1048576");
    ::unlink(sandbox.path("/tmp/volume.1").c_str());
    Shared<int[3]> found;
    ASSERT_EQ(freshCall([&] { return ORVARaidVolEnum(&(*found)[0], &(*found)[1], &(*found)[2]); }).result, 0);
    EXPECT_EQ((*found)[0], 0x1);
    EXPECT_EQ((*found)[2], 1);

    // It grows to what its members hold, and then no further.
    Shared<unsigned long> size;
    unsigned int partition = 0;
    ASSERT_EQ(ORVARaidDiskSizeGet(0, 2, &partition), 0);
    const unsigned long usableKiB = (partition / 128 * 128 - 128) / 2;
    ASSERT_EQ(freshCall([&] { return ORVARaidVolExpansible(2, size.get()); }).result, 0);
    EXPECT_EQ(*size, usableKiB);
    ASSERT_EQ(freshCall([] { return ORVARaidVolExpand(2); }).result, 0) << syslog();
    EXPECT_EQ(mdadmCalls().back(), "mdadm --grow /dev/md2 -z " + std::to_string(usableKiB));
    Shared<unsigned int> kib;
    ASSERT_EQ(freshCall([&] { return ORVARaidDiskSizeInuse(1, 2, kib.get()); }).result, 0);
    EXPECT_EQ(*kib, usableKiB) << "the members' superblocks record the new size";
    ASSERT_EQ(freshCall([&] { return ORVARaidVolExpansible(2, size.get()); }).result, 0);
    EXPECT_EQ(*size, 0u);

    // A member fails and is taken out: the array is degraded; added again, it recovers.
    ASSERT_EQ(freshCall([] { return ORVARaidVolRemoveDataDisk(2, 1); }).result, 0);
    ASSERT_EQ(freshCall([&] { return ORVARaidVolStatusGet(2, st.get()); }).result, 0);
    EXPECT_EQ(st->iStatus, ORVA_RAID_DEGRADED);
    EXPECT_EQ(st->iUp, 1);
    EXPECT_EQ(st->uMemberMask, 0x1u);
    ASSERT_EQ(freshCall([] { return ORVARaidVolAddDataDisk(2, 1); }).result, 0) << syslog();
    EXPECT_EQ(mdadmCalls().back(), "mdadm /dev/md2 -a /dev/sdb3");
    ASSERT_EQ(freshCall([&] { return ORVARaidVolStatusGet(2, st.get()); }).result, 0);
    EXPECT_EQ(st->uMemberMask, 0x3u);

    // Removed: stopped, and the superblock of every member cleared.
    const Outcome removed = freshCall([] { return ORVARaidVolRemove(2); });
    EXPECT_EQ(removed.result, 0) << removed.volError;
    for (int disk : {0, 1})
        EXPECT_EQ(freshCall([&] { return ORVARaidDiskSizeInuse(disk, 2, kib.get()); }).result, 1)
            << "the superblock of disk " << disk << " is gone";
    EXPECT_EQ(freshCall([&] { return ORVARaidVolStatusGet(2, st.get()); }).volError,
              ORVA_RAIDVOL_ERR_NOT_LISTED);
}

TEST_F(RaidSystemTest, InitSystemReportsWhatFailed) {
    blankDisk("sda");
    blankDisk("sdb");
    // The swap array fails: the system array stands, so the call succeeds with the code set.
    test::scriptDiskTool(sandbox, "mdadm", "fail 1", "-C /dev/md1 *");
    const Outcome swapless = freshCall([] { return ORVARaidVolInitSystem(); });
    EXPECT_EQ(swapless.result, 0);
    EXPECT_EQ(swapless.volError, ORVA_RAIDVOL_ERR_COMMAND);
    EXPECT_NE(syslog().find("]: Failed to create swap partition: diskmask = 3, volid = -1 \n"),
              std::string::npos)
        << syslog();
    EXPECT_EQ(mdadmCalls().back(), "mdadm -S /dev/md1") << "the half-made array is stopped";

    // A disk that cannot be prepared ends the call before any array is made.
    sandbox.write("/proc/mdstat", "Personalities : [raid1] [raid5]\nunused devices: <none>\n");
    sandbox.write("/.platform/mdadm.log", "");
    test::scriptDiskTool(sandbox, "sfdisk", "fail 1", "-N2 -uS *");
    const Outcome unprepared = freshCall([] { return ORVARaidVolInitSystem(); });
    EXPECT_EQ(unprepared.result, 1);
    EXPECT_NE(syslog().find("]: Failed to init RAID disk 1 \n"), std::string::npos) << syslog();
    for (const std::string &call : mdadmCalls())
        EXPECT_EQ(call.find("-C"), std::string::npos) << call;
}

} // namespace
} // namespace orva
