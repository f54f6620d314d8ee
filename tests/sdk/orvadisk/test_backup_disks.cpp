// Backup disks on sparse images: the identification sector before partition 1, read and written
// raw, and the recognition of a disk by its table, its file system and that sector. Tables come
// from the host's sfdisk and file systems from the host's mkfs on the partition's window.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/usbbkp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/shell.h"
#include "disks.h"
#include "sandbox.h"

namespace orva {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kPartitionSectors = 32768;
// The image reaches 64 sectors past the partition's end. With partition 1 at 16065 that makes
// 16065 + 32768 + 64 = 48897 sectors, and the partition itself spans 16 MiB.
constexpr uint64_t kDiskSectors = ORVA_BACKUP_PARTITION_START + kPartitionSectors + 64;

// /usr/sbin is taken only when the tool there is executable. The /sbin path is returned unchecked,
// so a tool missing from both places shows up as a failed command in run().
std::string hostTool(const std::string &name) {
    return ::access(("/usr/sbin/" + name).c_str(), X_OK) == 0 ? "/usr/sbin/" + name : "/sbin/" + name;
}

// The root's path holds a blank and a '.', as a rooting slip in a quoted path would show.
class BackupDisks : public ::testing::Test {
  protected:
    // Must stay declared before canary, which is constructed from it.
    test::Sandbox sandbox{"root with blank.d-"};
    test::CanaryDisk canary{sandbox};

    // Runs after a failed test body as well, so a stray write to the canary disk is reported even
    // when an earlier assertion ended the test.
    void TearDown() override { EXPECT_TRUE(canary.unchanged()); }

    std::string image() const { return sandbox.path("/dev/sdb"); }

    // A disk whose partition 1 of the type starts at start.
    void makeDisk(unsigned type, uint64_t start = ORVA_BACKUP_PARTITION_START) {
        // Tests call this once per case. Removing the old image first keeps a file system, mark or
        // identification sector of the previous case from deciding the next one.
        std::remove(image().c_str());
        test::makeDiskImage(sandbox, "/dev/sdb", kDiskSectors);
        // Two 20-digit numbers and an 8-digit type would still need only 70 bytes. The type is
        // printed in hex without a prefix, as sfdisk reads it: 0x83 at the default start gives
        // "start=16065, size=32768, type=83".
        char line[80];
        std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=%x\n",
                      static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(kPartitionSectors), type);
        test::writePartitionTable(sandbox, "/dev/sdb", std::string("label: dos\n") + line);
    }

    void run(const std::string &command) {
        ASSERT_EQ(runShellStatus(command + " > /dev/null 2>&1"), 0) << command;
    }

    void mkfsExt3() {
        // mkfs.ext3 takes the offset in bytes, here 16065 * 512 = 8225280, and the size in 1 KiB
        // blocks, hence half the sector count: 32768 / 2 = 16384.
        run(shellQuote(hostTool("mkfs.ext3")) +
            " -q -F -b 1024 -E offset=" + std::to_string(ORVA_BACKUP_PARTITION_START * kSector) + " " +
            shellQuote(image()) + " " + std::to_string(kPartitionSectors / 2));
    }

    void mkfsVfat() {
        // Unlike mkfs.ext3, mkfs.vfat counts its offset in sectors, so the partition start goes in
        // unmultiplied. The size is again in 1 KiB blocks.
        run(shellQuote(hostTool("mkfs.vfat")) + " --offset=" + std::to_string(ORVA_BACKUP_PARTITION_START) +
            " " + shellQuote(image()) + " " + std::to_string(kPartitionSectors / 2));
    }

    // The appliance's reiserfs mark, as its mkfs stand-in writes it: sector 128 of the partition, byte 52.
    void reiserfsMark() { writeRaw((ORVA_BACKUP_PARTITION_START + 128) * kSector + 52, "OrVaRs2Fs"); }

