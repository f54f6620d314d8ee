// Preparing a disk with ORVARaidDiskInit against fake tools: the commands run for each type and
// disk status, as typed, and the failures that stop it.
#include <gtest/gtest.h>

#include <orva/raiddisk.h>

#include <string>
#include <vector>

#include "base/shell.h"
#include "disks.h"
#include "raid_support.h"
#include "sandbox.h"

namespace orva::test {
namespace {

// With no partition listed as a member here, cleaning has no reason to refuse, so tests that use
// this text reach the tool calls.
const char kNoArrays[] = "Personalities : [raid1]\nunused devices: <none>\n";
// sda1 and sda2 run in md1 and md0, which makes sda a system-only disk. Those two partitions must
// not be cleared while they are listed, but sda3 belongs to no array and can still be prepared.
const char kSystemOnSda[] = "md1 : active raid1 sda2[0]\n      787072 blocks [4/1] [U___]\n"
                            "md0 : active raid1 sda1[0]\n      1574144 blocks [4/1] [U___]\n";

// A fake sfdisk: "-l" lists the layout's entries when withLayout, else nothing; every other call
// succeeds unless its first word is failing.
FakeTool sfdisk(bool withLayout, const std::string &failing = "") {
    // In a listing call such as "-l -uS -N1" the third word names the entry, so the script picks
    // its answer by $3. Without the layout the call still exits 0 but prints nothing, which the
    // module takes as a partition that is not there.
    std::string body = "if [ \"$1\" = -l ]; then\n";
    if (withLayout)
        body += "  case \"$3\" in\n"
                "    -N1) echo '/dev/sda1 63 1574369 1574307 fd Linux raid autodetect' ;;\n"
                "    -N2) echo '/dev/sda2 1574370 2361554 787185 fd Linux raid autodetect' ;;\n"
                "    -N3) echo '/dev/sda3 2634660 4194303 1559644 fd Linux raid autodetect' ;;\n"
                "  esac\n";
    body += "  exit 0\nfi\n";
    // The comparison looks at the first word alone, so "-N1" fails the call that clears entry 1 as
    // well as the one that creates it. Cleaning does not examine that exit status, so the run goes
    // on and stops at the creation.
    if (!failing.empty()) body += "[ \"$1\" = " + shellQuote(failing) + " ] && exit 1\n";
    return FakeTool("sfdisk").runs(body + "exit 0");
}

class RaidDiskInitTest : public ::testing::Test {
  protected:
    Sandbox sandbox{"root with blank.d-"};

    void SetUp() override {
        // The size agrees with the fake listing: sda3 starts at 2634660 and has 1559644 sectors,
        // so it ends at 4194303, the last sector of a disk of 4194304.
        makeDiskImage(sandbox, "/dev/sda", 4194304);
        sandbox.write("/sys/block/sda/device/model", "TEST DISK\n");
        sandbox.write("/proc/mdstat", kNoArrays);
        sandbox.write("/proc/mounts", "");
        sandbox.install(FakeTool("mdadm"));
        sandbox.install(FakeTool("dd"));
    }
    std::string dev(const std::string &name) const { return commandLine({sandbox.path("/dev/" + name)}); }
    // Builds the calls expected from cleaning: for each partition the superblock goes first, then
    // the table entry is set to start, size and type 0. The order inside a pair matters because
    // the tests compare whole call lists.
    std::vector<std::string> cleanOf(const std::vector<int> &partitions) const {
        std::vector<std::string> calls;
        for (int n : partitions) {
            calls.push_back("mdadm --zero-superblock " + dev("sda" + std::to_string(n)));
            calls.push_back("sfdisk -N" + std::to_string(n) + " -q -f --no-reread -o0 -z0 -t0 -F -D " +
                            dev("sda"));
        }
        return calls;
    }
    // No block size is passed, so dd uses its default of 512 bytes and 16 blocks overwrite the
    // first 8 KiB of the data partition.
    std::string zeroStart() const {
        return commandLine({"dd", "if=/dev/zero", "of=" + sandbox.path("/dev/sda3"), "count=16"});
    }
    std::string list(int n) const { return "sfdisk -l -uS -N" + std::to_string(n) + " " + dev("sda"); }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

// Joins call lists so that an expected run reads in the order it happens. The left list is taken
// by value, extended and returned, so chained sums leave their operands unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Although system partitions alone are asked for, a blank disk without the layout gets all four
// entries cleared. The layout check stops at the first missing partition, hence a single listing
// call before the table reset.
TEST_F(RaidDiskInitTest, SystemPartitionsOnABlankDiskCleanTheWholeDiskFirst) {
    sandbox.install(sfdisk(false));
    const Outcome out = freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_SYSTEM); });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.diskError, 0);
    // The -j value is the gap after the previous partition. Partition 1 starts at 63 and has
    // 1574307 sectors, so with a gap of 0 partition 2 starts at 1574370, as in the listing above.
    const std::vector<std::string> expected = std::vector<std::string>{list(1), "sfdisk -M1 " + dev("sda")} +
                                              cleanOf({1, 2, 3, 4}) +
                                              std::vector<std::string>{
                                                  "sfdisk -N1 -uS -q -f -j63 -z1574307 -tfd -F " + dev("sda"),
                                                  "sfdisk -N2 -uS -q -f -j0 -z787185 -tfd -F " + dev("sda"),
                                              };
    EXPECT_EQ(sandbox.toolCalls(), expected);
    EXPECT_NE(syslog().find("BlORVARaidDiskCheckPartitions) /dev/sda: dont contain partition [1]"),
              std::string::npos);
}

