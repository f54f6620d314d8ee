// eth0's MTU and link: read through the interface requests from tap and ifb devices whose link
// speed the test sets, applied only at a gigabit, stored for the next boot, and the file-sharing
// services restarted by mask.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/net.h>

#include <chrono>
#include <string>
#include <vector>

#include "lan.h"
#include "net_support.h"
#include "netns.h"
#include "sdk/orvanetserv/net_service.h"
#include "services.h"

namespace orva {
namespace {

using test::inChild;
using test::Lan;

// These tests read eth0's speed, duplex and MTU, change the MTU, and restart services by mask. The
// link tests build a tap or ifb eth0 inside inChild, and skip themselves where link-settings
// requests do not reach the kernel. The others need no interface: they look at the stored setting
// and at the tool calls that the sandbox records.
class NetMtuTest : public test::NetTest {};

TEST_F(NetMtuTest, EthInfoReportsTheLinkAndKeepsTheCallersValuesWithoutLinkSettings) {
    if (!Lan::linkSettingsReachKernel())
        GTEST_SKIP() << "link-settings requests do not reach the kernel here";
    struct Case {
        int setSpeed; // 0: an ifb device
        int speed;
        int duplex;
    };
    // A link at 10000 reads as speed -1 though its duplex is still reported. The ifb row expects
    // 77 and 88, the very values put into info before the call.
    const Case cases[] = {{100, 100, 1}, {1000, 1000, 1}, {10, 10, 1}, {10000, -1, 1}, {0, 77, 88}};
    for (const Case &c : cases) {
        // Each row builds its own eth0 in its own child, so a device of one speed cannot stand in
        // the way of the next.
        inChild(true, [&] {
            Lan lan(sandbox);
            if (c.setSpeed == 0) {
                ASSERT_NO_FATAL_FAILURE(lan.ifbEth0());
            } else {
                ASSERT_NO_FATAL_FAILURE(lan.tapEth0(c.setSpeed));
            }
            // The MTU starts at 0, so the 1500 expected below must come from the call.
            ORVAETHINFO info{77, 88, 0};
            ASSERT_EQ(ORVANetGetEthInfo(&info), 0) << c.setSpeed;
            EXPECT_EQ(info.speed, c.speed) << c.setSpeed;
            EXPECT_EQ(info.duplex, c.duplex) << c.setSpeed;
            EXPECT_EQ(info.mtu, 1500);
            EXPECT_EQ(ORVANetGetMTU(), 1500);
        });
    }
    inChild(true, [&] {
        ORVAETHINFO info{77, 88, 0};
        EXPECT_EQ(ORVANetGetEthInfo(&info), -1) << "no eth0";
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_SYSTEM_CALL);
        // Without an interface the MTU call answers 0, not -1 as ORVANetGetEthInfo does, so a
        // caller has to test for 0.
        EXPECT_EQ(ORVANetGetMTU(), 0);
    });
    EXPECT_EQ(ORVANetGetEthInfo(nullptr), -1);
}

TEST_F(NetMtuTest, TheMtuIsAppliedOnlyAtAGigabitAndAlwaysStored) {
    if (!Lan::linkSettingsReachKernel())
        GTEST_SKIP() << "link-settings requests do not reach the kernel here";
    struct Case {
        int speed;
        int answer;
        int mtuAfter;
        std::vector<int> waits;
    };
    // At 1000 the MTU goes to 9000 by one ifconfig call, followed by a wait of 5. At 100 nothing
    // is applied, yet the answer is still 0; at 10000 nothing is applied and the answer is -1.
    const Case cases[] = {
        {1000, 0, 9000, {5}},
        {100, 0, 1500, {}},
        {10000, -1, 1500, {}},
    };
    for (const Case &c : cases) {
        inChild(true, [&] {
            Lan lan(sandbox);
            ASSERT_NO_FATAL_FAILURE(lan.tapEth0(c.speed));
            // The log is emptied after eth0 is built, so only the calls made by ORVANetSetMTUValue
            // are compared. The settings file is reset as well, because a 9000 stored for an
            // earlier row would satisfy the check below.
            sandbox.write("/.fakebin/calls.log", "");
            sandbox.write("/etc/orvainfo.conf", test::kNetInfo);
            EXPECT_EQ(ORVANetSetMTUValue("9000"), c.answer) << c.speed;
            EXPECT_EQ(Lan::mtu("eth0"), c.mtuAfter) << c.speed;
            EXPECT_EQ(waits, c.waits) << c.speed;
            // The value is stored even in the row that answers -1, so a failure here does not mean
            // that the next boot keeps the old MTU.
            EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "pppoe_enable=\"no\"\nMTUValue=\"9000\"\n")
                << c.speed;
            const std::vector<std::string> ifconfig = c.mtuAfter == 9000
                                                          ? std::vector<std::string>{"ifconfig eth0 mtu 9000"}
                                                          : std::vector<std::string>{};
            EXPECT_EQ(sandbox.toolCalls(), ifconfig) << c.speed;
        });
    }
}

// The value goes on ifconfig's command line and into a file the boot reads: only a number.
TEST_F(NetMtuTest, MtuTextsThatAreNoNumberAreRefused) {
    // Digits alone are not enough: "123456" is refused as well, and so is "9000" with a line end
    // after it.
    for (const char *text : {"", "9000;reboot", "$(reboot)", "-1", "90 00", "123456", "9000\n"}) {
        // Applying and storing can each be called alone, so each entry point has to refuse the
        // text by itself.
        for (auto call : {ORVANetSetMTUValue, ORVANetIfconfigMTU, ORVANetSaveMTUValue}) {
            OLIBErrSet(0);
            EXPECT_EQ(call(text), -1) << text;
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << text;
        }
    }
    EXPECT_EQ(ORVANetSetMTUValue(nullptr), -1);
    // None of the 21 calls above may have stored a value or run ifconfig.
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), test::kNetInfo);
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

TEST_F(NetMtuTest, RestartByMaskRestartsTheServicesOfItsBits) {
    // Without these two settings the restart would take real time. They outlast the test, which is
    // why its last lines set a pause and a lock time again.
    netserv::setRestartPause(std::chrono::milliseconds(0));
    netserv::setLockSeconds(0);
    test::ServiceFakes fakes(sandbox);
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nrunftpd=\"yes\"\n");
    sandbox.mkdir("/var/run");
    EXPECT_EQ(ORVANetRestartServiceByMask(ORVA_NET_RESTART_SAMBA | ORVA_NET_RESTART_FTP), 1);
    const std::vector<std::string> calls = fakes.calls();
    // Matches a whole recorded command line, arguments included, not a part of one.
    auto called = [&](const std::string &call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    EXPECT_TRUE(called("smbd -D")) << testing::PrintToString(calls);
    EXPECT_FALSE(called("/usr/orva/sbin/afpd")) << "AppleTalk's bit is clear";
    // An empty mask is no error: it gives the same 1 as a restart that was carried out.
    EXPECT_EQ(ORVANetRestartServiceByMask(0), 1);
    netserv::setRestartPause(std::chrono::milliseconds(1000));
    netserv::setLockSeconds(5);
}

} // namespace
} // namespace orva
