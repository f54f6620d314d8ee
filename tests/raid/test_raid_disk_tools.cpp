// Preparing disks with the appliance's sfdisk and mdadm stand-ins on sparse disk images: the tool
// calls as typed, and the partition table read back with Debian's sfdisk.
#include <gtest/gtest.h>

#include <orva/raiddisk.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "disk_tools.h"
#include "disks.h"
#include "raid_support.h"
#include "sandbox.h"

namespace orva::test {
namespace {

constexpr std::uint64_t kDiskSectors = 4194304; // 2 GiB

// The sandbox's dd stand-in, which writes disk and partition nodes within their windows, first on
// PATH where the module runs "dd" bare.
void installDd(const Sandbox &sandbox) {
    // symlink refuses a name that already exists, so an entry already at this path has to go
    // first. The result of unlink is ignored because having nothing to remove is fine.
    const std::string host = sandbox.path("/.fakebin/dd");
    ::unlink(host.c_str());
    // This marks the test as failed but does not stop it: the helper returns and SetUp goes on
    // without the link.
    if (::symlink(ORVA_SIM_DD_PATH, host.c_str()) != 0) ADD_FAILURE() << "cannot link " << host;
}

// A disk in its slot with a model, in a system without arrays.
void addBlankDisk(const Sandbox &sandbox, const std::string &name) {
    makeDiskImage(sandbox, "/dev/" + name, kDiskSectors);
    sandbox.write("/sys/block/" + name + "/device/model", "TEST DISK\n");
}

std::vector<char> readAt(const Sandbox &sandbox, const std::string &disk, std::uint64_t offset,
                         std::size_t size) {
    // The buffer starts as zeros and is returned even when the open or the read fails. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value. A read that
    // comes back short, such as one past the end of the image, fails the test too.
    std::vector<char> bytes(size);
    const int fd = ::open(sandbox.path(disk).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    ::close(fd);
    return bytes;
}

// The sandbox is declared before the canary because members are built in that order and the
// canary's constructor takes the sandbox. SetUp leaves one blank disk, sda, which the tests
// address as disk 0.
class RaidDiskToolsTest : public ::testing::Test {
  protected:
    Sandbox sandbox{"root with blank.d-"};
    CanaryDisk canary{sandbox};

    void SetUp() override {
        installDiskTools(sandbox);
        installDd(sandbox);
        sandbox.write("/proc/mdstat", "Personalities : [raid1]\nunused devices: <none>\n");
        sandbox.write("/proc/mounts", "");
        addBlankDisk(sandbox, "sda");
    }
};

TEST_F(RaidDiskToolsTest, SystemThenDataPartitionsOnABlankDisk) {
    ASSERT_EQ(freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_SYSTEM); }).result, 0);
    // The whole list is compared, so the order counts as well as the words: the partition listing
    // and the -M1 call first, then all four entries cleared, and only then partitions 1 and 2
    // written. Clearing after writing would wipe the new entries.
    const std::vector<std::string> systemCalls = {
        "/sbin/sfdisk -l -uS -N1 /dev/sda",
        "sfdisk -M1 /dev/sda",
        "sfdisk -N1 -q -f --no-reread -o0 -z0 -t0 -F -D /dev/sda",
        "sfdisk -N2 -q -f --no-reread -o0 -z0 -t0 -F -D /dev/sda",
        "sfdisk -N3 -q -f --no-reread -o0 -z0 -t0 -F -D /dev/sda",
        "sfdisk -N4 -q -f --no-reread -o0 -z0 -t0 -F -D /dev/sda",
        "/sbin/sfdisk -N1 -uS -q -f -j63 -z1574307 -tfd -F /dev/sda",
        "/sbin/sfdisk -N2 -uS -q -f -j0 -z787185 -tfd -F /dev/sda",
    };
    EXPECT_EQ(diskToolCalls(sandbox, "sfdisk"), systemCalls);
    EXPECT_EQ(
        diskToolCalls(sandbox, "mdadm"),
        (std::vector<std::string>{"mdadm --zero-superblock /dev/sda1", "mdadm --zero-superblock /dev/sda2",
                                  "mdadm --zero-superblock /dev/sda3", "mdadm --zero-superblock /dev/sda4"}));
    std::vector<PartitionEntry> table = readPartitionTable(sandbox, "/dev/sda");
    ASSERT_EQ(table.size(), 2u);
    expectSystemPartitions(table);
    EXPECT_EQ(BlORVARaidDiskCheckPartitions("/dev/sda"), 0) << "partition 3 is still missing";

