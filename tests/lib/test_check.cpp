// Checks of addresses, names and texts, and the entity decoder and backslash escaper.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <orva/check.h>
#include <orva/error.h>

namespace orva {
namespace {

// The tests here feed tables of texts to C-style functions that answer with an int and, on
// refusal, leave a code in a shared error slot. That slot is the state the cases have in common:
// most loops store kUntouched in it before a call and read it back after, so that a row can tell a
// refusal with its code from a call that left the slot alone. Functions that rewrite their
// argument get a fresh mutable copy in each round, and output buffers are filled with a marker
// first. Null arguments are tried outside the tables.
constexpr int kBadAddress = 0x1000;
constexpr int kBadArgument = 0x0D00;
constexpr int kTooSmall = 0x0100;
// It has to differ from the three codes above, or a stored refusal would look like a slot left
// alone.
constexpr int kUntouched = 0x7E00; // a code no check sets, to see whether one was stored

// The result is the count of numbers read in order from the left, and a count below 4 goes with a
// bad-address code. The function does not judge the size of a number; the range is left to the
// checks tested further down.
TEST(ParseIPv4, CountsTheNumbersReadBeforeTheFault) {
    struct Case {
        const char *text;
        int result;
        std::array<int, 4> numbers; // the first `result` are checked
    };
    const Case cases[] = {
        {"1.2.3.4", 4, {1, 2, 3, 4}},
        {"0x0A.010.0.255", 4, {10, 8, 0, 255}},
        {" 1.+2.-3. 4", 4, {1, 2, -3, 4}},
        {"300.2.3.99999999999", 4, {300, 2, 3, 2147483647}},
        {"1...1", 1, {1}},
        {"...", 0, {}},
        {"1.2", 2, {1, 2}},
        {"1.2.3.", 3, {1, 2, 3}},
        {"1.2.3.4x", 3, {1, 2, 3}},
        {"1.2.3.4.5", 3, {1, 2, 3}},
        {"1x.2.3.4", 0, {}},
        {"", 0, {}},
    };
    for (const auto &c : cases) {
        OLIBErrSet(kUntouched);
        // No row expects -7, so a number that is counted in the result but was not stored shows up
        // as a mismatch.
        int numbers[4] = {-7, -7, -7, -7};
        EXPECT_EQ(OLIBNetParseIPv4(c.text, numbers), c.result) << c.text;
        for (int i = 0; i < c.result; ++i)
            EXPECT_EQ(numbers[i], c.numbers[i]) << c.text << " number " << i;
        EXPECT_EQ(OLIBErrGet(), c.result == 4 ? kUntouched : kBadAddress) << c.text;
    }
    int numbers[4];
    // A null text gives 0 just as "" does in the table; the code is what separates them, a bad
    // argument here and a bad address there.
    EXPECT_EQ(OLIBNetParseIPv4(nullptr, numbers), 0);
    EXPECT_EQ(OLIBErrGet(), kBadArgument);
}

TEST(NetMaskBits, GivesThePrefixOfContiguousMasksOnly) {
    struct Case {
        std::array<int, 4> mask;
        int prefix;
        int code;
    };
    const Case cases[] = {
        {{255, 255, 255, 0}, 24, kUntouched}, {{255, 255, 254, 0}, 23, kUntouched},
        {{128, 0, 0, 0}, 1, kUntouched},      {{255, 255, 255, 255}, 32, kUntouched},
        {{0, 0, 0, 0}, 0, kUntouched},        {{255, 0, 255, 0}, 0, kBadAddress},
        {{0, 0, 0, 255}, 0, kBadAddress},     {{256, 0, 0, 0}, 0, kBadAddress},
        {{255, -1, 0, 0}, 0, kBadAddress},    {{255, 255, 255, 253}, 0, kBadAddress},
    };
    for (const auto &c : cases) {
        // Without this reset the code of a refused mask would still be there when the next
        // accepted one is checked.
        OLIBErrSet(kUntouched);
        EXPECT_EQ(OLIBNetMaskBits(c.mask.data()), c.prefix)
            << c.mask[0] << "." << c.mask[1] << "." << c.mask[2] << "." << c.mask[3];
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
}

// An accepted text is rewritten canonically; a refused one is left exactly as it was.
TEST(IsHostIPAndNetmask, AcceptAndRewriteOrRefuseUnchanged) {
    struct Case {
        int (*check)(char *);
        const char *text;
        const char *rewritten; // nullptr: refused
    };
    const Case cases[] = {
        {BlOLIBNetIsHostIP, "010.1.1.1", "8.1.1.1"},
        {BlOLIBNetIsHostIP, "0xC0.0250.1. 07", "192.168.1.7"},
        {BlOLIBNetIsHostIP, "223.255.255.254", "223.255.255.254"},
        {BlOLIBNetIsHostIP, "127.0.0.1", nullptr},
        {BlOLIBNetIsHostIP, "0.1.2.3", nullptr},
        {BlOLIBNetIsHostIP, "224.0.0.1", nullptr},
        {BlOLIBNetIsHostIP, "10.0.0.0", nullptr},
        {BlOLIBNetIsHostIP, "10.0.0.255", nullptr},
        {BlOLIBNetIsHostIP, "10.256.0.1", nullptr},
        {BlOLIBNetIsHostIP, "1...1", nullptr},
        {BlOLIBNetIsHostIP, "...", nullptr},
        {BlOLIBNetIsHostIP, "10.0.0.1 ", nullptr},
        {BlOLIBNetIsHostIP, "", nullptr},
        {BlOLIBNetIsNetmask, "255.255.255.0", "255.255.255.0"},
        {BlOLIBNetIsNetmask, "0xff.0xff.0.0", "255.255.0.0"},
        {BlOLIBNetIsNetmask, "255.255.255.255", "255.255.255.255"},
        {BlOLIBNetIsNetmask, "0.0.0.0", nullptr},
        {BlOLIBNetIsNetmask, "255.0.255.0", nullptr},
        {BlOLIBNetIsNetmask, "255...", nullptr},
    };
    for (const auto &c : cases) {
        // The check writes into its argument, and a string literal may not be written to. The copy
        // has room for the original length and its terminator, which is enough because no
        // rewritten form in the table is longer than its source.
        std::string text = c.text;
        OLIBErrSet(kUntouched);
        EXPECT_EQ(c.check(text.data()), c.rewritten != nullptr ? 1 : 0) << c.text;
        EXPECT_STREQ(text.c_str(), c.rewritten != nullptr ? c.rewritten : c.text);
        EXPECT_EQ(OLIBErrGet(), c.rewritten != nullptr ? kUntouched : kBadAddress) << c.text;
    }
    EXPECT_EQ(BlOLIBNetIsHostIP(nullptr), 0);
    EXPECT_EQ(BlOLIBNetIsNetmask(nullptr), 0);
}

// A network address must equal itself combined with the mask, and the mask must be contiguous.
// Some pairs that pass this arithmetic are still refused, as the table shows.
TEST(IsNetwork, AcceptsOnlyANetworkAddressThatFitsTheMask) {
    struct Case {
        const char *network;
        const char *mask;
        const char *rewritten; // nullptr: refused
    };
    const Case cases[] = {
        {"192.168.1.0", "255.255.255.0", "192.168.1.0"},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"172.16.0.0", "255.240.0.0", "172.16.0.0"},
        {"010.0.0.0", "255.0.0.0", "8.0.0.0"},
        {"10.1.2.128", "255.255.255.128", "10.1.2.128"},
        {"192.168.1.1", "255.255.255.0", nullptr},
        {"172.17.0.0", "255.240.0.0", nullptr},
        {"10.0.0.0", "255.255.255.255", nullptr},
        {"0.1.0.0", "255.255.0.0", nullptr},
        {"10.0.0.0", "255.0.255.0", nullptr},
        {"10.0.0.0", "0.0.0.0", nullptr},
        {"192.168.1.256", "255.255.255.0", nullptr},
        {"192.168..0", "255.255.255.0", nullptr},
    };
    for (const auto &c : cases) {
        std::string network = c.network;
        // The mask is passed as a const text, so the network is the one argument that can come
        // back rewritten.
        EXPECT_EQ(BlOLIBNetIsNetwork(network.data(), c.mask), c.rewritten != nullptr ? 1 : 0)
            << c.network << " / " << c.mask;
        EXPECT_STREQ(network.c_str(), c.rewritten != nullptr ? c.rewritten : c.network);
    }
}

// Both directions also reduce the address to its network, so converting there and back does not
// restore the host part.
TEST(MaskAndPrefix, ConvertAddressSlashMaskBothWays) {
    struct Case {
        int (*convert)(char *, char *);
        const char *text;
        const char *result; // nullptr: refused
        int code;
    };
    const Case cases[] = {
        {OLIBNetMaskToPrefix, "192.168.1.77/255.255.255.0", "192.168.1.0/24", 0},
        {OLIBNetMaskToPrefix, "10.1.2.3/0xff.0.0.0", "10.0.0.0/8", 0},
        {OLIBNetMaskToPrefix, "10.1.2.3/255.255.255.255", "10.1.2.3/32", 0},
        {OLIBNetMaskToPrefix, "192.168.1.77", nullptr, kBadArgument},
        {OLIBNetMaskToPrefix, "192.168.1.255/255.255.255.0", nullptr, kBadAddress},
        {OLIBNetMaskToPrefix, "1...1/255.0.0.0", nullptr, kBadAddress},
        {OLIBNetMaskToPrefix, "1.2.3.4/255.0.255.0", nullptr, kBadAddress},
        {OLIBNetMaskToPrefix, "1.2.3.4/0.0.0.0", nullptr, kBadAddress},
        {OLIBNetPrefixToMask, "192.168.1.77/24", "192.168.1.0/255.255.255.0", 0},
        {OLIBNetPrefixToMask, "10.200.3.4/0xc", "10.192.0.0/255.240.0.0", 0},
        {OLIBNetPrefixToMask, "10.2.3.4/32", "10.2.3.4/255.255.255.255", 0},
        {OLIBNetPrefixToMask, "192.168.1.77/33", nullptr, kBadAddress},
        {OLIBNetPrefixToMask, "192.168.1.77/0", nullptr, kBadAddress},
        {OLIBNetPrefixToMask, "192.168.1.77/24x", nullptr, kBadAddress},
        {OLIBNetPrefixToMask, "192.168.1.77/", nullptr, kBadAddress},
        {OLIBNetPrefixToMask, "192.168.1.77", nullptr, kBadArgument},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        // The longest possible result is 15 + 1 + 15 characters, so 32 bytes hold it with its
        // terminator.
        char out[32];
        std::memset(out, 'K', sizeof out);
        OLIBErrSet(kUntouched);
        EXPECT_EQ(c.convert(text.data(), out), c.result != nullptr ? 0 : -1) << c.text;
        if (c.result != nullptr) {
            EXPECT_STREQ(out, c.result);
            EXPECT_EQ(OLIBErrGet(), kUntouched);
        } else {
            EXPECT_EQ(out[0], 'K') << c.text << ": nothing written on failure";
            EXPECT_EQ(OLIBErrGet(), c.code) << c.text;
        }
        // This compares the full length of the string, so a slash left replaced by a NUL after
        // splitting the text would be caught too.
        EXPECT_EQ(text, c.text) << "the text stays when an output is given";
    }
    EXPECT_EQ(OLIBNetMaskToPrefix(nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), kBadArgument);
    EXPECT_EQ(OLIBNetPrefixToMask(nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), kBadArgument);
}

// Without an output the result goes over the text, but only when it is no longer than the text.
TEST(MaskAndPrefix, RewriteTheTextOnlyWithinItsLength) {
    // The result takes 14 characters where 26 stood, so it can replace the text.
    char shorter[] = "192.168.1.77/255.255.255.0";
    EXPECT_EQ(OLIBNetMaskToPrefix(shorter, nullptr), 0);
    EXPECT_STREQ(shorter, "192.168.1.0/24");

    // The leading zeros make the prefix text long without changing its value of 8, and that gives
    // the 18 characters of the result enough room.
    char padded[] = "10.1.2.3/0x00000000000000000008";
    EXPECT_EQ(OLIBNetPrefixToMask(padded, nullptr), 0);
    EXPECT_STREQ(padded, "10.0.0.0/255.0.0.0");

    // "192.168.1.0/255.255.255.0" does not fit where "192.168.1.77/24" stood.
    std::vector<char> buffer(64, '\0');
    // The buffer could hold the 25 characters of the result, but the function sees a bare pointer
    // and can go only by the 15 characters of the text.
    std::strcpy(buffer.data(), "192.168.1.77/24");
    EXPECT_EQ(OLIBNetPrefixToMask(buffer.data(), nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), kTooSmall);
    EXPECT_STREQ(buffer.data(), "192.168.1.77/24");
    // The terminator of the kept text is at index 15, so index 16 is the first byte behind it and
    // shows an overrun.
    EXPECT_EQ(buffer[16], '\0');
}

// A text is judged whole: past the 64 characters considered, it is refused rather than cut.
TEST(MaskAndPrefix, RefuseATextLongerThanWhatIsConsidered) {
    // The fixed start has 11 characters, so 11 + 51 + 2 makes 64. The prefix reads as 0x18, which
    // is 24.
    std::string fits = "10.1.2.3/0x" + std::string(51, '0') + "18"; // 64 characters
    ASSERT_EQ(fits.size(), 64u);
    char out[32];
    EXPECT_EQ(OLIBNetPrefixToMask(fits.data(), out), 0);
    EXPECT_STREQ(out, "10.1.2.0/255.255.255.0");

    // One more zero makes 65 characters. Cut at 64, the prefix would end in "1" and read as a
    // valid /1, a wrong answer with no error.
    std::string longer = "10.1.2.3/0x" + std::string(52, '0') + "18";
    EXPECT_EQ(OLIBNetPrefixToMask(longer.data(), out), -1);
    EXPECT_EQ(OLIBErrGet(), kBadArgument);
    EXPECT_EQ(OLIBNetMaskToPrefix(longer.data(), out), -1);
}

TEST(MailChecks, AtomsDomainsAndAddresses) {
    struct Case {
        int (*check)(const char *);
        const char *text;
        int expected;
    };
    // An atom takes bytes above 0x7f and many signs, but no blank, control character, dot, at
    // sign, bracket, backslash or double quote. A domain is made of atoms with single dots between
    // them, and one atom is enough. An address is a dotted local part, exactly one at sign and a
    // domain, so an empty part on either side refuses it.
    const Case cases[] = {
        {BlOLIBIsMailAtom, "john_doe+tag!#$%&'*/=?^`{|}~-", 1},
        {BlOLIBIsMailAtom, "caf\xC3\xA9", 1},
        {BlOLIBIsMailAtom, "", 0},
        {BlOLIBIsMailAtom, "a b", 0},
        {BlOLIBIsMailAtom, "a\tb", 0},
        {BlOLIBIsMailAtom, "a\x7f", 0},
        {BlOLIBIsMailAtom, "a.b", 0},
        {BlOLIBIsMailAtom, "a@b", 0},
        {BlOLIBIsMailAtom, "[a]", 0},
        {BlOLIBIsMailAtom, "a\\b", 0},
        {BlOLIBIsMailAtom, "\"a\"", 0},
        {BlOLIBIsMailDomain, "mail.example.com", 1},
        {BlOLIBIsMailDomain, "localhost", 1},
        {BlOLIBIsMailDomain, "mail..example", 0},
        {BlOLIBIsMailDomain, ".example", 0},
        {BlOLIBIsMailDomain, "example.", 0},
        {BlOLIBIsMailDomain, "", 0},
        {BlOLIBIsMailAddress, "john@example.com", 1},
        {BlOLIBIsMailAddress, "john.doe@mail.example.com", 1},
        {BlOLIBIsMailAddress, "john@", 0},
        {BlOLIBIsMailAddress, "@example.com", 0},
        {BlOLIBIsMailAddress, "john", 0},
        {BlOLIBIsMailAddress, "john@a@b", 0},
        {BlOLIBIsMailAddress, "jo hn@example.com", 0},
        {BlOLIBIsMailAddress, "john@example..com", 0},
        {BlOLIBIsMailAddress, "john@example.com ", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.check(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(BlOLIBIsMailAtom(nullptr), 0);
    EXPECT_EQ(BlOLIBIsMailDomain(nullptr), 0);
    EXPECT_EQ(BlOLIBIsMailAddress(nullptr), 0);
}

// Only 511 characters are considered: a longer address is refused, never judged on its start.
TEST(MailChecks, RefuseTextsLongerThanWhatIsChecked) {
    std::string address = "a@" + std::string(509, 'b');
    ASSERT_EQ(address.size(), 511u);
    EXPECT_EQ(BlOLIBIsMailAddress(address.c_str()), 1);
    // The first 511 characters are the address accepted just above, so a check that stopped
    // reading there would wrongly answer 1 for this text and the next.
    EXPECT_EQ(BlOLIBIsMailAddress((address + "b").c_str()), 0);
    EXPECT_EQ(BlOLIBIsMailAddress((address + " junk").c_str()), 0);

    std::string domain(511, 'd');
    EXPECT_EQ(BlOLIBIsMailDomain(domain.c_str()), 1);
    EXPECT_EQ(BlOLIBIsMailDomain((domain + "..").c_str()), 0);
}

// Whole units are joined, so a two-byte character is not split and the count is one of characters,
// not bytes. A count of zero gives an empty text.
std::string repeat(const std::string &unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(NameChecks, FollowTheRulesOfEachKindOfName) {
    using Check = int (*)(const char *);
    struct Case {
        Check check;
        // A std::string rather than a pointer, because the names at the length limits are built at
        // run time.
        std::string name;
        int expected;
    };
    const std::string e = "\xC3\xA9"; // one character, two bytes
    // User names are limited in characters: 64 of the two-byte letter pass although they take 128
    // bytes, and 65 fail. For the same letter the limit is 15 in a group name and 32 in a share
    // name. NetBIOS names are limited in bytes: 15 pass, so 8 of that letter, 16 bytes, are
    // refused.
    const std::vector<Case> cases = {
        {BlOLIBIsUserName, "john.doe-2_x", 1},
        {BlOLIBIsUserName, "john doe", 1},
        {BlOLIBIsUserName, "J\xC3\xBCrgen", 1},
        {BlOLIBIsUserName, repeat(e, 64), 1},
        {BlOLIBIsUserName, repeat(e, 65), 0},
        {BlOLIBIsUserName, std::string(64, 'u'), 1},
        {BlOLIBIsUserName, std::string(65, 'u'), 0},
        {BlOLIBIsUserName, "-john", 0},
        {BlOLIBIsUserName, " john", 0},
        {BlOLIBIsUserName, "john ", 0},
        {BlOLIBIsUserName, "jo:hn", 0},
        {BlOLIBIsUserName, "jo/hn", 0},
        {BlOLIBIsUserName, "jo\nhn", 0},
        {BlOLIBIsUserName, ".", 0},
        {BlOLIBIsUserName, "..", 0},
        {BlOLIBIsUserName, ".john", 1},
        {BlOLIBIsUserName, "\xFF\xFE", 0}, // not UTF-8: no character count
        {BlOLIBIsUserName, "", 0},
        {BlOLIBIsGroupName, repeat(e, 15), 1},
        {BlOLIBIsGroupName, repeat(e, 16), 0},
        {BlOLIBIsGroupName, "staff", 1},
        {BlOLIBIsGroupName, "...", 0},
        {BlOLIBIsShareName, repeat(e, 32), 1},
        {BlOLIBIsShareName, repeat(e, 33), 0},
        {BlOLIBIsShareName, "Public Music", 1},
        {BlOLIBIsShareName, "..", 0},
        {BlOLIBIsShareName, "a*b", 0},
        {BlOLIBIsNetBiosName, "NAS-01.office", 1},
        {BlOLIBIsNetBiosName, "my nas!", 1},
        {BlOLIBIsNetBiosName, "\xC3\xA9t\xC3\xA9", 1},
        {BlOLIBIsNetBiosName, std::string(15, 'n'), 1},
        {BlOLIBIsNetBiosName, std::string(16, 'n'), 0},
        {BlOLIBIsNetBiosName, repeat(e, 8), 0}, // 16 bytes
        {BlOLIBIsNetBiosName, " nas", 0},
        {BlOLIBIsNetBiosName, "nas ", 0},
        {BlOLIBIsNetBiosName, "..", 0},
        {BlOLIBIsNetBiosName, "", 0},
    };
    for (const auto &c : cases) {
        OLIBErrSet(kUntouched);
        EXPECT_EQ(c.check(c.name.c_str()), c.expected) << '"' << c.name << '"';
        EXPECT_EQ(OLIBErrGet(), kUntouched) << "a name check only answers: " << c.name;
    }
    // The character is placed in the middle of a name so that the rules about the first and last
    // position cannot be what refuses it. It is printed as a number because control characters
    // would not be readable.
    for (char refused : std::string("\"*+,/:;<=>?[\\]|\x7f\x01\x1f"))
        EXPECT_EQ(BlOLIBIsNetBiosName((std::string("ab") + refused + "c").c_str()), 0) << int(refused);
    for (Check check : {BlOLIBIsUserName, BlOLIBIsGroupName, BlOLIBIsShareName, BlOLIBIsNetBiosName})
        EXPECT_EQ(check(nullptr), 0);
}

TEST(NameChecks, PlainNamesAreShortIdentifiers) {
    struct Case {
        const char *name;
        int expected;
    };
    // The longest accepted name has 15 characters and the 16-character one fails. Unlike the other
    // name checks this one accepts an empty text, yet it refuses a null pointer.
    const Case cases[] = {
        {"", 1},       {"_", 1},  {"eth0", 1}, {"a-b_c9", 1}, {"abcdefghijklmno", 1}, {"abcdefghijklmnop", 0},
        {"9lives", 0}, {"-a", 0}, {"a.b", 0},  {"a b", 0},    {"\xC3\xA9", 0},        {".", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlOLIBIsPlainName(c.name), c.expected) << '"' << c.name << '"';
    EXPECT_EQ(BlOLIBIsPlainName(nullptr), 0);
}

TEST(DecodeHTML, ReplacesLatin1EntitiesByOneByte) {
    struct Case {
        const char *text;
        const char *decoded;
    };
    // An entity needs its exact spelling and its semicolon, so "&EACUTE;" and "&eacute" stay as
    // text. An ampersand that starts no entity is copied and the scan goes on, which is why
    // "&&eacute;" keeps the first one. &amp; and numeric references also stay.
    const Case cases[] = {
        {"caf&eacute;", "caf\xE9"},
        {"&amp;", "&amp;"},
        {"&nbsp;&sup1;&frac14;&Agrave;&ETH;&times;&szlig;&divide;&yuml;",
         "\xA0\xB9\xBC\xC0\xD0\xD7\xDF\xF7\xFF"},
        {"&&eacute;", "&\xE9"},
        {"&eacute", "&eacute"},
        {"&Eacute;&EACUTE;", "\xC9&EACUTE;"},
        {"&plusmn;x&plusmnn;", "\xB1x&plusmnn;"},
        {"a&;b", "a&;b"},
        {"&eacute;&eacute;&", "\xE9\xE9&"},
        {"&#233;", "&#233;"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // Decoding happens in the caller's buffer, which works because an entity shrinks to a
        // single byte.
        std::string text = c.text;
        EXPECT_EQ(OLIBStrDecodeHTML(text.data()), 0) << c.text;
        EXPECT_STREQ(text.c_str(), c.decoded) << c.text;
    }
    OLIBErrSet(0);
    EXPECT_EQ(OLIBStrDecodeHTML(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), kBadArgument);
}

TEST(Escape, PutsABackslashBeforeEveryCharacterWithinTheSize) {
    struct Case {
        const char *src;
        int size;
        int result;
        const char *dst;
    };
    // The size counts the terminator: "ab" needs 2 * 2 + 1 = 5. With 4 the first pair and a
    // terminator fit but the second pair does not, so the result is -1 and the text ends after a
    // whole pair. With 2 not even one pair fits, and the text is empty.
    const Case cases[] = {
        {"ab", 5, 0, "\\a\\b"}, {"ab", 64, 0, "\\a\\b"}, {"ab", 4, -1, "\\a"}, {"ab", 2, -1, ""},
        {"ab", 1, -1, ""},      {"", 1, 0, ""},          {"\\", 3, 0, "\\\\"},
    };
    for (const auto &c : cases) {
        // The eight spare bytes keep the read at index size inside the vector, and their marker
        // shows whether the function went past its limit.
        std::vector<char> dst(static_cast<size_t>(c.size) + 8, 'K');
        OLIBErrSet(kUntouched);
        EXPECT_EQ(OLIBStrEscape(c.src, dst.data(), c.size), c.result) << c.src << " in " << c.size;
        EXPECT_STREQ(dst.data(), c.dst) << c.src << " in " << c.size;
        EXPECT_EQ(dst[static_cast<size_t>(c.size)], 'K') << "nothing written past the size";
        EXPECT_EQ(OLIBErrGet(), c.result == 0 ? kUntouched : kTooSmall);
    }
    char dst[8];
    EXPECT_EQ(OLIBStrEscape(nullptr, dst, 8), -1);
    EXPECT_EQ(OLIBErrGet(), kBadArgument);
    EXPECT_EQ(OLIBStrEscape("a", nullptr, 8), -1);
    // With a size of 0 there is no room even for the terminator.
    EXPECT_EQ(OLIBStrEscape("a", dst, 0), -1);
}

} // namespace
} // namespace orva
