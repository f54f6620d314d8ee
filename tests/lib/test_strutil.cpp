// Trimming, token splitting, the colon encoding, the public line reader and reallocf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/strlist.h>
#include <orva/strutil.h>

#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

// Blanks outside the quotes go first, then one pair of quotes, and nothing after that: " a " in
// quotes keeps its inner blanks, and a doubled pair loses just its outer one. A lone quote is no
// pair and stays. The result is the length of what remains.
TEST(TrimSpace, DropsBlanksThenOneEnclosingPairOfQuotes) {
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"\t \"ab\"\n", "ab"},  {" \r\n\t ", ""},   {"\"", "\""},   {"\"\"", ""},
        {"  a b  ", "a b"},     {"\" a \"", " a "}, {"\"a", "\"a"}, {"", ""},
        {"\"\"x\"\"", "\"x\""}, {"plain", "plain"}, {"a\"", "a\""}, {" \"\" ", ""},
    };
    for (const auto &c : cases) {
        std::string inPlace = c.in;
        EXPECT_EQ(OLIBStrTrimSpace(inPlace.data(), nullptr), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(inPlace.c_str(), c.out) << c.in;

        std::string source = c.in;
        // Trimming cannot lengthen the text, so the source length plus a NUL is enough. The 'X'
        // fill leaves the terminator to the call.
        std::vector<char> out(source.size() + 1, 'X');
        EXPECT_EQ(OLIBStrTrimSpace(source.data(), out.data()), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(out.data(), c.out) << c.in;
        EXPECT_EQ(source, c.in) << "out given: the source stays as it was";
    }
    OLIBErrSet(0);
    EXPECT_EQ(OLIBStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST(IStrTok, SkipsEmptyTokensAndCutsTheStringInPlace) {
    // Has to be a writable array, not a literal: the colon after a token is overwritten with a
    // NUL, so the token at index 2 ends at index 3.
    char text[] = "::a:::bc:";
    // The cursor carries the position from call to call, so the caller keeps it and passes its
    // address each time.
    char *cursor = text;
    char *first = OLIBIStrTok(&cursor, ":");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "a");
    EXPECT_EQ(first, text + 2) << "a token points into the caller's string";
    char *second = OLIBIStrTok(&cursor, ":");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "bc");
    EXPECT_EQ(OLIBIStrTok(&cursor, ":"), nullptr);
    EXPECT_EQ(OLIBIStrTok(&cursor, ":"), nullptr) << "an exhausted cursor stays exhausted";

    // A valid cursor for the last check, so that the missing delimiters are the one thing wrong
    // there.
    char other[] = "x";
    char *c2 = other;
    char *nullCursor = nullptr;
    EXPECT_EQ(OLIBIStrTok(nullptr, ":"), nullptr);
    EXPECT_EQ(OLIBIStrTok(&nullCursor, ":"), nullptr);
    EXPECT_EQ(OLIBIStrTok(&c2, nullptr), nullptr);
}

// A list holding its items as a vector, for comparisons.
std::vector<std::string> items(POLIBSZLIST list) {
    // Copies the items into strings, so the result stays valid after the list is freed.
    std::vector<std::string> out;
    for (int i = 0; i < list->nItem; ++i)
        out.emplace_back(SzOLIBSzListGet(list, i));
    return out;
}

TEST(StrSepAndStrTok, PushCopiesOfTheTokensAfterWhatTheListHeld) {
    using Strings = std::vector<std::string>;
    struct Case {
        const char *str;
        const char *delimiters;
        Strings sep;
        Strings tok;
    };
    // Delimiters are a set of single characters, so ",;" splits at either one. Sep keeps empty
    // fields, giving one item more than there are delimiters: ":::" gives 4 and the empty string
    // gives 1. Tok drops empty fields, so both give it none.
    const Case cases[] = {
        {"a::b", ":", {"a", "", "b"}, {"a", "b"}},
        {"", ":", {""}, {}},
        {":::", ":", {"", "", "", ""}, {}},
        {"a,b;c", ",;", {"a", "b", "c"}, {"a", "b", "c"}},
        {" lead and trail ", " ", {"", "lead", "and", "trail", ""}, {"lead", "and", "trail"}},
        {"no-delimiter", ":", {"no-delimiter"}, {"no-delimiter"}},
    };
    for (const auto &c : cases) {
        for (bool sep : {true, false}) {
            POLIBSZLIST list = PslOLIBSzListAlloc(0);
            ASSERT_NE(list, nullptr);
            // An item already in the list shows that the split appends. The returned count leaves
            // this item out.
            ASSERT_EQ(OLIBSzListPush(&list, "before"), 0);
            std::string source = c.str;
            int pushed = sep ? OLIBStrSep(source.c_str(), c.delimiters, &list)
                             : OLIBStrTok(source.c_str(), c.delimiters, &list);
            const Strings &expected = sep ? c.sep : c.tok;
            EXPECT_EQ(pushed, static_cast<int>(expected.size())) << c.str << (sep ? " sep" : " tok");
            EXPECT_EQ(source, c.str) << "the caller's string is not cut";
            // Overwrites the source after the split. Items that pointed into it, instead of being
            // copies, would now read as '#' and fail the comparison.
            source.assign(source.size(), '#');
            Strings want = {"before"};
            want.insert(want.end(), expected.begin(), expected.end());
            EXPECT_EQ(items(list), want) << c.str << (sep ? " sep" : " tok");
            OLIBSzListFree(list);
        }
    }
}

TEST(StrSepAndStrTok, RejectMissingArgumentsAndLeaveTheListAlone) {
    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    // Both splitters share one signature, so a single loop holds them to the same rules.
    for (auto split : {OLIBStrSep, OLIBStrTok}) {
        OLIBErrSet(0);
        EXPECT_EQ(split(nullptr, ":", &list), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
        OLIBErrSet(0);
        EXPECT_EQ(split("a:b", nullptr, &list), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
        EXPECT_EQ(split("a:b", ":", nullptr), -1) << "a failed push is a failure";
    }
    // The one list went through all the refused calls, so a token pushed before an argument check
    // would show here.
    EXPECT_EQ(list->nItem, 0);
    OLIBSzListFree(list);
}

TEST(ColonEncoding, EncodesAndDecodesBothSpecialBytes) {
    struct Case {
        const char *plain;
        const char *encoded;
    };
    // A colon becomes ";," and a semicolon ";;", so encoded text contains no colon and each
    // semicolon starts a pair. A plain comma is not escaped: ";," becomes ";;,", which decodes
    // correctly because the pairs are read from the left.
    const Case cases[] = {
        {"a:b;c", "a;,b;;c"}, {"::", ";,;,"}, {";;", ";;;;"}, {"", ""},
        {"plain", "plain"},   {";,", ";;,"},  {":;", ";,;;"}, {"\xC3\xA9:x", "\xC3\xA9;,x"},
    };
    for (const auto &c : cases) {
        char encoded[32];
        EXPECT_EQ(OLIBStrEncodeColon(c.plain, encoded, sizeof encoded),
                  static_cast<int>(std::strlen(c.encoded)));
        EXPECT_STREQ(encoded, c.encoded);
        char decoded[32];
        // Decodes the table's text, not the output above, so a mistake shared by both directions
        // cannot cancel itself out.
        EXPECT_EQ(OLIBStrDecodeColon(c.encoded, decoded, sizeof decoded),
                  static_cast<int>(std::strlen(c.plain)));
        EXPECT_STREQ(decoded, c.plain);
    }
}

TEST(ColonEncoding, DecodingStopsAtAStraySemicolon) {
    struct Case {
        const char *encoded;
        const char *plain;
    };
    // A semicolon followed by anything but ',' or ';' ends the decoding, and what was decoded
    // before it is returned as a success. In "a;,b;c;;" it stops at ";c" and does not reach the
    // valid pair behind it. ";;;,;:" gives ';' and ':' before its last semicolon proves stray.
    const Case cases[] = {{"a;xb", "a"}, {"ab;", "ab"}, {";", ""}, {"a;,b;c;;", "a:b"}, {";;;,;:", ";:"}};
    for (const auto &c : cases) {
        char decoded[16];
        // With no NUL in the fill, the comparison also proves that the shortened result is
        // terminated.
        std::memset(decoded, 'X', sizeof decoded);
        EXPECT_EQ(OLIBStrDecodeColon(c.encoded, decoded, sizeof decoded),
                  static_cast<int>(std::strlen(c.plain)))
            << c.encoded;
        EXPECT_STREQ(decoded, c.plain) << c.encoded;
    }
}

TEST(ColonEncoding, ABufferTooSmallFailsAndLeavesItUntouched) {
    // "a:b;c" encodes to 7 bytes: 8 bytes hold it with its NUL, 7 do not.
    char dst[8];
    // Copies 8 bytes, the 7 characters and the NUL, filling dst to the last byte.
    std::memcpy(dst, "keepme!", 8);
    OLIBErrSet(0);
    EXPECT_EQ(OLIBStrEncodeColon("a:b;c", dst, 7), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0100);
    EXPECT_STREQ(dst, "keepme!") << "no cut, unterminated prefix is left behind";
    EXPECT_EQ(OLIBStrEncodeColon("a:b;c", dst, 8), 7);
    EXPECT_STREQ(dst, "a;,b;;c");

    // Decoding is judged on the encoded length: ";;" needs 3 bytes although ";" would fit in 2.
    char small[3];
    std::memcpy(small, "kk", 3);
    OLIBErrSet(0);
    EXPECT_EQ(OLIBStrDecodeColon(";;", small, 2), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0100);
    EXPECT_STREQ(small, "kk");
    EXPECT_EQ(OLIBStrDecodeColon(";;", small, 3), 1);
    EXPECT_STREQ(small, ";");
}

TEST(ColonEncoding, RejectsMissingOrSharedBuffers) {
    char buffer[16] = "a:b";
    for (auto code : {OLIBStrEncodeColon, OLIBStrDecodeColon}) {
        struct Case {
            const char *src;
            char *dst;
            int size;
        };
        // A negative size counts as a bad argument with 0x0D00, not as a buffer too small, which
        // gives 0x0100. A shared buffer is refused in both directions, though decoding does not
        // lengthen the text.
        const Case cases[] = {
            {nullptr, buffer, 16}, {"a", nullptr, 16}, {buffer, buffer, 16}, {"a", buffer, -1}};
        for (const auto &c : cases) {
            OLIBErrSet(0);
            EXPECT_EQ(code(c.src, c.dst, c.size), -1);
            EXPECT_EQ(OLIBErrGet(), 0x0D00);
        }
    }
    EXPECT_STREQ(buffer, "a:b");
}

class LineReaderTest : public SandboxTest {
  protected:
    // The caller has to check for null and close the stream. The check here is an EXPECT because a
    // fatal ASSERT can only be used in functions returning void.
    FILE *open(std::string_view content) {
        sandbox.write("/tmp/lines", content);
        FILE *f = std::fopen(sandbox.path("/tmp/lines").c_str(), "r");
        EXPECT_NE(f, nullptr);
        return f;
    }

    // Every line fgetln hands out, until it returns NULL.
    static std::vector<std::string> readAll(FILE *f) {
        std::vector<std::string> lines;
        size_t length = 0;
        // Each line is copied before the next call, which reuses the buffer. The length is needed
        // because a line may contain zero bytes and the buffer is not treated as a C string.
        while (char *line = fgetln(f, &length))
            lines.emplace_back(line, length);
        return lines;
    }
};

TEST_F(LineReaderTest, ReturnsEachLineWithItsNewlineAndTheLastWithout) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string content;
        Lines lines;
    };
    const std::string exact(256, 'x');
    // The lengths lie around 256 bytes: 255 plus a newline, 256 without one, 256 plus a newline,
    // and 40 * 256 + 17 = 10257 for a long line. A short line between two long ones checks that
    // its length is not left over from the line before.
    const std::string longer(256 * 40 + 17, 'y');
    // The row with a zero byte passes its length of 11 explicitly, or the string would end after
    // "nul".
    const Case cases[] = {
        {"ab\nc", {"ab\n", "c"}},
        {"", {}},
        {"\n\n", {"\n", "\n"}},
        {exact, {exact}},
        {exact + "\n", {exact + "\n"}},
        {std::string(255, 'z') + "\n" + "q", {std::string(255, 'z') + "\n", "q"}},
        {longer + "\nshort\n" + longer, {longer + "\n", "short\n", longer}},
        {std::string("nul\0inside\n", 11), {std::string("nul\0inside\n", 11)}},
    };
    for (const auto &c : cases) {
        FILE *f = open(c.content);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(readAll(f), c.lines) << c.content.substr(0, 40);
        size_t length = 99;
        EXPECT_EQ(fgetln(f, &length), nullptr) << "stays at the end";
        std::fclose(f);
    }
}

TEST_F(LineReaderTest, OneBufferServesEveryStream) {
    sandbox.write("/tmp/one", "first\n");
    sandbox.write("/tmp/two", "second\n");
    FILE *one = std::fopen(sandbox.path("/tmp/one").c_str(), "r");
    FILE *two = std::fopen(sandbox.path("/tmp/two").c_str(), "r");
    ASSERT_TRUE(one && two);
    size_t a = 0, b = 0;
    char *lineOne = fgetln(one, &a);
    char *lineTwo = fgetln(two, &b);
    ASSERT_TRUE(lineOne && lineTwo);
    // A line stays valid until the next call, even one on another stream. Here lineOne already
    // points at the second file's text, so its contents are not compared.
    EXPECT_EQ(lineOne, lineTwo);
    EXPECT_EQ(std::string(lineTwo, b), "second\n");
    std::fclose(one);
    std::fclose(two);
}

// A stream that yields some bytes and then fails to read.
FILE *failingStream(const char *before) {
    // The reader and closer are capture-free lambdas, as plain function pointers are required, so
    // what they share travels in this object as the cookie.
    struct State {
        std::string data;
        size_t pos = 0;
    };
    // The write and seek hooks stay null, since the stream is only read from front to back.
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
        auto *s = static_cast<State *>(cookie);
        if (s->pos >= s->data.size()) {
            // -1 with errno set makes stdio record an error; returning 0 would look like an
            // ordinary end of file.
            errno = EIO;
            return -1;
        }
        // Hands over no more than stdio asked for and remembers the position, so the failure comes
        // after the last byte of data.
        size_t n = std::min(size, s->data.size() - s->pos);
        std::memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return static_cast<ssize_t>(n);
    };
    // The stream owns its State, which is freed here, so a caller that skips fclose leaks it.
    io.close = [](void *cookie) {
        delete static_cast<State *>(cookie);
        return 0;
    };
    return fopencookie(new State{before}, "r", io);
}

