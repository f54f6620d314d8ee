// The flash model behind the device door: NOR erase and write rules, windows, locks, the vendor
// requests that move partitions and rewrite FIS entries, and the DiskOnChip driver.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "flash_fixture.h"

namespace orva {
namespace {

using platform::Device;
using test::erase;
using test::FlashTest;
using test::lock;
using test::requestError;
using test::writeAt;

// Flash addresses in the geometry and FIS requests are absolute, so this base is added to an
// offset within the chip. zImage, for example, starts at kBase + 0x2000, while erase and write
// offsets on a device count from the start of its own window.
const uint32_t kBase = 0x20000000;

// Both rules are checked on /dev/mtd1, with a snapshot of /dev/mtd2 showing that nothing spills
// into the next window.
TEST_F(FlashTest, EraseSetsWholeBlocksAndWritesOnlyClearBits) {
    create(test::tinyLayout());
    std::string neighbour = partition("/dev/mtd2");
    std::string before = partition("/dev/mtd1");
    Device zImage("/dev/mtd1", O_RDWR);
    ASSERT_GE(zImage.get(), 0);

    ASSERT_EQ(erase(zImage, 0, 0x1000), 0);
    std::string after = partition("/dev/mtd1");
    EXPECT_EQ(after.substr(0, 0x1000), std::string(0x1000, '\xFF'));
    EXPECT_EQ(after.substr(0x1000), before.substr(0x1000));

    // The block was just erased to 0xFF, and 0xFF AND any byte is that byte, so this first write
    // reads back exactly as given.
    ASSERT_EQ(writeAt(zImage, 0, "\x0F\xF0\x3C"), 3);
    EXPECT_EQ(partition("/dev/mtd1").substr(0, 4), std::string("\x0F\xF0\x3C\xFF", 4));
    // A second write over unerased flash is ANDed in: the data comes out corrupted.
    ASSERT_EQ(writeAt(zImage, 0, "\xFF\x0F\xC3"), 3);
    // Byte by byte: 0x0F & 0xFF = 0x0F, 0xF0 & 0x0F = 0x00, 0x3C & 0xC3 = 0x00. The explicit
    // length is needed because the expected string holds NUL bytes, which would otherwise end it
    // early.
    EXPECT_EQ(partition("/dev/mtd1").substr(0, 3), std::string("\x0F\x00\x00", 3));
    EXPECT_EQ(partition("/dev/mtd2"), neighbour);

    char readBack[3];
    // Writes advance the handle's position, so it has to be rewound before the read can see the
    // same three bytes.
    ASSERT_EQ(platform::deviceSeek(zImage.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(platform::deviceRead(zImage.get(), readBack, 3), 3);
    EXPECT_EQ(std::string(readBack, 3), std::string("\x0F\x00\x00", 3));
}

// Each window is opened under two names, and the name used decides the write rule: the numbered
// device ANDs, the named one replaces.
TEST_F(FlashTest, NamedDevicesRewriteInPlaceWhereRawDevicesOnlyClearBits) {
    create(test::tinyLayout());
    struct Case {
        const char *device;
        const char *window;
        bool rewrites;
    };
    const Case cases[] = {{"/dev/mtd5", "/dev/mtd5", false},
                          {"/dev/mtd_orvacfg", "/dev/mtd5", true},
                          {"/dev/mtd4", "/dev/mtd4", false},
                          {"/dev/mtd_vender", "/dev/mtd4", true}};
    const std::string block = "\x02\x01\xFF\x80";
    for (const auto &c : cases) {
        // Read afresh for every case, because the preceding case may have changed the same window.
        // After an ANDing write these bytes are old & block, which still differs from block, so
        // the named device that follows can still be told apart.
        std::string old = partition(c.window).substr(8, 4);
        std::string anded = block;
        for (size_t i = 0; i < 4; ++i)
            anded[i] = static_cast<char>(old[i] & block[i]);
        // If the old bytes already had every bit of the block set, ANDing and replacing would give
        // the same result and the case would prove nothing.
        ASSERT_NE(anded, block) << "the bytes at 8 cannot tell the rules apart on " << c.window;
        Device device(c.device, O_RDWR);
        ASSERT_EQ(writeAt(device, 8, block), 4) << c.device;
        EXPECT_EQ(partition(c.window).substr(8, 4), c.rewrites ? block : anded) << c.device;
    }
    // Rewriting in place does not bypass the lock. writeAt reports a failure as the negated errno,
    // hence -EACCES.
    Device orvacfg("/dev/mtd_orvacfg", O_RDWR);
    ASSERT_EQ(lock(orvacfg, true), 0);
    EXPECT_EQ(writeAt(orvacfg, 0, "x"), -EACCES);
}

TEST_F(FlashTest, ErasesAndWritesStayInsideTheWindow) {
    create(test::tinyLayout());
    std::string neighbour = partition("/dev/mtd2");
    Device zImage("/dev/mtd1", O_RDWR);
    struct Case {
        uint32_t start, length;
        int error;
    };
    // The window is 0x4000 bytes long with blocks of 0x1000. 0x1000+0x4000 ends at 0x5000, past
    // the window, so it gets ENOSPC although it is aligned; 0x800 is not a block start, 0x1800 is
    // not a whole number of blocks, and a zero length is refused too. The last case ends exactly
    // at 0x4000 and is allowed. It also leaves the final block erased, which the write of "ab"
    // below relies on to read back unchanged.
    const Case erases[] = {{0x1000, 0x4000, ENOSPC}, {0, 0x5000, ENOSPC}, {0x800, 0x1000, EINVAL},
                           {0, 0x1800, EINVAL},      {0, 0, EINVAL},      {0x3000, 0x1000, 0}};
    for (const auto &c : erases)
        EXPECT_EQ(erase(zImage, c.start, c.length), c.error) << std::hex << c.start << "+" << c.length;

    // A write reaching the end is cut there; the next one finds no space.
    EXPECT_EQ(writeAt(zImage, 0x3FFE, "abcd"), 2);
    // The short write left the position at 0x4000, the end of the window, so not even one byte
    // fits.
    EXPECT_EQ(platform::deviceWrite(zImage.get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(platform::deviceSeek(zImage.get(), 0x4001, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(partition("/dev/mtd2"), neighbour);
    EXPECT_EQ(partition("/dev/mtd1").substr(0x3FFE), "ab");
}

// The lock is set through one name and then tested and released through the other, with the chip's
// checksum showing whether anything got through.
TEST_F(FlashTest, LockedWindowRefusesEraseAndWritesUntilUnlocked) {
    create(test::tinyLayout());
    {
        // The inner scope closes this handle before the second one opens, which shows that the
        // lock outlives the handle that set it.
        Device vendorAlias("/dev/mtd_vender", O_RDWR);
        ASSERT_EQ(lock(vendorAlias, true), 0);
    }
    uint64_t before = checksum();
    // The lock belongs to the window: another handle, through the other name, sees it.
    Device vendor("/dev/mtd4", O_RDWR);
    EXPECT_EQ(erase(vendor, 0, 0x1000), EACCES);
    EXPECT_EQ(writeAt(vendor, 0, std::string(14, '\0')), -EACCES);
    EXPECT_EQ(checksum(), before);
    EXPECT_TRUE(sim::flashState(root()).windows[4].locked);

    ASSERT_EQ(lock(vendor, false), 0);
    // Unlocking alone changes no data. The erase brings the block back to 0xFF so that the zero
    // bytes written next have bits to clear.
    EXPECT_EQ(erase(vendor, 0, 0x1000), 0);
    EXPECT_EQ(writeAt(vendor, 0, std::string(14, '\0')), 14);
    // This also shows that the checksum reacts to a change of this size, which gives the equality
    // checked under the lock its meaning.
    EXPECT_NE(checksum(), before);
}

TEST_F(FlashTest, ReadOnlyHandleDescribesButCannotChangeTheChip) {
    create(test::tinyLayout());
    uint64_t before = checksum();
    Device fis("/dev/mtd7", O_RDONLY);
    platform::MtdInfoUser info;
    // Filled with a pattern other than zero so that a field the request failed to set, such as
    // oobsize, cannot pass as a real 0.
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(requestError(fis, platform::kMemGetInfo, &info), 0);
    EXPECT_EQ(info.type, 3); // NOR flash
    EXPECT_EQ(info.size, 0x1000u);
    EXPECT_EQ(info.erasesize, 0x1000u);
    EXPECT_EQ(info.oobsize, 0u);

    MTDPARTGEOMETRY geometry{kBase + 0xF000, 0x1000};
    // The errno depends on the call: erase and geometry requests on a read-only handle give EPERM,
    // a plain write gives EBADF, and a request number that is not served gives ENOTTY whatever the
    // open mode.
    EXPECT_EQ(erase(fis, 0, 0x1000), EPERM);
    EXPECT_EQ(requestError(fis, platform::kSetPartGeometry, &geometry), EPERM);
    EXPECT_EQ(writeAt(fis, 0, "x"), -EBADF);
    EXPECT_EQ(requestError(fis, 0x4d99, &info), ENOTTY);
    EXPECT_EQ(checksum(), before);
}

TEST_F(FlashTest, GeometryRequestMovesTheWindowAndOverlapsShow) {
    create(test::tinyLayout());
    Device zImage("/dev/mtd1", O_RDWR);
    // The first range begins below the chip's base address; the second begins at offset 0xF000 and
    // would end at 0x11000, past the chip's end. Neither may alter the window, as the size check
    // after the loop confirms.
    MTDPARTGEOMETRY outside[] = {{kBase - 0x1000, 0x2000}, {kBase + 0xF000, 0x2000}};
    for (const auto &geometry : outside)
        EXPECT_EQ(requestError(zImage, platform::kSetPartGeometry, &geometry), EINVAL);
    EXPECT_EQ(sim::flashState(root()).windows[1].size, 0x4000u);

    // One block too many: zImage now reaches into rd.gz, and what it does there rd.gz sees.
    MTDPARTGEOMETRY grown{kBase + 0x2000, 0x5000};
    // The handle stays open across the change and works with the new window at once; the
    // information request, the erase and the next move all go through it.
    ASSERT_EQ(requestError(zImage, platform::kSetPartGeometry, &grown), 0);
    platform::MtdInfoUser info;
    ASSERT_EQ(requestError(zImage, platform::kMemGetInfo, &info), 0);
    EXPECT_EQ(info.size, 0x5000u);
    // Offset 0x4000 of a window starting at 0x2000 is chip offset 0x6000, the first byte of rd.gz.
    // Overlapping windows share the same bytes rather than holding copies.
    EXPECT_EQ(partition("/dev/mtd1").substr(0x4000), partition("/dev/mtd2").substr(0, 0x1000));
    ASSERT_EQ(erase(zImage, 0, 0x5000), 0);
    EXPECT_EQ(partition("/dev/mtd2").substr(0, 0x1000), std::string(0x1000, '\xFF'));
    // Only one block of rd.gz lay inside the grown window, so its second block must still hold
    // data.
    EXPECT_NE(partition("/dev/mtd2").substr(0x1000, 0x1000), std::string(0x1000, '\xFF'));

    // Moved elsewhere, the window reads the bytes of its new place.
    MTDPARTGEOMETRY moved{kBase + 0xA000, 0x2000};
    ASSERT_EQ(requestError(zImage, platform::kSetPartGeometry, &moved), 0);
    // Comparing whole strings checks the length as well: the moved window is 0x2000 bytes long,
    // just like /dev/mtd3.
    EXPECT_EQ(partition("/dev/mtd1"), partition("/dev/mtd3"));
}

TEST_F(FlashTest, FisEntryRequestRewritesTheNamedEntryBigEndianWhateverTheLock) {
    create(test::tinyLayout());
    Device fis("/dev/mtd7", O_RDWR);
    // The lock stops erases and writes but not this request, which is expected to succeed below
    // while the window is still locked.
    ASSERT_EQ(lock(fis, true), 0);
    std::string before = partition("/dev/mtd7");

    MTDFISUPDATE update{};
    // The case differs on purpose: the entry is found without regard to case, and the table read
    // back later still shows the stored spelling "zImage".
    std::strcpy(update.szName, "ZIMAGE");
    update.ulFlashBase = kBase + 0x2000;
    update.ulSize = 0x5000;
    update.ulDataLength = 0x4321;
    ASSERT_EQ(requestError(fis, platform::kSetFisEntry, &update), 0);

    std::string after = partition("/dev/mtd7");
    std::string expected = before;
    // Entry 1 is zImage: flash address at 16, size at 24, data length at 32; the rest stays.
    expected.replace(256 + 16, 4, std::string("\x20\x00\x20\x00", 4));
    // Entries are 256 bytes long, so the size field of entry 1 lies at 256 + 24 = 280. 0x5000 is
    // stored with its highest byte first, as 00 00 50 00.
    expected.replace(256 + 24, 4, std::string("\x00\x00\x50\x00", 4));
    expected.replace(256 + 32, 4, std::string("\x00\x00\x43\x21", 4));
    EXPECT_EQ(after, expected);
    auto table = sim::partitionTable(root());
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[1].name, "zImage");
    EXPECT_EQ(table[1].dataLength, 0x4321u);

    uint64_t unchanged = checksum();
    std::strcpy(update.szName, "kernel");
    EXPECT_EQ(requestError(fis, platform::kSetFisEntry, &update), EINVAL);
    // A name that fills the whole array has no end to find, so it must be refused and not read on
    // into the fields behind it.
    std::memset(update.szName, 'A', sizeof update.szName); // no terminating NUL
    EXPECT_EQ(requestError(fis, platform::kSetFisEntry, &update), EINVAL);
    EXPECT_EQ(checksum(), unchanged);
    // Sent to a device that holds no directory, no entry of that name is found.
    Device zImage("/dev/mtd1", O_RDWR);
    // The name is valid again, which leaves the device as the only reason for the refusal.
    std::strcpy(update.szName, "zImage");
    EXPECT_EQ(requestError(zImage, platform::kSetFisEntry, &update), EINVAL);
    EXPECT_EQ(checksum(), unchanged);
}

TEST_F(FlashTest, DeviceNamesOpenOnlyTheWindowsTheChipHas) {
    // Opened before create() has set up a chip, so even the whole-chip device is absent.
    Device none("/dev/mtd0", O_RDONLY);
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(errno, ENOENT);

    struct Case {
        sim::RedBootLayout layout;
        const char *device;
        const char *sameAs; // nullptr: no such device
    };
    // The named devices follow the layout and not a fixed number: mtd_vender is /dev/mtd4 with
    // eight partitions but /dev/mtd3 on the junior layout, which has neither an orvacfg window nor
    // a /dev/mtd7.
    const Case cases[] = {{sim::eightPartitionLayout(), "/dev/mtd_vender", "/dev/mtd4"},
                          {sim::eightPartitionLayout(), "/dev/mtd_orvacfg", "/dev/mtd5"},
                          {sim::juniorLayout(), "/dev/mtd_vender", "/dev/mtd3"},
                          {sim::juniorLayout(), "/dev/mtd_orvacfg", nullptr},
                          {sim::juniorLayout(), "/dev/mtd7", nullptr}};
    for (const auto &c : cases) {
        create(c.layout);
        Device device(c.device, O_RDONLY);
        if (c.sameAs == nullptr) {
            EXPECT_EQ(device.get(), -1) << c.device;
            EXPECT_EQ(errno, ENOENT) << c.device;
            continue;
        }
        ASSERT_GE(device.get(), 0) << c.device;
        // The buffer has to be at least as large as the window, since a single read is compared
        // with the whole partition.
        std::string bytes(0x40000, '\0');
        ssize_t got = platform::deviceRead(device.get(), bytes.data(), bytes.size());
        ASSERT_GT(got, 0) << c.device;
        EXPECT_EQ(bytes.substr(0, static_cast<size_t>(got)), partition(c.sameAs)) << c.device;
    }
}

TEST_F(FlashTest, DiskOnChipTableFormatAndPartition) {
    createMsys();
    auto layout = sim::defaultMsysLayout();
    Device chip("/dev/mtd0", O_RDWR);
    platform::MsysTable table;
    ASSERT_EQ(requestError(chip, platform::kMsysGetTable, &table), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(table.entry[i][0], layout.units[i] * 16384u) << i;
        EXPECT_EQ(table.entry[i][1], layout.contents[i].size()) << i;
    }
    uint64_t before = checksum();
    // These add up to 7 * 100 + 268 = 968 units, one more than the 967 the chip has.
    const uint32_t tooMany[8] = {100, 100, 100, 100, 100, 100, 100, 268};
    EXPECT_EQ(requestError(chip, platform::kMsysPartition, tooMany), EINVAL);
    // The unit count travels as the ioctl argument itself, not through a pointer, so the call goes
    // to deviceIoctl directly. It must match the chip exactly: 966 is refused and 967 accepted.
    EXPECT_EQ(platform::deviceIoctl(chip.get(), platform::kMsysFormat, 966), -1);
    EXPECT_EQ(errno, EINVAL);
    // The DiskOnChip requests are served only on /dev/mtd0, and that device in turn has no erase
    // request.
    Device other("/dev/mtd1", O_RDWR);
    EXPECT_EQ(requestError(other, platform::kMsysGetTable, &table), ENOTTY);
    EXPECT_EQ(erase(chip, 0, 16384), ENOTTY);
    EXPECT_EQ(checksum(), before);

    ASSERT_EQ(platform::deviceIoctl(chip.get(), platform::kMsysFormat, 967), 0);
    std::string image;
    ASSERT_EQ(sim::readChip(root(), image), 0);
    EXPECT_EQ(image, std::string(967 * 16384, '\xFF'));
    ASSERT_EQ(requestError(chip, platform::kMsysGetTable, &table), 0);
    // Formatting empties the table as well as the data. The OR is 0 only if both the unit count
    // and the data length are 0.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(table.entry[i][0] | table.entry[i][1], 0u) << i;

    const uint32_t units[8] = {16, 130, 256, 500, 8, 4, 2, 51}; // 967 in all
    ASSERT_EQ(requestError(chip, platform::kMsysPartition, units), 0);
    auto records = sim::partitionTable(root());
    // Partitions are laid end to end from address 0 in table order: the first takes 16 units, so
    // the second starts at 16 * 16384 = 0x40000. Data lengths stay 0 until something is written.
    uint32_t address = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(records[i].name, sim::kEightPartitionNames[i]);
        EXPECT_EQ(records[i].flashAddress, address);
        EXPECT_EQ(records[i].size, units[i] * 16384);
        EXPECT_EQ(records[i].dataLength, 0u);
        address += units[i] * 16384;
    }
}

TEST_F(FlashTest, RedBootChipRefusesDiskOnChipRequests) {
    create(test::tinyLayout());
    Device chip("/dev/mtd0", O_RDWR);
    platform::MsysTable table;
    EXPECT_EQ(requestError(chip, platform::kMsysGetTable, &table), ENOTTY);
    // 967 is the count a DiskOnChip accepts, so the refusal comes from the kind of chip and not
    // from the argument.
    EXPECT_EQ(platform::deviceIoctl(chip.get(), platform::kMsysFormat, 967), -1);
    EXPECT_EQ(errno, ENOTTY);
}

} // namespace
} // namespace orva
