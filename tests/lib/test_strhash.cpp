// The string hash: block layout, the bucket of a key, linear probing past removed buckets, the
// growth rule, values replaced in place, enumeration in bucket order and writing as key=value lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <orva/error.h>
#include <orva/strhash.h>

#include "base/fileio.h"
#include "lib/container/containers.h"

namespace {

struct Owned {
    POLIBSZHASH p;
    explicit Owned(POLIBSZHASH hash) : p(hash) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { OLIBSzHashFree(p); }
};

struct OwnedList {
    POLIBSZLIST p = PslOLIBSzListAlloc(0);
    OwnedList() = default;
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    ~OwnedList() { OLIBSzListFree(p); }
};

char *stringArea(POLIBSZHASH h) {
    return reinterpret_cast<char *>(h->rgBucket + h->nBucket);
}

// Bytes that the keys and values of a used hash take in its string area.
void expectConsistent(POLIBSZHASH h) {
    EXPECT_EQ(stringArea(h) + (h->nSize - h->nFree), h->szNextFree);
    int used = 0;
    for (int i = 0; i < h->nBucket; ++i) {
        const OLIBSZBUCKET &b = h->rgBucket[i];
        if (b.szKey == nullptr) continue;
        ++used;
        EXPECT_GE(b.szKey, stringArea(h));
        EXPECT_LT(b.szValue, h->szNextFree);
    }
    EXPECT_EQ(used, h->nItem);
}

std::vector<std::string> keysOf(POLIBSZHASH h) {
    OwnedList list;
    const int n = OLIBSzHashEnumKey(h, &list.p);
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i)
        keys.emplace_back(SzOLIBSzListGet(list.p, i));
    return keys;
}

TEST(StringHash, AllocMakes31EmptyBucketsAndAStringAreaOfAtLeast512Bytes) {
    for (int size : {-1, 0, 100, 512, 2000}) {
        Owned hash(PshOLIBSzHashAlloc(size));
        ASSERT_NE(hash.p, nullptr);
        const int expected = size > 512 ? size : 512;
        EXPECT_EQ(hash.p->nBucket, 31);
        EXPECT_EQ(hash.p->nSize, expected);
        EXPECT_EQ(hash.p->nFree, expected);
        EXPECT_EQ(hash.p->nItem, 0);
        EXPECT_EQ(hash.p->szNextFree, stringArea(hash.p));
        for (int i = 0; i < 31; ++i) {
            EXPECT_EQ(hash.p->rgBucket[i].szKey, nullptr);
            EXPECT_EQ(hash.p->rgBucket[i].szValue, nullptr);
        }
    }
}

// The home bucket is the sum of the key's big-endian 4-byte groups modulo the bucket count; a hash
// made elsewhere must put every key in the same bucket.
TEST(StringHash, KeyGoesToTheBucketOfItsBigEndianGroupSum) {
    struct Case {
        const char *key;
        unsigned sum;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 0x61000000u},
        {"abcd", 0x61626364u},
        {"abcde", 0x61626364u + 0x65000000u},
        {"key", 0x6B657900u},
        // Bytes are unsigned and the sum wraps at 2^32.
        {"\xff\xff\xff\xff\xff", 0xFFFFFFFFu + 0xFF000000u},
    };
    for (const auto &c : cases) {
        Owned hash(PshOLIBSzHashAlloc(0));
        EXPECT_EQ(OLIBSzHashSetValue(&hash.p, c.key, "v"), static_cast<int>(c.sum % 31u)) << c.key;
        EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, c.key), "v");
    }
}

