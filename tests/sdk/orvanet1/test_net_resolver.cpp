// The resolver file: name servers and search domains read into a card and written from one, the
// file emptied, and the first item of a list-valued key.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/net.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "net_support.h"

namespace orva {
namespace {

// The tests pass an ORVANETCARD through ORVANetGetDNSDomain and ORVANetSetDNSDomain and compare
// its slots with the text of "/etc/resolv.conf". Reading starts from a card full of 'Z', so a slot
// left unwritten shows up; writing starts from a zeroed card, so unused slots are empty. Failures
// are checked for leaving the old file whole. The last two tests cover emptying the file through
// touch and mv, and taking the first item of a key's value.
class NetResolverTest : public test::NetTest {
  protected:
    // The fill holds no zero byte, so a card from here must be read into before serversOf or
    // domainsOf gets it; they would run past the slots otherwise.
    static ORVANETCARD filledCard() {
        ORVANETCARD card;
        std::memset(&card, 'Z', sizeof card);
        return card;
    }
};

// Empty slots are kept as empty strings, so a comparison also checks which slot a domain landed
// in. Each slot must be terminated.
std::vector<std::string> domainsOf(const ORVANETCARD &card) {
    std::vector<std::string> out;
    for (const auto &slot : card.szDomain)
        out.emplace_back(slot);
    return out;
}

std::vector<std::string> serversOf(const ORVANETCARD &card) {
    std::vector<std::string> out;
    for (const auto &slot : card.szDNS)
        out.emplace_back(slot);
    return out;
}

TEST_F(NetResolverTest, ReadsServersAndTheLastSearchLineWithRunsOfBlanksAsOneSeparator) {
    struct Case {
        const char *what;
        const char *file;
        std::vector<std::string> servers;
        std::vector<std::string> domains;
    };
    const std::string longDomain(120, 'd');
    // The table below keeps only a pointer into this string, so it has to be a named variable that
    // outlives the loop.
    const std::string longItems = "nameserver 2001:db8:0:0:0:0:0:1\nsearch " + longDomain + "\n";
    // A later search or domain line replaces the whole earlier list, so "c.example" stands alone
    // in its row. Items past the last slot are dropped: the fourth server, and domains g and h.
    // Long items are cut, not refused: the server slot keeps 15 characters, "2001:db8:0:0:0:", and
    // the domain slot keeps 95 of the 120.
    const Case cases[] = {
        {"as this system writes it",
         "nameserver\t192.0.2.53\nnameserver\t192.0.2.54\nsearch\t\ta.example b.example\n",
         {"192.0.2.53", "192.0.2.54", ""},
         {"a.example", "b.example", "", "", "", ""}},
        {"blanks and tabs in a row",
         "nameserver   192.0.2.53  \nsearch \t a.example\t\tb.example  c.example\n",
         {"192.0.2.53", "", ""},
         {"a.example", "b.example", "c.example", "", "", ""}},
        {"the last search or domain line wins",
         "search a.example b.example\ndomain c.example\n",
         {"", "", ""},
         {"c.example", "", "", "", "", ""}},
        {"at most three servers and six domains",
         "nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n"
         "search a b c d e f g h\n",
         {"192.0.2.1", "192.0.2.2", "192.0.2.3"},
         {"a", "b", "c", "d", "e", "f"}},
        {"other lines, comments and a keyword alone",
         "# nameserver 192.0.2.9\noptions ndots:2\nnameserver\nnameserver 192.0.2.5\n",
         {"192.0.2.5", "", ""},
         {"", "", "", "", "", ""}},
        {"long items cut to their slot",
         longItems.c_str(),
         {"2001:db8:0:0:0:", "", ""},
         {longDomain.substr(0, 95), "", "", "", "", ""}},
        {"no final line end", "nameserver 192.0.2.53", {"192.0.2.53", "", ""}, {"", "", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/resolv.conf", c.file);
        ORVANETCARD card = filledCard();
        ASSERT_EQ(ORVANetGetDNSDomain(&card), 0) << c.what;
        EXPECT_EQ(serversOf(card), c.servers) << c.what;
        EXPECT_EQ(domainsOf(card), c.domains) << c.what;
        EXPECT_EQ(card.szIP[0], 'Z') << "other fields stay";
    }
    std::remove(sandbox.path("/etc/resolv.conf").c_str());
    ORVANETCARD card = filledCard();
    EXPECT_EQ(ORVANetGetDNSDomain(&card), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    // A file that cannot be opened leaves the card alone, whereas a file without any servers sets
    // the slots to empty strings.
    EXPECT_EQ(card.szDNS[0][0], 'Z');
    EXPECT_EQ(ORVANetGetDNSDomain(nullptr), -1);
}

TEST_F(NetResolverTest, WritesValidServersAndOneSearchLineThatReadsBackTheSame) {
    ORVANETCARD card{};
    // 300 does not fit in an octet, so this server is left out of the file without making the call
    // fail.
    std::strcpy(card.szDNS[0], "192.0.2.300");
    // Hexadecimal is accepted and rewritten: 0xC0 is 192, so the file gets 192.0.2.53.
    std::strcpy(card.szDNS[1], "0xC0.0.2.53");
    std::strcpy(card.szDNS[2], "192.0.2.54");
    // Slots 1, 4 and 5 are used to show that gaps are passed over; the names keep their order and
    // read back into slots 0, 1 and 2.
    std::strcpy(card.szDomain[1], "a.example");
    std::strcpy(card.szDomain[4], "b.example");
    std::strcpy(card.szDomain[5], "c.example");
    ASSERT_EQ(ORVANetSetDNSDomain(&card), 0) << std::hex << OLIBErrGet();
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"),
              "nameserver\t192.0.2.53\nnameserver\t192.0.2.54\nsearch\t\ta.example b.example c.example\n");
    // The call writes to the caller's card as well as to the file. Only an accepted address is
    // rewritten; the refused one keeps its text.
    EXPECT_STREQ(card.szDNS[1], "192.0.2.53") << "made canonical in the card";
    EXPECT_STREQ(card.szDNS[0], "192.0.2.300");

    ORVANETCARD back{};
    ASSERT_EQ(ORVANetGetDNSDomain(&back), 0);
    EXPECT_EQ(domainsOf(back), (std::vector<std::string>{"a.example", "b.example", "c.example", "", "", ""}));
    EXPECT_EQ(serversOf(back), (std::vector<std::string>{"192.0.2.53", "192.0.2.54", ""}));

    // An empty card is valid and gives an empty file, with no bare search line in it.
    ORVANETCARD empty{};
    ASSERT_EQ(ORVANetSetDNSDomain(&empty), 0);
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"), "");
}

TEST_F(NetResolverTest, DomainsWithBlanksOrControlCharactersAreRefused) {
    // Blanks and tabs separate domains in the search line, so one slot would read back as two, and
    // a line end would add a name server of the domain's choosing.
    for (const char *domain :
         {"a.example b.example", "a.example\tb", "a\nnameserver 192.0.2.66", "bell\a", "del\x7f"}) {
        ORVANETCARD card{};
        std::strcpy(card.szDNS[0], "192.0.2.66");
        // Slot 3 comes after three empty ones, so the check may not stop at the first empty slot.
        // The valid server set beside it must not reach the file either.
        std::strcpy(card.szDomain[3], domain);
        OLIBErrSet(0);
        EXPECT_EQ(ORVANetSetDNSDomain(&card), -1) << domain;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << domain;
    }
    ORVANETCARD unterminated{};
    // Every byte is filled, so the slot has no terminator; it has to be refused rather than read
    // on into the next slot.
    std::memset(unterminated.szDomain[0], 'x', sizeof unterminated.szDomain[0]);
    EXPECT_EQ(ORVANetSetDNSDomain(&unterminated), -1);
    EXPECT_EQ(ORVANetSetDNSDomain(nullptr), -1);
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"), test::kNetResolv);
}

TEST_F(NetResolverTest, AFailureAtAnyStepLeavesTheOldFile) {
    ORVANETCARD card{};
    std::strcpy(card.szDNS[0], "192.0.2.66");
    std::strcpy(card.szDomain[0], "new.example");
    const std::string newFile = "nameserver\t192.0.2.66\nsearch\t\tnew.example\n";
    // The new text has to be complete before the rename puts it in place, so a failure at any of
    // these operations, closing included, must answer -1 and keep the old text.
    for (io::Op op :
         {io::Op::Open, io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Close, io::Op::Rename}) {
        sandbox.write("/etc/resolv.conf", test::kNetResolv);
        io::failNth(op, 1);
        EXPECT_EQ(ORVANetSetDNSDomain(&card), -1) << static_cast<int>(op);
        // Shows that the armed operation was really reached; otherwise the -1 could have another
        // cause.
        EXPECT_FALSE(io::faultPending());
        io::clearFaults();
        EXPECT_EQ(sandbox.read("/etc/resolv.conf"), test::kNetResolv) << static_cast<int>(op);
    }
    // The same card succeeds once no fault is armed, so the failures above were not due to its
    // contents.
    ASSERT_EQ(ORVANetSetDNSDomain(&card), 0);
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"), newFile);
}

TEST_F(NetResolverTest, RenewEmptiesTheFileThroughTheTools) {
    sandbox.linkHostTools({"touch"});
    sandbox.linkGuardedTools({"mv"});
    sandbox.write("/etc/resolv.conf", test::kNetResolv, 0600);
    ASSERT_EQ(net1::ORVAILnxRenewResolvConf(), 0);
    EXPECT_TRUE(sandbox.exists("/etc/resolv.conf"));
    // touch does not empty a file that exists, so the old one must have been moved away first.
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"), "");
    EXPECT_FALSE(sandbox.exists("/etc/resolv.conf.tmp"));

    // touch failing puts the old file back.
    sandbox.write("/etc/resolv.conf", test::kNetResolv);
    sandbox.fakeTool("touch", "", 1);
    EXPECT_EQ(net1::ORVAILnxRenewResolvConf(), -1);
    // A failing tool is reported as a command error, and the file moved aside has to be back under
    // its own name.
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
    EXPECT_EQ(sandbox.read("/etc/resolv.conf"), test::kNetResolv);
    EXPECT_FALSE(sandbox.exists("/etc/resolv.conf.tmp"));
}

TEST_F(NetResolverTest, FirstItemOfAKeyIsTheTextBeforeTheSeparator) {
    const std::string file = sandbox.path("/etc/list.conf");
    sandbox.write("/etc/list.conf", "servers = 192.0.2.1,192.0.2.2\nsingle=alone\nempty=\n");
    struct Case {
        const char *key;
        // The room in the buffer with the terminator counted: 5 leaves four characters, "192.".
        int size;
        int answer;
        const char *item;
    };
    // An empty value and a missing key look the same to the caller: both answer 0 and leave the
    // buffer as it was, here "ZZZ".
    const Case cases[] = {
        {"servers", 16, 20, "192.0.2.1"}, {"single", 16, 6, "alone"}, {"servers", 5, 20, "192."},
        {"empty", 16, 0, "ZZZ"},          {"missing", 16, 0, "ZZZ"},
    };
    for (const Case &c : cases) {
        char buffer[16] = "ZZZ";
        EXPECT_EQ(valueOrFail(net1::ORVAIGetKeyValueFirstItem(HostPath::alreadyMapped(file), c.key, ',',
                                                              buffer, c.size)),
                  c.answer)
            << c.key;
        EXPECT_STREQ(buffer, c.item) << c.key;
    }
    char buffer[16];
    // A file that cannot be read answers -1, unlike a key that is not in it, which answers 0. A
    // buffer size of 0 also gives -1, as there is no room even for the terminator.
    EXPECT_EQ(valueOrFail(net1::ORVAIGetKeyValueFirstItem(HostPath::alreadyMapped(sandbox.path("/etc/none")),
                                                          "servers", ',', buffer, 16)),
              -1);
    EXPECT_EQ(valueOrFail(
                  net1::ORVAIGetKeyValueFirstItem(HostPath::alreadyMapped(file), "servers", ',', buffer, 0)),
              -1);
}

} // namespace
} // namespace orva
