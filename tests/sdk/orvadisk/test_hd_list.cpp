// The internal disks of the kernel's partition table: device-number encoding, IDE and SCSI whole
// disks told from partitions and other devices, and the names handed on to "/dev".
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva {
namespace {

// A 2.4 kernel's table: an IDE disk with partitions, a second IDE channel's slave, SCSI disks with
// partitions, an md array and a loop device.
constexpr char kPartitions[] = "major minor  #blocks  name\n"
                               "\n"
                               "   3     0  244198584 hda\n"
                               "   3     1     530113 hda1\n"
                               "   3     3  243151245 hda3\n"
                               "  22    64  156290904 hdd\n"
                               "   8     0  488386584 sda\n"
                               "   8     1     530113 sda1\n"
                               "   8    16  488386584 sdb\n"
                               "   9     0     530048 md0\n"
                               "  65   240  976762584 sdz\n"
                               "   7     0     102400 loop0\n";

// The views point into the strings of text, so that vector has to outlive the result; the tests
// keep it in a local for that.
std::vector<std::string_view> lines(const std::vector<std::string> &text) {
    return {text.begin(), text.end()};
}

// Cuts after each newline and keeps it, so the pieces joined give the text again. Text ending in a
// newline yields no empty last piece.
std::vector<std::string> splitKeepingEnds(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // npos must be caught before adding 1: npos + 1 wraps to 0, start would go back to the
        // beginning and the loop would not end.
        end = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

TEST(HdDeviceNumber, EncodesMajorAndMinorAsTheSystemsMakedev) {
    struct Case {
        // The major starts at bit 8 and the minor's low byte fills bits 0 to 7: 65:240 is 0x41 and
        // 0xF0, so 0x41F0. For 3:0x12345 the low byte 0x45 stays and 0x123 moves up to 0x12300000,
        // giving 0x12300345.
        uint32_t major, minor, expected;
    };
    // Minor bits above the low byte go from bit 20.
    const Case cases[] = {
        {3, 0, 0x0300},    {3, 64, 0x0340},      {8, 16, 0x0810},          {65, 240, 0x41F0},
        {259, 0, 0x10300}, {8, 256, 0x00100800}, {3, 0x12345, 0x12300345},
    };
    for (const Case &c : cases)
        EXPECT_EQ(disk::deviceNumber(c.major, c.minor), c.expected) << c.major << ":" << c.minor;
}

TEST(HdWholeDisk, IdeAndScsiMajorsAndTheirWholeDiskMinors) {
    struct Case {
        uint32_t major, minor;
        bool ide, scsi, ata;
    };
    // IDE whole disks have minor 0 or 64, SCSI ones a multiple of 16. Majors 64 and 72 lie on
    // either side of the SCSI majors 65 to 71, and 71 shows that a SCSI major need not be an ATA
    // one.
    const Case cases[] = {
        {3, 0, true, false, true},    {3, 64, true, false, true},   {3, 1, false, false, true},
        {3, 128, false, false, true}, {91, 64, true, false, true},  {8, 0, false, true, true},
        {8, 16, false, true, true},   {8, 17, false, false, true},  {71, 240, false, true, false},
        {64, 0, false, false, false}, {72, 0, false, false, false}, {9, 0, false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(disk::isIdeWholeDisk(c.major, c.minor), c.ide) << c.major << ":" << c.minor;
        EXPECT_EQ(disk::isScsiWholeDisk(c.major, c.minor), c.scsi) << c.major << ":" << c.minor;
        // Takes the major alone, so a partition such as 3:1 still counts as ATA while both
        // whole-disk checks reject it.
        EXPECT_EQ(disk::isAtaMajor(c.major), c.ata) << c.major;
    }
}

TEST(HdPartitionTable, ListsIdeDisksFirstThenScsiDisks) {
    const auto text = splitKeepingEnds(kPartitions);
    // Each number is major and minor in hex: hdd at 22:64 is 0x1640. The header, the blank line,
    // partitions, md0 and loop0 leave no entry.
    EXPECT_EQ(disk::internalDisks(lines(text)),
              (std::vector<uint32_t>{0x0300, 0x1640, 0x0800, 0x0810, 0x41F0}));
}

TEST(HdPartitionTable, NamesTheWholeDiskOfADeviceNumber) {
    const auto text = splitKeepingEnds(kPartitions);
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0300), "hda");
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0810), "sdb");
    // A partition, an md array and an unknown number are no internal disk.
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0301), std::nullopt);
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0900), std::nullopt);
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0820), std::nullopt);
}

