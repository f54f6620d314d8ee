// The interface list and requests, against real interfaces: each test that needs them runs in a
// child process with a network namespace of its own, where veth pairs are up, down, or up without
// a peer (not running). The machine's own interfaces are never touched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <orva/error.h>
#include <orva/netif.h>

#include "netns.h"
#include "platform/netif.h"
#include "platform/syslog.h"
#include "platform/trace.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::inChild;
using test::SandboxTest;
const auto run = test::runOrFail;

// A file that cannot be opened gives an empty string, not an error, so a caller searching the
// result sees a missing file as text not found. Streaming the buffer also suits /proc files, whose
// reported size is zero.
std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives the interface's flags as a non-negative number, or -1 when the socket or the request
// fails. The kernel's field is a signed short, so the cast keeps a set top bit (0x8000) from
// turning the result negative and passing for a failure.
int flagsOf(const char *name) {
    platform::InterfaceSocket socket;
    ifreq request{};
    // At most 15 bytes are copied into the zeroed request, so the name stays terminated. A longer
    // name would be cut short and could ask about a different interface.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (!socket.ok() || socket.query(SIOCGIFFLAGS, request) != 0) return -1;
    return static_cast<unsigned short>(request.ifr_flags);
}

// Link state follows a carrier change a moment later.
bool waitRunning(const char *name, bool running) {
    // Polls up to 150 times, 20 ms apart, so it gives up after roughly three seconds.
    for (int i = 0; i < 150; ++i) {
        int flags = flagsOf(name);
        // The sign test must come first: -1 has all bits set, so an interface that cannot be read
        // would otherwise count as running.
        if (flags >= 0 && ((flags & IFF_RUNNING) != 0) == running) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The result is in network byte order, the form in which the address requests take and return
// their values.
uint32_t ipv4(const char *text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

std::string macText(const unsigned char *mac) {
    // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// Returns the trace lines that begin with "netif ", oldest first, and an empty list when there is
// no trace file yet. Tests compare its size before and after a call to count the requests made.
std::vector<std::string> traceLines() {
    std::vector<std::string> lines;
    std::ifstream in(platform::tracePath().str());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("netif ", 0) == 0) lines.push_back(line);
    return lines;
}

// Both helpers are meant for the body of an inChild call, so that the links are made, and the
// device list read, in the child's namespace. A failed ASSERT leaves only makeInterfaces itself,
// which is why callers wrap it in ASSERT_NO_FATAL_FAILURE. takeProcNetDev copies the list as it is
// at that moment, so it has to follow the creation of the interfaces.
class NetifTest : public SandboxTest {
  protected:
    // lo up; a0-a1 both up (running); b0 up with its peer b1 down (up, not running).
    void makeInterfaces() {
        run("ip link set lo up");
        run("ip link add a0 address 02:00:00:00:0a:00 type veth peer name a1 address 02:00:00:00:0a:01");
        run("ip link add b0 address 02:00:00:00:0b:00 type veth peer name b1 address 02:00:00:00:0b:01");
        run("ip link set a0 up && ip link set a1 up && ip link set b0 up");
        // Only a0 gets an IPv4 address; a1 and b0 stay without one, which the tests of untouched
        // address text and of failed address reads depend on.
        run("ip addr add 192.0.2.1/24 dev a0");
        // The flags settle late, so tests that compare flags or link state would be unsteady
        // without these waits.
        ASSERT_TRUE(waitRunning("a0", true));
        ASSERT_TRUE(waitRunning("a1", true));
        ASSERT_TRUE(waitRunning("b0", false));
    }

    // The fixture's "/proc/net/dev" is the namespace's own.
    void takeProcNetDev() { sandbox.write("/proc/net/dev", readWhole("/proc/self/net/dev")); }
};

// Fills a record with a known byte so that a test can tell fields the library wrote from those it
// left alone. The last byte of szAddr is zeroed so that the text can be read as a C string even
// when nothing writes it.
OLIBNETIF filled(char fill) {
    OLIBNETIF record;
    std::memset(&record, fill, sizeof record);
    record.szAddr[sizeof record.szAddr - 1] = '\0';
    return record;
}

TEST_F(NetifTest, EnumIfListsUpInterfacesInFileOrderWithTheirLinkAndAddresses) {
    inChild(true, [&] {
        ASSERT_NO_FATAL_FAILURE(makeInterfaces());
        takeProcNetDev();
        // A null array asks for the count alone. This is the first call in the child, and the
        // names found here are kept for later calls, so the device file must already be in place.
        EXPECT_EQ(OLIBNetEnumIf(nullptr, 8), 3) << "a0, a1 and b0; not lo, not b1";

        std::vector<OLIBNETIF> records(8, filled('Z'));
        ASSERT_EQ(OLIBNetEnumIf(records.data(), 8), 3);
        // The expected order is taken from the file, since the kernel need not list the interfaces
        // in the order they were created. Searching for the name with its colon matches the name
        // field.
        std::vector<std::string> expectedOrder;
        for (const std::string &line : test::splitLines(sandbox.read("/proc/net/dev"))) {
            for (const char *name : {"a0", "a1", "b0"})
                if (line.find(std::string(name) + ":") != std::string::npos) expectedOrder.push_back(name);
        }
        std::map<std::string, const OLIBNETIF *> byName;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(records[i].szName, expectedOrder[i]) << "record " << i;
            byName[records[i].szName] = &records[i];
        }
        // Checked with ASSERT because looking up a missing name in the map would insert a null
        // pointer, which the lines below would dereference.
        ASSERT_EQ(byName.size(), 3u);
        const OLIBNETIF &a0 = *byName["a0"];
        EXPECT_EQ(a0.nLink, OLIB_NETIF_LINK_UP);
        EXPECT_EQ(a0.dwFlags, flagsOf("a0"));
        EXPECT_NE(a0.dwFlags & IFF_RUNNING, 0);
        EXPECT_EQ(macText(a0.rgbMac), "02:00:00:00:0a:00");
        EXPECT_STREQ(a0.szAddr, "192.0.2.1");
        // The fill byte 'Z' is 0x5A, so four untouched bytes read as 0x5A5A5A5A.
        EXPECT_EQ(a0.dwReserved, 0x5A5A5A5A) << "a word the list does not set";

        const OLIBNETIF &a1 = *byName["a1"];
        EXPECT_EQ(macText(a1.rgbMac), "02:00:00:00:0a:01");
        EXPECT_EQ(std::string(a1.szAddr), std::string(sizeof a1.szAddr - 1, 'Z'))
            << "no IPv4 address: the caller's text stays";

        const OLIBNETIF &b0 = *byName["b0"];
        EXPECT_EQ(b0.nLink, OLIB_NETIF_LINK_DOWN) << "up but not running";
        EXPECT_NE(b0.dwFlags & IFF_UP, 0);
        EXPECT_EQ(b0.dwFlags & IFF_RUNNING, 0);
        EXPECT_EQ(macText(b0.rgbMac), "02:00:00:00:0b:00");

        // The capacity bounds both the count and the records written.
        EXPECT_EQ(OLIBNetEnumIf(nullptr, 2), 2);
        std::vector<OLIBNETIF> two(3, filled('Q'));
        // The array is larger than the capacity passed, so a write past that capacity would land
        // in two[1] and replace its 'Q' instead of running off the end.
        EXPECT_EQ(OLIBNetEnumIf(two.data(), 1), 1);
        EXPECT_EQ(two[1].szName[0], 'Q');
        EXPECT_EQ(OLIBNetEnumIf(two.data(), 0), 0);
        OLIBErrSet(0);
        EXPECT_EQ(OLIBNetEnumIf(nullptr, -1), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);

        // Interfaces added later are not seen by this process, even in a new file.
        run("ip link add c0 type veth peer name c1 && ip link set c0 up && ip link set c1 up");
        takeProcNetDev();
        // c0 and c1 are both up by now, so a fresh reading of the file would give 5.
        EXPECT_EQ(OLIBNetEnumIf(nullptr, 8), 3);
    });
}

TEST_F(NetifTest, EnumIfSkipsMalformedLinesAndKeepsEightNames) {
    inChild(true, [&] {
        ASSERT_NO_FATAL_FAILURE(makeInterfaces());
        // lo, a0 and six absent names fill the eight places; b0 comes ninth and is not read.
        sandbox.write("/proc/net/dev", "Inter-|   Receive\n"
                                       " face |bytes\n"
                                       "a line without a colon\n"
                                       "  abcdefghijklmnop: 0 0\n"
                                       "    lo: 0 0\n"
                                       "\t a0: 0 0\n"
                                       "x1:\nx2:\nx3:\nx4:\nx5:\nx6:\n"
                                       "    b0: 0 0\n");
        std::vector<OLIBNETIF> records(4, filled(0));
        // b0 is up, so it would make this 2 if its line were read. lo and the absent names take up
        // places in the list without producing records.
        EXPECT_EQ(OLIBNetEnumIf(records.data(), 4), 1);
        EXPECT_STREQ(records[0].szName, "a0");
        EXPECT_NE(readWhole(platform::syslogPath().str()).find("lib/orvanetif"), std::string::npos)
            << "the malformed line is logged";
    });
}

TEST_F(NetifTest, EnumIfFailsWithoutTheInterfaceFile) {
    inChild(false, [&] {
        OLIBErrSet(0);
        // Nothing has written the sandbox's /proc/net/dev here, and the call fails rather than
        // reporting zero interfaces.
        EXPECT_EQ(OLIBNetEnumIf(nullptr, 8), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0900);
    });
}

TEST_F(NetifTest, FirstMacTakesTheLastListedNonLoopbackInterfaceUpOrNot) {
    inChild(true, [&] {
        ASSERT_NO_FATAL_FAILURE(makeInterfaces());
        // The address list names lo, a0 and b1 (down), in that order.
        run("ip addr add 198.51.100.1/24 dev b1");
        OLIBNETIF record = filled('Z');
        EXPECT_EQ(OLIBNetGetFirstMac(&record), 0);
        // a0 is up and listed earlier with a MAC ending in 0a:00, so getting b1's shows that the
        // last entry wins and that being down does not rule it out.
        EXPECT_EQ(macText(record.rgbMac), "02:00:00:00:0b:01");
        EXPECT_EQ(record.szName[0], 'Z') << "only the MAC is set";

        for (auto get : {OLIBNetGetPsIf, OLIBNetGetPseudoIf}) {
            OLIBNETIF pseudo = filled('Z');
            // Success is 1 here, while OLIBNetGetFirstMac reports it as 0. Unlike that call, these
            // two overwrite the whole 'Z' fill checked below: a fixed name, an empty address and
            // zeroed reserved words.
            EXPECT_EQ(get(&pseudo), 1);
            EXPECT_STREQ(pseudo.szName, "eth0");
            EXPECT_EQ(macText(pseudo.rgbMac), "02:00:00:00:0b:01");
            EXPECT_STREQ(pseudo.szAddr, "");
            EXPECT_EQ(pseudo.nLink, 2);
            EXPECT_EQ(pseudo.dwReserved, 0);
            EXPECT_EQ(pseudo.dwFlags, 0);
            for (int word : pseudo.rgdwReserved)
                EXPECT_EQ(word, 0);
        }
    });
}

TEST_F(NetifTest, PseudoInterfaceKeepsTheMacWhenNoInterfaceQualifies) {
    inChild(true, [&] {
        run("ip link set lo up"); // listed, but loopback
        OLIBNETIF record = filled('Z');
        EXPECT_EQ(OLIBNetGetFirstMac(&record), -1);
        EXPECT_EQ(record.rgbMac[0], 'Z');
        // An arbitrary earlier code is planted because the MAC lookup inside the next call fails,
        // and that inner failure must not show up in the error code.
        OLIBErrSet(0x7E00);
        EXPECT_EQ(OLIBNetGetPsIf(&record), 1);
        EXPECT_EQ(OLIBErrGet(), 0x7E00) << "a success leaves the error code as it was";
        EXPECT_EQ(std::string(reinterpret_cast<char *>(record.rgbMac), 6), "ZZZZZZ");
        EXPECT_STREQ(record.szName, "eth0");
        EXPECT_NE(readWhole(platform::syslogPath().str()).find("OLIBNetGetPsIf: get mac addr error"),
                  std::string::npos);
    });
    OLIBErrSet(0);
    EXPECT_EQ(OLIBNetGetPsIf(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(OLIBNetGetFirstMac(nullptr), -1);
}

TEST_F(NetifTest, FlagRequestsSetAndClearOnlyTheBitsAsked) {
    inChild(true, [&] {
        ASSERT_NO_FATAL_FAILURE(makeInterfaces());
        EXPECT_TRUE(platform::inPrivateNetworkNamespace());
        int before = flagsOf("a0");
        EXPECT_EQ(OLIBNetSetIfFlags("a0", IFF_PROMISC), 1);
        // IFF_RUNNING is masked on both sides, here and below, because it follows the carrier and
        // may change a moment after the request.
        EXPECT_EQ(flagsOf("a0") & ~IFF_RUNNING, (before | IFF_PROMISC) & ~IFF_RUNNING);

        EXPECT_EQ(OLIBNetIfDown("a0"), 1);
        int down = flagsOf("a0");
        EXPECT_EQ(down & IFF_UP, 0);
        EXPECT_EQ(down & ~IFF_RUNNING, (before | IFF_PROMISC) & ~(IFF_UP | IFF_RUNNING))
            << "the rest is kept";

        // A negative argument clears the bits of its absolute value, where a positive one sets
        // them.
        EXPECT_EQ(OLIBNetSetIfFlags("a0", -IFF_PROMISC), 1);
        EXPECT_EQ(flagsOf("a0") & IFF_PROMISC, 0);
        EXPECT_EQ(OLIBNetIfUp("a0"), 1);
        EXPECT_EQ(flagsOf("a0") & ~IFF_RUNNING, before & ~IFF_RUNNING);

        // A restart writes the flags twice for an interface that is up, once for one that is down.
        size_t traced = traceLines().size();
        EXPECT_EQ(OLIBNetRestartIf("a0"), 1);
        EXPECT_NE(flagsOf("a0") & IFF_UP, 0);
        // a0 was up, so it is taken down and brought up again: two writes. b1 was down and needs
        // just the one that brings it up, which makes three in total.
        EXPECT_EQ(traceLines().size(), traced + 2);
        EXPECT_EQ(OLIBNetRestartIf("b1"), 1);
        EXPECT_NE(flagsOf("b1") & IFF_UP, 0);
        EXPECT_EQ(traceLines().size(), traced + 3);
        EXPECT_EQ(traceLines().back(), "netif SIOCSIFFLAGS b1 sent");

        // Names that are absent, too long for the kernel, or missing.
        for (const char *name : {"nosuch0", "abcdefghijklmnop", ""}) {
            // These calls report failure as 0, not -1. Flags of 0 ask for no change, yet the name
            // must still exist.
            EXPECT_EQ(OLIBNetSetIfFlags(name, 0), 0) << name;
            EXPECT_EQ(OLIBNetIfUp(name), 0) << name;
            EXPECT_EQ(OLIBNetIfDown(name), 0) << name;
            EXPECT_EQ(OLIBNetRestartIf(name), 0) << name;
        }
        OLIBErrSet(0);
        // Sixteen letters plus the terminator need 17 bytes, one more than IFNAMSIZ allows.
        EXPECT_EQ(OLIBNetIfUp("abcdefghijklmnop"), 0);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
        EXPECT_EQ(OLIBNetSetIfFlags(nullptr, 1), 0);
        EXPECT_EQ(OLIBNetRestartIf(nullptr), 0);
    });
}

TEST_F(NetifTest, AddressRequestsSetAndReadAddressAndNetmask) {
    inChild(true, [&] {
        ASSERT_NO_FATAL_FAILURE(makeInterfaces());
        uint32_t address = 0;
        uint32_t netmask = 0;
        EXPECT_EQ(OLIBNetGetIfAddr("a0", &address, &netmask), 1);
        EXPECT_EQ(address, ipv4("192.0.2.1"));
        EXPECT_EQ(netmask, ipv4("255.255.255.0"));

        EXPECT_EQ(OLIBNetSetIfAddr("a0", ipv4("10.9.8.7"), ipv4("255.255.0.0")), 1);
        EXPECT_EQ(OLIBNetGetIfAddr("a0", &address, &netmask), 1);
        EXPECT_EQ(address, ipv4("10.9.8.7"));
        EXPECT_EQ(netmask, ipv4("255.255.0.0"));

        // The same address again: only the netmask changes.
        EXPECT_EQ(OLIBNetSetIfAddr("a0", ipv4("10.9.8.7"), ipv4("255.255.255.0")), 1);
        EXPECT_EQ(OLIBNetGetIfAddr("a0", &address, &netmask), 1);
        EXPECT_EQ(address, ipv4("10.9.8.7"));
        EXPECT_EQ(netmask, ipv4("255.255.255.0"));

        // An address the interface holds in a second entry: the kernel answers EEXIST to the
        // address, and the netmask is still set on that entry.
        run("ip addr add 10.9.8.8/8 dev a0");
        EXPECT_EQ(OLIBNetSetIfAddr("a0", ipv4("10.9.8.8"), ipv4("255.255.0.0")), 1);
        EXPECT_EQ(OLIBNetGetIfAddr("a0", &address, &netmask), 1);
        EXPECT_EQ(address, ipv4("10.9.8.8"));
        EXPECT_EQ(netmask, ipv4("255.255.0.0"));

        // Failures leave the outputs alone.
        address = netmask = 77;
        EXPECT_EQ(OLIBNetGetIfAddr("a1", &address, &netmask), 0) << "no IPv4 address";
        EXPECT_EQ(OLIBNetGetIfAddr("nosuch0", &address, &netmask), 0);
        EXPECT_EQ(OLIBNetGetIfAddr("abcdefghijklmnop", &address, &netmask), 0);
        // Checked after all three failures, so a partial write by any one of them would show as
        // something other than 77.
        EXPECT_EQ(address, 77u);
        EXPECT_EQ(netmask, 77u);
        EXPECT_EQ(OLIBNetGetIfAddr("a0", nullptr, &netmask), 0);
        EXPECT_EQ(OLIBNetSetIfAddr("nosuch0", ipv4("10.1.1.1"), ipv4("255.0.0.0")), 0);
        EXPECT_EQ(OLIBNetSetIfAddr(nullptr, ipv4("10.1.1.1"), ipv4("255.0.0.0")), 0);
    });
}

// In the machine's own namespace a simulated appliance never changes an interface. The requests
// used here would change nothing even if made, so the guard is seen in the trace alone.
TEST_F(NetifTest, ChangingRequestsAreRefusedInTheMachinesNamespace) {
    // In a private namespace the requests would be sent instead of refused, so the expected trace
    // could not appear.
    if (platform::inPrivateNetworkNamespace())
        GTEST_SKIP() << "the tests already run in a namespace of their own";
    EXPECT_EQ(OLIBNetSetIfFlags("lo", 0), 0);
    EXPECT_EQ(OLIBNetSetIfAddr("lo", ipv4("127.0.0.1"), ipv4("255.0.0.0")), 0);
    // The list is compared whole: one refusal for each call, and no netmask request after the
    // refused address.
    EXPECT_EQ(traceLines(),
              (std::vector<std::string>{"netif SIOCSIFFLAGS lo refused", "netif SIOCSIFADDR lo refused"}));
    EXPECT_EQ(OLIBNetIfAvailable(), 1);
}

} // namespace
} // namespace orva
