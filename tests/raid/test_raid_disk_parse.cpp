// The disk module's pure readers: the partitioning tool's listing line, the IDENTIFY model, the
// disk status table, the array lines of "/proc/mdstat" and the layout arithmetic.
#include <gtest/gtest.h>

#include <orva/raiddisk.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"

namespace orva::raiddisk {
namespace {

// The parser takes the first line, needs five fields with a blank after the type, and returns
// either a complete entry or none. A number that is malformed, negative or too large refuses the
// whole line.
TEST(RaidDiskListingLine, ReadsStartSizeAndTypeOrRefusesTheLine) {
    struct Case {
        const char *what;
        std::string output;
        bool reads;
        unsigned long start;
        long long size;
        unsigned long type;
    };
    // Filler for the device name in the two length cases. "/dev/" plus 48 characters plus " 63 1 1
    // fd" is exactly 63 characters, so the blank after the type is cut off and the line is
    // refused. With 47 the blank is the 63rd character and the line is read.
    const std::string sixty(58, 'x');
    // In "only the first line counts" the first line ends right after "fd". A newline does not
    // count as the blank that must follow the type, and the good second line is not tried instead.
    const Case cases[] = {
        {"system partition", "/dev/sda1 63 1574369 1574307 fd Linux raid\n", true, 63, 1574307, 0xfd},
        {"tabs and runs of blanks", "\t/dev/sdb3\t 2634660  976773167\t974138508   83 \n", true, 2634660,
         974138508, 0x83},
        {"size past 32 bits", "/dev/sda3 2634660 9000000000 8997365341 fd x\n", true, 2634660, 8997365341LL,
         0xfd},
        {"only the first line counts", "/dev/sda1 63 1 1 fd\n/dev/sda2 1 2 3 83 x\n", false, 0, 0, 0},
        {"type not followed by a blank", "/dev/sda1 63 1574369 1574307 fd\n", false, 0, 0, 0},
        {"type cut at 63 characters", "/dev/" + sixty.substr(0, 48) + " 63 1 1 fd x\n", false, 0, 0, 0},
        {"blank right at the 63rd character", "/dev/" + sixty.substr(0, 47) + " 63 1 1 fd x\n", true, 63, 1,
         0xfd},
        {"four fields", "/dev/sda1 63 1574369 1574307\n", false, 0, 0, 0},
        {"no output", "", false, 0, 0, 0},
        {"start not a number", "/dev/sda1 6x3 1 1 fd x\n", false, 0, 0, 0},
        {"negative size", "/dev/sda1 63 1 -1 fd x\n", false, 0, 0, 0},
        {"type not hexadecimal", "/dev/sda1 63 1 1 fg x\n", false, 0, 0, 0},
        {"start too large", "/dev/sda1 99999999999999999999 1 1 fd x\n", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const std::optional<ListingEntry> entry = parseListingLine(c.output);
        // A wrong outcome ends the test here, so the field checks below run on an entry that
        // exists.
        ASSERT_EQ(entry.has_value(), c.reads) << c.what;
        if (!entry) continue;
        EXPECT_EQ(entry->start, c.start) << c.what;
        EXPECT_EQ(entry->size, c.size) << c.what;
        EXPECT_EQ(entry->type, c.type) << c.what;
    }
}

// Stores one identify word as the IDE driver hands it over: 16 bits in the processor's order, the
// first character in the high byte.
void putWord(unsigned char *block, std::size_t word, char first, char second) {
    // The casts to unsigned char keep a character above 0x7f from being sign-extended into the
    // high byte. 'A' and 'B' give 0x4142, which a little-endian processor stores as 42 41, so the
    // decoder has to work on words and not on bytes.
    const std::uint16_t value = static_cast<std::uint16_t>((static_cast<unsigned char>(first) << 8) |
                                                           static_cast<unsigned char>(second));
    std::memcpy(block + 2 * word, &value, sizeof value);
}

// An IDENTIFY block with text in words 27..46.
std::string identifyModel(const std::string &text) {
    // The block starts as zeros, so text shorter than the field is followed by zero words, which
    // end the model. At most 40 characters are stored, two in each of the 20 words, and an odd
    // last character is paired with a NUL.
    unsigned char block[512] = {};
    for (std::size_t i = 0; i < text.size() && i < 40; i += 2)
        putWord(block, 27 + i / 2, text[i], i + 1 < text.size() ? text[i + 1] : '\0');
    return decodeIdentifyModel(block, sizeof block);
}

TEST(RaidDiskIdentifyModel, DecodesTheModelWords) {
    // Leading words of two blanks are skipped, but a blank paired with a letter in " Xmodel" is
    // kept. A first word such as "H " loses its blank, while "C " inside "WDC WD" keeps it, so
    // that rule concerns the first word with text. Blanks at the end are not trimmed.
    const struct {
        const char *what;
        std::string words;
        std::string model;
    } cases[] = {
        {"full field keeps trailing blanks", "WDC WD5000AAKS-00YGA0                   ",
         "WDC WD5000AAKS-00YGA0                   "},
        {"leading blank words skipped", "    ST3500630AS                         ",
         "ST3500630AS                         "},
        {"first word 'X ' gives only X", "H DS721010", "HDS721010"},
        {"ends at a zero word", std::string("MAXTOR  ") + std::string(2, '\0') + "TAIL", "MAXTOR  "},
        {"all blank", std::string(40, ' '), ""},
        {"empty", "", ""},
        {"a blank then a letter is kept", " Xmodel", " Xmodel"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identifyModel(c.words), c.model) << c.what;
}

// The NUL in word 28 ends the text after 'C', so the 'D' in word 29 is not reached.
TEST(RaidDiskIdentifyModel, ShortBlockAndNulInsideAWordEndTheText) {
    unsigned char block[512] = {};
    putWord(block, 27, 'A', 'B');
    putWord(block, 28, 'C', '\0');
    putWord(block, 29, 'D', '\0');
    EXPECT_EQ(decodeIdentifyModel(block, sizeof block), "ABC");
    // 56 bytes hold words 0 to 27, so just the first model word lies within the given size and
    // word 28 must not be read.
    EXPECT_EQ(decodeIdentifyModel(block, 56), "AB");
    EXPECT_EQ(decodeIdentifyModel(block, 0), "");
}

// A data status of 2 gives the failed status whatever the system status is. With data status 0 the
// system status decides between normal and data without system; with 1 it separates system-only,
// blank and system-part disks.
TEST(RaidDiskStatus, TableOfSystemAndDataStatus) {
    // Rows: system status 0..2; columns: data status 0..2.
    const int expected[3][3] = {
        {ORVA_RAIDDISK_NORMAL, ORVA_RAIDDISK_SYSTEM_ONLY, ORVA_RAIDDISK_DATA_FAILED},
        {ORVA_RAIDDISK_DATA_NO_SYS, ORVA_RAIDDISK_BLANK, ORVA_RAIDDISK_DATA_FAILED},
        {ORVA_RAIDDISK_DATA_NO_SYS, ORVA_RAIDDISK_SYSTEM_PART, ORVA_RAIDDISK_DATA_FAILED},
    };
    for (int s = 0; s < 3; ++s)
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(diskStatusOf(s, d), expected[s][d]) << "s=" << s << " d=" << d;
    // Values just outside 0 to 2 on either side give no status, so they are not used as table
    // indexes.
    for (auto [s, d] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 3}})
        EXPECT_FALSE(diskStatusOf(s, d).has_value()) << "s=" << s << " d=" << d;
}

// A member counts when the line starts with an md name and the partition stands between a blank or
// tab and "[". That keeps sda31 and xsda3 from matching sda3. A member marked (F) still counts,
// which is why cleaning a failed disk is refused while its array lists it.
TEST(RaidDiskMdstat, AnArrayLineListsThePartitionOnlyAsAWholeMember) {
    const struct {
        const char *line;
        const char *partition;
        bool listed;
    } cases[] = {
        {"md0 : active raid1 sdb1[1] sda1[0]\n", "sda1", true},
        {"md2 : active raid1 sda3[0](F) sdb3[1]\n", "sda3", true},
        {"md0 : active raid1 sdb1[1] sda1[0]\n", "sda3", false},
        {"md2 : active raid5 sda31[0] sdb3[1]\n", "sda3", false},
        {"md2 : active raid5 xsda3[0]\n", "sda3", false},
        {"md2 : active raid5 sda3\n", "sda3", false},
        {"      sda1[0] blocks\n", "sda1", false},
        {"Personalities : [raid1] sda1[0]\n", "sda1", false},
        {"md1 : active raid1\tsdc2[2]\n", "sdc2", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mdstatLineLists(c.line, c.partition), c.listed) << c.line << c.partition;
}

// Both indexes start at 0, so disk 1 and partition 2 name /dev/sdb3. An index outside 0 to 3 gives
// a null pointer, which callers have to check before using the path.
TEST(RaidDiskLayout, DeviceTablesAndSizes) {
    EXPECT_STREQ(diskDevice(0), "/dev/sda");
    EXPECT_STREQ(diskDevice(3), "/dev/sdd");
    EXPECT_STREQ(diskSysDir(2), "/sys/block/sdc");
    EXPECT_STREQ(partitionDevice(1, 2), "/dev/sdb3");
    EXPECT_STREQ(partitionDevice(3, 3), "/dev/sdd4");
    for (int bad : {-1, 4, 1000}) {
        EXPECT_EQ(diskDevice(bad), nullptr);
        EXPECT_EQ(diskSysDir(bad), nullptr);
        EXPECT_EQ(partitionDevice(bad, 0), nullptr);
        EXPECT_EQ(partitionDevice(0, bad), nullptr);
    }
    // These relations tie the constants together, so changing one start or size without the others
    // fails here. In sectors, the area runs from 63 to 2634660, which is 2634597.
    EXPECT_EQ(kSwapStart, kSystemStart + kSystemSize);
    EXPECT_EQ(kSystemArea, kSwapStart + kSwapSize + kDataGap - kSystemStart);

    // The size is rounded down to a multiple of 128 sectors and another 128 are taken off: 1574307
    // becomes 1574272, then 1574144. For 127 the rounding gives 0, and the result stays 0 instead
    // of wrapping around.
    EXPECT_EQ(mdMemberSize(976773168), 976772992u);
    EXPECT_EQ(mdMemberSize(1574307), 1574144u);
    EXPECT_EQ(mdMemberSize(256), 128u);
    EXPECT_EQ(mdMemberSize(127), 0u);
    // A 500 GB disk: what is left after the system area, in whole cylinders.
    EXPECT_EQ(dataAreaSize(976773168), (976773168u - 2634597u) / 16065u * 16065u);
    // What remains is one sector short of a cylinder of 16065, so it rounds down to nothing. A
    // disk smaller than the system area, as in the next check, also gives 0 and not a wrapped
    // unsigned value.
    EXPECT_EQ(dataAreaSize(2634597 + 16064), 0u);
    EXPECT_EQ(dataAreaSize(1000), 0u);
}

} // namespace
} // namespace orva::raiddisk
