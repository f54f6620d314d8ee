// Upper-casing, case-less comparison, character counting and code-page conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/unicode.h>

#include "lib/unicode/codepage.h"
#include "lib/unicode/utf8_text.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

// Pins the calling contract that the text functions share. They return a length, count, order or
// position, give a buffer too short for text and terminator the empty string, and on failure
// return a special value and leave a code for OLIBErrGet: 0x0D00 for bad arguments, 0x8000 for
// malformed UTF-8. Upper-casing is the yardstick for the comparison tests, so the helper here
// turns its result into a string. Comparison relies on a collator that can be freed between calls,
// and the code-page tests on ICU_DATA and a sandboxed settings file.
std::string upper(const char *text) {
    // Room for 127 bytes of result. A longer one would leave the buffer empty while the length
    // looks fine, and two long names would then seem equal; the names passed in are a few bytes
    // each.
    char out[128];
    int length = OLIBUnicodeUTF8StrUpper(text, out, sizeof out);
    EXPECT_GE(length, 0) << text;
    // A failed call leaves the buffer as it was, here uninitialised, so the marker is returned
    // without reading it.
    return length < 0 ? std::string("<error>") : std::string(out);
}

// A caller cannot size the buffer from the input: U+0390 goes in as two bytes and comes out as
// six. The returned length is therefore checked against strlen of the expected text, which leaves
// out the terminator.
TEST(UTF8StrUpper, MapsByTheFullUnicodeCaseMapping) {
    struct Case {
        const char *in;
        const char *out;
    };
    // A literal is split where a hex escape is followed by a letter that is itself a hex digit.
    // Written in one piece, \x9F followed by e would be read as one longer escape and the e would
    // be lost.
    const Case cases[] = {
        {"admin", "ADMIN"},
        {"", ""},
        {"Mixed 123 !", "MIXED 123 !"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},                                              // sharp s becomes two letters
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},               // été
        {"\xC9\x90", "\xE2\xB1\xAF"},                             // U+0250 grows from two bytes to three
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},                 // U+0390 becomes three code points
        {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0"}, // мир
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"}, // 日本 has no case
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                 // U+10428 outside the BMP
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_EQ(OLIBUnicodeUTF8StrUpper(c.in, out, sizeof out), static_cast<int>(std::strlen(c.out)))
            << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// The result is the full length whatever the size, so a caller detects a short buffer by a length
// not below the size: 7 returned for a size of 7 means the terminator had no room. No cut-off
// prefix is ever delivered in these cases, only the empty string.
TEST(UTF8StrUpper, ReportsTheLengthAndWritesOnlyWhenItFits) {
    // "straße" upper-cases to 7 bytes; the buffer needs 8.
    const char *text = "stra\xC3\x9F"
                       "e";
    struct Case {
        int size;
        const char *dst;
    };
    const Case cases[] = {{7, ""}, {3, ""}, {1, ""}, {8, "STRASSE"}};
    for (const auto &c : cases) {
        char out[16];
        // The fill holds no zero byte, so reading an empty string afterwards proves that the call
        // itself wrote a terminator, even with a size of 1.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(OLIBUnicodeUTF8StrUpper(text, out, c.size), 7) << c.size;
        EXPECT_STREQ(out, c.dst) << c.size;
    }
    // A null destination is accepted here only because the size is 0; the next test passes null
    // with a size of 8 and expects a failure.
    EXPECT_EQ(OLIBUnicodeUTF8StrUpper(text, nullptr, 0), 7) << "size 0 only measures";
}

// A failing call has to find the error before it stores anything, even when the bad bytes come
// after good ones, as in the rows that start with a valid letter.
TEST(UTF8StrUpper, BadArgumentsAndInvalidTextFailWithoutTouchingTheBuffer) {
    struct Case {
        const char *src;
        bool nullDst;
        int size;
        int code;
    };
    // The 0x8000 rows break UTF-8 in different ways: a lead byte without its continuation, a byte
    // UTF-8 never uses, an overlong form, an encoded surrogate and a sequence cut off by the end.
    // Each must be refused, not replaced by a substitute character.
    const Case cases[] = {
        {nullptr, false, 8, 0x0D00},        {"a", false, -1, 0x0D00},         {"a", true, 8, 0x0D00},
        {"a\xC3(", false, 8, 0x8000},       {"\xFF", false, 8, 0x8000},       {"\xC0\xAF", false, 8, 0x8000},
        {"\xED\xA0\x80", false, 8, 0x8000}, {"ab\xE6\x97", false, 8, 0x8000},
    };
    for (const auto &c : cases) {
        char out[8] = "keep";
        // Cleared on each turn, so that a code left by the row before cannot satisfy the check.
        OLIBErrSet(0);
        EXPECT_EQ(OLIBUnicodeUTF8StrUpper(c.src, c.nullDst ? nullptr : out, c.size), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_STREQ(out, "keep");
    }
}

// The result is compared as exactly -1, 0 or 1, not just by its sign. Each pair also runs with its
// arguments swapped, which must negate the result, so a comparison that folded only one side would
// show.
TEST(UTF8StrCaseCmp, OrdersWithoutRegardToCase) {
    struct Case {
        const char *a;
        const char *b;
        int result;
    };
    const Case cases[] = {
        {"admin", "ADMIN", 0},
        {"a", "b", -1},
        {"b", "A", 1},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", 0},
        {"", "", 0},
        {"", "a", -1},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0},
        {"e", "\xC3\xA9", -1}, // the collator, not the bytes, puts é after e
        {"\xC3\xA9", "f", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp(c.a, c.b), c.result) << c.a << " / " << c.b;
        EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp(c.b, c.a), -c.result) << c.b << " / " << c.a;
    }
}

