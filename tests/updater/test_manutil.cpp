// The flash configuration area (install options, stress record), the vendor partition (MAC block,
// version text), the junior probe and the manufacturing configuration, on simulated flash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/manutil.h>
#include <orva/strlist.h>

#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::startRun;

namespace orva::test {
namespace {

constexpr const char *kConfigArea = "/dev/mtd_orvacfg";
// The device node and the layout's partition name are spelled differently: createEight() looks for
// "vendor", while partition(), the trace and the fault points use this path.
constexpr const char *kVendor = "/dev/mtd_vender";

// Builds the 14 bytes of a MACADDRBLOCK: six address bytes and their sum, twice. The sum bytes
// therefore sit at index 6 and 13, which the tests rely on when they corrupt one.
std::string macBlock(const std::vector<unsigned char> &mac1, const std::vector<unsigned char> &mac2) {
    std::string block;
    for (const auto *mac : {&mac1, &mac2}) {
        unsigned sum = 0;
        for (unsigned char b : *mac) {
            block += static_cast<char>(b);
            sum += b;
        }
        // Only the low eight bits of the sum are stored: 00 1F 32 FF 0B 0C adds up to 0x167 and
        // gives 0x67.
        block += static_cast<char>(sum & 0xFF);
    }
    return block;
}

class ManutilTest : public SandboxTest {
  protected:
    void SetUp() override { startRun(); }
    void TearDown() override { startRun(); }

