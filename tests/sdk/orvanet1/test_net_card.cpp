// The interface card: read from the interface list and the interface files, and a static address
// applied to the ifcfg file, the interface, the default route, "/etc/hosts" and the resolver file.
// Tests that touch interfaces run in a network namespace of their own, with eth0 facing another
// host in a second one.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/net.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "fault_sweep.h"
#include "lan.h"
#include "net_support.h"
#include "netns.h"

namespace orva {
namespace {

using test::inChild;
using test::Lan;
using test::runOrFail;

// Builds a card that is accepted as a whole but tests the resolver file in two ways: one server is
// no valid address, and there is a gap among the search domains. The empty braces zero the card,
// so a slot not set here is an empty string.
ORVANETCARD staticCard(const char *address, const char *netmask, const char *gateway) {
    ORVANETCARD card{};
    card.mode = ORVA_NETCARD_STATIC;
    std::strcpy(card.szName, "eth0");
    std::strcpy(card.szIP, address);
    std::strcpy(card.szMask, netmask);
    std::strcpy(card.szGateway, gateway);
    std::strcpy(card.szDNS[0], "192.0.2.53");
    // 300 does not fit in an octet, so this server must be dropped while the rest of the card is
    // still applied.
    std::strcpy(card.szDNS[1], "198.51.100.300");
    std::strcpy(card.szDomain[0], "lab.example");
    // Slot 1 stays empty, and the search line must close the gap: "lab.example example.org".
    std::strcpy(card.szDomain[2], "example.org");
    return card;
}

class NetCardTest : public test::NetTest {};

TEST_F(NetCardTest, GetCardFillsEth0FromItsFilesTheRouteTableAndSmbConf) {
    inChild(true, [&] {
        Lan lan(sandbox);
        // A fatal assertion inside a helper returns only from that helper. The wrapper ends this
        // body too when the interfaces could not be set up.
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        runOrFail("ip link set dev eth0 address 02:00:00:00:0e:00");
        runOrFail("ip route add default via 192.0.2.2");
        // Taken after the default route is added, because the gateway expected below is the one of
        // that route.
        lan.takeProcFiles();

        ORVANETCARD card;
        // Filled with a byte that is neither zero nor a terminator, so a field the call leaves
        // alone shows up as a run of Z instead of passing for an empty slot.
        std::memset(&card, 'Z', sizeof card);
        ASSERT_EQ(ORVANetGetCard1(0, nullptr, &card), 1) << std::hex << OLIBErrGet();
        EXPECT_EQ(card.mode, ORVA_NETCARD_STATIC);
        EXPECT_STREQ(card.szName, "eth0");
        // Compared as six bytes: the address contains zeros, and a string comparison would stop at
        // the second byte.
        EXPECT_EQ(std::memcmp(card.rgbMac, "\x02\x00\x00\x00\x0e\x00", 6), 0);
        EXPECT_STREQ(card.szIP, "192.0.2.1");
        EXPECT_STREQ(card.szMask, "255.255.255.0");
        EXPECT_STREQ(card.szGateway, "192.0.2.2") << "the kernel's default route, not the stored GATEWAY";
        EXPECT_STREQ(card.szDNS[0], "192.0.2.53");
        EXPECT_STREQ(card.szDNS[1], "") << "slots the file does not fill are emptied";
        EXPECT_STREQ(card.szDomain[0], "lab.example");
        EXPECT_STREQ(card.szDomain[1], "");
        EXPECT_STREQ(card.szWins, "192.0.2.9") << "the first item of the list";

        // By address: any number, the first listed interface whose stored address it is.
        ORVANETCARD byAddress{};
        // 8 is refused as a number when no address is given, so success here shows that the
        // address alone selects the card.
        EXPECT_EQ(ORVANetGetCard1(8, "192.0.2.1", &byAddress), 1);
        EXPECT_STREQ(byAddress.szName, "eth0");
        // An address no interface has stored gives 0 with an error code, while -1 is kept for bad
        // arguments and for cards that could not be read.
        EXPECT_EQ(ORVANetGetCard1(0, "192.0.2.77", &byAddress), 0);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
        EXPECT_EQ(ORVANetGetCard1(1, nullptr, &byAddress), 0) << "no eth1";

        runOrFail("ip link set eth0 down");
        // The proc files are not taken again after the link goes down, so the answer has to change
        // through the interface itself.
        EXPECT_EQ(ORVANetGetCard1(0, nullptr, &byAddress), 0) << "eth0 down: no interface";
    });
}

TEST_F(NetCardTest, GetCardRefusesANumberOutsideTheEightInterfaces) {
    ORVANETCARD card{};
    // The two numbers just outside the valid range 0 to 7.
    for (int number : {-1, 8}) {
        // Cleared in each round, so that the code left by the round before cannot satisfy the
        // check.
        OLIBErrSet(0);
        EXPECT_EQ(ORVANetGetCard1(number, nullptr, &card), -1) << number;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ORVANetGetCard1(0, nullptr, nullptr), -1);
}

TEST_F(NetCardTest, StaticCardRewritesTheFilesWholeAndSetsTheInterfaceAndRoute) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();

