// The string hash: open addressing with linear probing in one heap block that holds the header, the
// buckets and a string area into which keys and values are copied upward.
#include <orva/strhash.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/container/strlist_internal.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

constexpr int kFirstBuckets = 31;
constexpr int kMinSize = 512;
constexpr int64_t kHeader = sizeof(OLIBSZHASH);
constexpr int64_t kBucket = sizeof(OLIBSZBUCKET);
// Longest key or value accepted; a pair of them plus the area they join cannot wrap an int.
constexpr size_t kMaxString = INT_MAX / 4;

char *stringArea(POLIBSZHASH h) {
    return reinterpret_cast<char *>(h->rgBucket + h->nBucket);
}
bool isUsed(const OLIBSZBUCKET &b) {
    return b.szKey != nullptr;
}
bool isEmpty(const OLIBSZBUCKET &b) {
    return b.szKey == nullptr && b.szValue == nullptr;
}
int nextBucket(POLIBSZHASH h, int i) {
    return i + 1 == h->nBucket ? 0 : i + 1;
}

struct FreeBlock {
    void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<OLIBSZHASH, FreeBlock>;

POLIBSZHASH makeBlock(int64_t buckets, int64_t size) {
    if (buckets <= 0 || buckets > INT_MAX / kBucket || size > INT_MAX) return nullptr;
    auto *h =
        static_cast<POLIBSZHASH>(std::calloc(1, static_cast<size_t>(kHeader + kBucket * buckets + size)));
    if (h == nullptr) return nullptr;
    h->nSize = static_cast<int>(size);
    h->nFree = h->nSize;
    h->nBucket = static_cast<int>(buckets);
    h->nItem = 0;
    h->szNextFree = stringArea(h);
    return h;
}

// The key's bytes in groups of four, each read as a big-endian number (the last group padded with
// zero bytes), summed modulo 2^32, so that a hash built here and one built on the appliance put every
// key in the same bucket.
uint32_t keySum(const char *key) {
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    while (*p != 0) {
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            group <<= 8;
            if (*p != 0) group |= *p++;
        }
        sum += group;
    }
    return sum;
}

int homeBucket(POLIBSZHASH h, const char *key) {
    return static_cast<int>(keySum(key) % static_cast<uint32_t>(h->nBucket));
}

// The bucket that holds the key, or -1.
int lookup(POLIBSZHASH h, const char *key) {
    if (h->nBucket <= 0) return -1;
    const int home = homeBucket(h, key);
    for (int i = home;;) {
        const OLIBSZBUCKET &b = h->rgBucket[i];
        if (isEmpty(b)) return -1;
        if (isUsed(b) && std::strcmp(b.szKey, key) == 0) return i;
        i = nextBucket(h, i);
        if (i == home) return -1;
    }
}

struct Slot {
    int index; // -1 when no bucket can take the key
    bool found;
};

// The bucket where the key goes: its own bucket when present, an empty home bucket at once, else
// the first bucket after home whose key is NULL (removed or empty) on the probe path.
Slot insertionSlot(POLIBSZHASH h, const char *key) {
    const int home = homeBucket(h, key);
    const OLIBSZBUCKET &first = h->rgBucket[home];
    if (isEmpty(first)) return {home, false};
    if (isUsed(first) && std::strcmp(first.szKey, key) == 0) return {home, true};
    int remembered = -1;
    for (int i = nextBucket(h, home); i != home; i = nextBucket(h, i)) {
        const OLIBSZBUCKET &b = h->rgBucket[i];
        if (isUsed(b)) {
            if (std::strcmp(b.szKey, key) == 0) return {i, true};
            continue;
        }
        if (remembered < 0) remembered = i;
        if (isEmpty(b)) break;
    }
    return {remembered, false};
}

// Stores a new pair; the caller has made sure the area and a bucket have room.
void storePair(POLIBSZHASH h, int slot, std::string_view key, std::string_view value) {
    char *k = h->szNextFree;
    std::memcpy(k, key.data(), key.size());
    k[key.size()] = '\0';
    char *v = k + key.size() + 1;
    std::memcpy(v, value.data(), value.size());
    v[value.size()] = '\0';
    h->szNextFree = v + value.size() + 1;
    h->nFree -= static_cast<int>(key.size() + value.size() + 2);
    h->rgBucket[slot] = {k, v};
    ++h->nItem;
}