    const std::string &root() const { return sandbox.root(); }
    // The eight-partition board with one partition's content and lock state replaced.
    void createEight(const std::string &name = "", const std::string &content = "",
                     bool locked = true) const {
        sim::RedBootLayout layout = sim::eightPartitionLayout();
        for (auto &partition : layout.partitions) {
            // A name that matches no partition changes nothing and reports nothing, so a misspelt
            // name would leave the test running on the layout's default content.
            if (partition.name != name) continue;
            partition.content = content;
            partition.locked = locked;
        }
        sim::createRedBoot(root(), layout, "");
    }
    std::string partition(const char *device) const { return sim::readPartition(root(), device); }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    // Looks for a substring in each trace line, so a shortened text such as "open /dev/mtd"
    // matches the open of any flash device whose path begins that way.
    bool traced(const std::string &text) const {
        for (const auto &line : sim::readTrace(root()))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// A configuration area whose bytes are all different, so that a lost byte shows.
std::string configArea(unsigned char level, unsigned char bits) {
    // 0x4AC bytes reach exactly to the end of the stress record: the failed-write test below
    // compares everything from ORVA_STRESS_OFFSET with a record of ORVA_STRESS_SIZE bytes.
    std::string area = sim::sampleImage("orvacfg", 0x4AC);
    area[ORVA_INSTOPT_LEVEL] = static_cast<char>(level);
    area[ORVA_INSTOPT_BITS] = static_cast<char>(bits);
    return area;
}

// The flag is a read, change and write of the install options: the level becomes at least 2 and
// bit 0x01 is added to the bits. Level 5 with bits 0x06 therefore keeps its level and ends with
// bits 0x07.
TEST_F(ManutilTest, ReinstallFlagRaisesTheLevelSetsTheBitAndKeepsEveryOtherByte) {
    struct Case {
        unsigned char level, bits, levelAfter, bitsAfter;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x02, 0x01}, // needs bits set: the block is erased and rewritten
        {0x01, 0x80, 0x02, 0x81},
        {0x05, 0x06, 0x05, 0x07},
        {0x02, 0x01, 0x02, 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        // The area is unlocked here because UPDTSetReinstallFlag() does not unlock it; the test
        // with a locked area shows the refusal.
        createEight("orvacfg", configArea(c.level, c.bits), false);
        std::string before = partition(kConfigArea);
        ASSERT_EQ(UPDTSetReinstallFlag(), 0) << syslog();
        // The expectation starts as a copy of the whole partition, so a byte changed anywhere
        // outside the two fields fails the comparison, also behind the install options.
        std::string expected = before;
        expected[ORVA_INSTOPT_LEVEL] = static_cast<char>(c.levelAfter);
        expected[ORVA_INSTOPT_BITS] = static_cast<char>(c.bitsAfter);
        EXPECT_EQ(partition(kConfigArea), expected);
    }
}

TEST_F(ManutilTest, ReinstallFlagOnDiskOnChipUsesTheFifthPartition) {
    sim::MsysLayout layout = sim::defaultMsysLayout();
    // On this layout the configuration area is found by number: index 5 of the contents is what is
    // read back from /dev/mtd5.
    layout.contents[5] = configArea(0, 0);
    sim::createMsys(root(), layout, "");
    ASSERT_EQ(UPDTSetReinstallFlag(), 0) << syslog();
    std::string area = sim::readPartition(root(), "/dev/mtd5");
    EXPECT_EQ(area[ORVA_INSTOPT_LEVEL], 2);
    EXPECT_EQ(area[ORVA_INSTOPT_BITS], 1);
    // The rest of the area, from the end of the install options up to 0x4AC, must come through the
    // rewrite unchanged. Both sides are cut to that range because the partition may hold more
    // bytes than the area.
    EXPECT_EQ(area.substr(ORVA_INSTOPTIONS_SIZE, 0x4AC - ORVA_INSTOPTIONS_SIZE),
              configArea(0, 0).substr(ORVA_INSTOPTIONS_SIZE));
}

// On a junior board the call succeeds without doing anything, so callers need no model check of
// their own.
TEST_F(ManutilTest, JuniorModelsKeepNoInstallOptions) {
    sim::createRedBoot(root(), sim::juniorLayout(), "");
    uint64_t before = sim::chipChecksum(root());
    EXPECT_EQ(UPDTSetReinstallFlag(), 0);
    EXPECT_EQ(sim::chipChecksum(root()), before);
    // An equal checksum would also fit a rewrite with the same bytes; that no flash device was
    // even opened rules this out.
    EXPECT_FALSE(traced("open /dev/mtd"));
}

TEST_F(ManutilTest, InstallOptionsAreReadWholeOrNotAtAllAndNothingIsWrittenAfterAFailedRead) {
    struct Case {
        const char *name;
        int configAreaSize; // 0: no flash at all
        const char *fault;
        int readCode;
    };
    const Case cases[] = {
        {"no flash", 0, nullptr, 3},
        {"read error", 0x10000, "read:/dev/mtd_orvacfg", 5},
        {"partition shorter than the block", 0x200, nullptr, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases end with code 5, so the log is emptied to make sure that the message found
        // below belongs to this case.
        sandbox.write("/.platform/syslog", "");
        if (c.configAreaSize != 0) {
            sim::RedBootLayout layout = sim::eightPartitionLayout();
            for (auto &partition : layout.partitions) {
                if (partition.name != "orvacfg") continue;
                // 0x200 bytes are fewer than the install options take. The short read must give
                // code 5 just as a read error does, not a partly filled block.
                partition.size = static_cast<uint32_t>(c.configAreaSize);
                partition.content = std::string(static_cast<size_t>(c.configAreaSize), '\0');
                // Unlocked, so that the absence of a write comes from the failed read and not from
                // the lock.
                partition.locked = false;
            }
            sim::createRedBoot(root(), layout, "");
        }
        if (c.fault != nullptr) sim::armFault(root(), c.fault, 1, "EIO");
        ORVAINSTOPTIONS options;
        // The partition is filled with zeros, so a read that went straight into the caller's block
        // would turn this pattern into 0.
        std::memset(options.rgb, 0xA5, sizeof options.rgb);
        EXPECT_EQ(ErrORVAInstIReadOptionss(&options), c.readCode);
        EXPECT_EQ(options.rgb[0], 0xA5); // the caller's block is untouched
        // Armed again for the read inside UPDTSetReinstallFlag(); the first arming was for the
        // direct call above.
        if (c.fault != nullptr) sim::armFault(root(), c.fault, 1, "EIO");
        uint64_t before = c.configAreaSize != 0 ? sim::chipChecksum(root()) : 0;
        EXPECT_EQ(UPDTSetReinstallFlag(), -1);
        // The flag function itself returns just -1. The code of the failed read can be seen only
        // in the log, for example errno[3] when there is no flash.
        EXPECT_NE(syslog().find("ErrORVAInstIReadOptionss return failed and errno[" +
                                std::to_string(c.readCode) + "]"),
                  std::string::npos);
        if (c.configAreaSize != 0) {
            EXPECT_EQ(sim::chipChecksum(root()), before);
        }
        EXPECT_FALSE(traced("write /dev/mtd_orvacfg"));
    }
    // A null block has its own code, 1, which differs from the 3 and 5 of a failing flash.
    EXPECT_EQ(ErrORVAInstIReadOptionss(nullptr), 1);
    EXPECT_EQ(ErrORVAInstIWriteOptionss(nullptr), 1);
}

TEST_F(ManutilTest, ALockedConfigurationAreaRefusesTheFlagAndKeepsItsBytes) {
    // Level 0 and bits 0 would have to become 2 and 1, so there is a real change to write when the
    // lock refuses it. Reading a locked partition works, which is why the failure is logged for
    // the write, with code 6.
    createEight("orvacfg", configArea(0, 0), true);
    uint64_t before = sim::chipChecksum(root());
    EXPECT_EQ(UPDTSetReinstallFlag(), -1);
    EXPECT_NE(syslog().find("ErrORVAInstIWriteOptionss return failed and errno[6]"), std::string::npos);
    EXPECT_EQ(sim::chipChecksum(root()), before);
}

// Either source is enough for a yes. The model name decides in the first row although the version
// is plain "2.1", and a version ending in "-j" decides for a model name that says nothing.
TEST_F(ManutilTest, JuniorProbeReadsTheModelThenTheHardwareVersion) {
    struct Case {
        const char *unique;    // nullptr: no defaults file
        const char *hwVersion; // nullptr: no kernel file
        int junior;
    };
    // The match on the model is case-sensitive, and "junior" alone is not enough. The version must
    // end in "-j" once a line end, if there is one, is taken off: "-j" counts, while "j", "2.1-J"
    // and "2.1-jx" do not.
    const Case cases[] = {
        {"orvandel_powerpc_junior", "2.1\n", 1},
        {"x_JUNIOR", nullptr, 0},
        {"junior", nullptr, 0},
        {nullptr, "2.1-j\n", 1},
        {nullptr, "2.1-J\n", 0},
        {nullptr, "-j\n", 1},
        {nullptr, "j\n", 0},
        {nullptr, "", 0},
        {nullptr, nullptr, 0},
        {"orvandel_ixp420_1hd", "2.1-j\n", 1},
        {nullptr, "2.1-j", 1},
        {nullptr, "2.1-jx\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.unique ? c.unique : "-") + " / " + (c.hwVersion ? c.hwVersion : "-"));
        ::unlink(sandbox.path("/etc.defaults/orvainfo.conf").c_str());
        ::unlink(sandbox.path("/proc/sys/kernel/orva_hw_version").c_str());
        // Both files were removed just above, so a null entry really means no file and nothing is
        // left over from the row before.
        if (c.unique != nullptr)
            sandbox.write("/etc.defaults/orvainfo.conf", "unique=\"" + std::string(c.unique) + "\"\n");
        if (c.hwVersion != nullptr) sandbox.write("/proc/sys/kernel/orva_hw_version", c.hwVersion);
        EXPECT_EQ(BlORVAIsJuniorModel(), c.junior);
    }
}

TEST_F(ManutilTest, MacBlockReadClearsAnAddressWhoseSumIsWrong) {
    // The sums of these two addresses are 0x64 and 0x65.
    std::string good = macBlock({0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C}, {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0D});
    struct Case {
        const char *name;
        int corrupt; // index of the sum byte made wrong, -1 for none
    };
    const Case cases[] = {{"both right", -1}, {"first sum wrong", 6}, {"second sum wrong", 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored = good;
        // Flipping the lowest bit makes the sum wrong by one, 0x64 becoming 0x65, and leaves the
        // address bytes intact.
        if (c.corrupt >= 0) stored[static_cast<size_t>(c.corrupt)] ^= 0x01;
        // The partition keeps its lock, since reading the block needs no unlocking.
        createEight("vendor", stored);
        MACADDRBLOCK block;
        // A wrong sum is no error for the caller: the call returns 0, and the zeroed address is
        // the only sign.
        ASSERT_EQ(ORVAManutilGetMacAddr(&block), 0);
        std::string expected = stored;
        // The six bytes before the sum are cleared: 0 to 5 for index 6, 7 to 12 for index 13. The
        // wrong sum byte itself is handed over as stored, and the other address is not affected.
        if (c.corrupt >= 0) std::fill_n(expected.begin() + (c.corrupt - 6), 6, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&block), sizeof block), expected);
    }
    EXPECT_EQ(ORVAManutilGetMacAddr(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(ManutilTest, MacBlockWriteKeepsTheRestOfTheVendorPartition) {
    // The vendor partition as manufacturing leaves it: MAC block at 0, version text at 0x12000.
    const std::string fresh =
        macBlock({0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C}, {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0D});
    struct Case {
        const char *name;
        std::string mac;
        bool needsErase;
    };
    // Flash can be programmed from 1 to 0 in place, but going back to 1 takes an erase. The first
    // block uses only bits already set, its sums included: 0x24 lies within 0x64 and 0x25 within
    // 0x65. The second needs new bits, for instance 0x1F over 0x11.
    const Case cases[] = {
        {"bits only cleared: written in place",
         macBlock({0, 0, 0x20, 0, 0, 0x04}, {0, 0x01, 0x20, 0, 0, 0x04}), false},
        {"bits set: its erase block is rewritten",
         macBlock({0x00, 0x1F, 0x32, 0xFF, 0x0B, 0x0C}, {1, 2, 3, 4, 5, 6}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::createRedBoot(root(), sim::eightPartitionLayout(), "");
        // On this board ORVAManutilSetMacAddr() does not unlock the partition, so the caller has
        // to do it first.
        ASSERT_EQ(ORVAMTDUnlockPartition(kVendor), 0);
        std::string before = partition(kVendor);
        // The first case depends on these exact old bytes: with others its new block might need
        // bits set.
        ASSERT_EQ(before.substr(0, 14), fresh);
        // Emptied so that an erase found below can come only from the write under test.
        sandbox.write("/.platform/trace", "");

        MACADDRBLOCK block;
        std::memcpy(&block, c.mac.data(), sizeof block);
        ASSERT_EQ(ORVAManutilSetMacAddr(&block), 0) << syslog();
        // Comparing the whole partition shows that an erase puts back everything else in the block
        // as well.
        std::string expected = before;
        expected.replace(0, 14, c.mac);
        EXPECT_EQ(partition(kVendor), expected);
        EXPECT_EQ(traced("MEMERASE"), c.needsErase);

        // 40 bytes is the smallest buffer the call accepts, although the text itself is much
        // shorter.
        char version[40];
        ASSERT_EQ(ORVAManutilGetVendorVersion(version, sizeof version), 0);
        EXPECT_STREQ(version, "Vendor Ver 2.0");
    }
}

TEST_F(ManutilTest, JuniorMacWriteUnlocksTheThirdPartitionAndKeepsTheVersionText) {
    sim::createRedBoot(root(), sim::juniorLayout(), "");
    std::string mac = macBlock({0x00, 0x1F, 0x32, 0xFF, 0x0B, 0x0C}, {1, 2, 3, 4, 5, 6});
    MACADDRBLOCK block;
    std::memcpy(&block, mac.data(), sizeof block);
    // No unlock comes before this call: on a junior model ORVAManutilSetMacAddr() does it itself,
    // on /dev/mtd3.
    ASSERT_EQ(ORVAManutilSetMacAddr(&block), 0) << syslog();
    EXPECT_TRUE(traced("ioctl /dev/mtd3 MEMUNLOCK"));
    MACADDRBLOCK read;
    ASSERT_EQ(ORVAManutilGetMacAddr(&read), 0);
    // The read would have cleared an address with a wrong sum, so equal bytes also show that the
    // sums were stored correctly.
    EXPECT_EQ(std::memcmp(&read, mac.data(), sizeof read), 0);
    EXPECT_EQ(partition("/dev/mtd3").substr(0x12000, 14), "Vendor Ver 2.0");
}

TEST_F(ManutilTest, LockedVendorPartitionRefusesTheMacBlock) {
    sim::createRedBoot(root(), sim::eightPartitionLayout(), "");
    uint64_t before = sim::chipChecksum(root());
    std::string mac = macBlock({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7});
    MACADDRBLOCK block;
    std::memcpy(&block, mac.data(), sizeof block);
    EXPECT_EQ(ORVAManutilSetMacAddr(&block), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
    EXPECT_EQ(sim::chipChecksum(root()), before);

    // The second half takes the junior path on the same board: the version "2.1-j" alone makes the
    // probe say yes, so the function now tries to unlock /dev/mtd3, and that ioctl fails.
    sim::armFault(root(), "ioctl:MEMUNLOCK", 1, "EIO");
    sandbox.write("/proc/sys/kernel/orva_hw_version", "2.1-j\n");
    EXPECT_EQ(ORVAManutilSetMacAddr(&block), -1);
    EXPECT_NE(syslog().find("(ORVAManutilSetMacAddr) ORVAMTDUnlockPartition(/dev/mtd3) fail"),
              std::string::npos);
    // A failed unlock must end the call before anything is written.
    EXPECT_EQ(sim::chipChecksum(root()), before);
}

TEST_F(ManutilTest, VendorVersionNeedsFortyBytesAndIsConstantOnDiskOnChip) {
    sim::createRedBoot(root(), sim::eightPartitionLayout(), "");
    char buffer[40];
    std::memset(buffer, 'z', sizeof buffer);
    // A buffer one byte too small is refused before it is touched, so the 'z' stays.
    EXPECT_EQ(ORVAManutilGetVendorVersion(buffer, 39), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(ORVAManutilGetVendorVersion(nullptr, 40), -1);
    ASSERT_EQ(ORVAManutilGetVendorVersion(buffer, 40), 0);
    EXPECT_STREQ(buffer, "Vendor Ver 2.0");

    // The text lies at an offset in the partition, so a seek comes before the read and has its own
    // code, 0x2600.
    sim::armFault(root(), "seek:/dev/mtd_vender", 1, "EINVAL");
    EXPECT_EQ(ORVAManutilGetVendorVersion(buffer, 40), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2600);

    sim::createMsys(root(), sim::defaultMsysLayout(), "");
    ASSERT_EQ(ORVAManutilGetVendorVersion(buffer, 40), 0);
    EXPECT_STREQ(buffer, "M-Sys Ver 1.1");
}

TEST_F(ManutilTest, StressRecordSitsBehindTheInstallOptions) {
    createEight("orvacfg", configArea(3, 4), false);
    std::string before = partition(kConfigArea);
    std::string record = sim::sampleImage("stress", ORVA_STRESS_SIZE);
    // The call gets a copy because it takes a writable buffer and overwrites it with the flash
    // content when the write fails.
    std::string buffer = record;
    // Mode 0 writes the record and mode 1 reads it; other values are refused like a null buffer.
    ASSERT_EQ(ORVAManutilStress(buffer.data(), 0), 0) << syslog();
    std::string expected = before;
    // Starting from the old partition also proves that the install options in front, level 3 and
    // bits 4, survive the write.
    expected.replace(ORVA_STRESS_OFFSET, ORVA_STRESS_SIZE, record);
    EXPECT_EQ(partition(kConfigArea), expected);

    std::string read(ORVA_STRESS_SIZE, '\0');
    ASSERT_EQ(ORVAManutilStress(read.data(), 1), 0);
    EXPECT_EQ(read, record);

    for (int mode : {2, -1})
        EXPECT_EQ(ORVAManutilStress(read.data(), mode), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(ORVAManutilStress(nullptr, 1), -1);
    EXPECT_EQ(ORVAManutilGetStress(nullptr), -1);
    EXPECT_EQ(ORVAManutilSetStress(nullptr), -1);
}

TEST_F(ManutilTest, StressReadFailuresLeaveTheCallersRecord) {
    createEight("orvacfg", configArea(3, 4), false);
    struct Case {
        const char *point;
        int code;
    };
    // Each step of the read has a code of its own, so the code tells how far the call came.
    const Case cases[] = {{"open:/dev/mtd_orvacfg", 0x0900},
                          {"seek:/dev/mtd_orvacfg", 0x2600},
                          {"read:/dev/mtd_orvacfg", 0x0A00}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        sim::armFault(root(), c.point, 1, "EIO");
        std::string record(ORVA_STRESS_SIZE, 'r');
        EXPECT_EQ(ORVAManutilGetStress(record.data()), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        // The record must be all old bytes even when the read itself fails, not a mix of old and
        // new.
        EXPECT_EQ(record, std::string(ORVA_STRESS_SIZE, 'r'));
    }
}

TEST_F(ManutilTest, AFailedStressWriteReportsItsCodeAndReadsTheFlashBack) {
    createEight("orvacfg", configArea(3, 4), true);
    std::string record(ORVA_STRESS_SIZE, 's');
    // After a failed write the caller's buffer no longer holds what he passed in but what is on
    // the flash. A caller who wants to retry has to keep his own copy.
    EXPECT_EQ(ORVAManutilSetStress(record.data()), -1);
    // This is the code of the write; the reading back that follows does not replace it.
    EXPECT_EQ(OLIBErrGet(), 0x0B00);
    EXPECT_EQ(record, configArea(3, 4).substr(ORVA_STRESS_OFFSET));
}

TEST_F(ManutilTest, JuniorStressRecordLivesInAFile) {
    sim::createRedBoot(root(), sim::juniorLayout(), "");
    sandbox.mkdir("/var/log");
    std::string record = sim::sampleImage("stress", ORVA_STRESS_SIZE);
    std::string buffer = record;
    ASSERT_EQ(ORVAManutilSetStress(buffer.data()), 0);
    std::string file = sandbox.read("/var/log/stress.data");
    // The file keeps the flash layout: the record starts at ORVA_STRESS_OFFSET, with the space of
    // the install options left in front of it.
    ASSERT_EQ(file.size(), static_cast<size_t>(ORVA_STRESS_OFFSET + ORVA_STRESS_SIZE));
    EXPECT_EQ(file.substr(ORVA_STRESS_OFFSET), record);

    // A missing file is made and yields nothing: the caller's record stays.
    ASSERT_EQ(::unlink(sandbox.path("/var/log/stress.data").c_str()), 0);
    std::string read(ORVA_STRESS_SIZE, 'k');
    // Success does not mean that a record was read here, so callers should fill the buffer with a
    // default first.
    ASSERT_EQ(ORVAManutilGetStress(read.data()), 0);
    EXPECT_EQ(read, std::string(ORVA_STRESS_SIZE, 'k'));
    EXPECT_TRUE(sandbox.exists("/var/log/stress.data"));
}

TEST_F(ManutilTest, ManufacturingConfigurationSkipsCommentsAndTrimsLines) {
    // The input has one line for each rule: comments and empty lines are dropped, outer blanks and
    // quotes are taken off, a long line stays whole, and the last line counts without a line end.
    sandbox.write("/usr/orva/etc/manutil.conf", "# serial test\n\n  burnin = 12  \n\"quoted text\"\n#x\n" +
                                                    std::string(1500, 'L') + "\nlast");
    POLIBSZLIST list = PslOLIBSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    // The list is passed by address and the 1500-character line is larger than the 512 it is
    // allocated with, so use the pointer as it stands after the call.
    ASSERT_EQ(ORVAManutilGetConf(&list), 0);
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i)
        items.emplace_back(SzOLIBSzListGet(list, i));
    EXPECT_EQ(items,
              (std::vector<std::string>{"burnin = 12", "quoted text", std::string(1500, 'L'), "last"}));
    OLIBSzListFree(list);

    ASSERT_EQ(::unlink(sandbox.path("/usr/orva/etc/manutil.conf").c_str()), 0);
    POLIBSZLIST empty = PslOLIBSzListAlloc(512);
    // A missing file is an error, not an empty list, and the list still belongs to the caller, who
    // frees it.
    EXPECT_EQ(ORVAManutilGetConf(&empty), -1);
    EXPECT_EQ(ORVAManutilGetConf(nullptr), -1);
    OLIBSzListFree(empty);
}

} // namespace
} // namespace orva::test
