// DHCP on an interface: the old client stopped and waited for, a new one started, the ifcfg file
// rewritten, the client's info file read back, and a trial request.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/net.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "lan.h"
#include "net_support.h"
#include "netns.h"
#include "services.h"

namespace orva {
namespace {

using test::HelperProcess;
using test::inChild;
using test::Lan;

constexpr char kIfcfg[] = "/etc/sysconfig/network-scripts/ifcfg-eth0";
constexpr char kPidFile[] = "/etc/dhcpc/dhcpcd-eth0.pid";
constexpr char kOffer[] = "IPADDR=192.0.2.40\nNETMASK=255.255.255.0\nGATEWAY=192.0.2.2,192.0.2.3\n"
                          "DNS=192.0.2.53,192.0.2.54\n";

class NetDhcpTest : public test::NetTest {
  protected:
    // Only the mode and the name are set. The empty address fields are accepted in this mode,
    // since the addresses come from the client.
    static ORVANETCARD dhcpCard() {
        ORVANETCARD card{};
        card.mode = ORVA_NETCARD_DHCP;
        std::strcpy(card.szName, "eth0");
        return card;
    }
};

TEST_F(NetDhcpTest, SwitchingToDhcpStartsTheClientAndLeavesOnlyTheDhcpKeys) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();
        HelperProcess client;
        // Passing the pid of a live process gives the second switch below an old client to wait
        // for.
        lan.offer(kOffer, client.pid());

        ORVANETCARD card = dhcpCard();
        ASSERT_EQ(ORVANetSetCard1(&card), 0) << std::hex << OLIBErrGet();
        EXPECT_EQ(sandbox.read(kIfcfg), "BOOTPROTO=dhcp\nONBOOT=yes\n");
        // The order matters: the old client is stopped and the address cleared before the new
        // client starts, so that two clients never serve the interface together.
        EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{"killall dhcpcd", "ifconfig eth0 0.0.0.0",
                                                                 "dhcpcd -n eth0 -t 30"}));
        // On the first switch there is no earlier client, so nothing is waited for.
        EXPECT_TRUE(waits.empty());

        // The card now comes from the client's info file.
        ORVANETCARD back{};
        ASSERT_EQ(ORVANetGetCard1(0, nullptr, &back), 1) << std::hex << OLIBErrGet();
        EXPECT_EQ(back.mode, ORVA_NETCARD_DHCP);
        EXPECT_STREQ(back.szIP, "192.0.2.40");
        EXPECT_STREQ(back.szMask, "255.255.255.0");

        // The next switch waits for the client it stopped before it starts another.
        int killedAt = 0;
        // Replaces real sleeping, so the test takes no time and can decide what happens during a
        // wait. The client is ended in the third one, which makes three waits of one second the
        // exact expected result.
        net1::setSleeper([&](int seconds) {
            waits.push_back(seconds);
            if (waits.size() == 3) {
                ::kill(client.pid(), SIGTERM);
                client.endingSignal();
                killedAt = 3;
            }
        });
        // The log is emptied because the first switch ended with the same command. Without this,
        // the check of the last call would pass even if no second client were started.
        sandbox.write("/.fakebin/calls.log", "");
        ASSERT_EQ(ORVANetSetCard1(&card), 0) << std::hex << OLIBErrGet();
        EXPECT_EQ(killedAt, 3);
        EXPECT_EQ(waits, (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(sandbox.toolCalls().back(), "dhcpcd -n eth0 -t 30")
            << "started after the old pid file went";
    });
}

TEST_F(NetDhcpTest, AnOldClientThatWillNotEndStopsTheSwitchAfterTenSeconds) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        HelperProcess stubborn;
        // The pid file names a live process that the stop command in this sandbox does not end, so
        // the wait has to run out.
        sandbox.write(kPidFile, std::to_string(stubborn.pid()) + "\n");
        lan.offer(kOffer);

        ORVANETCARD card = dhcpCard();
        EXPECT_EQ(ORVANetSetCard1(&card), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
        // One entry of 1 for each second of the limit: the call polls once a second and does not
        // sleep through the whole time at once.
        EXPECT_EQ(waits, std::vector<int>(net1::kOldDhcpcdWaitSeconds, 1));
        // Giving up comes before the rewrite, so the interface keeps its static settings on disk.
        EXPECT_EQ(sandbox.read(kIfcfg), test::kNetIfcfg);
        // The file still describes a running process and has to stay for the next attempt.
        EXPECT_TRUE(sandbox.exists(kPidFile));
        for (const std::string &call : sandbox.toolCalls())
            EXPECT_EQ(call.rfind("dhcpcd", 0), std::string::npos) << "no second client: " << call;
        // When the time is up the call reports failure; it does not end the old process by force.
        EXPECT_TRUE(stubborn.alive());
    });
}

TEST_F(NetDhcpTest, StalePidFilesAreRemovedWithoutWaiting) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.offer(kOffer);
        // 0, a process that ended, this process itself, init, and text that names no process.
        pid_t ended = 0;
        {
            // The inner block ends the helper before its pid is used, which leaves a number that
            // no longer names a running process.
            HelperProcess gone;
            ended = gone.pid();
        }
        // This process and init are both alive, so a test for existence alone would wait for them
        // in vain. 0 is special as well: as a target of kill() it means the caller's whole process
        // group.
        for (const std::string &content :
             {std::string("0\n"), std::to_string(ended) + "\n", std::to_string(::getpid()) + "\n",
              std::string("1\n"), std::string("garbage\n")}) {
            sandbox.write(kPidFile, content);
            ORVANETCARD card = dhcpCard();
            EXPECT_EQ(ORVANetSetCard1(&card), 0) << content << std::hex << OLIBErrGet();
            EXPECT_FALSE(sandbox.exists(kPidFile)) << content;
        }
        // Checked after the loop, so it covers all five contents.
        EXPECT_TRUE(waits.empty());
    });
}

