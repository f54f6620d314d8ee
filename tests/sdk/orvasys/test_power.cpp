// Power off and reboot on a simulated board: the controller's notice, the vendor partition's reboot
// mark in the flash model, the two partitions read through by the dd stand-in, and the system command
// called only after all of that.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/mtd.h>
#include <orva/sys.h>

#include <string>
#include <vector>

#include "bios_support.h"
#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::FakeTool;

constexpr char kMark[] = "\x01\x01\x01\x01";

// A shell condition: the trace holds a line matching the pattern.
std::string traced(const std::string &pattern) {
    return "grep -q -- '" + pattern + "' \"$ORVA_ROOT/.platform/trace\"";
}

class PowerTest : public test::SandboxTest {
  protected:
    // The power commands check that everything before them was done.
    void installPowerTools(bool expectMark) const {
        for (const char *name : {"reboot", "poweroff"}) {
            FakeTool tool(name);
            tool.at(std::string("/sbin/") + name)
                .expects("the controller was told", traced("^bios control 0x4003 = 0"))
                .expects("partition 4 was read through",
                         traced("^dd if=.*/dev/mtd4 of=/dev/null bs=16384 = 0"))
                .expects("partition 5 was read through",
                         traced("^dd if=.*/dev/mtd5 of=/dev/null bs=16384 = 0"));
            if (expectMark && std::string(name) == "reboot")
                tool.expects("the vendor partition was marked", traced("^write /dev/mtd_vender .* = 4"));
            sandbox.install(tool);
        }
    }
    // The board as the system runs it: the boot code leaves every window locked, the vendor
    // partition's is opened for its writers.
    void createRedBoot() const {
        sim::createRedBoot(sandbox.root(), sim::eightPartitionLayout(), ORVA_SIM_DD_PATH);
        ASSERT_EQ(ORVAMTDUnlockPartition("/dev/mtd_vender"), 0);
    }
    std::string vendorMark() const {
        return sim::readPartition(sandbox.root(), "/dev/mtd_vender").substr(0x10000, 4);
    }
};

TEST_F(PowerTest, RebootMarksTheVendorPartitionThenReboots) {
    createRedBoot();
    test::BiosStandIn bios(sandbox);
    const std::string before = vendorMark();
    ASSERT_NE(before, kMark);
    installPowerTools(true);

    EXPECT_EQ(ORVASysShutdown(1), 0);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"reboot"});
    EXPECT_EQ(vendorMark(), kMark);
    ASSERT_EQ(bios.controls().size(), 1u);
    EXPECT_EQ(bios.controls()[0].code, 0x4003);
    EXPECT_EQ(bios.controls()[0].argument, 0);
}

TEST_F(PowerTest, PowerOffLeavesTheVendorPartitionAlone) {
    createRedBoot();
    test::BiosStandIn bios(sandbox);
    const std::string before = vendorMark();
    installPowerTools(false);
    EXPECT_EQ(ORVASysShutdown(0), 0);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"poweroff"});
    EXPECT_EQ(vendorMark(), before);
    for (const std::string &line : sim::readTrace(sandbox.root()))
        EXPECT_NE(line.rfind("write /dev/mtd_vender", 0), 0u) << line;
}

TEST_F(PowerTest, DiskOnChipRebootDoesNotMark) {
    sim::createMsys(sandbox.root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH);
    test::BiosStandIn bios(sandbox);
    installPowerTools(false);
    EXPECT_EQ(ORVASysShutdown(1), 0);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"reboot"});
    for (const std::string &line : sim::readTrace(sandbox.root()))
        EXPECT_NE(line.rfind("write /dev/mtd_vender", 0), 0u) << line;
}

// Neither a silent controller nor an unwritable vendor partition stops a shutdown; their codes stay.
TEST_F(PowerTest, FailedNoticeOrMarkDoNotStopTheReboot) {
    createRedBoot();
    sandbox.install(FakeTool("reboot").at("/sbin/reboot"));
    struct Case {
        const char *point;
        int code;
    };
    for (const Case &c :
         {Case{"open:/dev/mtd_vender", OLIB_ERR_OPEN}, Case{"seek:/dev/mtd_vender", OLIB_ERR_SEEK},
          Case{"write:/dev/mtd_vender", OLIB_ERR_WRITE}}) {
        SCOPED_TRACE(c.point);
        sim::armFault(sandbox.root(), c.point, 1, "EIO");
        OLIBErrSet(0);
        EXPECT_EQ(ORVASysShutdown(1), 0);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    // A window left locked refuses the mark as well.
    ASSERT_EQ(ORVAMTDLockPartition("/dev/mtd_vender"), 0);
    OLIBErrSet(0);
    EXPECT_EQ(ORVASysShutdown(1), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_WRITE);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>(4, "reboot"));
}

TEST_F(PowerTest, StatusOfTheCommandAndBadModes) {
    sim::createRedBoot(sandbox.root(), sim::eightPartitionLayout(), ORVA_SIM_DD_PATH);
    sandbox.install(FakeTool("poweroff").at("/sbin/poweroff").exits(3));
    // No controller answers the notice here: that leaves the code alone.
    OLIBErrSet(0x7700);
    EXPECT_EQ(ORVASysShutdown(0), 3 << 8);
    EXPECT_EQ(OLIBErrGet(), 0x7700);
    for (int mode : {2, -1}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVASysShutdown(mode), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"poweroff"});
}

TEST_F(PowerTest, MarkNoRootCreatesTheFile) {
    sandbox.linkHostTools({"touch"});
    EXPECT_EQ(ORVASysMarkNoRoot(), 0);
    EXPECT_TRUE(sandbox.exists("/.noroot"));
    sandbox.install(FakeTool("touch").at("/bin/touch").exits(1));
    OLIBErrSet(0);
    EXPECT_EQ(ORVASysMarkNoRoot(), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_CREATE);
}

} // namespace
} // namespace orva