        ORVANETCARD card = staticCard("192.0.2.5", "255.255.255.0", "192.0.2.2");
        // A leading zero makes the octet octal: 0300 is 3 * 64 = 192, so the server is 192.0.2.1.
        // It stands after the invalid slot 1, which shows that a bad server is skipped and does
        // not end the list.
        std::strcpy(card.szDNS[2], "0300.0.2.1");
        ASSERT_EQ(ORVANetSetCard1(&card), 0) << std::hex << OLIBErrGet();

        // The comparison is exact, so a key kept from the earlier file, or a changed order of the
        // four lines, fails here.
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network-scripts/ifcfg-eth0"),
                  "IPADDR=192.0.2.5\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
        // Only the gateway belongs to the card; the other two settings have to survive the
        // rewrite.
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"),
                  "NETWORKING=yes\nHOSTNAME=orva\nGATEWAY=192.0.2.2\n");
        EXPECT_EQ(sandbox.read("/etc/hosts"), "127.0.0.1\tlocalhost\n192.0.2.5\torva\n");
        EXPECT_EQ(sandbox.read("/etc/resolv.conf"),
                  "nameserver\t192.0.2.53\nnameserver\t192.0.2.1\nsearch\t\tlab.example example.org\n")
            << "the invalid server is left out, the octal one written canonical";
        // The call writes the canonical spelling back into the caller's card, so the argument is
        // not read-only.
        EXPECT_STREQ(card.szDNS[2], "192.0.2.1");
        // With a 24-bit mask the broadcast address is the network 192.0.2 with the last octet at
        // 255.
        EXPECT_NE(test::Lan::eth0Addresses().find("inet 192.0.2.5/24 brd 192.0.2.255"), std::string::npos)
            << test::Lan::eth0Addresses();
        EXPECT_NE(test::Lan::routes().find("default via 192.0.2.2 dev eth0"), std::string::npos)
            << test::Lan::routes();
        EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), test::kNetAfpd) << "the same host name";

        // What the file now says is what the card reads back.
        lan.takeProcFiles();
        // The proc files were taken again just before this, because the earlier ones predate the
        // default route that the card is expected to report.
        ORVANETCARD back{};
        ASSERT_EQ(ORVANetGetCard1(0, nullptr, &back), 1);
        EXPECT_STREQ(back.szIP, "192.0.2.5");
        EXPECT_STREQ(back.szGateway, "192.0.2.2");
        EXPECT_STREQ(back.szDomain[0], "lab.example");
        // This domain was given in slot 2 and comes back in slot 1: the resolver file keeps the
        // order of the domains but not the empty slot.
        EXPECT_STREQ(back.szDomain[1], "example.org");

        // No gateway: the stored one and the default route go.
        card = staticCard("192.0.2.5", "255.255.255.0", "");
        ASSERT_EQ(ORVANetSetCard1(&card), 0) << std::hex << OLIBErrGet();
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"), "NETWORKING=yes\nHOSTNAME=orva\n");
        EXPECT_EQ(test::Lan::routes().find("default"), std::string::npos) << test::Lan::routes();
    });
}

