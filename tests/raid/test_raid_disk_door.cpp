// The disk module on simulated disks: sizes of sparse disk images and their partitions, the md
// superblock of a member far into a large partition, the disk model from the ATA drive or the
// kernel's model file, and each disk's status from "/proc/mdstat".
#include <gtest/gtest.h>

#include <orva/raiddisk.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "disks.h"
#include "raid_support.h"
#include "sandbox.h"

namespace orva::test {
namespace {

constexpr std::uint64_t kDataStart = kDataPartitionStart;
constexpr std::uint64_t kDataSectors = 976773168; // a 500 GB data partition
// The data partition runs to the last sector. The sum is a constant expression below 2^32, which
// lets it stand in the brace lists for unsigned int fields without a narrowing error.
constexpr std::uint64_t kDiskSectors = kDataStart + kDataSectors;

// Writes bytes into a disk image at a byte offset, as the disk would hold them.
void writeAt(const Sandbox &sandbox, const std::string &disk, std::uint64_t offset, const void *data,
             std::size_t size) {
    // The open neither creates nor truncates: the image has to exist, and the bytes around the
    // write stay as they are.
    const int fd = ::open(sandbox.path(disk).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    ::close(fd);
}

// The start of a version-0.90 md superblock in the processor's byte order: its magic and, in the
// ninth word, the member size in KiB.
void writeSuperblock(const Sandbox &sandbox, const std::string &disk, std::uint64_t sector,
                     std::uint32_t magic, std::uint32_t kib) {
    std::uint32_t words[9] = {magic, 0, 90, 0, 0, 0, 0, 1, kib};
    writeAt(sandbox, disk, sector * 512, words, sizeof words);
}

// An IDENTIFY block whose model words hold text, each word in the standard's layout (low byte
// first), as the drive stand-in keeps it.
std::string identifyBlock(const std::string &model) {
    std::string block(512, '\0');
    // Characters are swapped in pairs: i = 0 goes to byte 55 and i = 1 to byte 54, up to i = 39 at
    // byte 92. Longer names are cut at 40 characters, and shorter ones are followed by NUL bytes,
    // not blanks.
    for (std::size_t i = 0; i < model.size() && i < 40; ++i)
        block[2 * (27 + i / 2) + (i % 2 == 0 ? 1 : 0)] = model[i];
    return block;
}

class RaidDiskDoorTest : public ::testing::Test {
  protected:
    // Declared before canary, which is built from it and so has to be destroyed first.
    Sandbox sandbox{"root with blank.d-"};
    CanaryDisk canary{sandbox};

    // An absent log reads as empty text, so a test can search it even if nothing was logged.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

// Partition indexes count from 0, so index 2 is /dev/sda3, and -1 asks for the whole disk.
TEST_F(RaidDiskDoorTest, SizesOfDiskAndPartitionsOnASparseImage) {
    makeDiskImage(sandbox, "/dev/sda", kDiskSectors);
    writePartitionTable(sandbox, "/dev/sda", systemLayoutScript(kDataSectors));
    const struct {
        int partition;
        unsigned int sectors;
    } cases[] = {{-1, kDiskSectors}, {0, 1574307}, {1, 787185}, {2, kDataSectors}};
    for (const auto &c : cases) {
        unsigned int sectors = 0;
        EXPECT_EQ(ORVARaidDiskSizeGet(0, c.partition, &sectors), 0) << c.partition;
        EXPECT_EQ(sectors, c.sectors) << c.partition;
    }
    unsigned int md = 0;
    EXPECT_EQ(ORVARaidDiskPartMdSize(0, 2, &md), 0);
    // The md size is the partition rounded down to 128 sectors, less another 128 for the
    // version-0.90 superblock: 976773168 becomes 976773120, then 976772992.
    EXPECT_EQ(md, 976772992u);
    EXPECT_EQ(ORVARaidDiskPartMdSize(0, 0, &md), 0);
    EXPECT_EQ(md, 1574144u);
    // The data partition a prepared disk gets: whole cylinders after the system area.
    EXPECT_EQ(ORVARaidDiskMdSizeGet(0, &md), 0);
    // The division drops the part of a cylinder left at the end. The expected size follows from
    // the whole disk, not from the data partition already in the table.
    const unsigned int area = (kDiskSectors - 2634597) / 16065 * 16065;
    EXPECT_EQ(md, area / 128 * 128 - 128);
}

// Disk indexes run from 0 to 3 and partition indexes from -1 to 3. Within those ranges a disk or
// partition that is not there gives result 1 and code 0. Outside them, or without a pointer, the
// argument code is set as well.
TEST_F(RaidDiskDoorTest, SizeFailuresSetNoCodeButBadArgumentsDo) {
    makeDiskImage(sandbox, "/dev/sda", kDiskSectors);
    writePartitionTable(sandbox, "/dev/sda", systemLayoutScript(kDataSectors));
    unsigned int sectors = 7;
    const struct {
        const char *what;
        int disk;
        int partition;
        unsigned int *out;
        int code;
    } cases[] = {
        {"partition 4 not in the table", 0, 3, &sectors, 0},
        {"no disk image", 1, -1, &sectors, 0},
        {"disk index 4", 4, -1, &sectors, ORVA_RAIDDISK_ERR_ARGUMENT},
        {"partition index 4", 0, 4, &sectors, ORVA_RAIDDISK_ERR_ARGUMENT},
        {"partition index -2", 0, -2, &sectors, ORVA_RAIDDISK_ERR_ARGUMENT},
        {"no pointer", 0, 0, nullptr, ORVA_RAIDDISK_ERR_ARGUMENT},
    };
    for (const auto &c : cases) {
        // Each call runs in a fresh process, so a code set by one case cannot show up in the next.
        const Outcome out = freshCall([&] { return ORVARaidDiskSizeGet(c.disk, c.partition, c.out); });
        EXPECT_EQ(out.result, 1) << c.what;
        EXPECT_EQ(out.diskError, c.code) << c.what;
    }
    EXPECT_EQ(sectors, 7u);
    // Disk index 1 is /dev/sdb, and errno 2 is ENOENT.
    EXPECT_NE(syslog().find("Failed to open device = /dev/sdb , errno = 2"), std::string::npos) << syslog();
}

TEST_F(RaidDiskDoorTest, DataSizeIsTheSmallestMeasuredDiskInWholeCylinders) {
    makeDiskImage(sandbox, "/dev/sda", kDiskSectors);
    makeDiskImage(sandbox, "/dev/sdc", 5000000);
    unsigned int sectors = 0;
    // Bit n of the mask stands for disk n. sdb and sdd have no image and are passed over, which
    // leaves sdc as the smallest: 5000000 - 2634597 is 2365403, or 147 whole cylinders, 2361555
    // sectors.
    EXPECT_EQ(ORVARaidDiskDataSizeGet(0b1111, &sectors), 0);
    EXPECT_EQ(sectors, (5000000u - 2634597u) / 16065u * 16065u);
    EXPECT_EQ(ORVARaidDiskDataSizeGet(0b0001, &sectors), 0);
    EXPECT_EQ(sectors, (kDiskSectors - 2634597) / 16065 * 16065);
    for (int mask : {0, -1}) {
        const Outcome out = freshCall([&] { return ORVARaidDiskDataSizeGet(mask, &sectors); });
        EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_ARGUMENT) << mask;
    }
    // No disk of the mask can be measured: there is no common size to give.
    const Outcome none = freshCall([&] { return ORVARaidDiskDataSizeGet(0b1010, &sectors); });
    // ORVARaidDiskSizeGet leaves the code at 0 for a disk it cannot open, but this call sets the
    // size code.
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.diskError, ORVA_RAIDDISK_ERR_SIZE);
}

// The superblock directly follows the 976772992 member sectors, a position that comes from the
// partition's size. The result is in KiB, half the sector count, so 488386496.
TEST_F(RaidDiskDoorTest, SizeInuseFindsTheSuperblockBeyondFourGiB) {
    makeDiskImage(sandbox, "/dev/sda", kDiskSectors);
    writePartitionTable(sandbox, "/dev/sda", systemLayoutScript(kDataSectors));
    // The member size 976772992 sectors puts the superblock about 465 GiB into the partition.
    writeSuperblock(sandbox, "/dev/sda", kDataStart + 976772992, 0xa92b4efc, 488386496);
    unsigned int kib = 0;
    EXPECT_EQ(ORVARaidDiskSizeInuse(0, 2, &kib), 0);
    EXPECT_EQ(kib, 488386496u);
}

// The offset 976772992 * 512 modulo 2^32 is 1891565568, which is sector 3694464 of the partition.
// A seek cut to 32 bits would land there, find a valid magic and succeed with the planted size of
// 1 KiB.
TEST_F(RaidDiskDoorTest, SizeInuseRefusesAMissingSuperblock) {
    makeDiskImage(sandbox, "/dev/sda", kDiskSectors);
    writePartitionTable(sandbox, "/dev/sda", systemLayoutScript(kDataSectors));
    // A superblock at the 32-bit wrapped offset must not be taken for the member's.
    writeSuperblock(sandbox, "/dev/sda", kDataStart + (976772992ull * 512 % (1ull << 32)) / 512, 0xa92b4efc,
                    1);
    unsigned int kib = 5;
    testing::internal::CaptureStdout();
    // The true place is a hole in the sparse image and reads as zeros, hence the printed magic.
    // Stdout is captured because the call prints this message besides logging one.
    EXPECT_EQ(ORVARaidDiskSizeInuse(0, 2, &kib), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " magic 00000000 not match \n");
    // The starting value is still there: a failed call stores no size.
    EXPECT_EQ(kib, 5u);
    EXPECT_NE(syslog().find("ORVARaidDiskSizeInuse(raid/orvaraiddisk:"), std::string::npos);
    EXPECT_NE(syslog().find("/dev/sda3 magic not match"), std::string::npos) << syslog();
    EXPECT_EQ(ORVARaidDiskSizeInuse(0, 3, &kib), 1) << "partition 4 is not in the table";
}

// Leading blanks of the drive's model are dropped and trailing ones kept. The buffer size counts
// the closing NUL, so 8 leaves room for seven characters, "WDC WD5".
TEST_F(RaidDiskDoorTest, ModelFromTheDriveOrElseFromTheKernelFile) {
    makeDiskImage(sandbox, "/dev/sda", 100000);
    sandbox.write("/.platform/ata/sda/identify", identifyBlock("    WDC WD5000AAKS-00YGA0  "));
    char model[40];
    ASSERT_EQ(ORVARaidDiskModelGet("/dev/sda", model, sizeof model), 0);
    EXPECT_STREQ(model, "WDC WD5000AAKS-00YGA0  ");
    ASSERT_EQ(ORVARaidDiskModelGet("/dev/sda", model, 8), 0);
    EXPECT_STREQ(model, "WDC WD5");
    // Each call asks the drive again, so two calls leave two IDENTIFY commands (EC) in the log.
    EXPECT_EQ(sandbox.read("/.platform/ata/sda/log"), "cmd EC 00 00 01 = 0\ncmd EC 00 00 01 = 0\n");

    // The drive refuses IDENTIFY: the kernel's model file, its line feed kept.
    sandbox.write("/.platform/ata/sda/refuse", "EC\n");
    sandbox.write("/sys/block/sda/device/model", "ST3500630AS     \nsecond line\n");
    ASSERT_EQ(ORVARaidDiskModelGet("/dev/sda", model, sizeof model), 0);
    EXPECT_STREQ(model, "ST3500630AS     \n");
}

// The drive refuses IDENTIFY here, so the model file is the only source left. A missing model file
// gives code 0, while a disk that cannot be opened gives the model code. These failures return -1,
// not the 1 of the size calls.
TEST_F(RaidDiskDoorTest, ModelFailures) {
    makeDiskImage(sandbox, "/dev/sda", 100000);
    sandbox.write("/.platform/ata/sda/identify", identifyBlock("X"));
    sandbox.write("/.platform/ata/sda/refuse", "EC\n");
    char model[40] = "untouched";
    const struct {
        const char *what;
        const char *device;
        char *buffer;
        int size;
        int code;
        const char *logged;
    } cases[] = {
        {"no model file", "/dev/sda", model, 40, 0, "Failed to open /sys/block/sda/device/model"},
        {"no disk", "/dev/sdb", model, 40, ORVA_RAIDDISK_ERR_MODEL, "Failed to open /dev/sdb. 2"},
        {"no device", nullptr, model, 40, ORVA_RAIDDISK_ERR_ARGUMENT, "Bad parameters."},
        {"no buffer", "/dev/sda", nullptr, 40, ORVA_RAIDDISK_ERR_ARGUMENT, "Bad parameters."},
        {"no room", "/dev/sda", model, 0, ORVA_RAIDDISK_ERR_ARGUMENT, "Bad parameters."},
    };
    for (const auto &c : cases) {
        const Outcome out = freshCall([&] { return ORVARaidDiskModelGet(c.device, c.buffer, c.size); });
        EXPECT_EQ(out.result, -1) << c.what;
        EXPECT_EQ(out.diskError, c.code) << c.what;
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what << "\n" << syslog();
    }
    // An empty file opens but holds no line, which is a failure with its own message.
    sandbox.write("/sys/block/sda/device/model", "");
    EXPECT_EQ(ORVARaidDiskModelGet("/dev/sda", model, sizeof model), -1);
    EXPECT_NE(syslog().find("Failed get disk model"), std::string::npos);
}

// sda and sdb each belong to both system arrays, md0 with their first partition and md1 with their
// second. Two of the four slots are empty, which does not count against the disks that are there.
const char kSystemAB[] = "md1 : active raid1 sdb2[1] sda2[0]\n"
                         "      787072 blocks [4/2] [UU__]\n"
                         "\n"
                         "md0 : active raid1 sdb1[1] sda1[0]\n"
                         "      1574144 blocks [4/2] [UU__]\n"
                         "\n";

// An absent disk is missing even while "/proc/mdstat" lists it, and a failed data member outranks
// absent system arrays, as the md5 case shows. The mask has bit n - 2 for array n, so md2 gives 1
// and md5 gives 8, and a failed member still sets its bit.
TEST_F(RaidDiskDoorTest, InfoGetGivesEachOfTheSevenStatuses) {
    const struct {
        const char *what;
        std::string mdstat;
        bool present;
        int status;
        unsigned int mask;
    } cases[] = {
        {"normal", std::string(kSystemAB) + "md2 : active raid1 sdb3[1] sda3[0]\n      9 blocks [2/2] [UU]\n",
         true, ORVA_RAIDDISK_NORMAL, 0b1},
        {"missing", kSystemAB, false, ORVA_RAIDDISK_MISSING, 0},
        {"blank", "Personalities : [raid1]\nunused devices: <none>\n", true, ORVA_RAIDDISK_BLANK, 0},
        {"system only", kSystemAB, true, ORVA_RAIDDISK_SYSTEM_ONLY, 0},
        {"failed data member in md3",
         std::string(kSystemAB) + "md3 : active raid1 sdb3[1] sda3[0](F)\n      9 blocks [2/1] [_U]\n", true,
         ORVA_RAIDDISK_DATA_FAILED, 0b10},
        {"data member in error",
         "md5 : active raid5 sda3[0](E) sdb3[1] sdc3[2]\n      9 blocks [3/2] [EUU]\n", true,
         ORVA_RAIDDISK_DATA_FAILED, 0b1000},
        {"system member failed in md0",
         "md1 : active raid1 sda2[0]\n      9 blocks [4/1] [U___]\n"
         "md0 : active raid1 sda1[0](F) sdb1[1]\n      9 blocks [4/1] [_U__]\n",
         true, ORVA_RAIDDISK_SYSTEM_PART, 0},
        {"only in md0", "md0 : active raid1 sda1[0]\n      9 blocks [4/1] [U___]\n", true,
         ORVA_RAIDDISK_SYSTEM_PART, 0},
        {"data without system", "md4 : active raid1 sda3[0]\n      9 blocks [2/1] [U_]\n", true,
         ORVA_RAIDDISK_DATA_NO_SYS, 0b100},
    };
    for (const auto &c : cases) {
        // With one sandbox for all cases, the model file written for "normal" would make sda
        // present in "missing".
        Sandbox box{"root with blank.d-"};
        makeDiskImage(box, "/dev/sda", 4194304); // 2 GiB
        // The image alone does not make a disk present: without its entry under /sys/block, sda
        // counts as missing.
        if (c.present) box.write("/sys/block/sda/device/model", "TEST DISK A\n");
        box.write("/proc/mdstat", c.mdstat);
        box.write("/proc/mounts", "");
        // The call runs in a fresh process, and Shared lets the record it fills be read here.
        Shared<ORVARAIDDISKINFO> info;
        info->reserved = 77;
        const Outcome out = freshCall([&] { return ORVARaidDiskInfoGet(0, info.get()); });
        EXPECT_EQ(out.result, 0) << c.what;
        EXPECT_EQ(info->status, c.status) << c.what;
        EXPECT_EQ(info->reserved, 77) << c.what;
        if (!c.present) {
            // A missing disk still gives result 0 but no device name, so the remaining fields are
            // not compared.
            EXPECT_STREQ(info->szDevice, "") << c.what;
            continue;
        }
        EXPECT_STREQ(info->szDevice, "/dev/sda") << c.what;
        EXPECT_STREQ(info->szModel, "TEST DISK A\n") << c.what;
        EXPECT_EQ(info->ulDataMask, c.mask) << c.what;
        // 4194304 sectors of 512 bytes are 2 GiB, the unit of size.
        EXPECT_FLOAT_EQ(info->size, 2.0f) << c.what;
    }
}

// Each step supplies what the one before lacked, so the next failure comes to light. When neither
// size nor model can be read, as at first, the size code is the one reported.
TEST_F(RaidDiskDoorTest, InfoGetFailures) {
    sandbox.mkdir("/sys/block/sda");
    sandbox.write("/proc/mdstat", "");
    sandbox.write("/proc/mounts", "");
    Shared<ORVARAIDDISKINFO> info;
    // Present in the kernel's list but without an image: the size cannot be read.
    Outcome out = freshCall([&] { return ORVARaidDiskInfoGet(0, info.get()); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_SIZE);
    EXPECT_NE(syslog().find("Failed to get device's size : /dev/sda"), std::string::npos);

    // No drive and no model file.
    makeDiskImage(sandbox, "/dev/sda", 100000);
    out = freshCall([&] { return ORVARaidDiskInfoGet(0, info.get()); });
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_MODEL);

    // "/proc/mdstat" cannot be read.
    sandbox.write("/sys/block/sda/device/model", "M\n");
    ::unlink(sandbox.path("/proc/mdstat").c_str());
    out = freshCall([&] { return ORVARaidDiskInfoGet(0, info.get()); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_STATUS);
    // The log counts disks from 1, so index 0 appears as disknum = 1.
    EXPECT_NE(syslog().find("Failed to get status of RAID : /dev/sda , disknum = 1"), std::string::npos)
        << syslog();
    EXPECT_EQ(info->status, 0) << "a failed read leaves the record alone";

    for (int bad : {-1, 4}) {
        out = freshCall([&] { return ORVARaidDiskInfoGet(bad, info.get()); });
        EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_ARGUMENT);
    }
    out = freshCall([] { return ORVARaidDiskInfoGet(0, nullptr); });
    EXPECT_EQ(out.diskError, ORVA_RAIDDISK_ERR_ARGUMENT);
}

// The two counted are sda and sdb. sdc is left out for its membership in md2, and sdd for having
// no entry under /sys/block: a missing disk does not count as one without data.
TEST_F(RaidDiskDoorTest, CountNoDataCountsBlankAndSystemOnlyDisks) {
    for (const char *name : {"sda", "sdb", "sdc"}) {
        makeDiskImage(sandbox, std::string("/dev/") + name, 100000);
        sandbox.mkdir(std::string("/sys/block/") + name);
        sandbox.write(std::string("/sys/block/") + name + "/device/model", "M\n");
    }
    // sda blank, sdb system only, sdc in a data array too, sdd missing.
    sandbox.write("/proc/mdstat", "md1 : active raid1 sdc2[1] sdb2[0]\n      9 blocks [4/2] [UU__]\n"
                                  "md0 : active raid1 sdc1[1] sdb1[0]\n      9 blocks [4/2] [UU__]\n"
                                  "md2 : active raid1 sdc3[0]\n      9 blocks [2/1] [U_]\n");
    sandbox.write("/proc/mounts", "");
    // In a fresh process, as every call that reads the arrays: an array missing from "/proc/mdstat"
    // leaves the array module's error code behind.
    EXPECT_EQ(freshCall([] { return ORVARaidDiskCountNoData(); }).result, 2);
}

} // namespace
} // namespace orva::test
