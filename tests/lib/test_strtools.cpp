// Vendor characters, hexadecimal, lower case and the in-place string edits.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/strtools.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/status.h"

namespace orva {
namespace {

// A caller's buffer of `size` bytes holding `text`, followed by guard bytes that no call may touch.
class GuardedBuffer {
  public:
    // The buffer grows to hold text when size is smaller.
    GuardedBuffer(const std::string &text, size_t size)
        : bytes_(std::max(size, text.size() + 1) + kGuard, '#'), size_(bytes_.size() - kGuard) {
        // The storage is at least text plus NUL however small size is: "untouched" with size 4
        // gets 10 usable bytes, so the guard covers indexes 10 to 25.
        std::copy(text.begin(), text.end(), bytes_.begin());
        // The '#' fill holds no NUL, so the terminator is set by hand. Bytes between it and size_
        // stay '#' and are not part of the guard.
        bytes_[text.size()] = '\0';
    }
    char *data() { return bytes_.data(); }
    // Reads up to the first NUL, so contents with embedded zero bytes have to be compared through
    // data() and a length instead.
    std::string text() const { return std::string(bytes_.data()); }
    bool guardIntact() const {
        for (size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != '#') return false;
        return true;
    }

  private:
    static constexpr size_t kGuard = 16;
    // Has to stay declared before size_: members are initialised in declaration order, and size_
    // is computed from bytes_.size().
    std::vector<char> bytes_;
    size_t size_;
};

// The first ten rows are the two ends of five runs in which both codes advance together: 0x8753 -
// 0x8740 and 0x8553 - 0x8540 are both 0x13. The last two rows follow no such step, since 0x8780
// and 0x8794 lie 0x14 apart but their alternates only 2.
TEST(VendorCharTest, KnownPairsMapBothWaysAndOtherCodesPassThrough) {
    struct Pair {
        unsigned cp932;
        unsigned alt;
    };
    const Pair pairs[] = {
        {0x8740, 0x8540}, {0x8753, 0x8553}, {0xF040, 0x855E}, {0xF053, 0x8571},
        {0xF0C0, 0x8740}, {0xF0CA, 0x874A}, {0xF152, 0xEB6F}, {0xF15D, 0xEB7A},
        {0xFA40, 0x85B3}, {0xFA49, 0x85BC}, {0x8780, 0xF0FA}, {0x8794, 0xF0FC},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << p.cp932);
        EXPECT_EQ(OLIBCP932ToAltChar(p.cp932), p.alt);
        EXPECT_EQ(OLIBAltToCP932Char(p.alt), p.cp932);
    }
    // Outside the table, just past a run's end, and codes of the vendor ranges whose pair is unknown.
    for (unsigned code : {0x8800u, 0x41u, 0x8754u, 0x873Fu, 0xF054u, 0xF0CBu, 0xF151u, 0xF15Eu, 0xFA4Au,
                          0xF0FBu, 0x8554u, 0xEB6Eu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << code);
        // A code in this list must be unmapped in both directions. 0x8740 could not join it: it is
        // a CP932 code with alternate 0x8540 and also the alternate of 0xF0C0.
        EXPECT_EQ(OLIBAltToCP932Char(code), code);
        EXPECT_EQ(OLIBCP932ToAltChar(code), code);
    }
}

TEST(VendorCharTest, TableIsOneToOneWithinItsStatedRanges) {
    // A range says where a mapping may lie, not that each code in it has one: 0x8754 is inside the
    // first range and still passes through unchanged.
    const auto inCp932Ranges = [](unsigned c) {
        return (c >= 0x8740 && c <= 0x8799) || (c >= 0xF040 && c <= 0xF0F4) || (c >= 0xF140 && c <= 0xF174) ||
               (c >= 0xFA40 && c <= 0xFA49);
    };
    const auto inAltRanges = [](unsigned c) {
        return (c >= 0x8540 && c <= 0x886D) || (c >= 0xEB41 && c <= 0xED96) || (c >= 0xF0FA && c <= 0xF0FC);
    };
    // Counts, per alternate code, how many CP932 codes have produced it.
    std::vector<unsigned> seen(0x10000, 0);
    for (unsigned code = 0; code < 0x10000; ++code) {
        const unsigned alt = OLIBCP932ToAltChar(code);
        // A result equal to the input is how the lookup reports that it has no pair, so such codes
        // are exempt from the range checks.
        if (alt == code) continue;
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << code);
        EXPECT_TRUE(inCp932Ranges(code));
        EXPECT_TRUE(inAltRanges(alt));
        EXPECT_EQ(OLIBAltToCP932Char(alt), code);
        // The post-increment compares the count from before this code: 0 for the first user of an
        // alternate, 1 and a failure for a second.
        EXPECT_EQ(seen[alt]++, 0u) << "two codes share one alternate code";
    }
    // Every alternate code the reverse lookup knows comes from a forward pair.
    for (unsigned alt = 0; alt < 0x10000; ++alt) {
        // The loop above starts from forward mappings, so an entry known to the reverse lookup
        // alone would escape it. Starting from the alternate side closes that gap.
        const unsigned code = OLIBAltToCP932Char(alt);
        if (code != alt) {
            EXPECT_EQ(OLIBCP932ToAltChar(code), alt) << std::hex << alt;
        }
    }
}