    // Bytes where the data partition will start, left from an earlier use of the disk.
    const std::string old(16 * 512, 'x');
    {
        const int fd = ::open(sandbox.path("/dev/sda").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The offset is a sector number times 512, here 1348945920, which still fits an int. A
        // start sector of 4194304 or more would overflow this product and need a 64-bit operand.
        ASSERT_EQ(::pwrite(fd, old.data(), old.size(), 2634660 * 512), static_cast<ssize_t>(old.size()));
        ::close(fd);
    }
    ASSERT_EQ(freshCall([] { return ORVARaidDiskInit(0, RAID_DISK_INIT_DATA); }).result, 0);
    std::vector<std::string> calls = diskToolCalls(sandbox, "sfdisk");
    // After the system partitions and the three entries the check above read.
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(systemCalls.size() + 3));
    // The -j value is a gap counted from the end of partition 2. Partition 1 ends at 63 + 1574307
    // = 1574370, partition 2 at 1574370 + 787185 = 2361555, and 273105 sectors further is 2634660,
    // the start expected below.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "sfdisk -N3 -q -f --no-reread -o0 -z0 -t0 -F -D /dev/sda",
                         "/sbin/sfdisk -N3 -uS -q -f -j273105 -z-1 -tfd -F /dev/sda",
                     }));
    table = readPartitionTable(sandbox, "/dev/sda");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[2].start, 2634660u);
    // The size passed as -1 has to come out as the rest of the disk: 4194304 - 2634660 = 1559644
    // sectors.
    EXPECT_EQ(table[2].size, kDiskSectors - 2634660);
    EXPECT_EQ(table[2].type, 0xfdu);
    EXPECT_EQ(BlORVARaidDiskCheckPartitions("/dev/sda"), 1);
    // All 16 sectors filled with 'x' above must now read as zeros, so the data init has to wipe
    // the start of the new partition and not just write its table entry.
    EXPECT_EQ(readAt(sandbox, "/dev/sda", 2634660 * 512, old.size()), std::vector<char>(old.size(), '\0'));
    EXPECT_EQ(readAt(sandbox, "/dev/sda", 2634660 * 512 + old.size(), 512), std::vector<char>(512, '\0'));
}

TEST_F(RaidDiskToolsTest, DataCleanKeepsTheSystemPartitionsAndTheBootRecord) {
    // 1559644 is what a data partition starting at sector 2634660 gets on this disk, so the layout
    // matches the one the test above builds by init.
    writePartitionTable(sandbox, "/dev/sda", systemLayoutScript(1559644));
    // The first 446 bytes of the boot sector are the boot code; the partition entries follow
    // directly after and are expected to change.
    const std::vector<char> bootRecord = readAt(sandbox, "/dev/sda", 0, 446);
    ASSERT_EQ(ORVARaidDiskClean(0, RAID_DISK_INIT_DATA), 0);
    // One call for entry 3 alone: a clean that also touched entries 1, 2 or 4 would add calls and
    // fail here.
    EXPECT_EQ(diskToolCalls(sandbox, "sfdisk"),
              (std::vector<std::string>{"sfdisk -N3 -q -f --no-reread -o0 -z0 -t0 -F -D /dev/sda"}));
    EXPECT_EQ(diskToolCalls(sandbox, "mdadm"),
              (std::vector<std::string>{"mdadm --zero-superblock /dev/sda3"}));
    const std::vector<PartitionEntry> table = readPartitionTable(sandbox, "/dev/sda");
    ASSERT_EQ(table.size(), 2u);
    // 1574370 is 63 + 1574307, the sector right after partition 1, so partition 2 has not moved.
    EXPECT_EQ(table[1].start, 1574370u);
    EXPECT_EQ(readAt(sandbox, "/dev/sda", 0, 446), bootRecord);
}

} // namespace
} // namespace orva::test
