// A share record from its colon-separated parameter string.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>

#include <algorithm>
#include <climits>
#include <string>

#include "share_test_support.h"

namespace orva::test {
namespace {

constexpr size_t kRecord = sizeof(ORVASHARE);

// ParseShareParam into a buffer of 512 bytes; a record named "<result code>" when it fails.
Record parsed(const char *text) {
    RecordBuffer buffer(512);
    OLIBErrSet(0);
    int result = ParseShareParam(text, buffer.share(), buffer.size());
    if (result != 1) return Record{"<" + std::to_string(result) + " " + hexCode() + ">"};
    return buffer.record();
}

TEST(ShareParam, TheRestoresStringGivesAReadWriteShareForAdmin) {
    EXPECT_EQ(
        parsed("photo::/volume1/photo::admin::SHARE_RW:1"),
        (Record{"photo", "<last byte>", "/volume1/photo", "<last byte>", "admin", "<last byte>", 2, 1}));
    EXPECT_EQ(parsed("n:c:/volume2/n:bob:@staff:alice,@users:x_RO:0"),
              (Record{"n", "c", "/volume2/n", "bob", "@staff", "alice,@users", 1, 0}));
    // An empty name is empty like the other fields; fields after the eighth are ignored.
    EXPECT_EQ(parsed(":::::::7:more:fields"), (Record{"<last byte>", "<last byte>", "<last byte>",
                                                      "<last byte>", "<last byte>", "<last byte>", 4, 7}));
}

TEST(ShareParam, RightTokenAndBrowseableNumber) {
    struct Case {
        const char *right;
        int expected;
    } rights[] = {{"SHARE_RW", 2}, {"share_rw", 2}, {"x_Ro", 1},  {"_RW", 2}, {"A_B_RO", 1},
                  {"RW", 4},       {"", 4},         {"A_RWX", 4}, {"A_", 4},  {"A_NA", 4}};
    for (const Case &c : rights)
        EXPECT_EQ(parsed(("s::/volume1/s::::" + std::string(c.right) + ":1").c_str()).right, c.expected)
            << c.right;

    struct Number {
        const char *text;
        int expected;
    } numbers[] = {{"0", 0},
                   {"1", 1},
                   {"12abc", 12},
                   {" 3", 3},
                   {"-3", -3},
                   {"", 0},
                   {"yes", 0},
                   {"99999999999", INT_MAX},
                   {"-99999999999", INT_MIN}};
    for (const Number &n : numbers)
        EXPECT_EQ(parsed(("s::/volume1/s::::SHARE_RO:" + std::string(n.text)).c_str()).browseable, n.expected)
            << n.text;
}

TEST(ShareParam, BadTextsAndSmallBuffers) {
    // Without a code: NULL, a size below 1, a text without ':'.
    RecordBuffer buffer(256);
    OLIBErrSet(0x7700);
    EXPECT_EQ(ParseShareParam(nullptr, buffer.share(), buffer.size()), -1);
    EXPECT_EQ(ParseShareParam("a:b", nullptr, 256), -1);
    EXPECT_EQ(ParseShareParam("a:b", buffer.share(), 0), -1);
    EXPECT_EQ(ParseShareParam("no colon", buffer.share(), buffer.size()), -1);
    EXPECT_EQ(OLIBErrGet(), 0x7700);

    // Fewer than eight fields.
    for (const char *text : {"a:b", "a:b:c:d:e:f", "a:b:c:d:e:f:g"})
        EXPECT_EQ(parsed(text).name, "<-1 0x0D00>") << text;

    // The record needs its slots and each non-empty text with its NUL.
    const char *text = "ab:c::::e:x_RW:1";
    const size_t needed = kRecord + sizeof "ab" + sizeof "c" + sizeof "e";
    RecordBuffer exact(needed, 'X');
    EXPECT_EQ(ParseShareParam(text, exact.share(), exact.size()), 1);
    EXPECT_EQ(exact.record(), (Record{"ab", "c", "<last byte>", "<last byte>", "<last byte>", "e", 2, 1}));
    // Without any text the empty string the slots point at needs a byte of its own: the last byte of
    // the record is the browseable flag's.
    RecordBuffer bare(kRecord + 1, 'X');
    EXPECT_EQ(ParseShareParam(":::::::-1", bare.share(), static_cast<int>(kRecord)), -1);
    EXPECT_EQ(ParseShareParam(":::::::-1", bare.share(), bare.size()), 1);
    EXPECT_EQ(bare.record(), (Record{"<last byte>", "<last byte>", "<last byte>", "<last byte>",
                                     "<last byte>", "<last byte>", 4, -1}));
    EXPECT_EQ(*bare.lastByte(), '\0');

    RecordBuffer small(needed - 1, 'X');
    EXPECT_EQ(ParseShareParam(text, small.share(), small.size()), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::count(small.bytes(), small.bytes() + small.size(), 'X'), small.size());
}

} // namespace
} // namespace orva::test