    std::string readRaw(uint64_t offset, size_t size) const {
        // A read past the end of the image fails the test at the count check. The result still has
        // the full size, with NULs where nothing was read.
        std::ifstream in(image(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string bytes(size, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        EXPECT_EQ(static_cast<size_t>(in.gcount()), size);
        return bytes;
    }

    void writeRaw(uint64_t offset, const std::string &bytes) const {
        // Opening for input as well as output keeps the existing bytes; output alone would
        // truncate the image to nothing. The image must exist already, since this mode does not
        // create it.
        std::fstream out(image(), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    std::string ubdiSector() const { return readRaw(ORVA_UBDI_SECTOR * kSector, kSector); }
};

// Builds the expected sector independently of the library: the magic with its NUL in bytes 0 to
// 15, the id from byte 16, zeros for the rest. An id may be at most 496 bytes long; an empty one
// gives the sector of a disk without an id.
std::string freshSectorWithId(const std::string &id) {
    std::string sector(kSector, '\0');
    std::memcpy(sector.data(), ORVA_UBDI_MAGIC, sizeof ORVA_UBDI_MAGIC);
    std::memcpy(sector.data() + 16, id.data(), id.size());
    return sector;
}

const std::string kId = "20261213193100-0011322A3B4C";

TEST_F(BackupDisks, WritesTheIdentificationSectorBeforePartitionOneAndReadsItBack) {
    makeDisk(0x83);
    const std::string before = readRaw((ORVA_UBDI_SECTOR - 1) * kSector, kSector);
    // Filling the sector with 0xFF first means the zeros expected below can only come from
    // USBBKPIMakeUBDI. The sectors on both sides are recorded or patterned too, so that a write
    // that is too long or misplaced is noticed.
    writeRaw(ORVA_UBDI_SECTOR * kSector, std::string(kSector, '\xFF'));
    writeRaw(ORVA_BACKUP_PARTITION_START * kSector, std::string(kSector, '\x5A'));

    ASSERT_EQ(USBBKPIMakeUBDI("sdb"), 0);
    EXPECT_EQ(ubdiSector(), freshSectorWithId("")) << "the magic, its NUL and zeros";

    const std::string withId = freshSectorWithId(kId);
    // The device is named "/dev/sdb" here and "sdb" in the calls around it, as both forms have to
    // reach the same disk.
    ASSERT_EQ(USBBKPSetUBDIToDev("/dev/sdb", reinterpret_cast<const unsigned char *>(withId.data())), 0);
    EXPECT_EQ(ubdiSector(), withId);
    EXPECT_EQ(readRaw((ORVA_UBDI_SECTOR - 1) * kSector, kSector), before);
    EXPECT_EQ(readRaw(ORVA_BACKUP_PARTITION_START * kSector, kSector), std::string(kSector, '\x5A'));

    unsigned char read[kSector] = {};
    ASSERT_EQ(USBBKPGetUBDIFromDev("sdb", read), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(read), kSector), withId);
}

TEST_F(BackupDisks, ASectorWithoutTheExactMagicIsNotRead) {
    makeDisk(0x83);
    // Near misses of the magic: nothing at all, a sixteenth character in place of the NUL, a wrong
    // case in the first letter, and the last letter missing. Each string is padded to exactly one
    // sector.
    const std::string almost[] = {
        std::string(kSector, '\0'),
        "U6S5B4B3K2P1M0GX" + std::string(kSector - 16, '\0'), // no NUL after the magic
        "u6S5B4B3K2P1M0G" + std::string(kSector - 15, '\0'),
        "U6S5B4B3K2P1M0" + std::string(kSector - 14, '\0'),
    };
    for (const std::string &sector : almost) {
        writeRaw(ORVA_UBDI_SECTOR * kSector, sector);
        unsigned char read[kSector];
        std::memset(read, 0xEE, sizeof read);
        EXPECT_EQ(USBBKPGetUBDIFromDev("sdb", read), -1) << sector.substr(0, 16);
        EXPECT_EQ(read[0], 0xEE) << "the caller's buffer is written only for a valid sector";
    }
}

TEST_F(BackupDisks, RecognisesABackupDiskAndTheFileSystemOfItsPartition) {
    enum class Fs { None, Ext3, Vfat, Reiserfs };
    struct Case {
        const char *what;
        unsigned type;
        Fs fs;
        const char *defaultFs; // nullptr: no defaults file
        int expected;
    };
    // Where the partition holds a file system or mark, the default names a different one, so a
    // result taken from the defaults file by mistake fails the case. The rows without a file
    // system do depend on the default, and reiserfs is the answer when there is no default either.
    const Case cases[] = {
        {"FAT32 partition", 0x0B, Fs::Vfat, "ext3", ORVA_FS_VFAT},
        {"ext3", 0x83, Fs::Ext3, "reiserfs", ORVA_FS_EXT3},
        {"reiserfs mark", 0x83, Fs::Reiserfs, "ext3", ORVA_FS_REISERFS},
        {"no file system, default ext3", 0x83, Fs::None, "ext3", ORVA_FS_EXT3},
        {"no file system, default reiserfs", 0x83, Fs::None, "reiserfs", ORVA_FS_REISERFS},
        {"no file system, no default", 0x83, Fs::None, nullptr, ORVA_FS_REISERFS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        makeDisk(c.type);
        if (c.fs == Fs::Ext3) mkfsExt3();
        if (c.fs == Fs::Vfat) mkfsVfat();
        if (c.fs == Fs::Reiserfs) reiserfsMark();
        // The sandbox lives through all cases, so the row without a default has to remove the file
        // an earlier row wrote.
        if (c.defaultFs != nullptr)
            sandbox.write(SZF_ORVAINFO_DEFAULTS, std::string("defaultfs=\"") + c.defaultFs + "\"\n");
        else
            std::remove(sandbox.path(SZF_ORVAINFO_DEFAULTS).c_str());
        const std::string withId = freshSectorWithId(kId);
        // Has to come after makeDisk, which replaces the whole image.
        writeRaw(ORVA_UBDI_SECTOR * kSector, withId);

        unsigned char sector[kSector] = {};
        // A value that is none of the expected types, so a call that succeeds without setting the
        // type is caught.
        int fsType = -7;
        ASSERT_EQ(USBBKPIsDevBkpDisk("sdb", sector, &fsType), 0);
        EXPECT_EQ(fsType, c.expected);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(sector), kSector), withId);
    }
}

TEST_F(BackupDisks, RefusesDisksThatAreNotBackupDisks) {
    struct Case {
        const char *what;
        unsigned type;
        uint64_t start; // 0: no table at all
        bool magic;
    };
    // Rows that carry the magic are wrong in their table, and rows without it have an otherwise
    // acceptable table. This shows that neither the table nor the sector is enough alone. In the
    // row that starts at the sector itself, the magic lies inside the partition.
    const Case cases[] = {
        {"no DOS signature", 0x83, 0, true},
        {"NTFS partition", 0x07, ORVA_BACKUP_PARTITION_START, true},
        {"FAT16 partition", 0x06, ORVA_BACKUP_PARTITION_START, true},
        {"partition at 63", 0x83, 63, true},
        {"partition at the sector itself", 0x83, ORVA_UBDI_SECTOR, true},
        {"no magic", 0x83, ORVA_BACKUP_PARTITION_START, false},
        {"FAT32 without magic", 0x0B, ORVA_BACKUP_PARTITION_START, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Start 0 leaves a bare image without a table, so only the magic written below could speak
        // for the disk.
        if (c.start == 0) {
            std::remove(image().c_str());
            test::makeDiskImage(sandbox, "/dev/sdb", kDiskSectors);
        } else {
            makeDisk(c.type, c.start);
        }
        if (c.magic) writeRaw(ORVA_UBDI_SECTOR * kSector, freshSectorWithId(kId));
        unsigned char sector[kSector];
        // Both outputs are preset to values the call would not produce, which shows that a refusal
        // leaves the caller's sector and type untouched.
        std::memset(sector, 0xEE, sizeof sector);
        int fsType = -7;
        EXPECT_EQ(USBBKPIsDevBkpDisk("sdb", sector, &fsType), -1);
        EXPECT_EQ(fsType, -7);
        EXPECT_EQ(sector[0], 0xEE);
    }
    std::remove(image().c_str());
    unsigned char sector[kSector];
    int fsType = -7;
    EXPECT_EQ(USBBKPIsDevBkpDisk("sdb", sector, &fsType), -1) << "no disk";
    EXPECT_EQ(USBBKPIsDevBkpDisk("sdb", nullptr, &fsType), -1);
    EXPECT_EQ(USBBKPIsDevBkpDisk("sdb", sector, nullptr), -1);
    EXPECT_EQ(USBBKPIsDevBkpDisk(nullptr, sector, &fsType), -1);
}

TEST_F(BackupDisks, OnlyKernelNamesReachADevice) {
    // A file a "../" name would reach from "/dev", holding a valid sector where a disk's would be.
    const std::string target = "/etc/target";
    const std::string valid = freshSectorWithId(kId);
    {
        // The file is filled with 'x' and reaches one sector past the valid one, which sits at the
        // same offset as on a disk. A name that slipped through would therefore be read
        // successfully instead of failing for lack of data.
        std::string content(static_cast<size_t>((ORVA_UBDI_SECTOR + 2) * kSector), 'x');
        content.replace(ORVA_UBDI_SECTOR * kSector, kSector, valid);
        sandbox.write(target, content);
    }
    const std::string before = sandbox.read(target);
    const std::string zero(kSector, '\0');
    for (const char *name : {"../etc/target", "/dev/../etc/target", "sdb/../../etc/target", "", "/dev/",
                             "sd b", "sdb1x", "abcdefghijklmnop"}) {
        SCOPED_TRACE(name);
        unsigned char sector[kSector];
        std::memset(sector, 0xEE, sizeof sector);
        int fsType = -7;
        // Cleared so that the first error check below cannot pass on a code left over from the
        // previous name.
        OLIBErrSet(0);
        EXPECT_EQ(USBBKPGetUBDIFromDev(name, sector), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(USBBKPIsDevBkpDisk(name, sector, &fsType), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(sector[0], 0xEE);
        // If this write or the one of USBBKPIMakeUBDI got through, it would wipe the id in the
        // target file, and the comparison after the loop would show it.
        EXPECT_EQ(USBBKPSetUBDIToDev(name, reinterpret_cast<const unsigned char *>(zero.data())), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(USBBKPIMakeUBDI(name), -1);
    }
    EXPECT_EQ(sandbox.read(target), before);
    EXPECT_EQ(USBBKPSetUBDIToDev("sdb", nullptr), -1);
    EXPECT_EQ(USBBKPGetUBDIFromDev("sdb", nullptr), -1);
}

} // namespace
} // namespace orva
