// The disk temperature from SMART data: attribute 194 found among the 30 entries, its raw bytes
// read as degrees, and the data block of a big-endian host brought into the standard layout
// (tested as a pure function on hand-made blocks, whatever this host's byte order).
#include <gtest/gtest.h>

#include <orva/disk.h>

#include <cstring>
#include <fcntl.h>
#include <string>

#include "disks.h"
#include "platform/device.h"
#include "sandbox.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva {
namespace {

using disk::SmartBlock;

struct Attribute {
    unsigned char id;
    uint16_t flags;
    unsigned char raw[6];
};

// A data block in the ATA standard's layout: little-endian 16-bit fields, attributes from byte 2.
SmartBlock standardBlock(const std::vector<std::pair<int, Attribute>> &attributes) {
    SmartBlock block{};
    block[0] = 0x10; // revision 0x0010
    block[364] = 0x34;
    block[365] = 0x12; // off-line collection time 0x1234
    block[368] = 0x03; // capability 0x0003
    for (const auto &[slot, a] : attributes) {
        const size_t at = 2 + 12 * static_cast<size_t>(slot);
        block[at] = a.id;
        block[at + 1] = static_cast<unsigned char>(a.flags & 0xFF);
        block[at + 2] = static_cast<unsigned char>(a.flags >> 8);
        block[at + 3] = 100;
        block[at + 4] = 90;
        std::memcpy(&block[at + 5], a.raw, 6);
    }
    return block;
}

TEST(SmartAttributes, TemperatureIsTheLowWordOfAttribute194sRawValue) {
    const Attribute temperature = {194, 0x0022, {0x28, 0x00, 0x14, 0x00, 0x32, 0x00}};
    const Attribute hot = {194, 0x0022, {0x2C, 0x01, 0x00, 0x00, 0x00, 0x00}};
    const Attribute other = {9, 0x0032, {0xC2, 0x00, 0x00, 0x00, 0x00, 0x00}};
    EXPECT_EQ(disk::smartTemperature(standardBlock({{0, other}, {5, temperature}})), 40);
    // The first one found counts, even in the last slot.
    EXPECT_EQ(disk::smartTemperature(standardBlock({{29, temperature}})), 40);
    EXPECT_EQ(disk::smartTemperature(standardBlock({{3, hot}, {4, temperature}})), 300);
    EXPECT_EQ(disk::smartTemperature(standardBlock({{0, other}})), std::nullopt);
    EXPECT_EQ(disk::smartTemperature(SmartBlock{}), std::nullopt);
    // Byte 194 past the 30 entries is no attribute.
    SmartBlock beyond{};
    beyond[2 + 12 * 30] = 194;
    beyond[2 + 12 * 30 + 5] = 40;
    EXPECT_EQ(disk::smartTemperature(beyond), std::nullopt);
}

// What a big-endian host's driver delivers: the standard block read as 16-bit words into host
// order, so every byte pair appears exchanged.
SmartBlock asBigEndianDriverDelivers(SmartBlock block) {
    for (size_t at = 0; at < block.size(); at += 2)
        std::swap(block[at], block[at + 1]);
    return block;
}

uint16_t bigEndianWord(const SmartBlock &block, size_t at) {
    return static_cast<uint16_t>(block[at] << 8 | block[at + 1]);
}

TEST(SmartAttributes, BigEndianBlockComesBackToTheStandardLayoutWithHostOrderWords) {
    const Attribute temperature = {194, 0x0022, {0x28, 0x00, 0x14, 0x00, 0x32, 0x00}};
    const Attribute first = {1, 0x000F, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    const SmartBlock standard = standardBlock({{0, first}, {7, temperature}});
    SmartBlock block = asBigEndianDriverDelivers(standard);
    ASSERT_EQ(disk::smartTemperature(block), std::nullopt) << "the delivered block hides the attribute";
    disk::smartBlockToStandard(block);

    EXPECT_EQ(disk::smartTemperature(block), 40);
    // Ids, values and raw bytes stand where the standard puts them.
    for (int slot : {0, 7}) {
        const size_t at = 2 + 12 * static_cast<size_t>(slot);
        EXPECT_EQ(block[at], standard[at]);
        for (size_t i = 3; i < 12; ++i)
            EXPECT_EQ(block[at + i], standard[at + i]) << slot << " " << i;
    }
    // The 16-bit fields are words in the big-endian host's order.
    EXPECT_EQ(bigEndianWord(block, 0), 0x0010);
    EXPECT_EQ(bigEndianWord(block, 364), 0x1234);
    EXPECT_EQ(bigEndianWord(block, 368), 0x0003);
    EXPECT_EQ(bigEndianWord(block, 3), 0x000F);
    EXPECT_EQ(bigEndianWord(block, 3 + 12 * 7), 0x0022);
}

TEST(SmartAttributes, ByteOrderProbeMatchesTheBuild) {
    EXPECT_EQ(disk::hostIsBigEndian(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
}

class DiskTemperatureTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::makeDiskImage(sandbox, "/dev/hda", 1 << 20);
        sandbox.write("/.platform/ata/hda/identify", std::string(512, '\0'));
    }
    void smart(const SmartBlock &block) const {
        sandbox.write("/.platform/ata/hda/smart", std::string(block.begin(), block.end()));
    }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

TEST_F(DiskTemperatureTest, ReadsAttribute194FromTheDrive) {
    smart(standardBlock({{2, {194, 0x0022, {0x28, 0x00, 0x14, 0x00, 0x32, 0x00}}}}));
    EXPECT_EQ(ORVADiskTemperatureGet("/dev/hda"), 40);
    EXPECT_EQ(sandbox.read("/.platform/ata/hda/log"), "cmd B0 01 D8 00 = 0\ncmd B0 00 D0 01 = 0\n");
    EXPECT_EQ(syslog(), "");
}

TEST_F(DiskTemperatureTest, EachFailureIsMinusOneWithItsMessageOrNone) {
    // No attribute 194: no message.
    smart(standardBlock({{0, {9, 0x0032, {0x10, 0x27, 0, 0, 0, 0}}}}));
    EXPECT_EQ(ORVADiskTemperatureGet("/dev/hda"), -1);
    EXPECT_EQ(syslog(), "");

    // No SMART data block: the read is refused.
    std::remove(sandbox.path("/.platform/ata/hda/smart").c_str());
    EXPECT_EQ(ORVADiskTemperatureGet("/dev/hda"), -1);
    EXPECT_NE(syslog().find("ORVADiskTemperatureGet("), std::string::npos);
    EXPECT_NE(syslog().find(") read value /dev/hda fail"), std::string::npos);

    // A drive without SMART refuses the enable.
    sandbox.write("/.platform/ata/hda/refuse", "B0");
    EXPECT_EQ(ORVADiskTemperatureGet("/dev/hda"), -1);
    EXPECT_NE(syslog().find(") enable smart /dev/hda fail"), std::string::npos);
    EXPECT_NE(syslog().find("ata_command_interface("), std::string::npos);
    EXPECT_NE(syslog().find(") ioctl fail"), std::string::npos);

    EXPECT_EQ(ORVADiskTemperatureGet("/dev/hdb"), -1);
    EXPECT_NE(syslog().find(") open device /dev/hdb fail"), std::string::npos);
    EXPECT_EQ(ORVADiskTemperatureGet(nullptr), -1);
}

TEST_F(DiskTemperatureTest, CommandInterfaceRefusesUnknownRequestsBeforeTheDrive) {
    const int handle = platform::deviceOpen("/dev/hda", O_RDONLY);
    ASSERT_GE(handle, 0);
    char block[512];
    EXPECT_EQ(ata_command_interface(handle, 2, block), -1);
    EXPECT_EQ(ata_command_interface(handle, 1, nullptr), -1);
    EXPECT_FALSE(sandbox.exists("/.platform/ata/hda/log"));
    EXPECT_EQ(ata_command_interface(handle, 0, nullptr), 0);
    EXPECT_EQ(sandbox.read("/.platform/ata/hda/log"), "cmd B0 01 D8 00 = 0\n");
    platform::deviceClose(handle);
}

} // namespace
} // namespace orva