// The system partitions are in use here, so the run must neither reset the table nor touch entries
// 1 and 2. No listing call is expected either.
TEST_F(RaidDiskInitTest, DataPartitionOfASystemOnlyDiskClearsOnlyPartitionThree) {
    sandbox.install(sfdisk(true));
    sandbox.write("/proc/mdstat", kSystemOnSda);
    const Outcome out = freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_DATA); });
    EXPECT_EQ(out.result, 0);
    // The gap of 273105 follows from the layout: partition 2 ends before sector 1574370 + 787185 =
    // 2361555, and 2361555 + 273105 = 2634660, the start of sda3.
    const std::vector<std::string> expected =
        cleanOf({3}) + std::vector<std::string>{
                           "sfdisk -N3 -uS -q -f -j273105 -z-1 -tfd -F " + dev("sda"),
                           zeroStart(),
                       };
    EXPECT_EQ(sandbox.toolCalls(), expected);
    EXPECT_NE(syslog().find("<6> raid/orvaraiddisk"), std::string::npos) << syslog();
    // Messages count disks from 1, so index 0 is logged as disk 1.
    EXPECT_NE(syslog().find("Clean partition of disk 1 : type = 2"), std::string::npos);
}

// The check finds all three partitions, hence three listing calls, yet a matching layout does not
// spare the disk: the table is still reset and all four entries are cleared before the three
// partitions are created.
TEST_F(RaidDiskInitTest, BothFlagsOnADiskWithTheLayoutKeepItsCheckAndCleanAll) {
    sandbox.install(sfdisk(true));
    const Outcome out = freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_ALL); });
    EXPECT_EQ(out.result, 0);
    const std::vector<std::string> expected =
        std::vector<std::string>{list(1), list(2), list(3), "sfdisk -M1 " + dev("sda")} +
        cleanOf({1, 2, 3, 4}) +
        std::vector<std::string>{
            "sfdisk -N1 -uS -q -f -j63 -z1574307 -tfd -F " + dev("sda"),
            "sfdisk -N2 -uS -q -f -j0 -z787185 -tfd -F " + dev("sda"),
            "sfdisk -N3 -uS -q -f -j273105 -z-1 -tfd -F " + dev("sda"),
            zeroStart(),
        };
    EXPECT_EQ(sandbox.toolCalls(), expected);
}

