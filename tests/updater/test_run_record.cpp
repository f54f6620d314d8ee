// The run record is read back from the volume by a later run: only a whole, well-formed record of
// this system's own making is taken, and anything else stops that run (exit 4) rather than guiding
// a restore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "updater/run_record.h"

namespace orva {
namespace {

using updater::RunRecord;

// The value-initialised entry starts as all zero bytes, so copying at most size - 1 characters
// leaves the name terminated and two calls with the same arguments give byte-equal entries.
FISENTRY entry(const char *name, uint32_t address, uint32_t size, uint32_t dataLength) {
    FISENTRY e{};
    std::strncpy(e.szName, name, sizeof e.szName - 1);
    e.ulFlashBase = e.ulMemBase = address;
    e.ulSize = size;
    e.ulDataLength = dataLength;
    e.rgbPad[7] = 0x5A; // every byte of the entry is kept, the padding too
    return e;
}

// The parts agree with each other, as a record must: each table entry has an image of the same
// name and size, and the written partition is in the table. The refusal cases below each disturb
// one such point.
RunRecord sampleRecord() {
    RunRecord record;
    record.fisDevice = "/dev/mtd7";
    record.driverBuffer = true;
    record.table = {entry("zImage", 0x20002000, 0x4000, 0x3800),
                    entry("RedBoot Config", 0x2001D000, 0x1000, 0x100)};
    record.written = {"zImage"};
    record.images = {{"zImage", 0x4000, 0x0123456789ABCDEFull}, {"RedBoot Config", 0x1000, 42}};
    return record;
}

TEST(RunRecordTest, AWrittenRecordReadsBackWhole) {
    const std::string text = updater::formatRunRecord(sampleRecord());
    RunRecord read;
    ASSERT_TRUE(updater::parseRunRecord(text, read)) << text;
    EXPECT_EQ(read.fisDevice, "/dev/mtd7");
    EXPECT_TRUE(read.driverBuffer);
    EXPECT_FALSE(read.msys);
    ASSERT_EQ(read.table.size(), 2u);
    // The raw bytes are compared, not the fields, so a parser that dropped rgbPad would fail here.
    EXPECT_EQ(std::memcmp(&read.table[1], &sampleRecord().table[1], sizeof(FISENTRY)), 0);
    EXPECT_EQ(read.written, std::vector<std::string>{"zImage"});
    ASSERT_EQ(read.images.size(), 2u);
    EXPECT_EQ(read.images[1].partition, "RedBoot Config");
    EXPECT_EQ(read.images[0].checksum, 0x0123456789ABCDEFull);
    // Formatting the parsed record again also covers the fields not checked one by one above.
    EXPECT_EQ(updater::formatRunRecord(read), text);
}

TEST(RunRecordTest, AnythingButAWholeWellFormedRecordIsRefused) {
    const std::string good = updater::formatRunRecord(sampleRecord());
    // Only the first match is changed. The check on the position keeps a case from being tested
    // with a pattern that the record no longer holds.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The position found is that of the newline before the line. With newlines at 10 and 25, 15
    // characters from 11 on go, the line's own newline included.
    auto withoutLine = [&](const std::string &start) {
        std::string text = good;
        size_t at = text.find("\n" + start);
        EXPECT_NE(at, std::string::npos) << start;
        return text.erase(at + 1, text.find('\n', at + 1) - at);
    };
    // Sizes stand in the text as decimals: the sample's 0x4000 is searched for as 16384 and 0x1000
    // as 4096.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut before its end line", good.substr(0, good.size() - 4)},
        {"cut in a line", good.substr(0, good.size() / 2)},
        {"another version", replaced("orva-update-record 1", "orva-update-record 2")},
        {"a second kind", replaced("buffer 1\n", "buffer 1\nkind msys\n")},
        {"a device outside the flash", replaced("fis /dev/mtd7", "fis /dev/sda1")},
        {"a written partition not in the table", replaced("write zImage", "write rd.gz")},
        {"a saved image named as a path", replaced("write zImage", "write ../etc")},
        {"an image without its partition", replaced(" RedBoot Config\nend", " rd.gz\nend")},
        {"a partition without its image", withoutLine("image 4096 ")},
        {"a size that is no number", replaced("image 16384", "image 16384x")},
        {"a short checksum", replaced("0123456789abcdef", "0123456789abcde")},
        {"an entry cut short", replaced("entry ", "entry 00")},
        {"text after the end", good + "write zImage\n"},
        {"a DiskOnChip record of two partitions", replaced("kind redboot", "kind msys")},
    };
    // Each case parses into a fresh record, and a failed expectation names its case and lets the
    // rest run.
    for (const auto &c : cases) {
        RunRecord read;
        EXPECT_FALSE(updater::parseRunRecord(c.text, read)) << c.what;
    }
}

} // namespace
} // namespace orva
