// Fields of binary formats read byte by byte: little-endian words and the PC partition table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "base/little_endian.h"
#include "base/mbr.h"

namespace orva {
namespace {

// Both widths are read from the same four bytes, so each row also checks that the 16-bit read
// ignores the last two: 12 34 56 78 gives 0x3412 and 0x78563412. Rows with bytes of 0x80 and above
// catch a widening through signed char. In FF 7F FF 80, a low byte extended to 0xFFFFFFFF would
// swamp the 0x7F above it instead of giving 0x7FFF.
TEST(LittleEndian, ReadsTheLowByteFirstWithoutSignExtension) {
    struct Case {
        std::array<unsigned char, 4> bytes;
        uint16_t word;
        uint32_t word32;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000},
        {{0x01, 0x00, 0x00, 0x00}, 0x0001, 0x00000001},
        {{0x00, 0x01, 0x00, 0x00}, 0x0100, 0x00000100},
        {{0xC1, 0x3E, 0x00, 0x00}, 0x3EC1, 0x00003EC1}, // 16065, the backup disk's start
        {{0x00, 0x00, 0x00, 0x80}, 0x0000, 0x80000000},
        {{0xFF, 0x7F, 0xFF, 0x80}, 0x7FFF, 0x80FF7FFF},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFF},
        {{0x12, 0x34, 0x56, 0x78}, 0x3412, 0x78563412},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(littleendian::get16(c.bytes.data()), c.word) << std::hex << c.word32;
        EXPECT_EQ(littleendian::get32(c.bytes.data()), c.word32) << std::hex << c.word32;
    }
}

using Sector = std::array<unsigned char, mbr::kSectorBytes>;

// A sector 0 with the signature and entry n's type, start and sector count written in.
void putEntry(Sector &sector, int number, uint8_t type, uint32_t start, uint32_t sectors) {
    unsigned char *at = sector.data() + 446 + 16 * (number - 1);
    at[4] = type;
    // Shifting out one byte per round fixes the order on any host: start 273105, which is
    // 0x00042AD1, is stored as D1 2A 04 00.
    for (int i = 0; i < 4; ++i) {
        at[8 + i] = static_cast<unsigned char>(start >> (8 * i));
        at[12 + i] = static_cast<unsigned char>(sectors >> (8 * i));
    }
}

// The braces zero the whole sector, so entries that a test doesn't write read as type, start and
// count 0.
Sector signedSector() {
    Sector sector{};
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// All four entries are written before any is read, so a wrong offset or an overlap shows up as a
// neighbour's value. Entry 2 starts at 63 + 273042 = 273105, right after entry 1.
TEST(PartitionTable, EachEntryIsReadFromItsOwnSixteenBytes) {
    Sector sector = signedSector();
    putEntry(sector, 1, 0x83, 63, 273042);
    putEntry(sector, 2, 0x82, 273105, 787185);
    putEntry(sector, 3, 0x0B, 0x01020304, 0x80000001);
    // Entry 4 ends at byte 509, against the signature: its count's last byte is the sector's 510th.
    putEntry(sector, 4, 0xFD, 0xFFFFFFFF, 0xFEFFFFFF);
    struct Case {
        int number;
        uint8_t type;
        uint32_t start, sectors;
    };
    const Case cases[] = {
        {1, 0x83, 63, 273042},
        {2, 0x82, 273105, 787185},
        {3, 0x0B, 0x01020304, 0x80000001},
        {4, 0xFD, 0xFFFFFFFF, 0xFEFFFFFF},
    };
    for (const Case &c : cases) {
        const auto entry = mbr::entry(sector, c.number);
        // Stops the test on an empty optional, which the next lines would otherwise dereference.
        ASSERT_TRUE(entry.has_value()) << c.number;
        EXPECT_EQ(entry->type, c.type) << c.number;
        EXPECT_EQ(entry->start, c.start) << c.number;
        EXPECT_EQ(entry->sectors, c.sectors) << c.number;
    }
    // The top byte of 0xFEFFFFFF goes last, at 446 + 48 + 15 = 509, and the signature right after
    // it must survive.
    EXPECT_EQ(sector[509], 0xFE);
    EXPECT_TRUE(mbr::hasSignature(sector));
}

TEST(PartitionTable, AnUnusedEntryIsReadAsWrittenAndOtherNumbersAreNone) {
    Sector sector = signedSector();
    // Type and start are set while the count is 0, so an entry() that dropped empty entries would
    // fail here.
    putEntry(sector, 2, 0x83, 2048, 0);
    const auto unused = mbr::entry(sector, 2);
    ASSERT_TRUE(unused.has_value());
    EXPECT_EQ(unused->type, 0x83);
    EXPECT_EQ(unused->start, 2048u);
    EXPECT_EQ(unused->sectors, 0u);
    // 0 and 5 sit just outside the valid numbers 1 to 4.
    for (int number : {-1, 0, 5, 16}) {
        EXPECT_FALSE(mbr::entry(sector, number).has_value()) << number;
    }
}

TEST(PartitionTable, NoEntryWithoutBothSignatureBytesInOrder) {
    struct Case {
        unsigned char at510, at511;
        bool signature;
    };
    const Case cases[] = {{0x55, 0xAA, true}, {0xAA, 0x55, false}, {0x55, 0x00, false}, {0x00, 0xAA, false}};
    for (const Case &c : cases) {
        Sector sector{};
        // Entry 1 is well formed in every round, so only the two signature bytes decide whether it
        // is returned.
        putEntry(sector, 1, 0x83, 63, 100);
        sector[510] = c.at510;
        sector[511] = c.at511;
        // The casts print the bytes as numbers; an unsigned char would be streamed as a character.
        EXPECT_EQ(mbr::hasSignature(sector), c.signature) << int(c.at510) << " " << int(c.at511);
        EXPECT_EQ(mbr::entry(sector, 1).has_value(), c.signature) << int(c.at510) << " " << int(c.at511);
    }
}

} // namespace
} // namespace orva