TEST(StringHash, CollidingKeysProbeOnwardAndStayFoundAfterARemoval) {
    // "AAA-", "AAAL" and "AAAk" differ by 31 in their last byte: all have home bucket 30, so the
    // probe wraps to bucket 0.
    Owned hash(PshOLIBSzHashAlloc(0));
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "AAA-", "1"), 30);
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "AAAL", "2"), 0);
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "AAAk", "3"), 1);

    EXPECT_STREQ(SzOLIBSzHashRemoveKey(hash.p, "AAAL"), "2");
    EXPECT_EQ(hash.p->nItem, 2);
    EXPECT_EQ(hash.p->rgBucket[0].szKey, nullptr);
    EXPECT_NE(hash.p->rgBucket[0].szValue, nullptr);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, "AAAk"), "3");
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "AAAL"), nullptr);
    EXPECT_EQ(SzOLIBSzHashRemoveKey(hash.p, "AAAL"), nullptr);

    // A later key on the same path takes the removed bucket; an existing key is never doubled.
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "AAAk", "3b"), 1);
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "AAAL", "2b"), 0);
    EXPECT_EQ(hash.p->nItem, 3);

    // A removed home bucket is passed over.
    EXPECT_STREQ(SzOLIBSzHashRemoveKey(hash.p, "AAA-"), "1");
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "AAA-", "1b"), 2);
    EXPECT_EQ(keysOf(hash.p), (std::vector<std::string>{"AAAL", "AAAk", "AAA-"}));
    expectConsistent(hash.p);
}

TEST(StringHash, KeysAreCaseSensitive) {
    Owned hash(PshOLIBSzHashAlloc(0));
    OLIBSzHashSetValue(&hash.p, "key", "lower");
    OLIBSzHashSetValue(&hash.p, "KEY", "upper");
    EXPECT_EQ(hash.p->nItem, 2);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, "key"), "lower");
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, "KEY"), "upper");
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "Key"), nullptr);
}

TEST(StringHash, ATenthOfFreeBucketsIsKeptByGrowingTo119And471) {
    Owned hash(PshOLIBSzHashAlloc(0));
    auto key = [](int i) { return "user" + std::to_string(i); };
    auto value = [](int i) { return "value of " + std::to_string(i); };
    struct Step {
        int keys;    // keys stored after the step
        int buckets; // bucket count then
    };
    // 28 of 31 leaves 3/31 free, below a tenth: the 29th key rebuilds; likewise the 109th of 119.
    const Step steps[] = {{28, 31}, {29, 119}, {108, 119}, {109, 471}, {300, 471}};
    int stored = 0;
    for (const auto &step : steps) {
        POLIBSZHASH before = hash.p;
        const int bucketsBefore = hash.p->nBucket;
        for (; stored < step.keys; ++stored)
            ASSERT_GE(OLIBSzHashSetValue(&hash.p, key(stored).c_str(), value(stored).c_str()), 0);
        EXPECT_EQ(hash.p->nBucket, step.buckets) << step.keys;
        EXPECT_EQ(hash.p->nItem, step.keys);
        if (step.buckets != bucketsBefore) {
            EXPECT_NE(hash.p, before);
        }
        for (int i = 0; i < stored; ++i)
            EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, key(i).c_str()), value(i).c_str());
        expectConsistent(hash.p);
    }
}

TEST(StringHash, ShortStringAreaGrowsByTheAverageTimesTheFreeBuckets) {
    Owned hash(PshOLIBSzHashAlloc(0));
    const std::string first(100, 'a');
    OLIBSzHashSetValue(&hash.p, "k1", first.c_str());
    ASSERT_EQ(hash.p->nFree, 512 - 104);

    // 504 bytes needed, 408 free: 512 + (512 / 1) * (31 - 1) + 504.
    const std::string second(500, 'b');
    POLIBSZHASH before = hash.p;
    OLIBSzHashSetValue(&hash.p, "k2", second.c_str());
    EXPECT_NE(hash.p, before);
    EXPECT_EQ(hash.p->nBucket, 31);
    EXPECT_EQ(hash.p->nSize, 512 + 512 * 30 + 504);
    EXPECT_EQ(hash.p->nFree, hash.p->nSize - 104 - 504);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "k1"), first);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "k2"), second);
    expectConsistent(hash.p);
}