// Rebuilds the hash when fewer than a tenth of its buckets are free or its string area has no more
// than `needed` bytes free. `grown` is the hash to use afterwards: the same one, or a new block that
// holds every key in bucket order; the old block is left to the caller to free.
Status growFor(POLIBSZHASH h, int64_t needed, POLIBSZHASH &grown) {
    grown = h;
    const float freeShare = static_cast<float>(h->nBucket - h->nItem) / static_cast<float>(h->nBucket);
    const bool bucketsShort = static_cast<double>(freeShare) < 0.1;
    const bool bytesShort = h->nFree <= needed;
    if (!bucketsShort && !bytesShort) return Status::Ok();

    const int64_t buckets = bucketsShort ? 4 * static_cast<int64_t>(h->nBucket) - 5 : h->nBucket;
    int64_t size = h->nSize;
    if (bytesShort) {
        const int64_t average =
            h->nItem > 0 ? static_cast<int64_t>(static_cast<float>(h->nSize) / static_cast<float>(h->nItem))
                         : needed;
        size = h->nSize + average * (h->nBucket - h->nItem) + needed;
    }
    POLIBSZHASH n = makeBlock(buckets, size);
    if (n == nullptr) return err::NoMemory;
    for (int i = 0; i < h->nBucket; ++i) {
        const OLIBSZBUCKET &b = h->rgBucket[i];
        if (!isUsed(b)) continue;
        // The keys are distinct and the new block has no removed buckets, so the insertion slot is
        // the first empty bucket from home on: no key needs comparing.
        int slot = homeBucket(n, b.szKey);
        while (!isEmpty(n->rgBucket[slot]))
            slot = nextBucket(n, slot);
        storePair(n, slot, b.szKey, b.szValue);
    }
    grown = n;
    return Status::Ok();
}

} // namespace

int strhash::setValue(POLIBSZHASH *phash, const char *key, const char *value) {
    if (phash == nullptr || *phash == nullptr || key == nullptr || value == nullptr) return -1;
    const size_t keyLength = std::strlen(key);
    const size_t valueLength = std::strlen(value);
    if (keyLength > kMaxString || valueLength > kMaxString) return fail(err::BadArgument);

    POLIBSZHASH h = *phash;
    // After a rebuild the old block stays until the end: key or value may be strings read from it.
    Block retired;
    auto grow = [&](int64_t needed, Slot &slot) -> Status {
        POLIBSZHASH grown;
        if (Status st = growFor(h, needed, grown); !st.ok()) return st;
        if (grown != h) {
            retired.reset(h);
            h = grown;
            slot = insertionSlot(h, key);
        }
        return Status::Ok();
    };

    Slot slot = insertionSlot(h, key);
    if (slot.found) {
        char *old = h->rgBucket[slot.index].szValue;
        if (valueLength <= std::strlen(old)) {
            std::memmove(old, value, valueLength + 1);
            return slot.index;
        }
        const int64_t needed = static_cast<int64_t>(valueLength) + 1;
        if (Status st = grow(needed, slot); !st.ok()) return fail(st);
        char *v = h->szNextFree;
        std::memcpy(v, value, valueLength + 1);
        h->szNextFree += needed;
        h->nFree -= static_cast<int>(needed);
        h->rgBucket[slot.index].szValue = v;
    } else {
        if (Status st = grow(static_cast<int64_t>(keyLength + valueLength) + 2, slot); !st.ok())
            return fail(st);
        // The growth rule keeps a tenth of the buckets free, so a slot exists; never write without one.
        if (slot.index < 0) return fail(err::ConversionFailed);
        storePair(h, slot.index, std::string_view(key, keyLength), std::string_view(value, valueLength));
    }
    *phash = h;
    return slot.index;
}

namespace {

int enumKeys(POLIBSZHASH h, POLIBSZLIST *list) {
    if (h == nullptr) return fail(err::BadArgument);
    if (h->nItem == 0) return 0;
    if (list == nullptr) return h->nItem;
    if (*list == nullptr) return fail(err::BadArgument);
    // Room for every key first, so a push cannot fail half-way and leave part of the keys behind.
    int64_t bytes = 1;
    for (int i = 0; i < h->nBucket; ++i)
        if (isUsed(h->rgBucket[i]))
            bytes += static_cast<int64_t>(sizeof(char *) + std::strlen(h->rgBucket[i].szKey) + 1);
    if (Status st = strlist::reserve(*list, bytes); !st.ok()) return fail(st);
    int count = 0;
    for (int i = 0; i < h->nBucket; ++i) {
        if (!isUsed(h->rgBucket[i])) continue;
        if (OLIBSzListPush(list, h->rgBucket[i].szKey) < 0) return -1;
        ++count;
    }
    return count;
}

int writeHash(FILE *stream, const char *section, POLIBSZHASH h, const char *format) {
    if (stream == nullptr || h == nullptr) return fail(err::BadArgument);
    const std::string_view fmt = format != nullptr ? format : "%s=%s\n";
    if (!text::isKeyEqualsValueFormat(fmt)) return fail(err::BadArgument);
    // A line end inside a name or value would put a line of the caller's choosing into the file.
    if (section != nullptr && text::hasLineEnd(section)) return fail(err::BadArgument);
    for (int i = 0; i < h->nBucket; ++i) {
        const OLIBSZBUCKET &b = h->rgBucket[i];
        if (isUsed(b) && (text::hasLineEnd(b.szKey) || text::hasLineEnd(b.szValue)))
            return fail(err::BadArgument);
    }
    std::string out;
    if (section != nullptr) out.append("[").append(section).append("]\n");
    for (int i = 0; i < h->nBucket; ++i) {
        const OLIBSZBUCKET &b = h->rgBucket[i];
        if (isUsed(b)) out += text::formatPair(fmt, b.szKey, b.szValue);
    }
    if (!io::writeAll(stream, out)) return fail(err::WriteFailed);
    return 0;
}

} // namespace

