// The Windows password hashes: known vectors, the code page the LM hash goes through, the text forms
// the smbpasswd file stores and the argument errors.
//
// The expected hashes are the published ones ("", "password", "SecREt01") or were computed apart from
// this library, with OpenSSL's MD4 and DES-ECB (openssl dgst -md4, openssl enc -des-ecb -nopad, legacy
// provider) over the bytes each row names: the UTF-16LE form for NT, the upper-cased text in the
// code page, cut or padded to 14 bytes and split into two 56-bit DES keys, for LM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/user.h>

#include "sandbox.h"
#include "sdk/orvauser/password_hash.h"

namespace orva {
namespace {

// Expected failures here carry 0x0100, 0x0D00, 0x2000 or 0x8000, so this value can only be read
// back when a call left the error code alone. Success tests use it to prove just that, and failure
// tests to prove that the code was set anew.
constexpr int kSentinelCode = 0x7700;
// What the text forms give when no hash could be made. It has the 32 characters of a hash in hex,
// so a failure leaves the field as wide as a success does.
const std::string kNoHash(32, 'X');

// Reads exactly 16 bytes and takes no length, so the buffer must hold at least that many. The
// digits are upper case because the results are compared as text with the tables below.
std::string hexOf(const unsigned char *bytes) {
    std::string out;
    // Two digits and the terminating NUL that snprintf writes.
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

// The count is of pieces, not bytes: 20 times "0123456789" is 200 bytes, while 130 times é is 260
// bytes of UTF-8 but 130 UTF-16 units.
std::string repeated(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

class PasswordHashTest : public test::SandboxTest {
  protected:
    // Must run before the LM hash is asked for, in either its binary or its text form. The quotes
    // are added here, so the value is passed bare, as in 850.
    void useCodePage(const std::string &value) {
        sandbox.write("/etc/orvainfo.conf", "codepage=\"" + value + "\"\n");
    }
};

// Uses no fixture and writes no configuration, since the NT hash depends on the text alone and not
// on a code page.
TEST(NtHash, IsMd4OverTheFirst128Utf16Units) {
    const std::string grin = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
    struct Case {
        std::string plain;
        const char *hash;
        const char *what;
    };
    // The literal before "bung" is split because a hex escape takes in every hex digit that
    // follows, and b is one. In the row with 127 letters the pair would be units 128 and 129; only
    // its first half would fit, so 127 units are hashed and not 128 with a lone surrogate.
    const std::vector<Case> cases = {
        {"", "31D6CFE0D16AE931B73C59D7E0C089C0", "MD4 of no bytes"},
        {"password", "88710D362516B0F75D6E48043025A8D9", "published"},
        {"PASSWORD", "7BB3D42A39FA5587BC923498FF755207", "case counts"},
        {"SecREt01", "CDEA34B7CC38BF79255D7BB7D8F5EF3A", "published"},
        {"ThisIsALongPassword1", "63965D13496A462999357EBF35EF36AA", "all 20 characters"},
        {repeated("0123456789", 20), "726DA006C21C0BBEFDEEA64A522D92AE", "the first 128 of 200 bytes"},
        {"\xC3\xA9", "E77286D072C7858E9110CC3A011D2AC8", "é is one unit, E9 00"},
        {"\xC3\x9C"
         "bung",
         "30DAC0BBF6672621489DA8EB0A8FAC84", "Übung"},
        {"\xC3\xA9t\xC3\xA9", "6FD6E4578AA492F412C1C83AE40432C8", "été"},
        {"\xE9t\xE9", "6FD6E4578AA492F412C1C83AE40432C8",
         "not UTF-8: one unit per byte, été read as Latin-1"},
        {grin, "4B58A10CC20A4E7D808D218E1F80AABC", "a surrogate pair"},
        {std::string(127, 'a') + grin, "D2ECF84D0BFD02B60DAB8BCB1CC13253",
         "a pair past unit 128 is dropped whole"},
        {repeated("\xC3\xA9", 130), "4E038A13F7E3D536274633EF2BA8DC5B", "128 units, not 128 bytes"},
    };
    for (const Case &c : cases) {
        // One byte more than a hash: the last one keeps its 0xEE unless the function writes past
        // the 16 bytes it was told of.
        unsigned char out[17];
        std::memset(out, 0xEE, sizeof out);
        // A successful call must not clear or change an earlier error code.
        OLIBErrSet(kSentinelCode);
        ASSERT_EQ(PwdNTHash(c.plain.c_str(), out, 16), 0) << c.what;
        EXPECT_EQ(hexOf(out), c.hash) << c.what;
        EXPECT_EQ(out[16], 0xEE) << c.what;
        EXPECT_EQ(OLIBErrGet(), kSentinelCode) << c.what;
    }
}

// Each hash is two independent halves, one for the first seven bytes and one for the next seven,
// which is why some rows share a half and others repeat one.
TEST_F(PasswordHashTest, LmHashIsDesOfTheMagicUnderTheUpperCasedCodePageText) {
    struct Case {
        const char *codePage;
        std::string plain;
        const char *hash;
        const char *what;
    };
    // The same é gives two hashes because it is first upper-cased and then encoded, as C9 or as
    // 90, so both steps are covered. The row of 127 letters is the longest text accepted; it is
    // cut to 14 bytes, and its two halves are equal because both keys come from AAAAAAA.
    const std::vector<Case> cases = {
        {"1252", "", "AAD3B435B51404EEAAD3B435B51404EE", "two all-zero keys"},
        {"1252", "password", "E5991052A854EFB93B16FA52F622F879", "published"},
        {"1252", "PASSWORD", "E5991052A854EFB93B16FA52F622F879", "case does not count"},
        {"1252", "SecREt01", "FFC7339E04A6AD9FBB5BFF571E9DA521", "published"},
        {"1252", "ThisIsALongPassword1", "8A96440E85AA5334932610CF734B135E", "THISISALONGPAS only"},
        {"1252", std::string(127, 'a'), "CBC501A4D2227783CBC501A4D2227783", "AAAAAAAAAAAAAA only"},
        {"1252", "\xC3\xA9", "788049B18976B67AAAD3B435B51404EE", "É is C9 in Windows-1252"},
        {"850", "\xC3\xA9", "980F6842FEBB93BAAAD3B435B51404EE", "É is 90 in DOS 850"},
        {"1252",
         "\xC3\x9C"
         "bung",
         "2003A7735F661828AAD3B435B51404EE", "ÜBUNG, Ü is DC"},
        {"850",
         "\xC3\x9C"
         "bung",
         "69824A53865EC75CAAD3B435B51404EE", "ÜBUNG, Ü is 9A"},
    };
    for (const Case &c : cases) {
        // The rows switch from 1252 to 850 and back within one process, so a hash function that
        // kept the first code page it read would fail the 850 rows.
        useCodePage(c.codePage);
        unsigned char out[17];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(PwdLMHash(c.plain.c_str(), out, 16), 0) << c.what;
        EXPECT_EQ(hexOf(out), c.hash) << c.what;
        EXPECT_EQ(out[16], 0xEE) << c.what;
    }
}

// Two kinds of failure have their own codes: 0x2000 when no usable code page is configured, 0x8000
// when the text cannot be converted.
TEST_F(PasswordHashTest, LmHashFailsWithoutACodePageOrWhenTheTextDoesNotFit) {
    struct Case {
        const char *conf; // nullptr: no "/etc/orvainfo.conf"
        std::string plain;
        int code;
        const char *what;
    };
    // 128 letters is one more than the longest text the test above accepts. The bytes E9 74 E9 are
    // refused here although the NT hash takes them as Latin-1, so the two functions differ on text
    // that is not UTF-8.
    const std::vector<Case> cases = {
        {"hostname=\"nas\"\n", "password", 0x2000, "no codepage setting"},
        {"codepage=\"enu\"\n", "password", 0x2000, "a setting in no row of the table"},
        {"codepage=\"1252\"\n", std::string(128, 'a'), 0x8000, "128 upper-case bytes do not fit"},
        {"codepage=\"1252\"\n", "\xE9t\xE9", 0x8000, "not UTF-8: no upper case"},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", c.conf);
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(PwdLMHash(c.plain.c_str(), out, sizeof out), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
        // A failed call leaves the whole buffer as it was, with no partial hash in it.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), std::string(16, '\xEE')) << c.what;

        // 32 characters, the NUL at index 32 and one guard byte at index 33.
        char text[34];
        std::memset(text, 'K', sizeof text);
        // The text form returns nothing, so the caller learns of the failure from the text of X
        // characters.
        user::SDKIAPPLEPwdEncrypt(c.plain.c_str(), text);
        EXPECT_STREQ(text, kNoHash.c_str()) << c.what;
        EXPECT_EQ(text[33], 'K') << c.what;
    }
}

// Both functions share one signature, so a single table drives them through a function pointer.
TEST(PasswordHashArguments, AreCheckedBeforeAnythingIsWritten) {
    struct Case {
        int (*hash)(const char *, unsigned char *, int);
        const char *name;
        bool nullPlain;
        bool nullOut;
        int size;
        int code;
    };
    // 15 is one byte short of a hash. The last row breaks every rule at once and expects 0x0100,
    // which fixes the order of the checks: the size comes before the pointers.
    const Case cases[] = {
        {PwdNTHash, "NT", true, false, 16, 0x0D00},  {PwdNTHash, "NT", false, true, 16, 0x0D00},
        {PwdNTHash, "NT", false, false, 15, 0x0100}, {PwdNTHash, "NT", false, false, -1, 0x0100},
        {PwdLMHash, "LM", true, false, 16, 0x0D00},  {PwdLMHash, "LM", false, true, 16, 0x0D00},
        {PwdLMHash, "LM", false, false, 15, 0x0100}, {PwdLMHash, "LM", true, true, 0, 0x0100},
    };
    for (const Case &c : cases) {
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.hash(c.nullPlain ? nullptr : "password", c.nullOut ? nullptr : out, c.size), -1)
            << c.name << " " << c.size;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name << " " << c.size;
        // In the rows that pass a null output the buffer is never handed over, so this check says
        // something only for the others.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), std::string(16, '\xEE'));
    }
}

TEST_F(PasswordHashTest, TextFormsAreUpperCaseHexOrTheNoHashText) {
    // Only the LM rows need this; the NT rows would pass without it.
    useCodePage("1252");
    struct Case {
        void (*encrypt)(const char *, char *);
        const char *plain;
        const char *text;
    };
    const Case cases[] = {
        {user::SDKINTPwdEncrypt, "password", "88710D362516B0F75D6E48043025A8D9"},
        {user::SDKIAPPLEPwdEncrypt, "password", "E5991052A854EFB93B16FA52F622F879"},
        {user::SDKINTPwdEncrypt, "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {user::SDKIAPPLEPwdEncrypt, "", "AAD3B435B51404EEAAD3B435B51404EE"},
    };
    for (const Case &c : cases) {
        char text[34];
        std::memset(text, 'K', sizeof text);
        c.encrypt(c.plain, text);
        EXPECT_STREQ(text, c.text) << c.plain;
        EXPECT_EQ(text[33], 'K') << c.plain;
    }
}

// A null argument is treated differently from a failed hash: the buffer is not even given the X
// text, and the error code is the only result besides the log line.
TEST_F(PasswordHashTest, TextFormsRefuseNullArgumentsWritingNothing) {
    struct Case {
        void (*encrypt)(const char *, char *);
        const char *field;
    };
    // The name under which the output argument appears in the log line.
    const Case cases[] = {{user::SDKIAPPLEPwdEncrypt, "szLMPasswd"}, {user::SDKINTPwdEncrypt, "szNTPasswd"}};
    for (const Case &c : cases) {
        char text[34];
        std::memset(text, 'K', sizeof text);
        OLIBErrSet(kSentinelCode);
        c.encrypt(nullptr, text);
        EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.field;
        EXPECT_EQ(std::string(text, sizeof text), std::string(34, 'K')) << c.field;
        // Set again so that the second 0x0D00 must come from the second call and is not left over
        // from the first.
        OLIBErrSet(kSentinelCode);
        c.encrypt("password", nullptr);
        EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.field;

        // Read once after both calls, so it holds both messages: the first with a null text and a
        // real buffer, the second with a null buffer.
        const std::string log = sandbox.read("/.platform/syslog");
        // Both rows look for the same function name, the NT row too; only the field name tells
        // them apart. A null pointer is printed as (nil) and any other as 0x and digits, so the
        // text stops at 0x because the address varies.
        EXPECT_NE(
            log.find(std::string("orvauser: SDKIAPPLEPwdEncrypt(): Bad arguments: [szPlain] == [(nil)], [") +
                     c.field + "] == [0x"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find(std::string("[") + c.field + "] == [(nil)]"), std::string::npos) << log;
    }
}

} // namespace
} // namespace orva