TEST_F(LineReaderTest, AReadErrorIsNoLine) {
    // The complete line before the failure is delivered; the cut one after it is not.
    FILE *f = failingStream("whole\ncut sh");
    ASSERT_NE(f, nullptr);
    size_t length = 0;
    char *line = fgetln(f, &length);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line, length), "whole\n");
    // Cleared before the failing call, so 0x0A00 can be put down to the read error and not to
    // something earlier.
    OLIBErrSet(0);
    EXPECT_EQ(fgetln(f, &length), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
    EXPECT_EQ(fgetln(f, &length), nullptr) << "a stream in error gives nothing more";
    std::fclose(f);

    // On Linux a directory can be opened for reading, but reading it fails, which gives an error
    // before any byte arrives.
    FILE *dir = std::fopen(sandbox.root().c_str(), "r");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(fgetln(dir, &length), nullptr);
    std::fclose(dir);

    OLIBErrSet(0);
    EXPECT_EQ(fgetln(nullptr, &length), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    // stdin serves as a stream that is not null. The missing length has to be refused before any
    // reading, or the test could wait for input.
    EXPECT_EQ(fgetln(stdin, nullptr), nullptr);
}

// Zero size frees and returns null, so a null result is not by itself a failure. A null block
// makes the call a plain allocation.
TEST(Reallocf, FreesOnZeroAllocatesOnNullAndKeepsContents) {
    EXPECT_EQ(reallocf(nullptr, 0), nullptr);
    char *block = static_cast<char *>(reallocf(nullptr, 4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    // Growing from 4 bytes to 1 MiB is likely to move the block, so the contents have to be
    // carried over. The old pointer is replaced at once, as it may no longer be used.
    block = static_cast<char *>(reallocf(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    // The leak checker of the sanitizer build fails the run if this does not free the block.
    EXPECT_EQ(reallocf(block, 0), nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in its own nested #if because a preprocessor without __has_feature could
// not parse the call on the line that checks for it.
#define ORVA_ASAN 1
#endif
#endif

TEST(Reallocf, AFailedGrowthFreesTheOldBlock) {
#ifdef ORVA_ASAN
    GTEST_SKIP() << "the address sanitizer aborts on an impossible allocation instead of failing it";
#else
    // Well below the threshold at which blocks get a mapping of their own, so the arena's count of
    // bytes in use shows whether the block went back.
    const size_t blockSize = 4096;
    // The count covers the whole arena, so it is taken right before the allocation and used as a
    // baseline, not as an absolute figure.
    size_t inUseBefore = mallinfo2().uordblks;
    void *block = std::malloc(blockSize);
    ASSERT_NE(block, nullptr);
    // Confirms that the block shows up in the count. Without that, the last check could pass
    // without anything having been freed.
    ASSERT_GE(mallinfo2().uordblks, inUseBefore + blockSize);
    // Half the address space cannot be provided, so the growth must fail. Plain realloc would keep
    // the old block in that case; reallocf has to release it, and block must not be used
    // afterwards.
    EXPECT_EQ(reallocf(block, SIZE_MAX / 2), nullptr);
    // A block still held would keep the count at the baseline plus 4096 or above. The check is for
    // less, not for the exact baseline, since other allocations may shift the count slightly.
    EXPECT_LT(mallinfo2().uordblks, inUseBefore + blockSize);
#endif
}

} // namespace
} // namespace orva
