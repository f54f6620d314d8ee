// Cleaning a disk's partitions: which entries and superblocks are cleared, the partition-table
// reset, and the refusal to touch a partition that a running array lists.
#include <gtest/gtest.h>

#include <orva/raiddisk.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "raid_support.h"
#include "sandbox.h"

namespace orva::test {
namespace {

const char kNoArrays[] = "Personalities : [raid1] [raid5]\nunused devices: <none>\n";
// Partitions 1 and 2 of sda and sdb are members, and partition 3 of either disk is not. The same
// text can therefore serve cases that must be refused and cases that must run.
const char kSystemOnSdaSdb[] = "Personalities : [raid1]\n"
                               "md1 : active raid1 sdb2[1] sda2[0]\n"
                               "      787072 blocks [4/2] [UU__]\n"
                               "\n"
                               "md0 : active raid1 sdb1[1] sda1[0]\n"
                               "      1574144 blocks [4/2] [UU__]\n"
                               "\n"
                               "unused devices: <none>\n";

class RaidDiskCleanTest : public ::testing::Test {
  protected:
    Sandbox sandbox{"root with blank.d-"};

    void SetUp() override {
        // Both fakes succeed and do nothing, so a test sees what was asked of the tools from the
        // recorded calls. Tests that need a failure install another fake under the same name.
        sandbox.install(FakeTool("sfdisk"));
        sandbox.install(FakeTool("mdadm"));
        sandbox.write("/proc/mdstat", kNoArrays);
    }
    std::string dev(const std::string &name) const { return commandLine({sandbox.path("/dev/" + name)}); }
    std::string reset(const std::string &disk) const { return "sfdisk -M1 " + dev(disk); }
    std::string zero(const std::string &part) const { return "mdadm --zero-superblock " + dev(part); }
    // Start, size and type 0 make the table entry empty. The argument order must match the
    // module's, since whole command lines are compared.
    std::string empty(int n, const std::string &disk) const {
        return "sfdisk -N" + std::to_string(n) + " -q -f --no-reread -o0 -z0 -t0 -F -D " + dev(disk);
    }
};

// The reset comes first, then superblock and entry of each partition in ascending order. A type
// that is none of the three constants, here 0 and 7, clears partition 1 alone and leaves the table
// without a reset.
TEST_F(RaidDiskCleanTest, EachTypeClearsItsPartitionsInOrder) {
    const struct {
        int disk;
        int type;
        std::vector<std::string> calls;
    } cases[] = {
        {0,
         RAID_DISK_INIT_ALL,
         {reset("sda"), zero("sda1"), empty(1, "sda"), zero("sda2"), empty(2, "sda"), zero("sda3"),
          empty(3, "sda"), zero("sda4"), empty(4, "sda")}},
        {1,
         RAID_DISK_INIT_SYSTEM,
         {reset("sdb"), zero("sdb1"), empty(1, "sdb"), zero("sdb2"), empty(2, "sdb")}},
        // The data partition alone: the table is not reset.
        {3, RAID_DISK_INIT_DATA, {zero("sdd3"), empty(3, "sdd")}},
        {2, 0, {zero("sdc1"), empty(1, "sdc")}},
        {2, 7, {zero("sdc1"), empty(1, "sdc")}},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> before = sandbox.toolCalls();
        const Outcome out = freshCall([&] { return ORVARaidDiskClean(c.disk, c.type); });
        EXPECT_EQ(out.result, 0) << "type " << c.type;
        EXPECT_EQ(out.diskError, 0);
        std::vector<std::string> calls = sandbox.toolCalls();
        // The cases share one sandbox and its record of calls keeps growing, so the calls made
        // before this case are dropped before comparing.
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(calls, c.calls) << "type " << c.type;
    }
}

// The table reset succeeds here and everything after it exits with 1, yet the clean reports
// success. The five calls are the reset plus two for each of the two system partitions, so a
// failure does not cut the sequence short.
TEST_F(RaidDiskCleanTest, ResultsOfSuperblockAndEntryClearingAreNotExamined) {
    sandbox.install(FakeTool("mdadm").exits(1));
    sandbox.install(FakeTool("sfdisk").runs("case \"$1\" in -M1) exit 0;; esac\nexit 1"));
    const Outcome out = freshCall([] { return ORVARaidDiskClean(0, RAID_DISK_INIT_SYSTEM); });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(sandbox.toolCalls().size(), 5u);
}

// The reset is the one step whose outcome decides the result. Both an exit code and a death by
// signal count as failure, and just one new call may appear, so superblocks and entries are still
// there afterwards.
TEST_F(RaidDiskCleanTest, AFailedOrKilledTableResetFailsWithNothingCleared) {
    for (const std::string body : {"exit 1", "kill -KILL $$"}) {
        sandbox.install(FakeTool("sfdisk").runs(body));
        const size_t before = sandbox.toolCalls().size();
        const Outcome out = freshCall([] { return ORVARaidDiskClean(0, RAID_DISK_INIT_ALL); });
        EXPECT_EQ(out.result, 1) << body;
        EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_RESET) << body;
        const std::vector<std::string> calls = sandbox.toolCalls();
        ASSERT_EQ(calls.size(), before + 1) << body;
        EXPECT_EQ(calls.back(), reset("sda"));
    }
}

// The check covers the partitions that the type would clear, not the whole disk. sda is refused
// for a system clean, yet its data partition can be cleaned because sda3 is not listed. Partition
// 4 matters when the whole disk is cleaned.
TEST_F(RaidDiskCleanTest, APartitionARunningArrayListsIsNeverCleared) {
    const struct {
        const char *what;
        std::string mdstat;
        int disk;
        int type;
        bool refused;
    } cases[] = {
        {"system clean of a disk in md0 and md1", kSystemOnSdaSdb, 0, RAID_DISK_INIT_SYSTEM, true},
        {"whole-disk clean of a disk in md0", kSystemOnSdaSdb, 1, RAID_DISK_INIT_ALL, true},
        {"data clean of a system-only disk", kSystemOnSdaSdb, 0, RAID_DISK_INIT_DATA, false},
        {"another disk", kSystemOnSdaSdb, 2, RAID_DISK_INIT_ALL, false},
        {"failed member still listed", "md2 : active raid1 sdb3[1] sda3[0](F)\n      9 blocks [2/1] [_U]\n",
         0, RAID_DISK_INIT_DATA, true},
        {"a foreign array on partition 4", "md3 : active raid1 sdc4[0]\n      9 blocks [2/1] [U_]\n", 2,
         RAID_DISK_INIT_ALL, true},
        {"no arrays", kNoArrays, 0, RAID_DISK_INIT_ALL, false},
    };
    for (const auto &c : cases) {
        sandbox.write("/proc/mdstat", c.mdstat);
        const size_t before = sandbox.toolCalls().size();
        const Outcome out = freshCall([&] { return ORVARaidDiskClean(c.disk, c.type); });
        EXPECT_EQ(out.result, c.refused ? 1 : 0) << c.what;
        EXPECT_EQ(out.diskError, c.refused ? ORVA_RAIDDISK_ERR_STATUS : 0) << c.what;
        // An allowed case must have run at least one tool; otherwise a clean that did nothing
        // would pass as well.
        if (!c.refused) {
            EXPECT_GT(sandbox.toolCalls().size(), before) << c.what;
            continue;
        }
        // The refusal has to come before the table reset, so even that call must be absent.
        EXPECT_EQ(sandbox.toolCalls().size(), before) << c.what << ": a tool ran";
        // The log is removed after each refusal, so a message from an earlier case cannot satisfy
        // this search.
        EXPECT_NE(sandbox.read("/.platform/syslog").find("is a member of a RAID array"), std::string::npos)
            << c.what;
        ::unlink(sandbox.path("/.platform/syslog").c_str());
    }
}

// Without mdstat there is no telling whether a partition is in use, so the clean is refused like
// that of a listed member.
TEST_F(RaidDiskCleanTest, UnreadableMdstatRefusesAndBadIndexSetsNoCode) {
    ::unlink(sandbox.path("/proc/mdstat").c_str());
    Outcome out = freshCall([] { return ORVARaidDiskClean(0, RAID_DISK_INIT_DATA); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_STATUS);
    // An index outside 0 to 3 fails with the error code left at 0, whereas ORVARaidDiskInit sets
    // its argument error for one. Callers of the clean therefore have to look at the result and
    // not at the code alone.
    for (int bad : {-1, 4}) {
        out = freshCall([&] { return ORVARaidDiskClean(bad, RAID_DISK_INIT_ALL); });
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.diskError, 0);
    }
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

} // namespace
} // namespace orva::test