// Sorting and searching by this comparison work only if it is consistent over whole sets of names.
// The loops check three properties over every pair and triple of the list: swapping negates, zero
// means equal upper-case forms, and the order is transitive.
TEST(UTF8StrCaseCmp, IsATotalOrderThatAgreesWithTheUpperCaseForms) {
    // Pairs the collator alone calls equal: a precomposed and a decomposed accent, and a text with
    // an ignorable control character in it. Names that differ there are different names in the
    // upper-case indexes, so the comparison must not call them equal.
    const std::vector<std::string> names = {
        "\xC3\xA9",
        "e\xCC\x81",
        "E\xCC\x81",
        "\xC3\x89",
        "ab",
        "a\x01"
        "b",
        "AB",
        "a",
        "B",
        "",
        "\xC3\x9F",
        "ss",
        "SS",
        "\xE6\x97\xA5",
    };
    for (const auto &a : names) {
        for (const auto &b : names) {
            int ab = OLIBUnicodeUTF8StrCaseCmp(a.c_str(), b.c_str());
            // -2 reports a failure and has to be ruled out first: the checks below would otherwise
            // take it for "less".
            ASSERT_NE(ab, -2);
            EXPECT_EQ(ab, -OLIBUnicodeUTF8StrCaseCmp(b.c_str(), a.c_str())) << a << " / " << b;
            // Equality must hold in both directions. ß and ss both upper-case to SS and so must
            // compare as 0, while the precomposed and the decomposed é keep different bytes and
            // must not.
            EXPECT_EQ(ab == 0, upper(a.c_str()) == upper(b.c_str())) << a << " / " << b;
            for (const auto &c : names) {
                // Only a chain a <= b <= c says anything about a and c, so other triples are
                // skipped. For "" <= "a" and "a" <= "ab", the order of "" and "ab" must follow.
                if (ab <= 0 && OLIBUnicodeUTF8StrCaseCmp(b.c_str(), c.c_str()) <= 0) {
                    EXPECT_LE(OLIBUnicodeUTF8StrCaseCmp(a.c_str(), c.c_str()), 0)
                        << a << " / " << b << " / " << c;
                }
            }
        }
    }
    // The loop only checks that two functions agree, and would be content if both merged these
    // names. Stating the inequality outright closes that gap.
    EXPECT_NE(OLIBUnicodeUTF8StrCaseCmp("\xC3\xA9", "e\xCC\x81"), 0);
    EXPECT_NE(OLIBUnicodeUTF8StrCaseCmp("ab", "a\x01"
                                              "b"),
              0);
}

