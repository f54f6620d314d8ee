// The door's disks in a simulated appliance: disk images, partition windows found from the MBR, the
// block requests, stat of a node, and the sandbox's dd on disk nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include "base/shell.h"
#include "disks.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/sim/disk_model.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva {
namespace {

using platform::Device;

// Exercises the door's block side against disk images kept under a throwaway root, so a write
// through a node can be checked by reading the same bytes straight from the image. Most tests
// start with smallDisk, open a partition node, act through Device or the platform calls, and then
// compare image() at the byte offset the partition's start sector implies. The dd tests go through
// a shell and a separate program, which sees the same image files. What the door was asked for is
// checked against the trace, whose lines use appliance paths and not host paths.
class DiskDoorTest : public ::testing::Test {
  protected:
    // A blank and a dot in the root's name catch a path that is not quoted.
    test::Sandbox sandbox{"root with blank.d-"};

    // sda: 4096 sectors; partition 1 at 63 (100 sectors), 3 at 500 (200 sectors), 2 and 4 empty.
    void smallDisk() {
        // The image has to exist before the table goes in, because the table lives in the image's
        // own first sector.
        test::makeDiskImage(sandbox, "/dev/sda", 4096);
        test::writePartitionTable(
            sandbox, "/dev/sda",
            "label: dos\n1 : start=63, size=100, type=fd\n3 : start=500, size=200, type=83\n");
    }
    // Returns the whole image as one string, so sector n starts at index n * 512 in the tests'
    // substr calls.
    std::string image(const std::string &disk = "/dev/sda") const { return sandbox.read(disk); }
    // Reads the trace afresh on each call and wants a whole line to match; a line that merely
    // contains the text does not count.
    bool traced(const std::string &line) const {
        auto lines = sim::readTrace(sandbox.root());
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Runs the sandbox's dd with its operands; the wait status, standard error in err.
    int dd(const std::string &operands, std::string *err = nullptr) {
        // The shell call hands back just a status, so standard error takes a detour through a file
        // in the sandbox. The redirection empties that file at each run, so err never mixes two
        // runs.
        std::string errFile = sandbox.path("/.dd-stderr");
        int status =
            runShellStatus(shellQuote(ORVA_SIM_DD_PATH) + " " + operands + " 2>" + shellQuote(errFile));
        if (err != nullptr) *err = sandbox.read("/.dd-stderr");
        return status;
    }
    // Gives the host path as one shell word; without the quotes the blank in the root's name would
    // split the operand in two.
    std::string node(const std::string &appliancePath) const {
        return shellQuote(sandbox.path(appliancePath));
    }
    // WIFEXITED comes first because WEXITSTATUS means nothing for a process killed by a signal.
    static bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

TEST_F(DiskDoorTest, PartitionNodesAreWindowsOnTheirDiskImage) {
    smallDisk();
    // The two empty entries are left out of the count, which leaves partitions 1 and 3.
    ASSERT_EQ(test::readPartitionTable(sandbox, "/dev/sda").size(), 2u);
    {
        Device part("/dev/sda3", O_RDWR);
        ASSERT_TRUE(part.ok()) << std::strerror(errno);
        // The offset is deliberately not sector aligned: byte 5 * 512 + 7 = 2567 of the partition
        // is byte 505 * 512 + 7 = 258567 of the disk.
        ASSERT_TRUE(part.seek(5 * 512 + 7));
        ASSERT_TRUE(part.writeFully("through sda3", 12));
    }
    EXPECT_EQ(image().substr((500 + 5) * 512 + 7, 12), "through sda3");

    // Written through the disk, read through the partition.
    {
        Device disk("/dev/sda", O_RDWR);
        ASSERT_TRUE(disk.seek(63 * 512));
        ASSERT_TRUE(disk.writeFully("first sector of sda1", 20));
    }
    Device part("/dev/sda1", O_RDONLY);
    // Exactly the 20 bytes of the text with no terminator, which is why the string below is built
    // with an explicit length.
    char got[20];
    ASSERT_EQ(part.readFully(got, sizeof got), 20);
    EXPECT_EQ(std::string(got, sizeof got), "first sector of sda1");

    struct Case {
        const char *node;
        // BLKGETSIZE stores a count of 512-byte sectors into an unsigned long, so the expected
        // values use the same type.
        unsigned long sectors;
    } const sizes[] = {{"/dev/sda", 4096}, {"/dev/sda1", 100}, {"/dev/sda3", 200}};
    for (const auto &c : sizes) {
        Device device(c.node, O_RDONLY);
        unsigned long sectors = 0;
        ASSERT_EQ(device.request(BLKGETSIZE, &sectors), 0) << c.node;
        EXPECT_EQ(sectors, c.sectors) << c.node;
        EXPECT_EQ(device.request(BLKFLSBUF, static_cast<void *>(nullptr)), 0) << c.node;
        // Seeks stay inside the window.
        EXPECT_EQ(platform::deviceSeek(device.get(), 0, SEEK_END), static_cast<off_t>(c.sectors * 512));
        // The end itself is a legal position but one byte more is not: for sda1 the seek to 100 *
        // 512 = 51200 works and 51201 gives EINVAL. errno is cleared first so that an older value
        // cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(platform::deviceSeek(device.get(), static_cast<off_t>(c.sectors * 512 + 1), SEEK_SET), -1);
        EXPECT_EQ(errno, EINVAL) << c.node;
    }
    EXPECT_TRUE(traced("ioctl /dev/sda3 BLKGETSIZE = 0"));

    // Any other request is unknown to a disk, and recorded.
    Device disk("/dev/sda", O_RDONLY);
    int geometry[4];
    errno = 0;
    // A request the model has no name for is traced by its number in hex without leading zeros,
    // hence 0x301 below.
    EXPECT_EQ(disk.request(0x0301UL, geometry), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(traced("ioctl /dev/sda 0x301 = -1 EINVAL"));
}

TEST_F(DiskDoorTest, AWritePastTheWindowIsCutAndThenFailsWithoutGrowingTheImage) {
    smallDisk();
    const std::string before = image();
    {
        Device part("/dev/sda3", O_WRONLY);
        // Stops three bytes short of the window's end, at byte 102397 of 102400, so that the next
        // write straddles the edge.
        ASSERT_TRUE(part.seek(200 * 512 - 3));
        // Three of the eight bytes fit. The short count is the success result, as for a plain
        // write, and the caller has to notice it.
        EXPECT_EQ(platform::deviceWrite(part.get(), "abcdefgh", 8), 3);
        errno = 0;
        // The position now sits at the window's end, where nothing fits. The answer is an error
        // and not a count of 0, which a loop that retries short writes could repeat forever.
        EXPECT_EQ(platform::deviceWrite(part.get(), "defgh", 5), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_FALSE(part.writeFully("x", 1));
    }
    const std::string after = image();
    ASSERT_EQ(after.size(), before.size());
    // Partition 3 ends at sector 500 + 200 = 700, so its last three bytes lie just before 700 *
    // 512.
    EXPECT_EQ(after.substr(700 * 512 - 3, 3), "abc");
    EXPECT_EQ(after.substr(700 * 512), before.substr(700 * 512)) << "the bytes after the window changed";

    // The whole disk is a window as well: the image never grows.
    Device disk("/dev/sda", O_WRONLY | O_CREAT | O_TRUNC);
    // O_TRUNC on a node must not empty the image behind it; the size check at the end of the test
    // covers this open as well as the refused write.
    ASSERT_TRUE(disk.ok());
    ASSERT_TRUE(disk.seek(4096 * 512));
    EXPECT_FALSE(disk.writeFully("x", 1));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(image().size(), 4096u * 512);
}

TEST_F(DiskDoorTest, MissingDisksAndEntriesFailToOpenAndAnOpenWindowStaysWhereItWas) {
    smallDisk();
    struct Case {
        const char *node;
        int error;
    } const cases[] = {
        {"/dev/sda2", ENXIO}, {"/dev/sda4", ENXIO}, {"/dev/sdb", ENOENT}, {"/dev/sdb1", ENOENT}};
    // An empty entry on an existing disk gives ENXIO, while a disk with no image gives ENOENT for
    // itself and for its partitions alike.
    for (const auto &c : cases) {
        errno = 0;
        Device device(c.node, O_RDONLY);
        EXPECT_FALSE(device.ok()) << c.node;
        EXPECT_EQ(errno, c.error) << c.node;
    }
    // A disk without the boot record's signature has no partitions.
    test::makeDiskImage(sandbox, "/dev/sdc", 4096);
    errno = 0;
    // The temporary Device is destroyed before the next line reads errno, so its destructor must
    // leave the open's error in place.
    EXPECT_FALSE(Device("/dev/sdc1", O_RDONLY).ok());
    EXPECT_EQ(errno, ENXIO);

    // The table changes under an open node, as with the kernel's --no-reread.
    Device part("/dev/sda3", O_RDWR);
    // The window is fixed when the node is opened: part keeps sectors 500 to 699 although entry 3
    // now starts at 1000. A node opened afterwards gets the new 50 sectors.
    test::writePartitionTable(sandbox, "/dev/sda", "label: dos\n3 : start=1000, size=50, type=83\n");
    ASSERT_TRUE(part.writeFully("old window", 10));
    EXPECT_EQ(image().substr(500 * 512, 10), "old window");
    Device moved("/dev/sda3", O_RDONLY);
    unsigned long sectors = 0;
    ASSERT_EQ(moved.request(BLKGETSIZE, &sectors), 0);
    EXPECT_EQ(sectors, 50u);
}

TEST_F(DiskDoorTest, ALargePartitionIsReachedBeyondFourGiB) {
    // A 500 GB disk as a sparse image; the md superblock of its data partition lies past 4 GiB into it.
    const uint64_t start = 2634597, size = 976773168;
    // start + size is 979407765 sectors, about 501 GB, so the partition ends exactly where the
    // disk does.
    test::makeDiskImage(sandbox, "/dev/sdb", start + size);
    test::writePartitionTable(sandbox, "/dev/sdb",
                              "label: dos\n3 : start=" + std::to_string(start) +
                                  ", size=" + std::to_string(size) + ", type=fd\n");
    // The partition's last full 64 KiB block: 976773168 rounded down to a multiple of 128 sectors
    // is 976773120, and 128 less is 976772992.
    const uint64_t superblock = 976772992;
    {
        Device part("/dev/sdb3", O_RDWR);
        unsigned long sectors = 0;
        ASSERT_EQ(part.request(BLKGETSIZE, &sectors), 0);
        EXPECT_EQ(sectors, size);
        uint64_t bytes = 0;
        // Unlike BLKGETSIZE this one counts bytes and stores 64 bits: 976773168 * 512 =
        // 500107862016, which would not fit in 32.
        ASSERT_EQ(part.request(BLKGETSIZE64, &bytes), 0);
        EXPECT_EQ(bytes, size * 512);
        ASSERT_TRUE(part.seek(static_cast<off_t>(superblock * 512)));
        ASSERT_TRUE(part.writeFully("\xfc\x4e\x2b\xa9", 4));
    }
    // Reads the image with the host's own calls, around the door, so that an offset cut to 32 bits
    // in the door cannot hide by being wrong the same way twice.
    int fd = ::open(sandbox.path("/dev/sdb").c_str(), O_RDONLY);
    char magic[4] = {};
    ASSERT_EQ(::pread(fd, magic, 4, static_cast<off_t>((start + superblock) * 512)), 4);
    ::close(fd);
    EXPECT_EQ(std::string(magic, 4), "\xfc\x4e\x2b\xa9");
}

TEST_F(DiskDoorTest, StatAnswersNodesAsBlockDevicesWithTheModelsNumbers) {
    smallDisk();
    test::makeDiskImage(sandbox, "/dev/sdd", 64);
    test::makeDiskImage(sandbox, "/dev/hda", 64);
    sandbox.write("/etc/plain", "text");
    struct Case {
        const char *path;
        // The names can stand beside the major() and minor() macros because those expand only
        // before an opening parenthesis.
        unsigned major, minor;
    } const nodes[] = {{"/dev/sda", 8, 0},   {"/dev/sda3", 8, 3}, {"/dev/sda2", 8, 2},
                       {"/dev/sdd4", 8, 52}, {"/dev/hda", 3, 0},  {"/dev/hda1", 3, 1}};
    // Each sd disk has 16 minors, so sdd4 is 3 * 16 + 4 = 52. The empty entry sda2 still has its
    // numbers here, although opening it fails with ENXIO.
    for (const auto &c : nodes) {
        struct stat info {};
        ASSERT_TRUE(platform::deviceStat(c.path, info)) << c.path;
        EXPECT_TRUE(S_ISBLK(info.st_mode)) << c.path;
        EXPECT_EQ(major(info.st_rdev), c.major) << c.path;
        EXPECT_EQ(minor(info.st_rdev), c.minor) << c.path;
    }
    EXPECT_TRUE(traced("stat /dev/sdd4 = 0 block 8:52"));

    struct stat info {};
    ASSERT_TRUE(platform::deviceStat("/etc/plain", info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 4);
    // A partition of a disk without an image is as absent as the disk itself, so sdc2 gives ENOENT
    // too.
    for (const char *missing : {"/dev/sdb", "/dev/sdc2", "/etc/none"}) {
        errno = 0;
        EXPECT_FALSE(platform::deviceStat(missing, info)) << missing;
        EXPECT_EQ(errno, ENOENT) << missing;
    }
}

TEST_F(DiskDoorTest, SleepsAreRecordedNotWaited) {
    platform::sleepSeconds(10);
    EXPECT_TRUE(traced("sleep 10"));
}

TEST_F(DiskDoorTest, DdZeroesAndReadsPartitionWindowsWithoutTruncating) {
    smallDisk();
    {
        Device disk("/dev/sda", O_WRONLY);
        // As large as the whole disk, though the write below takes 4095 sectors of it and starts
        // at sector 1. Sector 0 holds the partition table, and overwriting it would make the
        // partition nodes vanish.
        const std::string pattern(4096 * 512, '\x5a');
        ASSERT_TRUE(disk.seek(512));
        ASSERT_TRUE(disk.writeFully(pattern.data(), 4095 * 512));
    }
    const std::string before = image();
    // Without bs a block is 512 bytes, so count=16 covers sectors 500 to 515. The operands do not
    // ask dd to keep the output's length, yet the image must keep it.
    ASSERT_TRUE(exitedWith(dd("if=" + node("/dev/zero") + " of=" + node("/dev/sda3") + " count=16"), 0));
    std::string after = image();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(500 * 512, 16 * 512), std::string(16 * 512, '\0'));
    EXPECT_EQ(after.substr(0, 500 * 512), before.substr(0, 500 * 512));
    EXPECT_EQ(after.substr(516 * 512), before.substr(516 * 512));
    EXPECT_TRUE(traced("dd if=/dev/zero of=/dev/sda3 count=16 = 0"));

    // Reading a window: two sectors from the partition's 16th on, the zeroed one and a patterned one.
    ASSERT_TRUE(exitedWith(dd("if=" + node("/dev/sda3") + " of=" + node("/out") + " skip=15 count=2"), 0));
    // skip=15 starts at disk sector 515, the last one zeroed; 516 still carries the pattern.
    EXPECT_EQ(sandbox.read("/out"), std::string(512, '\0') + std::string(512, '\x5a'));
    // The whole window, however large the block size.
    ASSERT_TRUE(exitedWith(dd("if=" + node("/dev/sda1") + " of=" + node("/out") + " bs=65536"), 0));
    // The window's 51200 bytes are fewer than one block of 65536, so a single short read has to
    // deliver them.
    EXPECT_EQ(sandbox.read("/out"), after.substr(63 * 512, 100 * 512));

    // Zeros without a count run to the window's end and fail there, as on the appliance.
    std::string err;
    // The window holds 12.5 blocks of 4096 bytes. The thirteenth is cut to 2048 bytes before dd
    // fails, and the checks below want that half block written. The bare /dev/zero is accepted as
    // input without the root in front.
    EXPECT_TRUE(exitedWith(dd("if=/dev/zero of=" + node("/dev/sda1") + " bs=4096", &err), 1));
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    after = image();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(63 * 512, 100 * 512), std::string(100 * 512, '\0'));
    // Sector 163 is the first behind partition 1, which covers 63 to 162.
    EXPECT_EQ(after.substr(163 * 512, 512), before.substr(163 * 512, 512));
}

TEST_F(DiskDoorTest, DdRefusesOperandsOutsideTheRoot) {
    smallDisk();
    test::CanaryDisk canary(sandbox);
    const std::string before = image();
    const std::string outside = shellQuote(canary.path());
    // This operand begins with the root's own path and leaves it through the two parent steps, so
    // comparing the text's beginning is not enough to refuse it.
    const std::string escaping =
        node("/dev/../../" + std::filesystem::path(canary.path()).filename().string());
    for (const std::string &operands :
         {"if=" + node("/dev/zero") + " of=" + outside + " count=1",
          "if=" + node("/dev/zero") + " of=" + escaping, "if=" + outside + " of=" + node("/dev/sda3"),
          "if=/etc/hostname of=" + node("/out")}) {
        std::string err;
        EXPECT_TRUE(exitedWith(dd(operands, &err), 1)) << operands;
        EXPECT_NE(err.find("outside the simulated appliance"), std::string::npos) << err;
    }
    EXPECT_TRUE(canary.unchanged());
    EXPECT_EQ(image(), before);
    // A refused input must stop dd before it creates its output.
    EXPECT_FALSE(sandbox.exists("/out"));
}

} // namespace
} // namespace orva