// A trail byte may have the value of a lead byte, so the text has to be read from its start. In 82
// 87 40 the 87 belongs to 82 and the 40 stands alone. A byte search would find 87 40 there and
// wrongly turn it into 85 40.
TEST(VendorCharTest, StringConversionsWalkCharactersNotBytes) {
    struct Case {
        const char *what;
        std::string cp932;
        std::string alt;
    };
    const Case cases[] = {
        {"katakana byte then a vendor character", "\xB1\x87\x40", "\xB1\x85\x40"},
        {"lead byte just before the end is one byte", "ab\x87", "ab\x87"},
        {"trail byte that looks like a lead byte", "\x82\x87\x40", "\x82\x87\x40"},
        {"user area and NEC selected rows", "x\xF0\x40y\xF1\x52\xFA\x49", "x\x85\x5Ey\xEB\x6F\x85\xBC"},
        {"pair whose alternate has lead byte 0xF0", "\x87\x80\x87\x94", "\xF0\xFA\xF0\xFC"},
        {"ordinary two-byte and ASCII text", "A\x82\xA0 z", "A\x82\xA0 z"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The converted text is as long as the source, so its length plus a NUL is enough. The 'Q'
        // fill contains no NUL, which makes the next comparison depend on the call writing its own
        // terminator.
        std::vector<char> out(c.cp932.size() + 1, 'Q');
        EXPECT_EQ(OLIBStrCP932ToAlt(c.cp932.c_str(), out.data()), out.data());
        EXPECT_EQ(std::string(out.data()), c.alt);

        // Goes back from the expected alternate text rather than from out, so a fault in one
        // direction cannot hide one in the other. A null destination means the source itself is
        // rewritten and returned.
        std::string inPlace = c.alt;
        EXPECT_EQ(OLIBStrAltToCP932(inPlace.data(), nullptr), inPlace.data());
        EXPECT_EQ(inPlace, c.cp932);
    }
    // A code that only the other direction maps is left alone: 0x8540 is an alternate code, not a
    // CP932 vendor code, and 0x8740 as an alternate code is 0xF0C0.
    char buffer[8];
    EXPECT_STREQ(OLIBStrCP932ToAlt("\x85\x40", buffer), "\x85\x40");
    EXPECT_STREQ(OLIBStrAltToCP932("\x87\x40", buffer), "\xF0\xC0");
    // A null source gives null back, with or without a destination.
    EXPECT_EQ(OLIBStrCP932ToAlt(nullptr, buffer), nullptr);
    EXPECT_EQ(OLIBStrAltToCP932(nullptr, nullptr), nullptr);
}

// The room needed is two digits per source byte plus the NUL: "AZ" needs 2 * 2 + 1 = 5, so 5
// succeeds and 4 fails. The empty string still needs 1 byte. The result counts digits without the
// NUL.
TEST(HexTest, EncodeWritesUpperCaseDigitsWhenTheyFit) {
    struct Case {
        std::string src;
        unsigned size;
        int result;
        const char *digits; // nullptr: failure, buffer untouched
        int code;
    };
    const Case cases[] = {
        {"AZ", 5, 4, "415A", 0},
        {"AZ", 4, -1, nullptr, err::BufferTooSmall},
        {"\x01\xFF\x7F", 7, 6, "01FF7F", 0},
        {"", 1, 0, "", 0},
        {"", 0, -1, nullptr, err::BufferTooSmall},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src + " size " + std::to_string(c.size));
        GuardedBuffer dst("untouched", c.size);
        // Clearing the code first ties the value read below to this call, and shows that a
        // successful call leaves it at 0.
        OLIBErrSet(0);
        EXPECT_EQ(OLIBStrHexEncode(c.src.c_str(), dst.data(), c.size), c.result);
        EXPECT_EQ(OLIBErrGet(), c.code);
        // After a failure the old text must still be there, so the room has to be judged before
        // the first digit is written.
        EXPECT_EQ(dst.text(), c.digits != nullptr ? c.digits : "untouched");
        EXPECT_TRUE(dst.guardIntact());
    }
    char same[8] = "ab";
    // Source and destination may not be the same buffer: the two digits of the first byte would
    // already cover the second source byte.
    EXPECT_EQ(OLIBStrHexEncode(same, same, sizeof same), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    EXPECT_EQ(OLIBStrHexEncode(nullptr, same, sizeof same), -1);
    EXPECT_EQ(OLIBStrHexEncode("a", nullptr, 8), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
}

// Digits are taken in pairs, and an 'x' before a pair is skipped. "414" gives 'A' and stops at the
// lone 4; "xx41" gives nothing, because after one skipped 'x' the second is no digit. Stopping
// early still counts as success, and the result is the number of bytes decoded so far.
TEST(HexTest, DecodeStopsAtTheFirstNonDigitWithoutError) {
    struct Case {
        std::string src;
        std::string bytes;
    };
    const Case cases[] = {
        {"x41x42", "AB"}, {"4g", ""},   {"4142zz41", "AB"}, {"414", "A"}, {"4a", ""},
        {"x", ""},        {"xx41", ""}, {"41x", "A"},       {"", ""},     {"00FF", std::string("\0\xFF", 2)},
        {"7e7E", ""}, // lower-case letters are not digits
        {"4x1", ""},  // 'x' is skipped only where a pair begins
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        // The destination is as long as the source text, with a minimum of 1 so that the empty
        // string has room for its NUL.
        GuardedBuffer dst("untouched", std::max<size_t>(c.src.size(), 1));
        OLIBErrSet(0);
        EXPECT_EQ(OLIBStrHexDecode(c.src.c_str(), dst.data(),
                                   static_cast<unsigned>(std::max<size_t>(c.src.size(), 1))),
                  static_cast<int>(c.bytes.size()));
        // Compares by length, not as a C string: "00FF" decodes to a zero byte followed by FF, and
        // the extra byte checks the terminator after them.
        EXPECT_EQ(std::string(dst.data(), c.bytes.size() + 1), c.bytes + '\0');
        EXPECT_EQ(OLIBErrGet(), 0);
        EXPECT_TRUE(dst.guardIntact());
    }
    char dst[8] = "keep";
    // Room is judged on the length of the digits, not on the decoded result: "AB" and its NUL
    // would fit in 3 bytes, yet 4 digits are refused.
    EXPECT_EQ(OLIBStrHexDecode("4142", dst, 3), -1);
    EXPECT_EQ(OLIBErrGet(), err::BufferTooSmall);
    EXPECT_EQ(OLIBStrHexDecode("", dst, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::BufferTooSmall);
    EXPECT_STREQ(dst, "keep");
    // dst still holds "keep" here, so it is a valid string and the shared buffer is the reason for
    // the refusal.
    EXPECT_EQ(OLIBStrHexDecode(dst, dst, sizeof dst), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    EXPECT_EQ(OLIBStrHexDecode(nullptr, dst, sizeof dst), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
}

TEST(HexTest, EncodeThenDecodeGivesEveryByteBack) {
    // Starts at 1 because the encoder takes a C string, which a zero byte would end. That leaves
    // 255 bytes, hence 510 digits and a buffer of 511.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::vector<char> digits(2 * all.size() + 1);
    ASSERT_EQ(OLIBStrHexEncode(all.c_str(), digits.data(), static_cast<unsigned>(digits.size())),
              static_cast<int>(2 * all.size()));
    // Sized like the digit buffer, not like the 255 bytes expected, because the decoder judges
    // room by the length of its input.
    std::vector<char> bytes(digits.size());
    ASSERT_EQ(OLIBStrHexDecode(digits.data(), bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(all.size()));
    EXPECT_EQ(std::string(bytes.data()), all);
}

TEST(LowerTest, LowerCasesOnlyAsciiLettersIntoDstOrInPlace) {
    // The bytes above 0x7F must survive as they are. Lowering by a Latin-1 locale, for instance,
    // would turn 0xC4 into 0xE4.
    const std::string mixed = "ABC xyz-\xC4\xD6\x82\x60Z";
    const std::string lowered = "abc xyz-\xC4\xD6\x82\x60z";
    std::vector<char> dst(mixed.size() + 1, 'Q');
    EXPECT_EQ(OLIBIStrLower(mixed.c_str(), dst.data()), dst.data());
    EXPECT_EQ(std::string(dst.data()), lowered);
    EXPECT_EQ(OLIBIStrLower(nullptr, dst.data()), nullptr);

    struct Case {
        const char *what;
        bool toDst;
        unsigned size;
        bool ok;
    };
    // The size is judged differently in the two modes. The text has 13 bytes: a destination must
    // also hold the NUL, so 14 passes and 13 fails, while in place the length alone counts, so 13
    // passes and 12 fails. Size 0 with a destination turns the check off.
    const Case cases[] = {
        {"dst, size not given", true, 0, true},
        {"dst of exactly the length plus one", true, static_cast<unsigned>(mixed.size() + 1), true},
        {"dst one byte short", true, static_cast<unsigned>(mixed.size()), false},
        {"in place, length equal to size", false, static_cast<unsigned>(mixed.size()), true},
        {"in place, length above size", false, static_cast<unsigned>(mixed.size() - 1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, since the call rewrites the source when no destination is
        // given, although it receives it through c_str().
        std::string src = mixed;
        GuardedBuffer out("untouched", mixed.size() + 1);
        OLIBErrSet(0);
        char *result = OLIBStrLower(src.c_str(), 7, c.toDst ? out.data() : nullptr, c.size);
        if (!c.ok) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(OLIBErrGet(), err::BufferTooSmall);
            EXPECT_EQ(src, mixed);
            EXPECT_EQ(out.text(), "untouched");
            continue;
        }
        EXPECT_EQ(OLIBErrGet(), 0);
        EXPECT_EQ(result, c.toDst ? out.data() : src.c_str());
        EXPECT_EQ(std::string(result), lowered);
        // With a destination the source must keep its capitals; without one it is itself the
        // result.
        EXPECT_EQ(src, c.toDst ? mixed : lowered);
        EXPECT_TRUE(out.guardIntact());
    }
    EXPECT_EQ(OLIBStrLower(nullptr, 0, nullptr, 10), nullptr);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
}

// One in-place edit: which call, on what, and what the receiving buffer then holds.
struct EditCase {
    const char *what;
    // out is null for an edit in place; otherwise it receives the result and buffer must stay as
    // it was. size is the room in whichever of the two receives.
    std::function<int(char *buffer, char *out, int size)> call;
    std::string buffer;
    int size;
    // 1 when the text was changed, 0 when the text sought is absent, -1 when the call refuses.
    // runEdits reads expected for 1 alone, so the other rows leave it empty.
    int result;
    std::string expected; // what the receiving buffer holds afterwards
    int code;
};

// Runs each case twice, in place and into a separate buffer, so one row states the rule for both
// modes.
void runEdits(const std::vector<EditCase> &cases) {
    for (const auto &c : cases) {
        for (bool toOut : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (toOut ? " (into out)" : " (in place)"));
            // The receiver gets at least the size the call is told, and enough for its starting
            // text. A negative size is raised to 0 before the cast, because -1 as size_t would ask
            // for an enormous buffer.
            const size_t room =
                std::max<size_t>(static_cast<size_t>(std::max(c.size, 0)), c.buffer.size() + 1);
            // When out receives the result, the source has no spare room, so a stray write past
            // its NUL lands in the guard.
            GuardedBuffer buffer(c.buffer, toOut ? c.buffer.size() + 1 : room);
            GuardedBuffer out("untouched", room);
            OLIBErrSet(0);
            EXPECT_EQ(c.call(buffer.data(), toOut ? out.data() : nullptr, c.size), c.result);
            EXPECT_EQ(OLIBErrGet(), c.code);
            const bool changed = c.result == 1;
            // For results 0 and -1 the receiver must keep what it held: the original text in
            // place, or "untouched" in out.
            EXPECT_EQ(toOut ? out.text() : buffer.text(),
                      changed ? c.expected : (toOut ? "untouched" : c.buffer));
            if (toOut) {
                EXPECT_EQ(buffer.text(), c.buffer);
            }
            EXPECT_TRUE(buffer.guardIntact());
            EXPECT_TRUE(out.guardIntact());
        }
    }
}

TEST(StrEditTest, ReplaceAndRemoveChangeTheFirstOccurrenceWhenTheResultFits) {
    const auto replace = [](const char *old, const char *replacement) {
        // Captures the pointers, not the characters, so the arguments must outlive the case table.
        // String literals do.
        return [=](char *b, char *o, int s) { return OLIBStrReplace(b, old, replacement, o, s); };
    };
    const auto remove = [](const char *old) {
        return [=](char *b, char *o, int s) { return OLIBStrRemove(b, old, o, s); };
    };
    // The size needed is length - old + new + 1, computed before the search. "abcabc" with b
    // replaced by XY needs 6 - 1 + 2 + 1 = 8. "zz" to "XYZ" in "abc" needs 5, so size 4 fails
    // although "zz" is absent. With "abcd" in "ab" the sum is -1, which unsigned arithmetic would
    // turn into a huge number.
    runEdits({
        {"first of two", replace("b", "XY"), "abcabc", 8, 1, "aXYcabc", 0},
        {"result one byte too long", replace("b", "XY"), "abcabc", 7, -1, "", err::BufferTooSmall},
        {"size judged before the search", replace("zz", "XYZ"), "abc", 4, -1, "", err::BufferTooSmall},
        {"absent", replace("zz", "X"), "abc", 4, 0, "", 0},
        {"shrinks", replace("@1", ""), "x@1y@1", 7, 1, "xy@1", 0},
        {"negative size", replace("a", "a"), "a", -1, -1, "", err::BufferTooSmall},
        {"old longer than the text", replace("abcd", ""), "ab", 1, 0, "", 0},
        {"remove", remove("=v"), "key=v", 6, 1, "key", 0},
        {"remove absent", remove("?"), "key=v", 6, 0, "", 0},
    });
}

TEST(StrEditTest, InsertionsPlaceTheTextAroundTheFoundText) {
    const auto before = [](const char *find, const char *text) {
        return [=](char *b, char *o, int s) { return OLIBStrInsertBefore(b, find, text, o, s); };
    };
    const auto after = [](const char *find, const char *text) {
        return [=](char *b, char *o, int s) { return OLIBStrInsertAfter(b, find, text, o, s); };
    };
    const auto at = [](size_t offset, const char *text) {
        return [=](char *b, char *o, int s) {
            // The position is computed from the buffer of the current run, since it must point
            // into the very text being edited. The size is unsigned in this call, so the table has
            // no negative size for it.
            return OLIBStrInsertAt(b, b + offset, text, o, static_cast<unsigned>(s));
        };
    };
    // The size needed is length + inserted + 1: "key=" with "v" needs 6. Unlike a replacement, the
    // search comes before the size check, so an absent text gives 0 even with size 1. Offset 3 in
    // "mid" is its NUL, a valid position that appends.
    runEdits({
        {"after", after("=", "v"), "key=", 6, 1, "key=v", 0},
        {"after, one byte short", after("=", "v"), "key=", 5, -1, "", err::BufferTooSmall},
        {"after the first of two", after("a", "-"), "aXa", 5, 1, "a-Xa", 0},
        {"before", before("=", " "), "k=v", 5, 1, "k =v", 0},
        {"absent is 0 whatever the size", before("?", "long text"), "k=v", 1, 0, "", 0},
        {"at the start", at(0, "<<"), "mid", 6, 1, "<<mid", 0},
        {"at the NUL", at(3, ">>"), "mid", 6, 1, "mid>>", 0},
        {"at, too small", at(1, "xx"), "mid", 5, -1, "", err::BufferTooSmall},
    });
}

TEST(StrEditTest, EditsRefuseMissingArgumentsAndStrayPositions) {
    char buffer[32] = "abc";
    char other[32] = "xyz";
    // The size of 32 is ample throughout, leaving the bad argument as the reason to refuse. buffer
    // + 4 lies inside the array but one past the NUL of "abc", and other is not part of the text
    // at all.
    const std::function<int()> calls[] = {
        [&] { return OLIBStrReplace(nullptr, "a", "b", nullptr, 32); },
        [&] { return OLIBStrReplace(buffer, nullptr, "b", nullptr, 32); },
        [&] { return OLIBStrReplace(buffer, "a", nullptr, nullptr, 32); },
        [&] { return OLIBStrRemove(buffer, nullptr, nullptr, 32); },
        [&] { return OLIBStrInsertAt(buffer, nullptr, "t", nullptr, 32); },
        [&] { return OLIBStrInsertAt(buffer, buffer + 1, nullptr, nullptr, 32); },
        [&] { return OLIBStrInsertAt(buffer, buffer + 4, "t", nullptr, 32); },
        [&] { return OLIBStrInsertAt(buffer, other, "t", nullptr, 32); },
        [&] { return OLIBStrInsertBefore(nullptr, "a", "t", nullptr, 32); },
        [&] { return OLIBStrInsertAfter(buffer, nullptr, "t", nullptr, 32); },
        [&] { return OLIBStrInsertAfter(buffer, "a", nullptr, nullptr, 32); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        OLIBErrSet(0);
        EXPECT_EQ(calls[i](), -1);
        EXPECT_EQ(OLIBErrGet(), err::BadArgument);
        EXPECT_STREQ(buffer, "abc");
        EXPECT_STREQ(other, "xyz");
    }
}

TEST(StrEditTest, ReplacementMayComeFromTheBufferItself) {
    char buffer[16] = "ab@1cd";
    // buffer + 4 is "cd", the tail of the text being edited. The result is "ab", the inserted "cd"
    // and the old tail "cd".
    EXPECT_EQ(OLIBStrReplace(buffer, "@1", buffer + 4, nullptr, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abcdcd");
    char overlap[16] = "0123";
    // The output starts one byte into the source. The result "01xy23" lands at index 1, after the
    // untouched '0', which gives "001xy23". Copying byte by byte from the front would overwrite
    // the '1' before reading it.
    EXPECT_EQ(OLIBStrInsertAt(overlap, overlap + 2, "xy", overlap + 1, sizeof overlap - 1), 1);
    EXPECT_STREQ(overlap, "001xy23");
}

} // namespace
} // namespace orva