TEST_F(RaidDiskInitTest, RefusalsRunNothingThatChangesTheDisk) {
    // The last two cases differ in the layout alone. With it the module tries to clean just the
    // system partitions; without it, the whole disk. Both attempts are refused because md0 and md1
    // list sda1 and sda2, and the logged type tells which path was taken.
    const struct {
        const char *what;
        const char *mdstat;
        bool layout;
        int type;
        const char *logged;
    } cases[] = {
        {"neither flag for a blank disk", kNoArrays, false, 0,
         "Parameter error : disk 1 ,status = 2, init_type=0"},
        {"system partitions of a disk running in md0 and md1", kSystemOnSda, true, RAID_DISK_INIT_SYSTEM,
         "Failed to clean partition of disk 1 : type = 1"},
        {"whole-disk clean of a running disk without the layout", kSystemOnSda, false, RAID_DISK_INIT_SYSTEM,
         "Failed to clean partition of disk 1 : type = RAID_DISK_INIT_ALL"},
    };
    // Each case gets its own root, so the recorded calls and the log hold nothing from an earlier
    // case.
    for (const auto &c : cases) {
        Sandbox box{"root with blank.d-"};
        makeDiskImage(box, "/dev/sda", 4194304);
        box.write("/sys/block/sda/device/model", "TEST DISK\n");
        box.write("/proc/mdstat", c.mdstat);
        box.write("/proc/mounts", "");
        box.install(FakeTool("mdadm"));
        box.install(FakeTool("dd"));
        box.install(sfdisk(c.layout));
        const Outcome out = freshCall([&] { return ORVARaidDiskInit(0, c.type); });
        EXPECT_EQ(out.result, 1) << c.what;
        EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_STATUS) << c.what;
        // Listing calls are allowed because they read the table without changing it; any other
        // call would mean the refusal came too late.
        for (const std::string &call : box.toolCalls())
            EXPECT_EQ(call.rfind("sfdisk -l ", 0), 0u) << c.what << ": " << call;
        const std::string log = box.exists("/.platform/syslog") ? box.read("/.platform/syslog") : "";
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    }
}

// A failed command gives result 1 but leaves the module's error code at 0, unlike the refusals,
// which set one.
TEST_F(RaidDiskInitTest, AFailingToolStopsWithoutAModuleError) {
    for (const char *failing : {"-N1", "-N3"}) {
        Sandbox box{"root with blank.d-"};
        makeDiskImage(box, "/dev/sda", 4194304);
        box.write("/sys/block/sda/device/model", "TEST DISK\n");
        box.write("/proc/mdstat", kNoArrays);
        box.write("/proc/mounts", "");
        box.install(FakeTool("mdadm"));
        box.install(FakeTool("dd"));
        box.install(sfdisk(false, failing));
        const Outcome out = freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_ALL); });
        EXPECT_EQ(out.result, 1) << failing;
        EXPECT_EQ(out.diskError, 0) << failing;
        const std::vector<std::string> calls = box.toolCalls();
        ASSERT_FALSE(calls.empty());
        // The " -uS" after the entry tells a creating call from a clearing one, which goes on with
        // " -q". Being the last call, it also shows that no later partition is created and, for
        // entry 3, that dd does not run.
        EXPECT_EQ(calls.back().rfind(std::string("sfdisk ") + failing + " -uS", 0), 0u) << calls.back();
        const std::string log = box.read("/.platform/syslog");
        // The wait status carries the exit code in its second byte, so exit code 1 appears as 256.
        EXPECT_NE(log.find(" , status = 256 , WEXITSTATUS(status) = 1"), std::string::npos) << log;
    }
}

// Without mdstat the disk's status cannot be determined, and the module refuses instead of
// treating the disk as blank. Neither this case nor the bad index runs a tool, not even a listing.
TEST_F(RaidDiskInitTest, UnreadableStatusAndBadIndexRefuse) {
    sandbox.install(sfdisk(false));
    ::unlink(sandbox.path("/proc/mdstat").c_str());
    Outcome out = freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_ALL); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_STATUS);
    EXPECT_NE(syslog().find("Failed to get RAID disk status : disk 1"), std::string::npos);
    // Disk indexes run from 0 to 3, so 4 is the first one past the end.
    out = freshCall([] { return ORVARaidDiskInit(4, RAID_DISK_INIT_ALL); });
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_ARGUMENT);
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

} // namespace
} // namespace orva::test