TEST(StringHash, FreeBytesEqualToTheNeedAlreadyRebuild) {
    struct Case {
        int spare; // free bytes left over after the second pair
        bool rebuilt;
    };
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        Owned hash(PshOLIBSzHashAlloc(0));
        OLIBSzHashSetValue(&hash.p, "k", "v"); // 4 bytes
        const std::string fill(static_cast<size_t>(hash.p->nFree - 4 - c.spare), 'f');
        POLIBSZHASH before = hash.p;
        OLIBSzHashSetValue(&hash.p, "kk", fill.c_str());
        EXPECT_EQ(hash.p != before, c.rebuilt) << c.spare;
        EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "kk"), fill);
        expectConsistent(hash.p);
    }
}

TEST(StringHash, ReplacedValueThatIsNotLongerStaysInPlace) {
    Owned hash(PshOLIBSzHashAlloc(0));
    const int slot = OLIBSzHashSetValue(&hash.p, "name", "original");
    const char *where = SzOLIBSzHashGetValue(hash.p, "name");
    const int free0 = hash.p->nFree;
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "name", "short"), slot);
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "name", "shore"), slot);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "name"), where);
    EXPECT_EQ(hash.p->nFree, free0);
    EXPECT_EQ(hash.p->nItem, 1);

    // Longer than what is there now: new bytes, the old ones stay until a rebuild.
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "name", "a longer value"), slot);
    EXPECT_NE(SzOLIBSzHashGetValue(hash.p, "name"), where);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, "name"), "a longer value");
    EXPECT_EQ(hash.p->nFree, free0 - 15);
    EXPECT_EQ(hash.p->nItem, 1);
    expectConsistent(hash.p);
}

TEST(StringHash, StringsTakenFromTheHashItselfSurviveARebuild) {
    Owned hash(PshOLIBSzHashAlloc(0));
    const std::string big(300, 'x');
    OLIBSzHashSetValue(&hash.p, "source", big.c_str());
    // Both need a rebuild while key or value points into the old block.
    POLIBSZHASH before = hash.p;
    OLIBSzHashSetValue(&hash.p, "copy", SzOLIBSzHashGetValue(hash.p, "source"));
    EXPECT_NE(hash.p, before);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "copy"), big);
    // With 28 keys a longer value rebuilds for want of free buckets.
    for (int i = 0; hash.p->nItem < 28; ++i)
        OLIBSzHashSetValue(&hash.p, ("k" + std::to_string(i)).c_str(), "v");
    before = hash.p;
    OLIBSzHashSetValue(&hash.p, "k0", SzOLIBSzHashGetValue(hash.p, "source"));
    EXPECT_NE(hash.p, before);
    EXPECT_EQ(hash.p->nBucket, 119);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "k0"), big);
    // A value moved over its own tail overlaps itself.
    OLIBSzHashSetValue(&hash.p, "copy", SzOLIBSzHashGetValue(hash.p, "copy") + 1);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "copy"), big.substr(1));
    expectConsistent(hash.p);
}

