// The internal disk's power and cache through the simulated ATA drive behind "/dev/hda": the
// commands as the drive's log records them, the fall-back commands of drives that refuse the first
// ones, the reset's wait through the clock seam, and the stored settings written only when they
// change and only under lock_orvainfo.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "disks.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva {
namespace {

// The simulated drive's files: the tests write identify and refuse there and read back log,
// standby and dma. File names are appended directly, hence the slash at the end.
constexpr char kAta[] = "/.platform/ata/hda/";
// Byte offset of IDENTIFY word 85: 85 * 2 = 170, low byte first.
constexpr size_t kWord85Low = 170;

// An IDENTIFY block in the standard's layout, write cache on or off.
std::string identifyBlock(bool cacheOn) {
    std::string block(512, '\0');
    const std::string model = "WDC WD2500JB-00GVA0 ";
    // ATA strings hold two characters per word, swapped, so "WD" is stored as "DW" from byte 54
    // (word 27) on. The model is padded to an even 20 characters because the loop would leave out
    // an odd last one.
    for (size_t i = 0; i + 1 < model.size(); i += 2) {
        block[54 + i] = model[i + 1];
        block[54 + i + 1] = model[i];
    }
    // 0x69 and 0x49 differ in bit 5 (0x20) alone, the write cache bit, so nothing else in the
    // block changes between on and off.
    block[kWord85Low] = static_cast<char>(cacheOn ? 0x69 : 0x49);
    block[kWord85Low + 1] = 0x74;
    return block;
}

class HdPowerTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // With no waiting time, a call that finds lock_orvainfo held gives up on it at once. The
        // setting outlives the test, so TearDown puts 5 seconds back.
        disk::setLockSeconds(0);
        test::makeDiskImage(sandbox, "/dev/hda", 488397168);
        sandbox.write(std::string(kAta) + "identify", identifyBlock(false));
        sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\n");
    }
    void TearDown() override { disk::setLockSeconds(5); }

    std::vector<std::string> driveLog() const {
        const std::string path = std::string(kAta) + "log";
        return sandbox.exists(path) ? test::splitLines(sandbox.read(path)) : std::vector<std::string>{};
    }
    void clearLog() const { std::remove(sandbox.path(std::string(kAta) + "log").c_str()); }
    // Replaces the whole list, so commands refused earlier are accepted again unless named once
    // more.
    void refuse(const std::string &commands) const { sandbox.write(std::string(kAta) + "refuse", commands); }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    // Replacing the file gives it a new inode, so an unchanged number shows that no new file took
    // its place, even where the text would be the same.
    ino_t infoInode() const {
        struct stat st {};
        EXPECT_EQ(::stat(sandbox.path("/etc/orvainfo.conf").c_str(), &st), 0);
        return st.st_ino;
    }
};

TEST_F(HdPowerTest, StandbyMinutesReachTheDriveAsTheirCodeAndAreStored) {
    struct Case {
        int minutes;
        int code;
    };
    // Up to 20 minutes the code counts 5-second steps: 20 * 60 / 5 = 240. From 30 minutes it is
    // 240 plus the half hours: 330 / 30 = 11 gives 251. 21 and 480 minutes have codes of their
    // own, and 0 switches the timer off.
    const Case cases[] = {{20, 240}, {21, 252}, {30, 241}, {330, 251}, {480, 253}, {0, 0}};
    for (const Case &c : cases) {
        clearLog();
        EXPECT_EQ(ORVAHDSleepTimeSet(c.minutes), 0) << c.minutes;
        char expected[32];
        std::snprintf(expected, sizeof expected, "cmd E3 %02X 00 00 = 0", c.code);
        EXPECT_EQ(driveLog(), std::vector<std::string>{expected});
        EXPECT_EQ(sandbox.read(std::string(kAta) + "standby"), std::to_string(c.code) + "\n");
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"),
                  "hostname=\"nas\"\nstandbytimer=\"" + std::to_string(c.minutes) + "\"\n");
        int stored = -7;
        EXPECT_EQ(ORVAHDSleepTimeGet(&stored), 0);
        EXPECT_EQ(stored, c.minutes);
    }
}

