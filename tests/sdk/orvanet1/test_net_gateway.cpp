// The default gateway read from the kernel's route table and set as the default route, the
// broadcast address, and the address-conflict probe against another host.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/net.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <vector>

#include "lan.h"
#include "net_support.h"
#include "netns.h"

namespace orva {
namespace {

using test::inChild;
using test::Lan;

constexpr char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// An address as the kernel prints it in "/proc/net/route": the raw 32-bit word in hexadecimal,
// whose digits follow the machine's byte order.
std::string word(const char *address) {
    // Eight digits and the terminator.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(::inet_addr(address)));
    return text;
}

// The zeros fill the columns the tests do not vary. The mask stands after the metric, as in the
// header, which gives eleven columns in all.
std::string route(const char *destination, const char *gateway, const char *flags, const char *mask) {
    return std::string("eth0\t") + word(destination) + "\t" + word(gateway) + "\t" + flags + "\t0\t0\t0\t" +
           word(mask) + "\t0\t0\t0\n";
}

class NetGatewayTest : public test::NetTest {};

TEST_F(NetGatewayTest, DefaultGatewayIsTheFirstUpGatewayRouteToEverywhere) {
    struct Case {
        const char *what;
        std::string table;
        int answer;
        const char *gateway;
    };
    // The route to the attached network itself. The flags are bits: 1 means up and 2 means through
    // a gateway, so 0003 is a usable gateway route and 0001 a direct one.
    const std::string net = route("192.0.2.0", "0.0.0.0", "0001", "255.255.255.0");
    // A table without a default route is not an error: the answer is 0 with an empty gateway. -1
    // is for a line that cannot be parsed, and only if it comes before the default route, because
    // reading stops at the first match.
    const Case cases[] = {
        {"one default route", std::string(kHeader) + net + route("0.0.0.0", "192.0.2.2", "0003", "0.0.0.0"),
         0, "192.0.2.2"},
        {"the first of two",
         std::string(kHeader) + route("0.0.0.0", "192.0.2.3", "0003", "0.0.0.0") +
             route("0.0.0.0", "192.0.2.2", "0003", "0.0.0.0"),
         0, "192.0.2.3"},
        {"no default route", std::string(kHeader) + net, 0, ""},
        {"a default route without a gateway",
         std::string(kHeader) + route("0.0.0.0", "0.0.0.0", "0001", "0.0.0.0"), 0, ""},
        {"a default route that is down",
         std::string(kHeader) + route("0.0.0.0", "192.0.2.2", "0002", "0.0.0.0"), 0, ""},
        {"a gateway route to a network",
         std::string(kHeader) + route("198.51.100.0", "192.0.2.2", "0003", "255.255.255.0"), 0, ""},
        {"header only", kHeader, 0, ""},
        {"a short line before the default",
         std::string(kHeader) + "eth0\t00000000\t0202000A\t0003\n" +
             route("0.0.0.0", "192.0.2.2", "0003", "0.0.0.0"),
         -1, ""},
        {"a line that is no numbers", std::string(kHeader) + "eth0 x y z 0 0 0 0 0 0 0\n", -1, ""},
        {"a damaged line after the default is not read",
         std::string(kHeader) + route("0.0.0.0", "192.0.2.2", "0003", "0.0.0.0") + "garbage\n", 0,
         "192.0.2.2"},
    };
    for (const Case &c : cases) {
        sandbox.write("/proc/net/route", c.table);
        // The old text must be gone even when no gateway is found or the call fails, so a caller
        // never takes it for an answer.
        char buffer[20] = "stale";
        EXPECT_EQ(net1::ORVAILnxGetDefaultGateway(buffer, sizeof buffer), c.answer) << c.what;
        EXPECT_STREQ(buffer, c.gateway) << c.what;
        if (c.answer < 0) {
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MALFORMED_LINE) << c.what;
        }
    }
    // An absent table is told apart from a damaged one by the error code.
    std::remove(sandbox.path("/proc/net/route").c_str());
    char buffer[20];
    EXPECT_EQ(net1::ORVAILnxGetDefaultGateway(buffer, sizeof buffer), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
}

TEST_F(NetGatewayTest, SetAndRemoveChangeTheStoredGatewayAndTheKernelsDefaultRoute) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        ASSERT_EQ(net1::ORVAILnxSetGateway("192.0.2.2"), 0) << std::hex << OLIBErrGet();
        EXPECT_NE(Lan::routes().find("default via 192.0.2.2 dev eth0"), std::string::npos) << Lan::routes();
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"),
                  "NETWORKING=yes\nHOSTNAME=orva\nGATEWAY=192.0.2.2\n");
        // The table read next has to be taken after the route was set, or it would not contain it.
        lan.takeProcFiles();
        char gateway[20];
        ASSERT_EQ(net1::ORVAILnxGetDefaultGateway(gateway, sizeof gateway), 0);
        EXPECT_STREQ(gateway, "192.0.2.2") << "read back from the kernel's own table";