TEST(StringHash, EnumKeyListsKeysInBucketOrder) {
    Owned hash(PshOLIBSzHashAlloc(0));
    std::vector<std::pair<int, std::string>> bySlot;
    for (const char *k : {"zeta", "alpha", "mid", "b", "key"})
        bySlot.emplace_back(OLIBSzHashSetValue(&hash.p, k, "v"), k);
    std::sort(bySlot.begin(), bySlot.end());
    std::vector<std::string> expected;
    for (const auto &[slot, k] : bySlot)
        expected.push_back(k);
    EXPECT_EQ(keysOf(hash.p), expected);
    EXPECT_EQ(OLIBSzHashEnumKey(hash.p, nullptr), 5);

    // Pushed into what the list holds already, through its own mode, moving it when full.
    OwnedList list;
    OLIBSzListPush(&list.p, "first");
    OLIBSzListPush(&list.p, std::string(static_cast<size_t>(list.p->nFree - 8 - 1), 'f').c_str());
    POLIBSZLIST before = list.p;
    EXPECT_EQ(OLIBSzHashEnumKey(hash.p, &list.p), 5);
    EXPECT_NE(list.p, before);
    EXPECT_EQ(list.p->nItem, 7);
    EXPECT_STREQ(SzOLIBSzListGet(list.p, 2), expected[0].c_str());

    EXPECT_EQ(OLIBSzHashEnumKey(nullptr, &list.p), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

// A module that keeps its pairs in a map of its own hands them on in the order a hash given the same
// pairs would: through its growths, colliding keys and values set again.
TEST(StringHash, EnumerationOrderIsThatOfAHashGivenTheSamePairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Pairs grown;
    for (int i = 0; i < 60; ++i)
        grown.emplace_back("user" + std::to_string(i * 7), std::string(static_cast<size_t>(i % 5), 'v'));
    grown.emplace_back("user14", std::string(300, 'w'));
    grown.emplace_back("user0", "");
    const struct {
        const char *name;
        Pairs pairs;
        int size;
    } cases[] = {
        {"few keys", {{"zeta", "1"}, {"alpha", "2"}, {"mid", ""}}, 0},
        // "ab" and "ba" have the same group sum; the second probes on.
        {"colliding keys", {{"ba", "x"}, {"ab", "y"}, {"ba", "longer value"}}, 0},
        {"growing buckets and area", grown, 0},
        {"a large first area", grown, 8192},
        {"nothing", {}, 0},
    };
    for (const auto &c : cases) {
        Owned hash(PshOLIBSzHashAlloc(c.size));
        for (const auto &[key, value] : c.pairs)
            ASSERT_GE(OLIBSzHashSetValue(&hash.p, key.c_str(), value.c_str()), 0) << c.name;
        std::vector<std::string> keys;
        ASSERT_TRUE(orva::strhash::enumerationOrder(c.pairs, c.size, keys).ok()) << c.name;
        EXPECT_EQ(keys, keysOf(hash.p)) << c.name;
    }
}

// A module walks the keys as the exported enumeration lists them: past removed buckets, colliding
// keys and a rebuild, appended after what the vector holds.
TEST(StringHash, KeysOfListsTheKeysInTheOrderOfEnumKey) {
    const struct {
        const char *name;
        std::vector<const char *> set;
        std::vector<const char *> removed;
    } cases[] = {
        {"few keys", {"zeta", "alpha", "mid", "b", "key"}, {}},
        // "ab" and "ba" share a bucket; removing the first leaves a removed bucket on the second's path.
        {"colliding keys, one removed", {"ba", "ab", "c"}, {"ba"}},
        {"every key removed", {"x", "y"}, {"x", "y"}},
        {"nothing", {}, {}},
    };
    for (const auto &c : cases) {
        Owned hash(PshOLIBSzHashAlloc(0));
        for (const char *key : c.set)
            ASSERT_GE(OLIBSzHashSetValue(&hash.p, key, "v"), 0) << c.name;
        for (const char *key : c.removed)
            ASSERT_NE(SzOLIBSzHashRemoveKey(hash.p, key), nullptr) << c.name;
        std::vector<std::string> keys{"held"};
        ASSERT_TRUE(orva::strhash::keysOf(hash.p, keys).ok()) << c.name;
        std::vector<std::string> expected{"held"};
        for (const std::string &key : keysOf(hash.p))
            expected.push_back(key);
        EXPECT_EQ(keys, expected) << c.name;
        EXPECT_EQ(keys.size(), c.set.size() - c.removed.size() + 1) << c.name;
    }

    // Through the growths of a hash given many keys.
    Owned grown(PshOLIBSzHashAlloc(0));
    for (int i = 0; i < 200; ++i)
        ASSERT_GE(OLIBSzHashSetValue(&grown.p, ("user" + std::to_string(i * 7)).c_str(), "value"), 0);
    ASSERT_GT(grown.p->nBucket, 31);
    std::vector<std::string> keys;
    ASSERT_TRUE(orva::strhash::keysOf(grown.p, keys).ok());
    EXPECT_EQ(keys, keysOf(grown.p));

    OLIBErrSet(0);
    std::vector<std::string> untouched{"held"};
    EXPECT_EQ(orva::strhash::keysOf(nullptr, untouched).code(), 0x0D00);
    EXPECT_EQ(untouched, std::vector<std::string>{"held"});
}

// The owner follows a hash that moves when it grows, hands it on when moved and frees it once: a
// block freed twice, one left behind or one read after a rebuild freed it is an error in the
// sanitizer build.
TEST(StringHashOwner, FollowsTheGrowingHashAndFreesItOnce) {
    orva::strhash::Hash hash;
    EXPECT_EQ(hash.get(), nullptr);
    ASSERT_TRUE(hash.allocate(0));
    const POLIBSZHASH first = hash.get();
    ASSERT_EQ(first->nBucket, 31);
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(orva::strhash::setValue(hash.address(), ("k" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_NE(hash.get(), first);
    EXPECT_EQ(hash.get()->nItem, 100);

    orva::strhash::Hash moved(std::move(hash));
    EXPECT_EQ(hash.get(), nullptr); // NOLINT(bugprone-use-after-move): a moved owner holds none
    EXPECT_STREQ(orva::strhash::valueOf(moved.get(), "k99"), "v");

    // Assigned over, the hash held before goes; a fresh allocation replaces the one held.
    orva::strhash::Hash other;
    ASSERT_TRUE(other.allocate(4096));
    other = std::move(moved);
    EXPECT_STREQ(orva::strhash::valueOf(other.get(), "k0"), "v");
    auto &self = other;
    other = std::move(self);
    EXPECT_STREQ(orva::strhash::valueOf(other.get(), "k0"), "v");
    ASSERT_TRUE(other.allocate(0));
    EXPECT_EQ(other.get()->nItem, 0);
    EXPECT_EQ(orva::strhash::removeAll(other.get()), other.get());
}

TEST(StringHash, RemoveAllEmptiesTheHashAndItsStringArea) {
    Owned hash(PshOLIBSzHashAlloc(0));
    for (const char *k : {"a", "b", "c"})
        OLIBSzHashSetValue(&hash.p, k, "value");
    EXPECT_EQ(OLIBSzHashRemoveAll(hash.p), hash.p);
    EXPECT_EQ(hash.p->nItem, 0);
    EXPECT_EQ(hash.p->nFree, hash.p->nSize);
    EXPECT_EQ(hash.p->szNextFree, stringArea(hash.p));
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "a"), nullptr);

    // An empty hash enumerates nothing and leaves the list alone.
    OwnedList list;
    OLIBSzListPush(&list.p, "kept");
    EXPECT_EQ(OLIBSzHashEnumKey(hash.p, &list.p), 0);
    EXPECT_EQ(list.p->nItem, 1);

    EXPECT_GE(OLIBSzHashSetValue(&hash.p, "b", "again"), 0);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash.p, "b"), "again");
    EXPECT_EQ(keysOf(hash.p), std::vector<std::string>{"b"});
    expectConsistent(hash.p);
    EXPECT_EQ(OLIBSzHashRemoveAll(nullptr), nullptr);
}

TEST(StringHash, NullArgumentsFailWithoutACode) {
    Owned hash(PshOLIBSzHashAlloc(0));
    POLIBSZHASH none = nullptr;
    OLIBErrSet(0x0900);
    EXPECT_EQ(OLIBSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(OLIBSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, nullptr, "v"), -1);
    EXPECT_EQ(OLIBSzHashSetValue(&hash.p, "k", nullptr), -1);
    EXPECT_EQ(SzOLIBSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, nullptr), nullptr);
    EXPECT_EQ(SzOLIBSzHashGetValue(hash.p, "absent"), nullptr);
    EXPECT_EQ(SzOLIBSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(SzOLIBSzHashRemoveKey(hash.p, nullptr), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_EQ(hash.p->nItem, 0);
    OLIBSzHashFree(nullptr);
}

// Writing ----------------------------------------------------------------------------------------

// Collects what a FILE stream receives.
class Capture {
  public:
    Capture() : stream_(open_memstream(&data_, &size_)) {}
    ~Capture() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    FILE *stream() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *stream_;
};

Owned pairs(const std::vector<std::pair<const char *, const char *>> &entries) {
    Owned hash(PshOLIBSzHashAlloc(0));
    for (const auto &[k, v] : entries)
        OLIBSzHashSetValue(&hash.p, k, v);
    return Owned(std::exchange(hash.p, nullptr));
}

TEST(StringHashWrite, WritesTheSectionAndOneLinePerKeyInBucketOrder) {
    // "a" and "abcd" have home buckets 2 and 5.
    Owned hash = pairs({{"abcd", "4"}, {"a", "1"}});
    struct Case {
        const char *section;
        const char *format;
        const char *expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "a=1\nabcd=4\n"},
        {"share", nullptr, "[share]\na=1\nabcd=4\n"},
        {"", "\t%s=%s\n", "[]\n\ta=1\n\tabcd=4\n"},
        {nullptr, "%s = \"%s\"\n", "a = \"1\"\nabcd = \"4\"\n"},
        {nullptr, "%s=%s\n# 100%%\n", "a=1\n# 100%\nabcd=4\n# 100%\n"},
    };
    for (const auto &c : cases) {
        Capture out;
        EXPECT_EQ(OLIBSzHashWrite(out.stream(), c.section, hash.p, c.format), 0);
        EXPECT_EQ(out.text(), c.expected) << (c.format ? c.format : "default");
    }
    Owned empty(PshOLIBSzHashAlloc(0));
    Capture out;
    EXPECT_EQ(OLIBSzHashWrite(out.stream(), "s", empty.p, nullptr), 0);
    EXPECT_EQ(out.text(), "[s]\n");
}

TEST(StringHashWrite, RefusesBadFormatsAndLineBreaksAndWritesNothing) {
    Owned good = pairs({{"k", "v"}});
    Owned badKey = pairs({{"k\nevil", "v"}});
    Owned badValue = pairs({{"k", "v\r\nevil=1"}});
    struct Case {
        const char *name;
        POLIBSZHASH hash;
        const char *section;
        const char *format;
    };
    const Case cases[] = {
        {"no '=' between the conversions", good.p, nullptr, "%s %s\n"},
        {"'=' before both", good.p, nullptr, "=%s%s\n"},
        {"no line end", good.p, nullptr, "%s=%s"},
        {"line end before the value", good.p, nullptr, "%s=\n%s"},
        {"other conversion", good.p, nullptr, "%s=%d\n"},
        {"three conversions", good.p, nullptr, "%s=%s%s\n"},
        {"one conversion", good.p, nullptr, "%s=\n"},
        {"line end in the section", good.p, "sec]\n[other", nullptr},
        {"line end in a key", badKey.p, nullptr, nullptr},
        {"line end in a value", badValue.p, nullptr, nullptr},
        {"NULL hash", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        Capture out;
        OLIBErrSet(0);
        EXPECT_EQ(OLIBSzHashWrite(out.stream(), c.section, c.hash, c.format), -1) << c.name;
        EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
    }
    EXPECT_EQ(OLIBSzHashWrite(nullptr, nullptr, good.p, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST(StringHashWrite, FailedWriteIsReported) {
    Owned hash = pairs({{"k", "v"}});
    Capture out;
    orva::io::failNth(orva::io::Op::Write, 1);
    EXPECT_EQ(OLIBSzHashWrite(out.stream(), "s", hash.p, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0B00);
    orva::io::clearFaults();
}

TEST(StringHash, DumpPrintsEveryPairInBucketOrder) {
    Owned hash = pairs({{"abcd", "4"}, {"a", "1"}});
    testing::internal::CaptureStdout();
    OLIBSzHashDump(hash.p);
    OLIBSzHashDump(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0th item: key=a,value=1\n1th item: key=abcd,value=4\n");
}

} // namespace