TEST_F(HdPowerTest, StandbyTimesTheDriveCannotTakeAreRefusedBeforeAnyCommand) {
    // 22 and 45 fall between the codes, 360 is a multiple of 30 but past 330, and 481 misses the
    // single long value 480.
    for (int minutes : {22, 45, 360, -1, 481}) {
        EXPECT_EQ(ORVAHDSleepTimeSet(minutes), -1) << minutes;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_TRUE(driveLog().empty());
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\n");
}

TEST_F(HdPowerTest, TheStoredStandbyTimeIsRewrittenOnlyWhenItChanges) {
    sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\nstandbytimer=\"30\"\n");
    const ino_t before = infoInode();
    // The drive gets its command (241 is F1) although the stored value is the same; just the file
    // write is skipped.
    EXPECT_EQ(ORVAHDSleepTimeSet(30), 0);
    EXPECT_EQ(driveLog(), std::vector<std::string>{"cmd E3 F1 00 00 = 0"});
    EXPECT_EQ(infoInode(), before) << "the file was rewritten";

    // While another writer holds lock_orvainfo the drive still gets the time; the file is left to
    // that writer rather than rewritten under it.
    test::LockHolder holder(sandbox, "lock_orvainfo");
    ASSERT_TRUE(holder.holding());
    // Succeeds although 60 is not stored: the result speaks for the drive (60 / 30 = 2, so 242),
    // and the file keeps 30.
    EXPECT_EQ(ORVAHDSleepTimeSet(60), 0);
    EXPECT_EQ(sandbox.read(std::string(kAta) + "standby"), "242\n");
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\nstandbytimer=\"30\"\n");
}

TEST_F(HdPowerTest, StoredStandbyTimeReadsBackAndANegativeOneIsReported) {
    int minutes = -7;
    EXPECT_EQ(ORVAHDSleepTimeGet(&minutes), 0);
    EXPECT_EQ(minutes, 0);
    sandbox.write("/etc/orvainfo.conf", "standbytimer=\"-5\"\n");
    EXPECT_EQ(ORVAHDSleepTimeGet(&minutes), -1);
    EXPECT_EQ(minutes, -5);
    // A null pointer is allowed: the result then tells whether the stored value is negative, -1
    // for -5 and 0 for 120.
    EXPECT_EQ(ORVAHDSleepTimeGet(nullptr), -1);
    sandbox.write("/etc/orvainfo.conf", "standbytimer=\"120\"\n");
    EXPECT_EQ(ORVAHDSleepTimeGet(nullptr), 0);
}

TEST_F(HdPowerTest, SleepFlushesThenSleepsFallingBackToTheOlderCommand) {
    struct Case {
        const char *refused;
        int result;
        std::vector<std::string> log;
    };
    // E7 flushes, E6 sleeps and 99 is the older sleep command, tried after E6 has failed. The
    // result follows the sleep commands, so it is -1 when both are refused.
    const std::vector<Case> cases = {
        {"", 0, {"cmd E7 00 00 00 = 0", "cmd E6 00 00 00 = 0"}},
        {"E6", 0, {"cmd E7 00 00 00 = 0", "cmd E6 00 00 00 = -1 EIO", "cmd 99 00 00 00 = 0"}},
        // A refused flush does not stop the sleep.
        {"E7", 0, {"cmd E7 00 00 00 = -1 EIO", "cmd E6 00 00 00 = 0"}},
        {"E6 99", -1, {"cmd E7 00 00 00 = 0", "cmd E6 00 00 00 = -1 EIO", "cmd 99 00 00 00 = -1 EIO"}},
    };
    for (const Case &c : cases) {
        clearLog();
        refuse(c.refused);
        EXPECT_EQ(ORVAHDSleepNow(1), c.result) << c.refused;
        EXPECT_EQ(driveLog(), c.log) << c.refused;
    }
}

TEST_F(HdPowerTest, ResetWaitsThroughTheClockSeamThenSwitchesDmaOn) {
    EXPECT_EQ(ORVAHDSleepNow(0), 0);
    EXPECT_EQ(driveLog(), (std::vector<std::string>{"reset = 0", "dma 1 = 0"}));
    EXPECT_EQ(sandbox.read(std::string(kAta) + "dma"), "1\n");
    // The wait stands between the two requests.
    const std::vector<std::string> trace = test::splitLines(sandbox.read("/.platform/trace"));
    std::vector<std::string> steps;
    // Keeps the reset, the sleeps and the DMA request in the order of the trace and cuts off their
    // results, so that the order can be checked by index.
    for (const std::string &line : trace)
        if (line.find("HDIO_DRIVE_RESET") != std::string::npos ||
            line.find("HDIO_SET_DMA") != std::string::npos || line.rfind("sleep ", 0) == 0)
            steps.push_back(line.substr(0, line.find(" = ")));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NE(steps[0].find("HDIO_DRIVE_RESET"), std::string::npos);
    EXPECT_EQ(steps[1], "sleep 10");
    EXPECT_NE(steps[2].find("HDIO_SET_DMA"), std::string::npos);
}