POLIBSZHASH strhash::alloc(int size) {
    POLIBSZHASH h = makeBlock(kFirstBuckets, size > kMinSize ? size : kMinSize);
    if (h == nullptr) OLIBErrSet(err::NoMemory);
    return h;
}

void strhash::free(POLIBSZHASH hash) {
    std::free(hash);
}

Status strhash::keysOf(POLIBSZHASH hash, std::vector<std::string> &keys) {
    if (hash == nullptr) return err::BadArgument;
    std::vector<std::string> found;
    found.reserve(static_cast<size_t>(hash->nItem));
    for (int i = 0; i < hash->nBucket; ++i)
        if (isUsed(hash->rgBucket[i])) found.emplace_back(hash->rgBucket[i].szKey);
    keys.insert(keys.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return Status::Ok();
}

const char *strhash::valueOf(POLIBSZHASH hash, const char *key) {
    if (hash == nullptr || key == nullptr) return nullptr;
    int i = lookup(hash, key);
    return i < 0 ? nullptr : hash->rgBucket[i].szValue;
}

Status strhash::enumerationOrder(const std::vector<std::pair<std::string, std::string>> &pairs, int size,
                                 std::vector<std::string> &keys) {
    Block hash(alloc(size));
    if (!hash) return err::NoMemory;
    POLIBSZHASH h = hash.release();
    for (const auto &[key, value] : pairs) {
        if (setValue(&h, key.c_str(), value.c_str()) < 0) {
            hash.reset(h);
            return storedFailure();
        }
    }
    hash.reset(h);
    return keysOf(h, keys);
}

const char *strhash::removeKey(POLIBSZHASH hash, const char *key) {
    if (hash == nullptr || key == nullptr) return nullptr;
    int i = lookup(hash, key);
    if (i < 0) return nullptr;
    // The value stays set: it marks the bucket as removed, so probes go on past it.
    hash->rgBucket[i].szKey = nullptr;
    --hash->nItem;
    return hash->rgBucket[i].szValue;
}

POLIBSZHASH strhash::removeAll(POLIBSZHASH hash) {
    if (hash == nullptr) return nullptr;
    for (int i = 0; i < hash->nBucket; ++i)
        hash->rgBucket[i].szKey = nullptr;
    hash->nItem = 0;
    hash->nFree = hash->nSize;
    hash->szNextFree = stringArea(hash);
    return hash;
}

} // namespace orva

using namespace orva;

extern "C" {

ORVA_API POLIBSZHASH PshOLIBSzHashAlloc(int size) {
    return ORVA_C_EDGE(static_cast<POLIBSZHASH>(nullptr), strhash::alloc(size));
}

ORVA_API void OLIBSzHashFree(POLIBSZHASH hash) {
    strhash::free(hash);
}

ORVA_API int OLIBSzHashSetValue(POLIBSZHASH *hash, const char *key, const char *value) {
    return ORVA_C_EDGE(-1, strhash::setValue(hash, key, value));
}

ORVA_API const char *SzOLIBSzHashGetValue(POLIBSZHASH hash, const char *key) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), strhash::valueOf(hash, key));
}

ORVA_API const char *SzOLIBSzHashRemoveKey(POLIBSZHASH hash, const char *key) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), strhash::removeKey(hash, key));
}

ORVA_API int OLIBSzHashEnumKey(POLIBSZHASH hash, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, enumKeys(hash, list));
}

ORVA_API POLIBSZHASH OLIBSzHashRemoveAll(POLIBSZHASH hash) {
    return ORVA_C_EDGE(static_cast<POLIBSZHASH>(nullptr), strhash::removeAll(hash));
}

ORVA_API int OLIBSzHashWrite(FILE *stream, const char *section, POLIBSZHASH hash, const char *format) {
    return ORVA_C_EDGE(-1, writeHash(stream, section, hash, format));
}

ORVA_API void OLIBSzHashDump(POLIBSZHASH hash) {
    if (hash == nullptr) return;
    POLIBSZLIST keys = PslOLIBSzListAlloc(2000);
    if (keys == nullptr) return;
    int count = OLIBSzHashEnumKey(hash, &keys);
    for (int i = 0; i < count; ++i) {
        const char *key = SzOLIBSzListGet(keys, i);
        std::printf("%ith item: key=%s,value=%s\n", i, key, SzOLIBSzHashGetValue(hash, key));
    }
    OLIBSzListFree(keys);
}

} // extern "C"
