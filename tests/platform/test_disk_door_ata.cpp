// The ATA drives behind the door's IDE requests in a simulated appliance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <vector>

#include "disks.h"
#include "platform/device.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva {
namespace {

using platform::Device;

// The argument block of HDIO_DRIVE_CMD with room for one sector.
struct DriveCommand {
    // The same bytes serve both ways: the four arguments go in at the front, and status and error
    // come back in bytes 0 and 1, with the sector's data from byte 4 on.
    unsigned char bytes[4 + 512] = {};
    DriveCommand(unsigned char command, unsigned char value, unsigned char feature, unsigned char count) {
        // The order is fixed by the request: command, value, feature, count. The drive's log and
        // the trace print the four in this order too.
        bytes[0] = command, bytes[1] = value, bytes[2] = feature, bytes[3] = count;
    }
    // Word i of the data as the host reads it.
    uint16_t word(size_t i) const {
        // Copied rather than read through a cast pointer, which could break alignment and aliasing
        // rules. i runs from 0 to 255; word 255 ends at byte 516, the end of the block.
        uint16_t w;
        std::memcpy(&w, bytes + 4 + 2 * i, sizeof w);
        return w;
    }
};

// Starts each test with a disk image for hda but no drive behind it. A test first installs a drive
// with the model, cache state and refusals it needs, then sends commands and looks at the returned
// block, the drive's files and the trace.
class AtaDriveTest : public test::SandboxTest {
  protected:
    void SetUp() override { test::makeDiskImage(sandbox, "/dev/hda", 2048); }
    // Sends a command to "/dev/hda": the request's result, errno in error.
    int send(DriveCommand &command, int *error = nullptr) {
        // A new descriptor for each command, so whatever the drive remembers between two commands
        // has to be kept in the sandbox and not in the open node.
        Device drive("/dev/hda", O_RDONLY | O_NONBLOCK);
        EXPECT_TRUE(drive.ok());
        errno = 0;
        int result = drive.request(HDIO_DRIVE_CMD, command.bytes);
        // Saved before drive goes out of scope, since closing the descriptor could change errno.
        // An accepted command reports 0 because errno was cleared above.
        if (error != nullptr) *error = errno;
        return result;
    }
    // The model text of identify words 27..46, read as the standard lays them out.
    static std::string model(const DriveCommand &identify) {
        std::string text;
        // Twenty words make 40 characters, the first of each pair in the high byte: "WD" arrives
        // as 0x5744.
        for (size_t i = 27; i <= 46; ++i) {
            text += static_cast<char>(identify.word(i) >> 8);
            text += static_cast<char>(identify.word(i) & 0xFF);
        }
        return text;
    }
    bool traced(const std::string &line) const {
        auto lines = sim::readTrace(sandbox.root());
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(AtaDriveTest, IdentifyAndSmartDataArriveAsHostOrderWordsOfTheStandardLayout) {
    test::SmartAttribute temperature;
    temperature.id = 194;
    temperature.flags = 0x0022;
    temperature.raw = {0x28, 0x00, 0x14, 0x00, 0x32, 0x00};
    // The values are the model, the write cache's state, the SMART attributes and the list of
    // refused commands, empty here.
    test::installAtaDrive(sandbox, "hda", {"WDC WD2500JB-00GVC0", true, {{temperature}}, ""});

    DriveCommand identify(0xEC, 0, 0, 1);
    ASSERT_EQ(send(identify), 0);
    EXPECT_EQ(identify.bytes[0], 0x50); // status: ready
    // The model text has 19 characters and is padded with 21 blanks to the field's 40.
    EXPECT_EQ(model(identify), "WDC WD2500JB-00GVC0" + std::string(21, ' '));
    // Bit 0x20 of word 85 reports the write cache, which this drive was installed with switched
    // on.
    EXPECT_EQ(identify.word(85) & 0x20, 0x20);

    // The feature byte picks the SMART operation: 0xD8 with value 1 enables it and returns no
    // data, 0xD0 reads the data, with count 1 for its one sector.
    DriveCommand enable(0xB0, 1, 0xD8, 0), read(0xB0, 0, 0xD0, 1);
    ASSERT_EQ(send(enable), 0);
    ASSERT_EQ(send(read), 0);
    const std::string smart = test::smartBlock({temperature});
    // SMART numbers are stored low byte first, so the bytes 0x22 0x00 make the word 0x0022, the
    // opposite of the model text's order. The casts to unsigned char keep a byte above 0x7F from
    // spreading its sign into the high half.
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(read.word(i), static_cast<uint16_t>(static_cast<unsigned char>(smart[2 * i]) |
                                                      static_cast<unsigned char>(smart[2 * i + 1]) << 8))
            << "word " << i;
    EXPECT_TRUE(traced("ioctl /dev/hda HDIO_DRIVE_CMD 0xb0 0x0 0xd0 0x1 = 0"));
}

TEST_F(AtaDriveTest, RefusedCommandsAbortAndTheFallbacksAnswer) {
    // The refusal list mixes upper and lower case, a 0x prefix, a blank and a line break, and each
    // spelling has to be understood. This drive has no SMART data and its cache is off.
    test::installAtaDrive(sandbox, "hda", {"SIM DISK", false, std::nullopt, "E6 ec\n0xB0"});
    struct Case {
        unsigned char command, value, feature, count;
        int error; // 0: accepted
    } const cases[] = {
        {0xE6, 0, 0, 0, EIO},    {0x99, 0, 0, 0, 0},    {0xEC, 0, 0, 1, EIO}, {0xA1, 0, 0, 1, 0},
        {0xB0, 1, 0xD8, 0, EIO}, {0xE3, 241, 0, 0, 0},  {0xE7, 0, 0, 0, 0},   {0xEF, 0, 0x55, 0, EIO},
        {0x25, 0, 0, 1, EIO},    {0xEF, 0, 0x02, 0, 0},
    };
    // The table puts a refused command before its fallback: 0xE6 fails and 0x99 works, 0xEC fails
    // and 0xA1 delivers the identify data. 0x25 and feature 0x55 are not in the refusal list and
    // still abort, because the model does not know them.
    for (const auto &c : cases) {
        DriveCommand command(c.command, c.value, c.feature, c.count);
        int error = 0;
        EXPECT_EQ(send(command, &error), c.error == 0 ? 0 : -1) << std::hex << unsigned(c.command);
        EXPECT_EQ(error, c.error) << std::hex << unsigned(c.command);
        // The block comes back filled even when the request fails: status 0x51 is 0x50 with the
        // error bit set, and 0x04 in the next byte means aborted.
        EXPECT_EQ(command.bytes[0], c.error == 0 ? 0x50 : 0x51);
        EXPECT_EQ(command.bytes[1], c.error == 0 ? 0x00 : 0x04);
        if (c.command == 0xA1) {
            EXPECT_EQ(model(command).substr(0, 9), "SIM DISK ");
        }
    }
    // The drive logs refused commands as well as accepted ones, in order and in two-digit hex; the
    // standby value 241 appears as F1.
    EXPECT_EQ(test::ataLog(sandbox, "hda"),
              (std::vector<std::string>{"cmd E6 00 00 00 = -1 EIO", "cmd 99 00 00 00 = 0",
                                        "cmd EC 00 00 01 = -1 EIO", "cmd A1 00 00 01 = 0",
                                        "cmd B0 01 D8 00 = -1 EIO", "cmd E3 F1 00 00 = 0",
                                        "cmd E7 00 00 00 = 0", "cmd EF 00 55 00 = -1 EIO",
                                        "cmd 25 00 00 01 = -1 EIO", "cmd EF 00 02 00 = 0"}));
    // The standby file keeps the value of command 0xE3 in decimal.
    EXPECT_EQ(test::ataFile(sandbox, "hda", "standby"), "241\n");
}

TEST_F(AtaDriveTest, SetFeaturesTogglesTheWriteCacheBitThatIdentifyReports) {
    test::installAtaDrive(sandbox, "hda", {});
    // Asks the drive again at each call, so the answer reflects what it has stored and not what
    // the test sent.
    auto cacheOn = [&] {
        DriveCommand identify(0xEC, 0, 0, 1);
        EXPECT_EQ(send(identify), 0);
        return (identify.word(85) & 0x20) != 0;
    };
    EXPECT_FALSE(cacheOn());
    // Feature 0x02 switches the write cache on and 0x82 switches it off.
    DriveCommand on(0xEF, 0, 0x02, 0), off(0xEF, 0, 0x82, 0);
    ASSERT_EQ(send(on), 0);
    EXPECT_TRUE(cacheOn());
    ASSERT_EQ(send(off), 0);
    EXPECT_FALSE(cacheOn());
    // Only the bit changes: the model text stays.
    EXPECT_EQ(test::ataFile(sandbox, "hda", "identify"), test::identifyBlock(test::AtaDrive{}.model, false));
}

TEST_F(AtaDriveTest, ResetAndDmaAreLoggedAndADiskWithoutADriveFailsEveryRequest) {
    test::installAtaDrive(sandbox, "hda", {});
    {
        Device drive("/dev/hda", O_RDONLY | O_NONBLOCK);
        // deviceIoctl is called directly because the third argument of these two requests is a
        // plain number and not the address of a block.
        EXPECT_EQ(platform::deviceIoctl(drive.get(), HDIO_DRIVE_RESET, 0), 0);
        EXPECT_EQ(platform::deviceIoctl(drive.get(), HDIO_SET_DMA, 1), 0);
    }
    EXPECT_EQ(test::ataLog(sandbox, "hda"), (std::vector<std::string>{"reset = 0", "dma 1 = 0"}));
    EXPECT_EQ(test::ataFile(sandbox, "hda", "dma"), "1\n");
    EXPECT_TRUE(traced("ioctl /dev/hda HDIO_SET_DMA 1 = 0"));

    // This disk has an image but no drive is installed for it, so it opens normally and fails at
    // the IDE requests.
    test::makeDiskImage(sandbox, "/dev/sda", 2048);
    Device disk("/dev/sda", O_RDONLY);
    DriveCommand identify(0xEC, 0, 0, 1);
    for (unsigned long request : {HDIO_DRIVE_CMD, HDIO_DRIVE_RESET}) {
        errno = 0;
        EXPECT_EQ(platform::deviceIoctl(disk.get(), request, reinterpret_cast<uintptr_t>(identify.bytes)),
                  -1);
        EXPECT_EQ(errno, EIO);
    }
    errno = 0;
    EXPECT_EQ(platform::deviceIoctl(disk.get(), HDIO_SET_DMA, 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(traced("ioctl /dev/sda HDIO_DRIVE_CMD 0xec 0x0 0x0 0x1 = -1 EIO"));
    // Failed requests must not leave drive files behind, or the disk would look as if it had a
    // drive.
    EXPECT_FALSE(sandbox.exists("/.platform/ata/sda"));
}

TEST_F(AtaDriveTest, ArmedFaultsFailTheNamedRequestBeforeTheDriveSeesIt) {
    test::installAtaDrive(sandbox, "hda", {});
    // The first fault waits for the second command to hda, the other for the first stat. They
    // count separately, so the commands do not use up the stat fault.
    sim::armFault(sandbox.root(), "ioctl:HDIO_DRIVE_CMD:/dev/hda", 2, "EIO");
    sim::armFault(sandbox.root(), "stat:/dev/hda", 1, "EACCES");
    // The third command has a different code so that the log shows which ones reached the drive.
    DriveCommand first(0xE7, 0, 0, 0), second(0xE7, 0, 0, 0), third(0xE6, 0, 0, 0);
    int error = 0;
    EXPECT_EQ(send(first), 0);
    EXPECT_EQ(send(second, &error), -1);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(send(third), 0);
    // The second command is missing from the drive's log, though the trace has it with the word
    // injected.
    EXPECT_EQ(test::ataLog(sandbox, "hda"),
              (std::vector<std::string>{"cmd E7 00 00 00 = 0", "cmd E6 00 00 00 = 0"}));
    EXPECT_TRUE(traced("ioctl /dev/hda HDIO_DRIVE_CMD 0xe7 0x0 0x0 0x0 = -1 EIO injected"));

    struct stat info {};
    errno = 0;
    EXPECT_FALSE(platform::deviceStat("/dev/hda", info));
    EXPECT_EQ(errno, EACCES);
    // A fault fires once; the same call then gets its normal answer.
    EXPECT_TRUE(platform::deviceStat("/dev/hda", info));
}

} // namespace
} // namespace orva