        // A gateway off every attached network: the kernel refuses it, the route command's status
        // comes back.
        const int status = net1::ORVAILnxSetGateway("198.51.100.1");
        // Positive means the route command ran and failed; -1 is for input refused beforehand.
        EXPECT_GT(status, 0);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);

        // Set again so that the removal starts from a known state, whatever the refused gateway
        // left behind.
        ASSERT_EQ(net1::ORVAILnxSetGateway("192.0.2.2"), 0);
        // Here a positive result is a count of removed lines and not a failure, so the sign alone
        // does not tell success from a failed command.
        EXPECT_EQ(net1::ORVAILnxSetGateway(""), 1) << "one GATEWAY line removed";
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"), "NETWORKING=yes\nHOSTNAME=orva\n");
        EXPECT_EQ(Lan::routes().find("default"), std::string::npos) << Lan::routes();

        EXPECT_EQ(net1::ORVAILnxSetGateway("192.0.2.2;reboot"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ADDRESS);
        // The malformed address was refused before the file was touched, so it still has no
        // gateway line.
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"), "NETWORKING=yes\nHOSTNAME=orva\n");
    });
}

TEST_F(NetGatewayTest, BroadcastIsTheAddressWithEveryHostBitSet) {
    struct Case {
        const char *address;
        const char *netmask;
        int answer;
        const char *broadcast;
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", 0, "192.168.1.255"},
        {"10.1.2.3", "255.0.0.0", 0, "10.255.255.255"},
        {"192.0.2.130", "255.255.255.128", 0, "192.0.2.255"},
        {"192.0.2.1", "255.255.255.255", 0, "192.0.2.1"},
        {"192.0.2", "255.255.255.0", -1, "keep"},
        {"192.0.2.1", "mask", -1, "keep"},
    };
    for (const Case &c : cases) {
        // On failure the buffer keeps its content, unlike that of the gateway lookup, which is
        // emptied.
        char buffer[20] = "keep";
        EXPECT_EQ(net1::ORVAILnxGetBCast(c.address, c.netmask, buffer, sizeof buffer), c.answer) << c.address;
        EXPECT_STREQ(buffer, c.broadcast) << c.address;
    }
}

TEST_F(NetGatewayTest, ConflictPingsOnlyAnotherAddressAndTellsWhetherAHostAnswers) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        EXPECT_EQ(net1::ORVAIIpConflict("eth0", "192.0.2.1"), 0) << "its own address";
        // 0300 is octal for 192, so the addresses have to be compared by value and not as text.
        EXPECT_EQ(net1::ORVAIIpConflict("eth0", "0300.0.2.1"), 0) << "its own address, spelled otherwise";
        EXPECT_TRUE(sandbox.toolCalls().empty()) << "no ping for its own address";

        EXPECT_EQ(net1::ORVAIIpConflict("eth0", "192.0.2.2"), 1) << "the other host answers";
        // A ping that cannot be sent counts as no conflict and not as an error, so 0 does not
        // prove that the address is free.
        EXPECT_EQ(net1::ORVAIIpConflict("eth0", "203.0.113.9"), 0) << "no route, no answer";
        EXPECT_EQ(sandbox.toolCalls(),
                  (std::vector<std::string>{"ping -c 1 -w 2 192.0.2.2", "ping -c 1 -w 2 203.0.113.9"}));
    });
}

TEST_F(NetGatewayTest, ConflictRefusesWhatMustNotReachTheCommandLine) {
    struct Case {
        const char *name;
        const char *address;
        int code;
    };
    // An empty string gives the argument code for either parameter, while a malformed address has
    // a code of its own. The entry starting with a dash would otherwise be read by ping as an
    // option.
    const Case cases[] = {
        {"eth0", "192.0.2.2;reboot", OLIB_ERR_BAD_ADDRESS},
        {"eth0", "$(reboot)", OLIB_ERR_BAD_ADDRESS},
        {"eth0", "-f 192.0.2.2", OLIB_ERR_BAD_ADDRESS},
        {"eth0 x", "192.0.2.2", OLIB_ERR_BAD_ARGUMENT},
        {"`id`", "192.0.2.2", OLIB_ERR_BAD_ARGUMENT},
        {"", "192.0.2.2", OLIB_ERR_BAD_ARGUMENT},
        {"eth0", "", OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(net1::ORVAIIpConflict(c.name, c.address), -1) << c.name << " " << c.address;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name << " " << c.address;
    }
    // Checked after the loop: none of the refused inputs may have started a command.
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

} // namespace
} // namespace orva