TEST_F(HdPowerTest, WriteCacheFollowsTheDriveAndIsStoredOnlyWhenItChanges) {
    EXPECT_EQ(BlORVADCacheIsWriteEnabled(), 0);
    EXPECT_EQ(ORVADCacheEnableWrite(1), 0);
    EXPECT_EQ(BlORVADCacheIsWriteEnabled(), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\ndiskcache=\"on\"\n");
    const ino_t before = infoInode();
    // The drive gets the command a second time, as the log below shows; the file is left alone
    // because it already says on.
    EXPECT_EQ(ORVADCacheEnableWrite(1), 0);
    EXPECT_EQ(infoInode(), before) << "the file was rewritten";
    EXPECT_EQ(ORVADCacheEnableWrite(0), 0);
    EXPECT_EQ(BlORVADCacheIsWriteEnabled(), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\ndiskcache=\"off\"\n");
    // Each query asks the drive with EC rather than reading diskcache. EF is SET FEATURES: 02
    // switches the write cache on, 82 off.
    EXPECT_EQ(driveLog(), (std::vector<std::string>{"cmd EC 00 00 01 = 0", "cmd EF 00 02 00 = 0",
                                                    "cmd EC 00 00 01 = 0", "cmd EF 00 02 00 = 0",
                                                    "cmd EF 00 82 00 = 0", "cmd EC 00 00 01 = 0"}));

    // A missing key counts as off: switching off then writes nothing.
    sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\n");
    EXPECT_EQ(ORVADCacheEnableWrite(0), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\n");
}

TEST_F(HdPowerTest, IdentifyFallsBackToThePacketCommandAndARefusalReadsAsOff) {
    sandbox.write(std::string(kAta) + "identify", identifyBlock(true));
    refuse("EC");
    EXPECT_EQ(BlORVADCacheIsWriteEnabled(), 1);
    EXPECT_EQ(driveLog(), (std::vector<std::string>{"cmd EC 00 00 01 = -1 EIO", "cmd A1 00 00 01 = 0"}));
    refuse("EC A1");
    // A drive that refuses both commands gives 0, the same as cache off; the log line is what
    // tells the two apart.
    EXPECT_EQ(BlORVADCacheIsWriteEnabled(), 0);
    EXPECT_NE(syslog().find("/dev/hda HDIO_DRIVE_CMD(identify) failed"), std::string::npos);

    refuse("EF");
    // The setting is stored after the drive has accepted the command, so a refusal leaves the file
    // as it was.
    EXPECT_EQ(ORVADCacheEnableWrite(1), -1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\n");
    refuse("E3");
    EXPECT_EQ(ORVAHDSleepTimeSet(20), -1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\n");
}

TEST_F(HdPowerTest, ADiskThatCannotBeOpenedGetsNoCommand) {
    std::remove(sandbox.path("/dev/hda").c_str());
    EXPECT_EQ(ORVAHDSleepTimeSet(20), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_DISK_OPEN);
    EXPECT_NE(ORVAHDSleepNow(1), 0);
    EXPECT_NE(ORVAHDSleepNow(0), 0);
    EXPECT_EQ(ORVADCacheEnableWrite(1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_DISK_OPEN);
    EXPECT_EQ(BlORVADCacheIsWriteEnabled(), 0);
    EXPECT_TRUE(driveLog().empty());
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "hostname=\"nas\"\n");
}

TEST(HdIdentify, WriteCacheIsBit5OfWord85InHostOrder) {
    unsigned char block[512] = {};
    for (uint16_t word :
         {uint16_t{0x0020}, uint16_t{0x7469}, uint16_t{0x0000}, uint16_t{0x7449}, uint16_t{0xFFDF}}) {
        // memcpy stores the word in the machine's own byte order, so the test holds for either
        // order. 0xFFDF has every bit set but bit 5 and must read as off.
        std::memcpy(block + 170, &word, sizeof word);
        EXPECT_EQ(disk::writeCacheEnabled(block), (word & 0x20) != 0) << word;
    }
}

} // namespace
} // namespace orva