TEST_F(NetCardTest, WithPppoeOnTheRouteAndResolverStayTheConnections) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        runOrFail("ip route add default via 192.0.2.2");
        lan.takeProcFiles();
        sandbox.write("/etc/orvainfo.conf", "pppoe_enable=\"YES\"\n");
        // Both backup files have to exist before the call, or the checks at the end that they are
        // gone would prove nothing.
        sandbox.write("/etc/ppp/old_gateway.bak", "192.0.2.2\n");
        sandbox.write("/etc/resolv.conf.bak", test::kNetResolv);

        ORVANETCARD card = staticCard("192.0.2.6", "255.255.255.128", "192.0.2.3");
        ASSERT_EQ(ORVANetSetCard1(&card), 0) << std::hex << OLIBErrGet();
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network-scripts/ifcfg-eth0"),
                  "IPADDR=192.0.2.6\nNETMASK=255.255.255.128\nBOOTPROTO=static\nONBOOT=yes\n");
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"), test::kNetNetwork);
        EXPECT_EQ(sandbox.read("/etc/resolv.conf"), test::kNetResolv);
        // A reverse search limited to position 0 matches only at the start of the string, so this
        // looks for calls of the route command and not for the word elsewhere in a command line.
        for (const std::string &call : sandbox.toolCalls())
            EXPECT_EQ(call.rfind("route", 0), std::string::npos) << "the route is the connection's: " << call;
        EXPECT_FALSE(sandbox.exists("/etc/ppp/old_gateway.bak"));
        EXPECT_FALSE(sandbox.exists("/etc/resolv.conf.bak"));
    });
}

