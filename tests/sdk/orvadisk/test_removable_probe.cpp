// Looking at USB disks without changing them: single sectors read and written through the device
// door, sizes, the whole-device FAT, ext3 and reiserfs probes on real file systems (checked against
// blkid), the partition listing of the partitioning tool and the appliance's own layout, and the
// kernel's mount table.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/shell.h"
#include "disk_tools.h"
#include "disks.h"
#include "platform/sim/faults.h"
#include "removable_disks.h"
#include "sandbox.h"
#include "sdk/orvadisk/removable_probe.h"
#include "volumes.h"

namespace orva::test {
namespace {

using disk::Sector;

// ---- Pure probes ----

Sector bootSector(unsigned char jump, std::size_t labelAt, const char *label) {
    // All other bytes are zero, including byte 450, so the sector carries no partition type unless
    // a test puts one there.
    Sector s{};
    // A short x86 jump followed by a NOP. The distance counts from byte 2, so 0x58 lands on byte
    // 90, right behind the eight-character label at 82, and 0x3C lands on byte 62, right behind
    // the one at 54. Jump and label therefore belong together.
    s[0] = 0xEB;
    s[1] = jump;
    s[2] = 0x90;
    // Copied without the terminating zero; a label shorter than eight characters is followed by
    // the zeros already there.
    std::memcpy(s.data() + labelAt, label, std::strlen(label));
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Byte 450 is the type byte of the first entry in a partition table, 446 + 4. A FAT boot sector
// and a partition table both end in 55 AA, so this byte is what tells a stick with one big file
// system from a partitioned one.
TEST(RemovableProbe, WholeDeviceFatNeedsTheBootSectorAndNoFatPartitionEntry) {
    struct Case {
        const char *what;
        Sector sector;
        bool fat;
    };
    // The sector is taken by value, so each row changes its own copy and fat32 and fat16 stay good
    // for the rows after it.
    auto with = [](Sector s, std::size_t at, unsigned char value) {
        s[at] = value;
        return s;
    };
    const Sector fat32 = bootSector(0x58, 82, "FAT32   ");
    const Sector fat16 = bootSector(0x3C, 54, "FAT16   ");
    // Each refused row made by changing a byte breaks just one condition of an otherwise accepted
    // sector, so no check can hide behind another. A type at byte 450 counts against the stick
    // only if it is a FAT type: 0x0B refuses it, 0x83 does not.
    const Case cases[] = {
        {"FAT32 stick", fat32, true},
        {"FAT16 stick", fat16, true},
        {"FAT32 whose byte 450 holds 0x0B", with(fat32, 450, 0x0B), false},
        {"FAT16 whose byte 450 holds 0x0F", with(fat16, 450, 0x0F), false},
        {"byte 450 0xEF is no FAT type", with(fat32, 450, 0xEF), true},
        {"byte 450 0x83 is no FAT type", with(fat16, 450, 0x83), true},
        {"no 55 AA", with(fat32, 511, 0x00), false},
        {"FAT32 label under a FAT16 jump", bootSector(0x3C, 82, "FAT32"), false},
        {"FAT16 label under a FAT32 jump", bootSector(0x58, 54, "FAT16"), false},
        {"no short jump", with(fat32, 0, 0xE9), false},
        {"no NOP after the jump", with(fat16, 2, 0x00), false},
        {"FAT12 label", bootSector(0x3C, 54, "FAT12"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(disk::isWholeDeviceFat(c.sector), c.fat) << c.what;
}

TEST(RemovableProbe, PartitionTypeTableFlagsExactlyTheFatTypes) {
    const uint32_t fat[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x0F, 0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};
    // The loop goes past 0xFF on purpose: a lookup that cut the type to one byte would take 0x101
    // for 0x01.
    for (uint32_t type = 0; type <= 0x1FF; ++type) {
        const bool expected = std::find(std::begin(fat), std::end(fat), type) != std::end(fat);
        EXPECT_EQ(disk::isFatPartitionType(type), expected) << std::hex << type;
    }
    // Rows ascend by type and the table ends in its empty row.
    const disk::PartitionType *row = disk::kPartitionTypes;
    EXPECT_STREQ(row->name, "Empty");
    // Starts at the second row so that row - 1 exists, and stops at the null name. The strict
    // comparison also rules out a type listed twice.
    for (++row; row->name != nullptr; ++row)
        EXPECT_GT(row->type, (row - 1)->type) << row->name;
    // After the loop row stands on the end marker, so the row before it is the last real one.
    EXPECT_EQ((row - 1)->type, 0xFDu);
    EXPECT_EQ(row->type, 0u);
    EXPECT_EQ(row->fat, 0u);
}

TEST(RemovableProbe, MarksAndMagicAtTheirBytes) {
    Sector reiser{};
    std::memcpy(reiser.data() + 52, "OrVaRs2Fs", 9);
    EXPECT_TRUE(disk::hasReiserfsMark(reiser));
    // Byte 60 is the last of the nine characters, 52 + 8. Changing only its case shows that the
    // comparison reaches the end of the mark and does not ignore case.
    reiser[60] = 'S';
    EXPECT_FALSE(disk::hasReiserfsMark(reiser));
    Sector other{};
    // The mark of ordinary reiserfs is refused as well; only the mark used above counts.
    std::memcpy(other.data() + 52, "ReIsEr2Fs", 9);
    EXPECT_FALSE(disk::hasReiserfsMark(other));

    Sector ext{};
    // The ext magic 0xEF53 with its low byte first: 0x53 at byte 56, 0xEF at byte 57.
    ext[56] = 0x53;
    ext[57] = 0xEF;
    EXPECT_TRUE(disk::hasExt3Magic(ext));
    std::swap(ext[56], ext[57]);
    EXPECT_FALSE(disk::hasExt3Magic(ext)) << "the magic is little-endian";
}

// ---- Mount table ----

TEST(RemovableMountTable, ReadsOnlyLinesOfSixFields) {
    struct Case {
        const char *line;
        bool read;
        // The empty defaults let the refused rows leave out fields that are never compared.
        const char *device = "", *dir = "", *type = "", *options = "";
    };
    // Runs of blanks and tabs separate fields, also at the start of a line. The kernel writes a
    // blank inside a path as \040, and it must be decoded only after splitting: the raw blank in
    // "/volume USB1" makes seven fields and the line is refused.
    const Case cases[] = {
        {"/dev/sdb1 /volumeUSB1 ext3 rw,data=ordered 0 0\n", true, "/dev/sdb1", "/volumeUSB1", "ext3",
         "rw,data=ordered"},
        {"\t/dev/sdc  /volumeUSB2/usbshare\tvfat rw 0 0", true, "/dev/sdc", "/volumeUSB2/usbshare", "vfat",
         "rw"},
        {"/dev/sdb1 /volumeUSB1/my\\040share ext3 rw 0 0\n", true, "/dev/sdb1", "/volumeUSB1/my share",
         "ext3", "rw"},
        {"/dev/sdb1 /volumeUSB1 ext3 rw 0\n", false},
        {"/dev/sdb1 /volumeUSB1 ext3 rw 0 0 extra\n", false},
        {"/dev/sdb1 /volume USB1 ext3 rw 0 0\n", false},
        {"\n", false},
    };
    for (const Case &c : cases) {
        const auto line = disk::parseMountLine(c.line);
        ASSERT_EQ(line.has_value(), c.read) << c.line;
        if (!line) continue;
        EXPECT_EQ(line->device, c.device);
        EXPECT_EQ(line->dir, c.dir);
        EXPECT_EQ(line->type, c.type);
        EXPECT_EQ(line->options, c.options);
    }
}

TEST(RemovableMountTable, AtOrBelowMeansAtASlash) {
    struct Case {
        const char *path, *base;
        bool below;
    };
    // A common prefix is not enough: after the base the path must end or go on with a slash, or
    // /volumeUSB10 would pass as part of /volumeUSB1. A trailing slash on either side makes no
    // difference, the root holds every absolute path, and an empty base holds nothing.
    const Case cases[] = {
        {"/volumeUSB1", "/volumeUSB1", true},
        {"/volumeUSB1/usbshare", "/volumeUSB1", true},
        {"/volumeUSB10", "/volumeUSB1", false},
        {"/volumeUSB10/usbshare", "/volumeUSB1", false},
        {"/volumeUSB1/", "/volumeUSB1", true},
        {"/volumeUSB1", "/volumeUSB1/", true},
        {"/volumeUSB", "/volumeUSB1", false},
        {"/anything", "/", true},
        {"/volumeUSB1/usbshare", "/volumeUSB1/usb", false},
        {"/x", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(disk::liesAtOrBelow(c.path, c.base), c.below) << c.path << " below " << c.base;
}

class RemovableMountTest : public SandboxTest {};

TEST_F(RemovableMountTest, PathMountedIsTheSecondFieldOfASixFieldLine) {
    // The line of /dev/sdc1 has only five fields, so /volumeUSB3 must count as not mounted by
    // either function. The mount point of /dev/sdd1 has to be asked for with a real blank.
    writeMountTable(sandbox, "/dev/root / ext3 rw 0 0\n"
                             "/dev/md2 /volume1 ext3 rw 0 0\n"
                             "/dev/sdb1 /volumeUSB1/usbshare vfat rw,fmask=0 0 0\n"
                             "/dev/sdc1 /volumeUSB3 ext3 rw 0\n"
                             "/dev/sdd1 /volumeUSB4/a\\040b ext3 rw 0 0\n");
    // The two answers differ for /volumeUSB1: nothing is mounted exactly there, but
    // /volumeUSB1/usbshare lies below it. The reverse does not hold, as a path below a mount
    // point, such as /volumeUSB1/usbshare/x, gets no from both.
    const struct {
        const char *path;
        int mounted;
        bool atOrBelow;
    } cases[] = {
        {"/volume1", 1, true},
        {"/volumeUSB1/usbshare", 1, true},
        {"/volumeUSB1", 0, true},
        {"/volumeUSB3", 0, false},
        {"/volumeUSB4/a b", 1, true},
        {"/volumeUSB", 0, false},
        {"/volumeUSB1/usbshare/x", 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ORVAIIsPathMounted(c.path), c.mounted) << c.path;
        // Compared as an optional, so a table that could not be read fails the test and does not
        // pass as false.
        EXPECT_EQ(disk::mountedAtOrBelow(c.path), std::optional<bool>(c.atOrBelow)) << c.path;
    }
    EXPECT_EQ(ORVAIIsPathMounted(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(RemovableMountTest, UnreadableTableIsAFailureNotAnAnswer) {
    // No mount table has been written in this sandbox. The answers -1 and nullopt stay apart from
    // 0 and false, so a caller can tell "not mounted" from "not known".
    EXPECT_EQ(ORVAIIsPathMounted("/volumeUSB1"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_EQ(disk::mountedAtOrBelow("/volumeUSB1"), std::nullopt);
}

// ---- Devices ----

class RemovableDiskTest : public ::testing::Test {
  protected:
    // A blank and a dot in the root show a path that is not quoted.
    Sandbox sandbox{"root with blank.d-"};
    // Built from the sandbox, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    CanaryDisk canary{sandbox};

    std::string image(const char *disk) const { return sandbox.path(std::string("/dev/") + disk); }

    // Reads the image file directly, past the functions under test, so a wrong offset shared by
    // their read and write cannot go unnoticed.
    std::string hostBytes(const char *disk, uint64_t offset, std::size_t size) const {
        std::string bytes(size, '\0');
        const int fd = ::open(image(disk).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // A short read fails here too, because the byte count must match the size asked for.
        EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
        ::close(fd);
        return bytes;
    }

    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

TEST_F(RemovableDiskTest, SectorsAreReadAndWrittenAt64BitOffsets) {
    // 10 GiB, sparse: sector 8388609 lies past 4 GiB, where a 32-bit offset would land on sector 1.
    makeDiskImage(sandbox, "/dev/sdb", 20971520);
    Sector data{};
    // A pattern that cannot be mistaken for the zeros of the sparse image: 7 is odd, so the bytes
    // run through all 256 values before they repeat.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    for (const char *device : {"sdb", "/dev/sdb"}) {
        ASSERT_EQ(ORVAWriteOneSectorToDev(device, 8388609, data.data()), 0) << device;
        Sector back{};
        ASSERT_EQ(ORVAReadOneSectorFromDev(device, 8388609, back.data()), 0) << device;
        EXPECT_EQ(back, data);
    }
    // The round trip above would also succeed if write and read wrapped alike. The byte offset is
    // 8388609 * 512 = 4294967808, which is 2^32 + 512, so a wrapped write would show up at byte
    // 512, checked next.
    EXPECT_EQ(hostBytes("sdb", 8388609ull * 512, 512), std::string(data.begin(), data.end()));
    EXPECT_EQ(hostBytes("sdb", 512, 512), std::string(512, '\0')) << "the offset wrapped";
}

TEST_F(RemovableDiskTest, BadDeviceNamesOpenNothing) {
    makeDiskImage(sandbox, "/dev/sdb", 4096);
    // The target of the names that climb out of /dev. It is 1024 bytes long, so a write to sector
    // 1 that got through would overwrite its second half.
    sandbox.write("/etc/passwd", std::string(1024, 'p'));
    Sector data{};
    data.fill(0x5A);
    // Besides null, empty and climbing names there is a bare "/dev/", a letter after the digit, a
    // trailing newline, a path outside /dev and a name of 19 characters.
    const char *names[] = {
        nullptr, "",      "/dev/",       "../etc/passwd",      "/dev/../etc/passwd", "sdb/../../etc/passwd",
        "sd1b",  "sdb\n", "/etc/passwd", "sdabcdefghijklmnop1"};
    for (const char *name : names) {
        // Cleared so that the code checked after the write comes from this round and not from the
        // previous name.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAWriteOneSectorToDev(name, 1, data.data()), -1) << (name ? name : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        Sector back{};
        back.fill(0x11);
        EXPECT_EQ(ORVAReadOneSectorFromDev(name, 0, back.data()), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(back[0], 0x11) << "a failed read wrote the buffer";
        // A marker value: on failure the caller's variable must be left as it was.
        long long size = 7;
        EXPECT_EQ(ORVAIDevGetSize(name, &size), -1);
        EXPECT_EQ(size, 7);
        // The probes have no failure answer of their own: a name that cannot be used is reported
        // as 0, the same as a disk without that file system.
        EXPECT_EQ(ORVAIIsWholeDiskFat(name), 0);
        EXPECT_EQ(BlORVAIIsExt3(name), 0);
    }
    EXPECT_EQ(ORVAWriteOneSectorToDev("sdb", 1, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sandbox.read("/etc/passwd"), std::string(1024, 'p'));
    // Only the one good name below reaches the door.
    Sector back{};
    // This one good read puts an open into the trace. Without it the loop below could find no such
    // line and would prove nothing, which is what the flag opened guards against.
    ASSERT_EQ(ORVAReadOneSectorFromDev("sdb", 0, back.data()), 0);
    bool opened = false;
    for (const std::string &line : sim::readTrace(sandbox.root())) {
        if (line.rfind("open", 0) != 0) continue;
        // The blank after the name belongs to the comparison; without it an open of /dev/sdb1
        // would match as well.
        EXPECT_EQ(line.rfind("open /dev/sdb ", 0), 0u) << line;
        opened = true;
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(canary.unchanged());
}

TEST_F(RemovableDiskTest, FailuresCarryTheirCodesAndMessages) {
    makeDiskImage(sandbox, "/dev/sdb", 4096);
    Sector buffer{};
    struct Case {
        const char *what;
        const char *device;
        unsigned sector;
        const char *fault; // armed at the first call of this point, or nullptr
        int code;
        const char *logged;
    };
    // The image has sectors 0 to 4095, so 4096 is the first one past the end. A read that gets no
    // data there gives the same code as a real read error; only a refused seek and a failed open
    // have their own.
    const Case cases[] = {
        {"no image", "sdc", 0, nullptr, OLIB_ERR_OPEN, "ORVAReadOneSectorFromDev("},
        {"past the end", "sdb", 4096, nullptr, OLIB_ERR_DISK_MEASURE, "failed to read device [/dev/sdb]"},
        {"seek refused", "sdb", 5, "seek", OLIB_ERR_SEEK, "failed to seek device [/dev/sdb]"},
        {"read error", "sdb", 0, "read", OLIB_ERR_DISK_MEASURE,
         "failed to read device [/dev/sdb] (errno = 5)"},
    };
    for (const Case &c : cases) {
        // A fault left over from an earlier row must not strike in this one.
        sim::clearFaults(sandbox.root());
        if (c.fault != nullptr) sim::armFault(sandbox.root(), c.fault, 1, "EIO");
        EXPECT_EQ(ORVAReadOneSectorFromDev(c.device, c.sector, buffer.data()), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
        // The log keeps growing over the rows, so the text of the last row includes errno 5, the
        // EIO armed for it, to set it apart from the earlier read failure.
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what << "\n" << syslog();
    }
    sim::clearFaults(sandbox.root());
    EXPECT_EQ(ORVAWriteOneSectorToDev("sdb", 4096, buffer.data()), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_DISK_MEASURE);
    EXPECT_NE(syslog().find("ORVAWriteOneSectorToDev("), std::string::npos);
    // Logged by the first row of the table: errno 2 is ENOENT, the missing image of sdc.
    EXPECT_NE(syslog().find("failed to open device [/dev/sdc] (errno = 2)"), std::string::npos);
}

TEST_F(RemovableDiskTest, SizeIsWholeMebibytesOfTheDevice) {
    // One mebibyte is 2048 sectors of 512 bytes, and the remainder is dropped: 2047 sectors give 0
    // and 4095 give 1. In the last row 2^33 / 2048 = 2^22 and 4096 / 2048 = 2, a count of sectors
    // that no longer fits 32 bits.
    const struct {
        uint64_t sectors;
        long long mb;
    } cases[] = {{2047, 0}, {2048, 1}, {4095, 1}, {1ull << 21, 1024}, {(1ull << 33) + 4096, (1ll << 22) + 2}};
    // The image of the last row stays in place and is measured again further down, so that row has
    // to remain the last.
    for (const auto &c : cases) {
        makeDiskImage(sandbox, "/dev/sdb", c.sectors);
        long long mb = -1;
        ASSERT_EQ(ORVAIDevGetSize("sdb", &mb), 0) << c.sectors;
        EXPECT_EQ(mb, c.mb) << c.sectors;
    }
    long long mb = 5;
    EXPECT_EQ(ORVAIDevGetSize("sdc", &mb), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_DISK_MEASURE);
    EXPECT_EQ(mb, 5);
    // A 32-bit kernel refuses BLKGETSIZE for 2^32 sectors or more; the byte count still answers.
    sim::armFault(sandbox.root(), "ioctl:BLKGETSIZE", 1, "EFBIG");
    ASSERT_EQ(ORVAIDevGetSize("/dev/sdb", &mb), 0);
    EXPECT_EQ(mb, (1ll << 22) + 2);
    mb = 5;
    // Only EFBIG leads on to the byte count. Any other error fails the call and leaves the
    // caller's value alone.
    sim::armFault(sandbox.root(), "ioctl:BLKGETSIZE", 1, "EIO");
    EXPECT_EQ(ORVAIDevGetSize("/dev/sdb", &mb), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_DISK_MEASURE);
    EXPECT_EQ(mb, 5);
}

// A 64 MiB stick: partition 1 from sector 2048 to the end, of the given type.
constexpr uint64_t kStickSectors = 131072;
// The same start as in the text partitionStick writes; change both together, or the file systems
// made at kPartStart would miss the partition.
constexpr uint64_t kPartStart = 2048;
constexpr uint64_t kPartSectors = kStickSectors - kPartStart;

// The type is written as in the partitioning tool's own input, hexadecimal without a prefix: "c"
// is 0x0C and "83" is 0x83.
void partitionStick(const Sandbox &sandbox, const char *type) {
    makeDiskImage(sandbox, "/dev/sdb", kStickSectors);
    writePartitionTable(sandbox, "/dev/sdb", "label: dos\nstart=2048, type=" + std::string(type) + "\n");
}

TEST_F(RemovableDiskTest, RealFileSystemsAreRecognisedAsBlkidSeesThem) {
    struct Case {
        const char *what;
        const char *type; // partition type, nullptr: no table, the file system on the whole device
        FileSystem fs;
        const char *blkid;
        int wholeFat, diskExt3, partitionExt3;
    };
    // A file system counts only on the device it starts on. FAT inside a partition is no
    // whole-disk FAT, and ext3 is seen either on sdb or on sdb1, never on both.
    const Case cases[] = {
        {"FAT32 stick", nullptr, FileSystem::Fat32, "vfat", 1, 0, 0},
        {"FAT16 stick", nullptr, FileSystem::Fat16, "vfat", 1, 0, 0},
        {"ext3 on the whole device", nullptr, FileSystem::Ext3, "ext3", 0, 1, 0},
        {"FAT32 partition", "c", FileSystem::Fat32, "vfat", 0, 0, 0},
        {"FAT16 partition", "6", FileSystem::Fat16, "vfat", 0, 0, 0},
        {"ext3 partition", "83", FileSystem::Ext3, "ext3", 0, 0, 1},
    };
    for (const Case &c : cases) {
        const uint64_t start = c.type ? kPartStart : 0;
        if (c.type) {
            partitionStick(sandbox, c.type);
        } else {
            makeDiskImage(sandbox, "/dev/sdb", kStickSectors);
        }
        makeFileSystem(sandbox, "/dev/sdb", start, kStickSectors - start, c.fs);
        // Checks the test's own disk first: if blkid saw another type, the answers below would say
        // nothing about the probes.
        EXPECT_EQ(blkidType(sandbox, "/dev/sdb", start), c.blkid) << c.what;
        EXPECT_EQ(ORVAIIsWholeDiskFat("sdb"), c.wholeFat) << c.what;
        EXPECT_EQ(ORVAIIsWholeDiskFat("/dev/sdb"), c.wholeFat) << c.what;
        EXPECT_EQ(BlORVAIIsExt3("sdb"), c.diskExt3) << c.what;
        // The ext superblock starts at byte 1024 of its device, which is sector 2. For sdb1 that
        // is sector 2048 + 2 = 2050 of the disk, while sector 2 of the disk itself lies in the gap
        // before the partition.
        EXPECT_EQ(BlORVAIIsExt3("sdb1"), c.partitionExt3) << c.what;
        EXPECT_EQ(BlORVAIIsReiserfs("sdb1"), 0) << c.what;
        // The magic is the same for ext2, so the journal in the feature list is what shows that
        // the disk under test really holds ext3.
        if (c.diskExt3 == 1) {
            EXPECT_NE(dumpFileSystem(sandbox, "/dev/sdb").find("has_journal"), std::string::npos) << c.what;
        }
    }
}

TEST_F(RemovableDiskTest, FatStickWithATypeByteAt450IsTakenForPartitioned) {
    makeDiskImage(sandbox, "/dev/sdb", kStickSectors);
    makeFileSystem(sandbox, "/dev/sdb", 0, kStickSectors, FileSystem::Fat32);
    // The stick has to pass first, so that the 0 at the end can only come from the one changed
    // byte.
    ASSERT_EQ(ORVAIIsWholeDiskFat("sdb"), 1);
    Sector sector{};
    // The sector is read, changed and written back, which keeps its other 511 bytes as the file
    // system tool made them.
    ASSERT_EQ(ORVAReadOneSectorFromDev("sdb", 0, sector.data()), 0);
    sector[450] = 0x0B;
    ASSERT_EQ(ORVAWriteOneSectorToDev("sdb", 0, sector.data()), 0);
    EXPECT_EQ(ORVAIIsWholeDiskFat("sdb"), 0);
}

TEST_F(RemovableDiskTest, ReiserfsMarkAndUnreadableSuperblocks) {
    partitionStick(sandbox, "83");
    makeFileSystem(sandbox, "/dev/sdb", kPartStart, kPartSectors, FileSystem::Ext3);
    Sector mark{};
    // Sector 128 is byte 65536 of the partition. It is read first so that only the nine bytes of
    // the mark change in the ext3 file system lying there.
    ASSERT_EQ(ORVAReadOneSectorFromDev("sdb1", 128, mark.data()), 0);
    std::memcpy(mark.data() + 52, "OrVaRs2Fs", 9);
    ASSERT_EQ(ORVAWriteOneSectorToDev("/dev/sdb1", 128, mark.data()), 0);
    // Seen from the whole disk the mark is at (2048 + 128) * 512 + 52 = 1114164, which proves that
    // sectors of sdb1 are counted from the start of the partition.
    EXPECT_EQ(hostBytes("sdb", (kPartStart + 128) * 512 + 52, 9), "OrVaRs2Fs");
    EXPECT_EQ(BlORVAIIsReiserfs("sdb1"), 1);
    EXPECT_EQ(BlORVAIIsReiserfs("sdb"), 0) << "the mark is the partition's, not the disk's";

    // A partition of two sectors has no sector 2; a partition the table lacks cannot be opened.
    writePartitionTable(sandbox, "/dev/sdb", "label: dos\nstart=2048, size=2, type=83\n");
    // The partition now covers only disk sectors 2048 and 2049. The superblock would be in 2050,
    // outside it, and the failed read is answered with 0.
    EXPECT_EQ(BlORVAIIsExt3("sdb1"), 0);
    EXPECT_EQ(BlORVAIIsExt3("sdb2"), 0);
    EXPECT_EQ(BlORVAIIsReiserfs("sdb2"), 0);
    EXPECT_EQ(BlORVAIIsExt3(nullptr), 0);
}

// ---- Partition listing and the appliance's layout ----

// The appliance's system layout, and variants of it that must not pass for it.
const std::string kSystemLayout =
    "label: dos\nstart=63, size=273042, type=83\nstart=273105, size=787185, type=82\n"
    "start=1060290, type=83\n";

TEST_F(RemovableDiskTest, PartitionInfoReadsTheToolsListing) {
    installDiskTools(sandbox);
    makeDiskImage(sandbox, "/dev/sdb", 4194304);
    // The partitions follow each other without a gap: 63 + 273042 = 273105 and 273105 + 787185 =
    // 1060290. The third has no size and takes the rest of the disk, 4194304 - 1060290 = 3134014
    // sectors.
    writePartitionTable(sandbox, "/dev/sdb", kSystemLayout);
    const struct {
        int n;
        long long size;
        unsigned long long start;
        unsigned type;
    } cases[] = {{1, 273042, 63, 0x83}, {2, 787185, 273105, 0x82}, {3, 4194304 - 1060290, 1060290, 0x83}};
    for (const auto &c : cases) {
        for (const char *device : {"sdb", "/dev/sdb"}) {
            unsigned long long start = 0;
            unsigned type = 0;
            EXPECT_EQ(ORVAIPartGetInfo(c.n, device, &start, &type), c.size) << c.n << device;
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(type, c.type);
        }
    }
    // Marker values again: neither a partition missing from the table nor a refused argument may
    // touch them.
    unsigned long long start = 7;
    unsigned type = 9;
    EXPECT_EQ(ORVAIPartGetInfo(4, "sdb", &start, &type), -1);
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(type, 9u);
    // For a missing partition the tool is still run, and the -1 follows from its listing.
    EXPECT_EQ(diskToolCalls(sandbox, "sfdisk").back(), "/sbin/sfdisk -l -uS -N4 /dev/sdb");

    // The number of tool runs so far. The refused arguments below must leave it unchanged, which
    // matters most for a name like "sdb;reboot" that a shell would split into two commands.
    const std::size_t ran = diskToolCalls(sandbox, "sfdisk").size();
    for (const auto &[n, device] : std::vector<std::pair<int, const char *>>{{0, "sdb"},
                                                                             {-1, "sdb"},
                                                                             {1, nullptr},
                                                                             {1, "../sdb"},
                                                                             {1, "/dev/../dev/sdb"},
                                                                             {1, "sdb;reboot"}}) {
        EXPECT_EQ(ORVAIPartGetInfo(n, device, &start, &type), -1) << n;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(start, 7u);
    }
    EXPECT_EQ(diskToolCalls(sandbox, "sfdisk").size(), ran) << "a bad argument reached the tool";
}

TEST_F(RemovableDiskTest, PartitionInfoReadsSizesPast32BitsWhole) {
    const struct {
        const char *line;
        long long size;
        unsigned long long start;
        unsigned type;
    } cases[] = {
        {"/dev/sdb1 2048 8589936639 8589934592 83 Linux\n", 8589934592LL, 2048, 0x83},
        {"/dev/sdb1 4294967296 4294969343 2048 c W95\n", 2048, 4294967296ULL, 0x0C},
        {"/dev/sdb1 63 4294967358 4294967296\tfd\tx\n", 4294967296LL, 63, 0xFD},
        {"/dev/sdb1 63 273104 273042 83\n", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const auto &c : cases) {
        sandbox.install(FakeTool("sfdisk").prints(c.line));
        unsigned long long start = 0;
        unsigned type = 0;
        EXPECT_EQ(ORVAIPartGetInfo(1, "sdb", &start, &type), c.size) << c.line;
        EXPECT_EQ(start, c.start) << c.line;
        EXPECT_EQ(type, c.type) << c.line;
    }
    // The sandbox root contains a blank, so this also shows that the image path reaches the tool
    // as one argument.
    EXPECT_EQ(sandbox.toolCalls().back(),
              commandLine({"sfdisk", "-l", "-uS", "-N1", sandbox.path("/dev/sdb")}));
    // The tool prints a complete line before it kills itself, so the output alone looks valid and
    // only the way the tool ended can turn the result into -1.
    sandbox.install(FakeTool("sfdisk").runs("printf '/dev/sdb1 63 1 1 83 x\\n'; kill -KILL $$"));
    EXPECT_EQ(ORVAIPartGetInfo(1, "sdb", nullptr, nullptr), -1) << "a killed tool listed nothing";
}

TEST_F(RemovableDiskTest, SystemLayoutAgreesWithTheListing) {
    installDiskTools(sandbox);
    const struct {
        const char *what;
        std::string table;
        int layout;
    } cases[] = {
        {"the layout", kSystemLayout, 1},
        {"data partition of type fd",
         "label: dos\nstart=63, size=273042, type=83\nstart=273105, size=787185, type=82\nstart=1060290, "
         "type=fd\n",
         0},
        {"swap one sector late",
         "label: dos\nstart=63, size=273042, type=83\nstart=273106, size=787185, type=82\nstart=1060290, "
         "type=83\n",
         0},
        {"system partition one sector short",
         "label: dos\nstart=63, size=273041, type=83\nstart=273105, size=787185, type=82\nstart=1060290, "
         "type=83\n",
         0},
        {"no data partition",
         "label: dos\nstart=63, size=273042, type=83\nstart=273105, size=787185, type=82\n", 0},
        {"one partition", "label: dos\nstart=2048, type=83\n", 0},
    };
    for (const auto &c : cases) {
        makeDiskImage(sandbox, "/dev/sdb", 4194304);
        writePartitionTable(sandbox, "/dev/sdb", c.table);
        EXPECT_EQ(BlORVAIIsSysDiskLayout("sdb"), c.layout) << c.what;
        EXPECT_EQ(BlORVAIIsSysDiskLayout("/dev/sdb"), c.layout) << c.what;
        // The same rule over the tool's listing.
        unsigned long long s1 = 0, s2 = 0, s3 = 0;
        unsigned t1 = 0, t2 = 0, t3 = 0;
        const long long z1 = ORVAIPartGetInfo(1, "sdb", &s1, &t1);
        const long long z2 = ORVAIPartGetInfo(2, "sdb", &s2, &t2);
        const long long z3 = ORVAIPartGetInfo(3, "sdb", &s3, &t3);
        // The third partition needs only to exist with type 0x83; its size varies with the disk,
        // so any size above 0 will do. When it is missing, z3 is -1 and the comparison fails.
        const bool listed = z1 == 273042 && s1 == 63 && t1 == 0x83 && z2 == 787185 && s2 == 273105 &&
                            t2 == 0x82 && z3 > 0 && t3 == 0x83;
        EXPECT_EQ(listed, c.layout == 1) << c.what;
    }
    // An image without a partition table, a disk that does not exist and a null name all get a
    // plain 0.
    makeDiskImage(sandbox, "/dev/sdb", 4096);
    EXPECT_EQ(BlORVAIIsSysDiskLayout("sdb"), 0) << "no table";
    EXPECT_EQ(BlORVAIIsSysDiskLayout("sdc"), 0) << "no disk";
    EXPECT_EQ(BlORVAIIsSysDiskLayout(nullptr), 0);
}

} // namespace
} // namespace orva::test