TEST(HdPartitionTable, OddLinesAreSkippedAndNamesStayUnderDev) {
    const std::vector<std::string> text = {
        "3 0\n",                   // no name: listed, never named
        "3x 64 100 hdb\n",         // not a number
        "\t22\t0\t100\thdc\n",     // tabs
        "8 0 100 ../etc/passwd\n", // would leave "/dev"
        "8 16 100 " + std::string(64, 'n') + "\n",
        "33 0 100 hde", // no line end
    };
    // 33:0 comes after the SCSI rows in the text but before them here, so IDE disks go first
    // whatever the table's order. Rows with an unusable name are still listed, since listing goes
    // by number.
    EXPECT_EQ(disk::internalDisks(lines(text)),
              (std::vector<uint32_t>{0x0300, 0x1600, 0x2100, 0x0800, 0x0810}));
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0300), std::nullopt);
    // 3x is not read as 3, so the row is dropped and 3:64 has no name.
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0340), std::nullopt);
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x1600), "hdc");
    // Put after /dev, the name ../etc/passwd would lead to a file outside it, so no name is
    // returned although the number is listed.
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0800), std::nullopt);
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x0810), std::nullopt);
    EXPECT_EQ(disk::internalDiskName(lines(text), 0x2100), "hde");
}

class HdEnumTest : public test::SandboxTest {};

TEST_F(HdEnumTest, HandsTheCallerAnArrayOfTheDisks) {
    sandbox.write("/proc/partitions", kPartitions);
    unsigned int *devices = nullptr;
    // The result is the count of disks; the array is allocated by the call and is the caller's to
    // free().
    ASSERT_EQ(ORVAHDEnum(1, &devices), 5);
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(std::vector<unsigned int>(devices, devices + 5),
              (std::vector<unsigned int>{0x0300, 0x1640, 0x0800, 0x0810, 0x41F0}));
    std::free(devices);
}

TEST_F(HdEnumTest, NoDiskLeavesTheCallersPointerAlone) {
    sandbox.write("/proc/partitions", "major minor  #blocks  name\n\n   9     0     530048 md0\n");
    // A pointer that is not null beforehand shows whether the call writes to it: with a count of 0
    // there is no array and nothing to free.
    unsigned int marker = 0;
    unsigned int *devices = &marker;
    EXPECT_EQ(ORVAHDEnum(1, &devices), 0);
    EXPECT_EQ(devices, &marker);
}

TEST_F(HdEnumTest, RefusesBadArgumentsAndAMissingTable) {
    unsigned int *devices = nullptr;
    sandbox.write("/proc/partitions", kPartitions);
    EXPECT_EQ(ORVAHDEnum(2, &devices), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAHDEnum(1, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    PORVAHDDEV dev = nullptr;
    EXPECT_EQ(ORVAHDDevGet(0, 0x0300, &dev), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAHDDevGet(1, 0x0300, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // 0x0301 is hda1, which is in the table but is a partition: the arguments pass, and the error
    // changes from a bad argument to a missing disk.
    EXPECT_EQ(ORVAHDDevGet(1, 0x0301, &dev), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_DISK);
    EXPECT_EQ(dev, nullptr);

    std::remove(sandbox.path("/proc/partitions").c_str());
    EXPECT_EQ(ORVAHDEnum(1, &devices), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_EQ(devices, nullptr);
}

} // namespace
} // namespace orva