// Each of these is refused before a file is written or a tool runs.
TEST_F(NetCardTest, BadCardsChangeNothing) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because none of the lambdas in the table captures
        // anything.
        void (*spoil)(ORVANETCARD &);
        int code;
    };
    // Each entry spoils an otherwise accepted card, so the error code can be traced to that
    // change. Malformed addresses give one code; names, search domains and the mode give the
    // other. A bad DNS server has no entry, because it is left out of the resolver file and does
    // not refuse the card.
    const Case cases[] = {
        {"gateway past 255", [](ORVANETCARD &c) { std::strcpy(c.szGateway, "10.0.0.256"); },
         OLIB_ERR_BAD_ADDRESS},
        {"netmask with a hole", [](ORVANETCARD &c) { std::strcpy(c.szMask, "255.0.255.0"); },
         OLIB_ERR_BAD_ADDRESS},
        {"address with a command", [](ORVANETCARD &c) { std::strcpy(c.szIP, "1.2.3.4;reboot"); },
         OLIB_ERR_BAD_ADDRESS},
        {"interface name with a command", [](ORVANETCARD &c) { std::strcpy(c.szName, "eth0$(reboot)"); },
         OLIB_ERR_BAD_ARGUMENT},
        {"interface name with a blank", [](ORVANETCARD &c) { std::strcpy(c.szName, "eth 0"); },
         OLIB_ERR_BAD_ARGUMENT},
        {"interface name with a slash", [](ORVANETCARD &c) { std::strcpy(c.szName, "../x"); },
         OLIB_ERR_BAD_ARGUMENT},
        {"empty interface name", [](ORVANETCARD &c) { c.szName[0] = '\0'; }, OLIB_ERR_BAD_ARGUMENT},
        {"interface name that is an option", [](ORVANETCARD &c) { std::strcpy(c.szName, "-a"); },
         OLIB_ERR_BAD_ARGUMENT},
        {"DHCP on an interface name that is an option",
         [](ORVANETCARD &c) {
             // The name is checked in DHCP mode as well, where it would end up on the client's
             // command line.
             std::strcpy(c.szName, "-a");
             c.mode = ORVA_NETCARD_DHCP;
         },
         OLIB_ERR_BAD_ARGUMENT},
        {"interface name filling its field", [](ORVANETCARD &c) { std::memset(c.szName, 'e', 16); },
         OLIB_ERR_BAD_ARGUMENT},
        {"search domain with a blank",
         [](ORVANETCARD &c) { std::strcpy(c.szDomain[1], "a.example b.example"); }, OLIB_ERR_BAD_ARGUMENT},
        {"search domain with a line end",
         [](ORVANETCARD &c) { std::strcpy(c.szDomain[5], "a\nnameserver 1.1.1.1"); }, OLIB_ERR_BAD_ARGUMENT},
        {"mode 2", [](ORVANETCARD &c) { c.mode = 2; }, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        // Built anew for each case, so that no damage carries over from the one before.
        ORVANETCARD card = staticCard("192.0.2.5", "255.255.255.0", "192.0.2.2");
        c.spoil(card);
        OLIBErrSet(0);
        EXPECT_EQ(ORVANetSetCard1(&card), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }
    EXPECT_EQ(ORVANetSetCard1(nullptr), -1);
    // Checked once after the loop: a write made by any of the cases would still show here.
    EXPECT_EQ(sandbox.read("/etc/sysconfig/network-scripts/ifcfg-eth0"), test::kNetIfcfg);
    EXPECT_EQ(sandbox.read("/etc/sysconfig/network"), test::kNetNetwork);
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"), test::kNetResolv);
    EXPECT_EQ(sandbox.read("/etc/hosts"), test::kNetHosts);
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

// A failure at any open, write, sync or rename of the change leaves every file it touches as it
// was or as the change makes it, never half written or missing, and no temporary copy behind.
TEST_F(NetCardTest, AFailureAtAnyFileStepLeavesEachFileOldOrNew) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();
        // Each path is paired with its content before the change at index 0 and after it at index
        // 1.
        const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
            {"/etc/sysconfig/network-scripts/ifcfg-eth0",
             {test::kNetIfcfg, "IPADDR=192.0.2.7\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n"}},
            {"/etc/sysconfig/network",
             {test::kNetNetwork, "NETWORKING=yes\nHOSTNAME=orva\nGATEWAY=192.0.2.2\n"}},
            {"/etc/hosts", {test::kNetHosts, "127.0.0.1\tlocalhost\n192.0.2.7\torva\n"}},
            {"/etc/resolv.conf",
             {test::kNetResolv, "nameserver\t192.0.2.53\nsearch\t\tlab.example example.org\n"}},
        };
        int failures = 0;
        test::failAtEveryCall(test::FaultSweep<int>{
            .ops = {io::Op::Open, io::Op::Write, io::Op::Sync, io::Op::Rename},
            .prepare =
                [&] {
                    // Every run has to start from the old contents, otherwise a file rewritten by
                    // an earlier run would pass as new. Only files are put back; the address and
                    // route set by earlier runs stay.
                    for (const auto &[path, contents] : files)
                        sandbox.write(path, contents[0]);
                },
            .call =
                [&] {
                    ORVANETCARD card = staticCard("192.0.2.7", "255.255.255.0", "192.0.2.2");
                    return ORVANetSetCard1(&card);
                },
            .check =
                [&](const test::FaultStep &step, const int &result) {
                    const io::Op op = step.op;
                    const int nth = step.nth;
                    for (const auto &[path, contents] : files) {
                        const std::string now = sandbox.read(path);
                        // Each file is judged by itself, so a stopped change may leave some files
                        // old and others new. What is ruled out is a file that is neither.
                        EXPECT_TRUE(now == contents[0] || now == contents[1])
                            << path << " after failing " << static_cast<int>(op) << " #" << nth << ":\n"
                            << now;
                        // A call that reports success must have completed all four files, even if
                        // a step failed on the way.
                        if (result == 0) {
                            EXPECT_EQ(now, contents[1]) << path;
                        }
                    }
                    // Runs in which the planned failure never came up are not counted, nor are
                    // those where the call succeeded in spite of it.
                    if (step.fired) failures += result != 0;
                }});
        // Without a lower bound the test would also pass if the sweep ended before it got to the
        // files. At least nine failed calls are required.
        EXPECT_GT(failures, 8) << "the sweep reached the rewrites";
    });
}

} // namespace
} // namespace orva