// Failure is -2 because -1 is an ordinary answer here. The second half depends on its order: the
// collator is opened, used, closed and freed twice before a comparison runs with no open call of
// its own.
TEST(UTF8StrCaseCmp, FailsWithMinusTwoAndReopensAFreedCollator) {
    OLIBErrSet(0);
    EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    OLIBErrSet(0);
    EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp("a", "\xFF"), -2);
    EXPECT_EQ(OLIBErrGet(), 0x8000);

    EXPECT_EQ(OLIBUnicodeOpenCollator(), 1);
    EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp("a", "B"), -1);
    EXPECT_EQ(OLIBUnicodeCloseCollator(), 1);
    EXPECT_EQ(OLIBUnicodeFreeCollator(), 1);
    EXPECT_EQ(OLIBUnicodeFreeCollator(), 1) << "freeing twice is harmless";
    // Nothing has opened a collator since the free, so the comparison has to get one by itself and
    // still give a proper order.
    EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp("b", "A"), 1);
    // The comparison above opened a collator again, so it is released once more.
    EXPECT_EQ(OLIBUnicodeFreeCollator(), 1);
}

// sameCaseless answers yes or no where caseCompare gives an order. Each row is asked both ways
// round and then put to caseCompare, as the two must never disagree about which names are equal.
TEST(UTF8StrCaseCmp, SameCaselessIsACaseLessComparisonGivingZero) {
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
    // The first nine rows are pure ASCII and probe the edges of letter folding. '[' is 0x5B, right
    // after 'Z' at 0x5A, so a folding range one too wide would turn it into '{' and report a
    // match.
    const Case cases[] = {
        {"admin", "ADMIN", true},
        {"@users", "@Users", true},
        {"", "", true},
        {"a\x7f", "A\x7f", true},
        {"a", "", false},
        {"abc", "ab", false},
        {"a", "b", false},
        {"[", "{", false}, // '[' and '{' sit 32 apart, as 'A' and 'a' do
        {"ab",
         "a\x01"
         "b",
         false},
        // Beyond ASCII the full case mapping decides.
        {"stra\xC3\x9F"
         "e",
         "STRASSE", true},
        {"\xC4\xB1", "i", true},      // dotless i upper-cases to I
        {"\xE2\x84\xAA", "k", false}, // the Kelvin sign is upper case already
        {"\xC3\xA9", "\xC3\x89", true},
        {"\xC3\xA9", "e\xCC\x81", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(unicode::sameCaseless(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(unicode::sameCaseless(c.b, c.a), c.same) << c.b << " / " << c.a;
        EXPECT_EQ(unicode::caseCompare(c.a, c.b) == 0, c.same) << c.a << " / " << c.b;
    }

    // Failures are no match, with the code the comparison stores.
    OLIBErrSet(0);
    // False alone does not tell a mismatch from a failure; only the stored code does, which is why
    // it is cleared before each call.
    EXPECT_FALSE(unicode::sameCaseless(nullptr, "a"));
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    OLIBErrSet(0);
    EXPECT_FALSE(unicode::sameCaseless("a", "\xFF"));
    EXPECT_EQ(OLIBErrGet(), 0x8000);
    // A freed collator is opened again, as the comparison opens it.
    EXPECT_EQ(OLIBUnicodeFreeCollator(), 1);
    EXPECT_TRUE(unicode::sameCaseless("a", "A"));
    // This asks for an order and not just for equality, so it needs a working collator even if
    // equal ASCII names could be recognised without one.
    EXPECT_EQ(OLIBUnicodeUTF8StrCaseCmp("b", "A"), 1);
}

// The count is neither bytes nor visible characters: a four-byte emoji counts as 1, while e
// followed by a combining accent counts as 2 although it shows as one letter.
TEST(UTF8StrLen, CountsCodePoints) {
    struct Case {
        const char *text;
        int count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xC3\xA9"
         "b",
         3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 2},
        {"\xF0\x9F\x98\x80", 1},
        {"e\xCC\x81", 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OLIBUnicodeUTF8StrLen(c.text), c.count) << c.text;

    OLIBErrSet(0);
    EXPECT_EQ(OLIBUnicodeUTF8StrLen("a\xE6\x97"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x8000);
    // The code is not cleared after the failure above, so this one has to replace 0x8000 with its
    // own 0x0D00.
    EXPECT_EQ(OLIBUnicodeUTF8StrLen(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

// Unlike the length function, this one accepts malformed text. A step covers the lead byte and the
// continuation bytes it announces, but ends early at any other byte or at the terminator, so it
// cannot run past the end: \xE6 announces three bytes, and with only two there the step is 2.
TEST(UTF8StrOffset, StepsOverWhatEachLeadByteAnnounces) {
    struct Case {
        const char *text;
        int count;
        size_t offset;
    };
    // The five- and six-byte forms, which today's UTF-8 forbids, are still stepped over whole,
    // while 0xFE announces nothing and counts as a single byte.
    const Case cases[] = {
        {"a\xC3\xA9"
         "b",
         2, 3}, // the address of b
        {"a\xC3\xA9"
         "b",
         10, 4}, // fewer characters: the end
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1, 3},
        {"\xF0\x9F\x98\x80x", 1, 4},
        {"\xC3"
         "A",
         1, 1},             // a lead byte without its continuation is one character
        {"\xE6\x97", 1, 2}, // cut short by the end
        {"\x80\x80", 1, 1}, // a stray continuation byte is one character
        {"\xFC\x80\x80\x80\x80\x80x", 1, 6},
        {"\xF8\x80\x80\x80\x80x", 1, 5},
        {"\xFE\x80", 1, 1},
        {"", 1, 0},
    };
    // EXPECT_EQ on two char pointers compares addresses, not text, and that is wanted here: the
    // result must point into the string passed in.
    for (const auto &c : cases)
        EXPECT_EQ(OLIBUnicodeUTF8StrOffset(c.text, c.count), c.text + c.offset) << c.text << " " << c.count;

    OLIBErrSet(0);
    // Counting starts at 1. A count of 0 is a bad argument, not a request for the start of the
    // text.
    EXPECT_EQ(OLIBUnicodeUTF8StrOffset("abc", 0), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(OLIBUnicodeUTF8StrOffset(nullptr, 1), nullptr);
}

// Turns bytes into hex so that a mismatch in a foreign encoding prints legibly. Each byte gives
// two digits and a space, the last one included, so expected strings must end in a space too: "c4
// e3 c5 c6 ".
std::string hexBytes(std::string_view bytes) {
    std::string out;
    // Two digits, the space and the terminator fill this exactly.
    char hex[4];
    // The unsigned type matters: where char is signed, 0xC4 would widen to a negative number and
    // print as a run of f digits.
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x ", b);
        out += hex;
    }
    return out;
}

// Covers indexes 1 to 32, each in both directions; index 0, which copies, has its own test below.
// A wrong row in the index table shows up as wrong bytes: 中文 is A4 A4 A4 E5 under index 10 but C4
// E3 C5 C6 under index 32.
TEST(CodePages, EveryIndexConvertsThroughTheCodePageItNames) {
    // The tests run with ICU_DATA naming the source data directory: ICU's own converters must still
    // be found, and the system's names come from the table there.
    ASSERT_NE(std::getenv("ICU_DATA"), nullptr);
    struct Case {
        int index;
        const char *utf8;
        const char *bytes;
    };
    // Several indexes share an encoding and so repeat the bytes, as 7 and 21 do. The euro sign in
    // rows 11 to 15 ties them to tables that contain it; a table without the euro could not
    // produce those bytes.
    const Case cases[] = {
        {1, "\xC3\xA9", "\x82"},                              // é, DOS Latin US
        {2, "\xCE\xB1", "\x98"},                              // α, DOS Greek
        {3, "\xC3\x98", "\x9D"},                              // Ø, DOS Latin 1
        {4, "\xC5\x82", "\x88"},                              // ł, DOS Latin 2
        {5, "\xC3\xB0", "\x8C"},                              // ð, DOS Icelandic
        {6, "\xD0\x96", "\x86"},                              // Ж, DOS Cyrillic
        {7, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},  // 日本, Shift_JIS
        {8, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文, GBK
        {9, "\xED\x95\x9C\xEA\xB5\xAD", "\xC7\xD1\xB1\xB9"},  // 한국, Unified Hangul
        {10, "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"}, // 中文, Big5
        {11, "\xC5\x82\xE2\x82\xAC", "\xB3\x80"},             // ł€, Windows-1250
        {12, "\xD0\x96\xE2\x82\xAC", "\xC6\x88"},             // Ж€, Windows-1251
        {13, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},             // é€, Windows-1252
        {14, "\xCE\xB1\xE2\x82\xAC", "\xE1\x80"},             // α€, Windows-1253
        {15, "\xC3\xA9\xE2\x82\xAC", "\x8E\xDB"},             // é€, Mac Roman
        {16, "\xCE\xB1", "\xE1"},                             // α, Mac Greek
        {17, "\xC3\xA9", "\x8E"},
        {18, "\xC3\xA9", "\x8E"},
        {19, "\xC3\xA9", "\x8E"},
        {20, "\xD0\x96", "\x86"}, // Ж, Mac Cyrillic
        {21, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
        {22, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {23, "\xED\x95\x9C\xEA\xB5\xAD", "\xC7\xD1\xB1\xB9"},
        {24, "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},
        {25, "\xC3\xA9", "\x8E"},
        {26, "\xD0\x96", "\x86"},
        {27, "\xC3\xA9", "\x8E"},
        {28, "\xCE\xB1", "\xE1"},
        {29, "\xE6\x97\xA5\xE6\x9C\xAC", "\xC6\xFC\xCB\xDC"}, // 日本, EUC-JP
        {30, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"}, // 中文, EUC-CN
        {31, "\xED\x95\x9C\xEA\xB5\xAD", "\xC7\xD1\xB1\xB9"}, // 한국, EUC-KR
        {32, "\xE4\xB8\xAD\xE6\x96\x87", "\xC4\xE3\xC5\xC6"}, // 中文, EUC-TW
    };
    for (const auto &c : cases) {
        // The ASCII prefix mixes plain letters with converted ones and must come through unchanged
        // in both directions.
        std::string utf8 = std::string("name ") + c.utf8;
        std::string bytes = std::string("name ") + c.bytes;
        char out[32];
        // The return value counts bytes of the target encoding. For index 7 that is 5 + 4 = 9 on
        // the way out and 5 + 6 = 11 on the way back.
        EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(c.index, utf8.c_str(), out, sizeof out),
                  static_cast<int>(bytes.size()))
            << c.index;
        EXPECT_EQ(hexBytes(out), hexBytes(bytes)) << c.index;
        char back[32];
        EXPECT_EQ(OLIBUnicodeStrCPToUTF8(c.index, bytes.c_str(), back, sizeof back),
                  static_cast<int>(utf8.size()))
            << c.index;
        EXPECT_STREQ(back, utf8.c_str()) << c.index;
    }
}

// The size rule is that of upper-casing: the length comes back in any case, and the text only when
// its terminator fits as well. Index 0 goes by the same rule although it converts nothing.
TEST(CodePages, IndexZeroCopiesAndShortBuffersGetTheEmptyString) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(0, "abc", out, 3), 3);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(0, "abc", out, 4), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(OLIBUnicodeStrCPToUTF8(0, "\xC3\xA9", out, sizeof out), 2);
    EXPECT_STREQ(out, "\xC3\xA9");

    // Windows-1252: "é€x" is 3 bytes, so 3 is too small and 4 is enough.
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(13,
                                     "\xC3\xA9\xE2\x82\xAC"
                                     "x",
                                     out, 3),
              3);
    EXPECT_STREQ(out, "");
    // Null with size 0 measures, and the length is that of the converted text: 3 bytes, not the 6
    // of the UTF-8 source.
    EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(13,
                                     "\xC3\xA9\xE2\x82\xAC"
                                     "x",
                                     nullptr, 0),
              3);
    EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(13,
                                     "\xC3\xA9\xE2\x82\xAC"
                                     "x",
                                     out, 4),
              3);
    EXPECT_STREQ(out, "\xE9\x80x");
    // Back to UTF-8 the same text needs 7 bytes.
    EXPECT_EQ(OLIBUnicodeStrCPToUTF8(13, "\xE9\x80x", out, 6), 6);
    EXPECT_STREQ(out, "");
}

TEST(CodePages, BadArgumentsAndInvalidTextFailWithoutTouchingTheBuffer) {
    struct Case {
        int index;
        const char *src;
        bool nullDst;
        int size;
        int code;
    };
    // Valid indexes run from 0 to 32, so 33 and -1 are the nearest ones outside. The row with
    // index 0 shows that plain copying checks its destination too.
    const Case cases[] = {
        {33, "a", false, 8, 0x0D00},      {-1, "a", false, 8, 0x0D00},
        {13, nullptr, false, 8, 0x0D00},  {13, "a", true, 8, 0x0D00},
        {13, "a", false, -1, 0x0D00},     {0, "a", true, 1, 0x0D00},
        {13, "a\xC3(", false, 8, 0x8000}, {31, "\xED\xA0\x80", false, 8, 0x8000},
    };
    for (const auto &c : cases) {
        char out[8] = "keep";
        OLIBErrSet(0);
        EXPECT_EQ(OLIBUnicodeStrUTF8ToCP(c.index, c.src, c.nullDst ? nullptr : out, c.size), -1) << c.index;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.index;
        EXPECT_STREQ(out, "keep");
        // Only the argument errors are repeated in the other direction. There the source is
        // code-page text, and bytes that are malformed as UTF-8 may be perfectly good in it.
        if (c.code == 0x0D00) {
            OLIBErrSet(0);
            EXPECT_EQ(OLIBUnicodeStrCPToUTF8(c.index, c.src, c.nullDst ? nullptr : out, c.size), -1)
                << c.index;
            EXPECT_EQ(OLIBErrGet(), 0x0D00);
        }
    }
}

// The lookup goes from selector to key, from key to the value in the settings file, and from that
// to the row with this value: codepage is 2950, which gives index 32. The value is not itself an
// index, as 8 gives 0.
TEST_F(SandboxTest, GetCPIndexFindsTheRowOfEachSetting) {
    sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\ncodepage=\"2950\"\ncodepage_apple=\"1437\"\n"
                                        "codepage_mediaservice=\"8\"\n");
    struct Case {
        int selector;
        int index;
    };
    const Case cases[] = {{OLIB_CP_SMB, 32}, {OLIB_CP_APPLE, 15}, {OLIB_CP_MEDIASERVICE, 0}};
    for (const auto &c : cases) {
        // -7 is no valid index, so finding it afterwards would mean that nothing was stored.
        int index = -7;
        EXPECT_EQ(OLIBUnicodeGetCPIndex(c.selector, &index), 1) << c.selector;
        EXPECT_EQ(index, c.index) << c.selector;
    }

    // The index names the EUC-TW converter: 中文 comes out in its bytes, not in Big5's.
    int index = 0;
    ASSERT_EQ(OLIBUnicodeGetCPIndex(OLIB_CP_SMB, &index), 1);
    char out[16];
    ASSERT_EQ(OLIBUnicodeStrUTF8ToCP(index, "\xE4\xB8\xAD\xE6\x96\x87", out, sizeof out), 4);
    EXPECT_EQ(hexBytes(out), "c4 e3 c5 c6 ");
}

// A setting that leads to no row gives 0x2000, a bad selector or null pointer 0x0D00. The value
// 14370 begins with the valid 1437, which a prefix comparison would accept. In each case the
// caller's index keeps its old value.
TEST_F(SandboxTest, GetCPIndexFailsForUnknownValuesKeysAndSelectors) {
    sandbox.write("/etc/orvainfo.conf", "codepage=\"999\"\ncodepage_apple=\"14370\"\n");
    struct Case {
        int selector;
        bool nullIndex;
        int code;
    };
    const Case cases[] = {
        {OLIB_CP_SMB, false, 0x2000},          // a value in no row
        {OLIB_CP_APPLE, false, 0x2000},        // compared whole, not by prefix
        {OLIB_CP_MEDIASERVICE, false, 0x2000}, // a missing key
        {2, false, 0x0D00},
        {0, false, 0x0D00},
        {OLIB_CP_SMB, true, 0x0D00},
    };
    for (const auto &c : cases) {
        int index = -7;
        OLIBErrSet(0);
        EXPECT_EQ(OLIBUnicodeGetCPIndex(c.selector, c.nullIndex ? nullptr : &index), -1) << c.selector;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.selector;
        EXPECT_EQ(index, -7);
    }
}

// Points ICU_DATA elsewhere for one test and puts it back afterwards.
class ConverterTableTest : public SandboxTest {
  protected:
    // Remembers whether the variable was set at all, since an unset one and an empty one have to
    // be restored differently.
    void SetUp() override {
        const char *old = std::getenv("ICU_DATA");
        hadOld_ = old != nullptr;
        // Copied, because the pointer from getenv may no longer hold the old value once the test
        // calls setenv.
        if (hadOld_) old_ = old;
    }
    // Runs even when an ASSERT ends the test body early, so the changed directory list cannot leak
    // into later tests that need the original one.
    void TearDown() override {
        if (hadOld_)
            ::setenv("ICU_DATA", old_.c_str(), 1);
        else
            ::unsetenv("ICU_DATA");
    }

  private:
    bool hadOld_ = false;
    std::string old_;
};

// The first well-formed line for a name wins, in directory order. A name absent from the first
// table is still looked for in the next, which is how orva_mac_greek is found in /second.
TEST_F(ConverterTableTest, SkipsMalformedLinesAndSearchesTheDataDirectoriesInOrder) {
    // The bad lines stand before the good one, so accepting any of them would change the answer.
    // The good line also has leading blanks, a tab, a trailing blank and a carriage return, all of
    // which have to be tolerated.
    sandbox.write("/first/orva_codepages.map", "# comment line\n"
                                               "\n"
                                               "orva_win_english\n"                  // one field
                                               "orva_win_english ibm-850 extra\n"    // three fields
                                               "orva_win_english ibm-437;rm -rf /\n" // not a name
                                               "orva_win_english ../../etc/passwd\n" // a path
                                               "ORVA_win_english ibm-850\n"          // not ours
                                               "orva_win_english " +
                                                   std::string(61, 'x') +
                                                   "\n"
                                                   "  orva_win_english\tibm-437_P100-1995 \r\n" // well formed
                                                   "orva_win_english ibm-850_P100-1995\n"); // later: ignored
    sandbox.write("/second/orva_codepages.map", "orva_win_english ibm-850_P100-1995\n"
                                                "orva_mac_greek macos-6_2-10.4\n");
    // The list holds a directory that does not exist and, between the two colons, an empty entry.
    // The first stays in the search list and yields nothing; the second is dropped, so /first
    // comes right after /missing.
    std::string dirs =
        sandbox.path("/missing") + "::" + sandbox.path("/first") + ":" + sandbox.path("/second");
    ::setenv("ICU_DATA", dirs.c_str(), 1);

    auto searched = codepage::tableDirectories();
    // Three directories come from the variable, so a fourth shows that the search adds at least
    // one of its own. The ASSERT also keeps the indexing below in range.
    ASSERT_GE(searched.size(), 4u);
    EXPECT_EQ(searched[0], sandbox.path("/missing"));
    EXPECT_EQ(searched[1], sandbox.path("/first"));
    EXPECT_EQ(searched[2], sandbox.path("/second"));

    EXPECT_EQ(codepage::mappedConverter("orva_win_english"), "ibm-437_P100-1995");
    EXPECT_EQ(codepage::mappedConverter("orva_mac_greek"), "macos-6_2-10.4");
    EXPECT_EQ(codepage::mappedConverter("orva_no_such_name"), std::nullopt);
}

// There are two ways to end up without a converter, each with its own message: the table maps the
// name to something ICU does not have, or neither ICU nor a table knows the name.
TEST_F(ConverterTableTest, AConverterThatCannotBeHadIsLoggedWithWhereTheTableWasSought) {
    sandbox.write("/data/orva_codepages.map", "orva_win_greek no-such-converter\n");
    const std::string dirs = sandbox.path("/missing") + ":" + sandbox.path("/data");
    ::setenv("ICU_DATA", dirs.c_str(), 1);

    EXPECT_EQ(codepage::openConverter("orva_win_greek"), nullptr);
    EXPECT_EQ(codepage::openConverter("orva_no_such_name"), nullptr);
    const std::string log = sandbox.read("/.platform/syslog");
    EXPECT_NE(log.find("code page orva_win_greek: ICU has no converter no-such-converter"), std::string::npos)
        << log;
    // The message lists the directories as they were searched. The colon after the last one given
    // is part of the match, because further directories follow it.
    EXPECT_NE(log.find("code page orva_no_such_name: no converter of that name in ICU and no "
                       "orva_codepages.map mapping it in " +
                       dirs + ":"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace orva