TEST_F(NetDhcpTest, AClientThatFailsLeavesTheStaticFile) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        // The last argument is the status the client exits with; a value other than 0 makes the
        // switch fail.
        lan.offer(kOffer, 0, 1);
        ORVANETCARD card = dhcpCard();
        EXPECT_EQ(ORVANetSetCard1(&card), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
        EXPECT_EQ(sandbox.read(kIfcfg), test::kNetIfcfg);
    });
}

TEST_F(NetDhcpTest, ACardWaitsThreeSecondsForTheClientsInfoFile) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();
        // The file asks for DHCP but no offer was set up, so there is no info file to read and the
        // call gives up after three waits.
        sandbox.write(kIfcfg, "BOOTPROTO=dhcp\nONBOOT=yes\n");
        ORVANETCARD card{};
        EXPECT_EQ(ORVANetGetCard1(0, nullptr, &card), -1);
        EXPECT_EQ(waits, (std::vector<int>{1, 1, 1}));

        // The file that comes during a wait is read.
        waits.clear();
        // The info file appears during the first wait. One recorded wait then shows that the file
        // is looked for after each sleep and not only at the end.
        net1::setSleeper([&](int seconds) {
            waits.push_back(seconds);
            sandbox.write("/etc/dhcpc/dhcpcd-eth0.info", kOffer);
        });
        ASSERT_EQ(ORVANetGetCard1(0, nullptr, &card), 1);
        EXPECT_EQ(waits, std::vector<int>{1});
        EXPECT_STREQ(card.szIP, "192.0.2.40");
    });
}

TEST_F(NetDhcpTest, TrialRequestReadsTheOfferAndItsFirstRouterAndServer) {
    Lan lan(sandbox);
    lan.offer(kOffer);
    ORVANETCARD card{};
    std::strcpy(card.szName, "eth0");
    // The offer lists two servers but only the first is taken, so this marker in the second slot
    // must survive.
    std::strcpy(card.szDNS[1], "keep");
    ASSERT_EQ(net1::ORVAIGetDHCPTestNetInfo(&card), 0) << std::hex << OLIBErrGet();
    EXPECT_STREQ(card.szIP, "192.0.2.40");
    EXPECT_STREQ(card.szMask, "255.255.255.0");
    EXPECT_STREQ(card.szGateway, "192.0.2.2");
    EXPECT_STREQ(card.szDNS[0], "192.0.2.53");
    EXPECT_STREQ(card.szDNS[1], "keep");
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"dhcpcd -T eth0 -t 30"});

    // The address differs from the first offer and the client exits with 3. If the file were read
    // in spite of the failure, the card would show 192.0.2.41.
    lan.offer("IPADDR=192.0.2.41\nNETMASK=255.255.255.0\n", 0, 3);
    EXPECT_EQ(net1::ORVAIGetDHCPTestNetInfo(&card), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
    EXPECT_STREQ(card.szIP, "192.0.2.40") << "the card is written only on success";

    // The blank would turn the rest of the name into a further option of the client.
    std::strcpy(card.szName, "eth0 -x");
    EXPECT_EQ(net1::ORVAIGetDHCPTestNetInfo(&card), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(NetDhcpTest, IsDhcpAnswersTheStoredProtocolAndDefaultsAMissingOneToStatic) {
    struct Case {
        const char *file; // nullptr: no file
        int answer;
        const char *after;
    };
    // Quotes are stripped but case counts, so DHCP in capitals is not a match. When the key or the
    // file is absent, static is stored as well as answered. A value too long to read also answers
    // 0 but is left as it stands.
    const Case cases[] = {
        {"BOOTPROTO=dhcp\n", 1, "BOOTPROTO=dhcp\n"},
        {"BOOTPROTO=\"dhcp\"\n", 1, "BOOTPROTO=\"dhcp\"\n"},
        {"BOOTPROTO=DHCP\n", 0, "BOOTPROTO=DHCP\n"},
        {"BOOTPROTO=static\n", 0, "BOOTPROTO=static\n"},
        {"IPADDR=192.0.2.1\n", 0, "IPADDR=192.0.2.1\nBOOTPROTO=static\n"},
        {nullptr, 0, "BOOTPROTO=static\n"},
        {"BOOTPROTO=a-value-too-long-to-read\n", 0, "BOOTPROTO=a-value-too-long-to-read\n"},
    };
    for (const Case &c : cases) {
        const char *path = "/etc/sysconfig/network-scripts/ifcfg-eth1";
        // The path is shared by all cases, so the case without a file has to delete what the one
        // before left behind.
        if (c.file != nullptr)
            sandbox.write(path, c.file);
        else
            std::remove(sandbox.path(path).c_str());
        EXPECT_EQ(BlORVALnxIsDHCP("eth1"), c.answer) << (c.file ? c.file : "(none)");
        EXPECT_EQ(sandbox.read(path), c.after) << (c.file ? c.file : "(none)");
    }
    // Names with a slash or a blank are refused, and so are the last two, which have 16
    // characters: Linux allows 15 and a terminator.
    for (const char *name : {"", "eth1/../x", "eth1 eth2", "sixteen-letters!", "a-name-of-16-chr"}) {
        OLIBErrSet(0);
        // 0 is also the answer for a static interface, so only the error code tells a refused name
        // apart.
        EXPECT_EQ(BlORVALnxIsDHCP(name), 0) << name;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << name;
    }
    // Storing the default for a refused name would have created this file.
    EXPECT_FALSE(sandbox.exists("/etc/sysconfig/network-scripts/ifcfg-eth1 eth2"));
}

} // namespace
} // namespace orva
