// Text handed to a C caller's buffer, and the blank trimming shared by the readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/text.h"

namespace orva {
namespace {

using text::Overflow;

// Each row starts from a buffer full of X, so the test sees both the text that was stored and
// every byte the call should have left alone.
TEST(CopyToBuffer, FitsWholeRefusesOrCutsAndNeverWritesPastTheSize) {
    struct Case {
        const char *what;
        std::string_view text;
        // Signed, so that a row can pass -1.
        long long size;
        Overflow overflow;
        int code;
        const char *result; // the buffer's text after the call; nullptr: left as it was
    };
    const Case cases[] = {
        {"exact fit", "abc", 4, Overflow::Refuse, 0, "abc"},
        {"one short is refused", "abc", 3, Overflow::Refuse, err::BufferTooSmall, nullptr},
        {"one short is cut", "abc", 3, Overflow::Cut, 0, "ab"},
        {"room to spare", "abc", 8, Overflow::Refuse, 0, "abc"},
        {"empty text in one byte", "", 1, Overflow::Refuse, 0, ""},
        {"cut to nothing but the NUL", "abc", 1, Overflow::Cut, 0, ""},
        {"zero size refused", "abc", 0, Overflow::Refuse, err::BufferTooSmall, nullptr},
        {"zero size has no room even to cut", "abc", 0, Overflow::Cut, err::BufferTooSmall, nullptr},
        {"zero size and empty text", "", 0, Overflow::Refuse, err::BufferTooSmall, nullptr},
        {"negative size", "abc", -1, Overflow::Cut, err::BufferTooSmall, nullptr},
        {"a NUL inside the text goes in as it is", std::string_view("a\0b", 3), 4, Overflow::Refuse, 0, "a"},
    };
    for (const Case &c : cases) {
        // Larger than any size in the table, the largest being 8, so a write just past the given
        // size lands in bytes the test can still inspect.
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        const Status s = text::copyToBuffer(c.text, buffer, c.size, c.overflow);
        EXPECT_EQ(s.code(), c.code) << c.what;
        if (c.result == nullptr) {
            // The untouched buffer holds no NUL, so it is compared by length; a C string
            // comparison would run off its end.
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'X')) << c.what;
        } else {
            // This comparison stops at the first NUL, so for the text with a NUL inside it sees
            // only "a".
            EXPECT_STREQ(buffer, c.result) << c.what;
        }
        // Nothing beyond the text and its NUL, and never a byte at or past the size.
        const size_t written = c.result == nullptr ? 0 : std::min<size_t>(c.text.size() + 1, c.size);
        // "abc" cut to size 3 writes min(4, 3) = 3 bytes, so bytes 3 to 15 must still be X. A
        // refused call counts as 0 written, which also keeps the size of -1 out of the unsigned
        // min.
        EXPECT_EQ(std::string(buffer + written, sizeof buffer - written),
                  std::string(sizeof buffer - written, 'X'))
            << c.what;
    }
}

// The null check wins over the size check: -1 and 0 give BufferTooSmall with a real buffer, but
// BadArgument here.
TEST(CopyToBuffer, ANullBufferIsABadArgumentWhateverTheSize) {
    for (long long size : {-1LL, 0LL, 1LL, 64LL}) {
        EXPECT_EQ(text::copyToBuffer("abc", nullptr, size, Overflow::Cut).code(), err::BadArgument) << size;
        EXPECT_EQ(text::copyToBuffer("abc", nullptr, size, Overflow::Refuse).code(), err::BadArgument)
            << size;
    }
}

// Each input goes through both trims, which differ only at the front: " \t a b \r\n" becomes "a b"
// in one and keeps its leading blanks in the other. Blanks between words stay.
TEST(TrimBlanks, RemovesSpaceTabCrAndLfAtTheEndsAndNothingElse) {
    struct Case {
        std::string_view in, both, tail;
    };
    // The row with a NUL gives its length, since a view made from the bare literal would end
    // before the NUL. That NUL is no blank, so it also shields the space in front of it.
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"word", "word", "word"},
        {" \t a b \r\n", "a b", " \t a b"},
        {"\"quoted\" ", "\"quoted\"", "\"quoted\""},
        {"\va\f", "\va\f", "\va\f"},
        {std::string_view("a \0", 3), std::string_view("a \0", 3), std::string_view("a \0", 3)},
        {"x\n\n", "x", "x"},
    };
    for (const Case &c : cases) {
        // The brackets make blanks at either end visible in a failure message.
        EXPECT_EQ(text::trimBlanks(c.in), c.both) << '[' << c.in << ']';
        EXPECT_EQ(text::trimTrailingBlanks(c.in), c.tail) << '[' << c.in << ']';
    }
}

// The wider set is what separates this from trimBlanks, which returns "\va\f" unchanged.
TEST(TrimWhiteSpace, AlsoRemovesVerticalTabsAndFormFeedsButNeverQuotesOrNuls) {
    struct Case {
        std::string_view in, out;
    };
    // In the row with a NUL the space comes after it, so the space goes and the NUL stays: three
    // bytes in, two out. The escape character in the last row is a control character but no white
    // space, so it stops the trim at the front.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\v\f path = /volume1/a \f\n", "path = /volume1/a"},
        {"a\vb", "a\vb"},
        {"\"quoted\" ", "\"quoted\""},
        {std::string_view("a\0 ", 3), std::string_view("a\0", 2)},
        {"\x1b x", "\x1b x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::trimWhiteSpace(c.in), c.out) << '[' << c.in << ']';
}

} // namespace
} // namespace orva
