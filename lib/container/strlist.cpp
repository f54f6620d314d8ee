// The string list: one heap block that holds the header, the item pointers growing upward and the
// strings packed downward from the block's end, so one free releases everything.
#include <orva/strlist.h>
#include <orva/unicode.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/container/strlist_internal.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

constexpr int64_t kHeader = sizeof(OLIBSZLIST);
constexpr int64_t kSlot = sizeof(char *);
constexpr int kMinSize = 512;
// The most one call may add (string bytes or hole slots). Keeping every single cost this far below
// INT_MAX means sums of a few of them never wrap in the int fields of the header.
constexpr int64_t kMaxCost = INT_MAX / 4;

constexpr int kModeBytes = OLIB_SZLIST_SORT_BYTES;
constexpr int kModeCaseLess = OLIB_SZLIST_SORT_CASELESS;

enum class Order { Bytes, CaseLess };

char *blockStart(POLIBSZLIST l) {
    return reinterpret_cast<char *>(l);
}
char *blockEnd(POLIBSZLIST l) {
    return blockStart(l) + l->nSize;
}
char *slotsEnd(POLIBSZLIST l) {
    return reinterpret_cast<char *>(l->pszItem + l->nItem);
}
bool isHole(POLIBSZLIST l, int i) {
    return l->pszItem[i] == l->szEmpty;
}
bool noStringsYet(POLIBSZLIST l) {
    return l->EndofFree == blockEnd(l);
}

// nFree is by definition the gap between the pointer array and the lowest string byte.
void recountFree(POLIBSZLIST l) {
    l->nFree = static_cast<int>(l->EndofFree - slotsEnd(l));
}

// An empty string copied first would sit on the block's last byte, which is the shared empty string
// that marks holes, and would then be taken for a hole (dropped by compaction, skipped by searches).
// It takes one byte more instead, so a pushed empty string always has a byte of its own.
int64_t stringCost(int64_t length, bool first) {
    return length + 1 + (length == 0 && first ? 1 : 0);
}

char *copyString(POLIBSZLIST l, std::string_view s) {
    l->EndofFree -= stringCost(static_cast<int64_t>(s.size()), noStringsYet(l));
    std::memcpy(l->EndofFree, s.data(), s.size());
    l->EndofFree[s.size()] = '\0';
    return l->EndofFree;
}

struct FreeBlock {
    void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<OLIBSZLIST, FreeBlock>;

POLIBSZLIST makeBlock(int size, int mode) {
    auto *l = static_cast<POLIBSZLIST>(std::malloc(static_cast<size_t>(size)));
    if (l == nullptr) return nullptr;
    l->nSize = size;
    l->nItem = 0;
    l->fMode = mode;
    l->EndofFree = blockEnd(l);
    l->szEmpty = l->EndofFree - 1;
    *l->szEmpty = '\0';
    recountFree(l);
    return l;
}

// String bytes the items take once packed afresh into a new block.
int64_t liveBytes(POLIBSZLIST l) {
    int64_t bytes = 0;
    for (int i = 0; i < l->nItem; ++i) {
        if (isHole(l, i)) continue;
        bytes += stringCost(static_cast<int64_t>(std::strlen(l->pszItem[i])), bytes == 0);
    }
    return bytes;
}

// What an operation is about to add: `fixed` bytes (pointer slots) and, when `withString`, a string
// of `length` bytes whose cost depends on whether it is the block's first string.
struct Addition {
    int64_t fixed = 0;
    bool withString = false;
    int64_t length = 0;
    int64_t cost(bool first) const { return fixed + (withString ? stringCost(length, first) : 0); }
};

// Makes room for an addition. When the free space is short the list moves to a block of twice the
// size (as often as needed): every item gets a fresh copy of its string, packed from the new end in
// item order, holes stay holes, dropped bytes vanish. The old block is handed back in `retired`
// rather than freed, so a string the caller took from the list stays readable until it is copied.
Status makeRoom(POLIBSZLIST &l, const Addition &add, Block &retired) {
    if (l->nFree >= add.cost(noStringsYet(l))) return Status::Ok();
    int64_t live = liveBytes(l);
    int64_t used = kHeader + kSlot * l->nItem + live;
    int64_t size = l->nSize;
    do {
        if (size > INT_MAX / 2) return err::NoMemory;
        size *= 2;
    } while (size - used < add.cost(live == 0));

    POLIBSZLIST grown = makeBlock(static_cast<int>(size), l->fMode);
    if (grown == nullptr) return err::NoMemory;
    grown->nItem = l->nItem;
    for (int i = 0; i < l->nItem; ++i)
        grown->pszItem[i] = isHole(l, i) ? grown->szEmpty : copyString(grown, l->pszItem[i]);
    recountFree(grown);
    retired.reset(l);
    l = grown;
    return Status::Ok();
}

// Compares as the list orders: strcmp reduced to -1/0/1, or the case-less comparison (-2 on error).
int compareIn(Order order, const char *a, const char *b) {
    if (order == Order::Bytes) {
        int c = std::strcmp(a, b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return OLIBUnicodeUTF8StrCaseCmp(a, b);
}

// The Unicode layer keeps its collator open around a case-less search or sort.
class CollatorScope {
  public:
    CollatorScope() { OLIBUnicodeOpenCollator(); }
    ~CollatorScope() { OLIBUnicodeCloseCollator(); }
    CollatorScope(const CollatorScope &) = delete;
    CollatorScope &operator=(const CollatorScope &) = delete;
};

struct Found {
    bool found;
    int index; // where the string stands, or where it would go
};

// Binary search over items[0, count). A case-less comparison error ends it as not found at low.
Found binarySearch(char *const *items, int count, const char *s, Order order) {
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        int c = compareIn(order, s, items[middle]);
        if (c == -2) break;
        if (c < 0)
            high = middle - 1;
        else if (c > 0)
            low = middle + 1;
        else
            return {true, middle};
    }
    return {false, low};
}

// Linear search from the start, holes skipped; a comparison error counts as unequal.
int linearSearch(POLIBSZLIST l, const char *s, Order order) {
    for (int i = 0; i < l->nItem; ++i) {
        if (isHole(l, i)) continue;
        if (compareIn(order, s, l->pszItem[i]) == 0) return i;
    }
    return -1;
}

bool isSortedMode(int mode) {
    return mode == kModeBytes || mode == kModeCaseLess;
}
Order orderOf(int mode) {
    return mode == kModeCaseLess ? Order::CaseLess : Order::Bytes;
}

// Sorts the pointer array. Byte order is a strict weak order, so std::sort is safe. The case-less
// comparison can fail (-2); a sort that trusts a comparison to be consistent may then run off the
// array, so case-less sorting is a merge sort that stays inside it whatever the comparison answers
// (an error counts as "not before").
void sortItems(POLIBSZLIST l, Order order) {
    const int n = l->nItem;
    if (n < 2) return;
    char **items = l->pszItem;
    if (order == Order::Bytes) {
        std::sort(items, items + n, [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
        return;
    }
    CollatorScope collator;
    std::vector<char *> scratch(static_cast<size_t>(n));
    char **from = items;
    char **to = scratch.data();
    for (int width = 1; width < n; width *= 2) {
        for (int low = 0; low < n; low += 2 * width) {
            int middle = std::min(low + width, n);
            int high = std::min(low + 2 * width, n);
            int i = low, j = middle, k = low;
            while (i < middle && j < high)
                to[k++] = OLIBUnicodeUTF8StrCaseCmp(from[j], from[i]) == -1 ? from[j++] : from[i++];
            while (i < middle)
                to[k++] = from[i++];
            while (j < high)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
}

void compact(POLIBSZLIST l) {
    int kept = 0;
    for (int i = 0; i < l->nItem; ++i)
        if (!isHole(l, i)) l->pszItem[kept++] = l->pszItem[i];
    l->nItem = kept;
    recountFree(l);
}

// Appends strings at the end whatever the list's mode (the set operations sort afterwards). Room for
// all of them is made first, so the list is never left half-extended.
Status appendAll(POLIBSZLIST &l, const std::vector<const char *> &strings) {
    Addition add;
    add.fixed = 1; // an empty first string's extra byte
    for (const char *s : strings)
        add.fixed += kSlot + static_cast<int64_t>(std::strlen(s)) + 1;
    Block retired;
    if (Status st = makeRoom(l, add, retired); !st.ok()) return st;
    for (const char *s : strings) {
        char *copy = copyString(l, s);
        l->pszItem[l->nItem++] = copy;
    }
    recountFree(l);
    return Status::Ok();
}

int insertAt(POLIBSZLIST *plist, int index, const char *string) {
    if (plist == nullptr || *plist == nullptr || string == nullptr || index < 0)
        return fail(err::BadArgument);
    POLIBSZLIST l = *plist;
    const size_t length = std::strlen(string);
    if (length > static_cast<size_t>(kMaxCost)) return fail(err::BadArgument);

    int position = index;
    if (isSortedMode(l->fMode)) {
        const Order order = orderOf(l->fMode);
        std::optional<CollatorScope> collator;
        if (order == Order::CaseLess) collator.emplace();
        position = binarySearch(l->pszItem, l->nItem, string, order).index;
    }

    Addition add;
    add.withString = true;
    add.length = static_cast<int64_t>(length);
    add.fixed = position < l->nItem ? kSlot : kSlot * (static_cast<int64_t>(position) - l->nItem + 1);
    if (add.fixed > kMaxCost) return fail(err::BadArgument);

    Block retired;
    if (Status st = makeRoom(l, add, retired); !st.ok()) return fail(st);
    char *copy = copyString(l, std::string_view(string, length));
    if (position < l->nItem) {
        std::memmove(&l->pszItem[position + 1], &l->pszItem[position],
                     static_cast<size_t>(l->nItem - position) * sizeof(char *));
        l->pszItem[position] = copy;
        ++l->nItem;
    } else {
        for (int i = l->nItem; i < position; ++i)
            l->pszItem[i] = l->szEmpty;
        l->pszItem[position] = copy;
        l->nItem = position + 1;
    }
    recountFree(l);
    *plist = l;
    return position;
}

int setAt(POLIBSZLIST *plist, int index, const char *string) {
    if (plist == nullptr || *plist == nullptr || string == nullptr) return fail(err::BadArgument);
    POLIBSZLIST l = *plist;
    if (index < 0 || index >= l->nItem) return fail(err::BadArgument);
    const size_t length = std::strlen(string);
    if (length > static_cast<size_t>(kMaxCost)) return fail(err::BadArgument);

    Block retired;
    char *old = l->pszItem[index];
    // A hole shares the block's empty string, so even "" gets bytes of its own there.
    if (!isHole(l, index) && length <= std::strlen(old)) {
        std::memmove(old, string, length + 1);
    } else {
        Addition add;
        add.withString = true;
        add.length = static_cast<int64_t>(length);
        if (Status st = makeRoom(l, add, retired); !st.ok()) return fail(st);
        l->pszItem[index] = copyString(l, std::string_view(string, length));
        recountFree(l);
    }
    *plist = l;
    if (!isSortedMode(l->fMode)) return index;

    // The new index is that of this very item, which a search among equal strings may not give.
    const char *stored = l->pszItem[index];
    sortItems(l, orderOf(l->fMode));
    return static_cast<int>(std::find(l->pszItem, l->pszItem + l->nItem, stored) - l->pszItem);
}

const char *removeAt(POLIBSZLIST l, int index) {
    if (l == nullptr || index < 0 || index >= l->nItem) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    char *s = l->pszItem[index];
    std::memmove(&l->pszItem[index], &l->pszItem[index + 1],
                 static_cast<size_t>(l->nItem - index - 1) * sizeof(char *));
    --l->nItem;
    recountFree(l);
    return s;
}

int find(POLIBSZLIST l, const char *string, Order order) {
    if (l == nullptr || string == nullptr) return fail(err::BadArgument);
    // A list kept in one order cannot be searched in the other.
    const int refused = order == Order::Bytes ? kModeCaseLess : kModeBytes;
    if (l->fMode == refused) return fail(err::BadArgument);
    int index;
    {
        std::optional<CollatorScope> collator;
        if (order == Order::CaseLess) collator.emplace();
        if (l->fMode == (order == Order::Bytes ? kModeBytes : kModeCaseLess)) {
            Found where = binarySearch(l->pszItem, l->nItem, string, order);
            index = where.found ? where.index : -1;
        } else {
            index = linearSearch(l, string, order);
        }
    }
    return index >= 0 ? index : fail(err::NotFound);
}

void sortList(POLIBSZLIST l, int mode) {
    if (l == nullptr) return;
    if (l->fMode == 0) {
        if (mode & kModeBytes) {
            compact(l);
            sortItems(l, Order::Bytes);
        } else if (mode & kModeCaseLess) {
            compact(l);
            sortItems(l, Order::CaseLess);
        }
    } else if (isSortedMode(mode) && mode != l->fMode) {
        // The sorted modes search by bisection; handing one a list that is not in its order would
        // make searches miss items and insertions land in the wrong place.
        compact(l);
        sortItems(l, orderOf(mode));
    }
    l->fMode = mode;
}

// Set membership in the order the set operations compare in: exact bytes through a hash set, or
// case-less, by bisection over a case-less sorted list and linearly otherwise.
class Members {
  public:
    Members(Order order, POLIBSZLIST list) : order_(order) {
        sortedCaseLess_ = order == Order::CaseLess && list->fMode == kModeCaseLess;
        for (int i = 0; i < list->nItem; ++i)
            if (!isHole(list, i)) add(list->pszItem[i], base_);
    }
    bool has(const char *s) const {
        if (order_ == Order::Bytes) return bytes_.count(s) != 0;
        if (sortedCaseLess_) {
            if (binarySearch(base_.data(), static_cast<int>(base_.size()), s, order_).found) return true;
        } else if (inLinear(base_, s)) {
            return true;
        }
        return inLinear(extra_, s);
    }
    // A member added after construction (the merge's new items).
    void addExtra(char *s) { add(s, extra_); }

  private:
    void add(char *s, std::vector<char *> &into) {
        if (order_ == Order::Bytes)
            bytes_.insert(s);
        else
            into.push_back(s);
    }
    bool inLinear(const std::vector<char *> &items, const char *s) const {
        return std::any_of(items.begin(), items.end(),
                           [&](const char *x) { return compareIn(order_, s, x) == 0; });
    }
    Order order_;
    bool sortedCaseLess_ = false;
    std::unordered_set<std::string_view> bytes_;
    std::vector<char *> base_;
    std::vector<char *> extra_;
};

// The order two lists are compared in; 0x0D00 when both are sorted, in different modes.
Status setOrder(POLIBSZLIST a, POLIBSZLIST b, Order &order) {
    if (isSortedMode(a->fMode) && isSortedMode(b->fMode) && a->fMode != b->fMode) return err::BadArgument;
    order = (a->fMode == kModeCaseLess || b->fMode == kModeCaseLess) ? Order::CaseLess : Order::Bytes;
    return Status::Ok();
}

int64_t usedBytes(POLIBSZLIST l) {
    return static_cast<int64_t>(l->nSize) - l->nFree;
}

POLIBSZLIST newResult(int64_t size, int mode) {
    if (size > INT_MAX) return nullptr;
    return makeBlock(static_cast<int>(std::max<int64_t>(size, kMinSize)), mode);
}

// Duplicates: every item of the first list is kept as it stands (duplicates too); an item of the
// second list joins only when the result does not hold it yet, so its duplicates join once.
POLIBSZLIST merge(POLIBSZLIST *pfirst, POLIBSZLIST second, int flags) {
    if (pfirst == nullptr || *pfirst == nullptr || second == nullptr) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    POLIBSZLIST first = *pfirst;
    Order order;
    if (Status st = setOrder(first, second, order); !st.ok()) {
        OLIBErrSet(st.code());
        return nullptr;
    }
    std::optional<CollatorScope> collator;
    if (order == Order::CaseLess) collator.emplace();
    Members members(order, first);
    std::vector<const char *> additions;
    for (int i = 0; i < second->nItem; ++i) {
        if (isHole(second, i) || members.has(second->pszItem[i])) continue;
        additions.push_back(second->pszItem[i]);
        members.addExtra(second->pszItem[i]);
    }

    if (flags & OLIB_SZLIST_NEW_RESULT) {
        Block result(newResult(usedBytes(first) + usedBytes(second), first->fMode));
        if (!result) {
            OLIBErrSet(err::NoMemory);
            return nullptr;
        }
        std::vector<const char *> items;
        for (int i = 0; i < first->nItem; ++i)
            if (!isHole(first, i)) items.push_back(first->pszItem[i]);
        items.insert(items.end(), additions.begin(), additions.end());
        POLIBSZLIST l = result.release();
        Status st = appendAll(l, items);
        result.reset(l);
        if (!st.ok()) {
            OLIBErrSet(st.code());
            return nullptr;
        }
        if (isSortedMode(l->fMode)) sortItems(l, orderOf(l->fMode));
        return result.release();
    }

    compact(first);
    if (Status st = appendAll(first, additions); !st.ok()) {
        *pfirst = first;
        OLIBErrSet(st.code());
        return nullptr;
    }
    if (isSortedMode(first->fMode)) sortItems(first, orderOf(first->fMode));
    *pfirst = first;
    return first;
}

// Keeps the first list's items that the second holds (keepMembers) or lacks, in the first's order.
POLIBSZLIST filter(POLIBSZLIST first, POLIBSZLIST second, int flags, bool keepMembers) {
    if (first == nullptr || second == nullptr) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    Order order;
    if (Status st = setOrder(first, second, order); !st.ok()) {
        OLIBErrSet(st.code());
        return nullptr;
    }
    std::optional<CollatorScope> collator;
    if (order == Order::CaseLess) collator.emplace();
    Members members(order, second);
    std::vector<const char *> kept;
    for (int i = 0; i < first->nItem; ++i)
        if (!isHole(first, i) && members.has(first->pszItem[i]) == keepMembers)
            kept.push_back(first->pszItem[i]);

    if (flags & OLIB_SZLIST_NEW_RESULT) {
        Block result(newResult(usedBytes(first), first->fMode));
        if (!result) {
            OLIBErrSet(err::NoMemory);
            return nullptr;
        }
        POLIBSZLIST l = result.release();
        Status st = appendAll(l, kept);
        result.reset(l);
        if (!st.ok()) {
            OLIBErrSet(st.code());
            return nullptr;
        }
        return result.release();
    }
    // The kept pointers are a subsequence of the first list's items, so rewriting in place is safe.
    for (size_t i = 0; i < kept.size(); ++i)
        first->pszItem[i] = const_cast<char *>(kept[i]);
    first->nItem = static_cast<int>(kept.size());
    recountFree(first);
    return first;
}

POLIBSZLIST allocList(int size) {
    POLIBSZLIST l = makeBlock(std::max(size, kMinSize), 0);
    if (l == nullptr) OLIBErrSet(err::NoMemory);
    return l;
}

int removeAll(POLIBSZLIST list) {
    if (list == nullptr) return fail(err::BadArgument);
    list->nItem = 0;
    list->EndofFree = blockEnd(list);
    recountFree(list);
    return 0;
}

const char *itemAt(POLIBSZLIST list, int index) {
    if (list == nullptr || index < 0 || index >= list->nItem) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    return list->pszItem[index];
}

int sortMode(POLIBSZLIST list) {
    return list == nullptr ? fail(err::BadArgument) : list->fMode;
}

void dump(POLIBSZLIST list) {
    if (list == nullptr) return;
    std::printf("%p start address \n", static_cast<void *>(list));
    for (int i = 0; i < list->nItem; ++i)
        std::printf("%p ,%p pszItem[%i]=%s\n", static_cast<void *>(list->pszItem[i]),
                    static_cast<void *>(&list->pszItem[i]), i, list->pszItem[i]);
    std::printf("nSize =%i \t nItem =%i \t nFree =%i \t fMode =%i \t EndofFree=%p\n", list->nSize,
                list->nItem, list->nFree, list->fMode, static_cast<void *>(list->EndofFree));
}

int push(POLIBSZLIST *list, const char *string) {
    if (list == nullptr || *list == nullptr) return fail(err::BadArgument);
    return insertAt(list, (*list)->nItem, string);
}

int compactList(POLIBSZLIST list) {
    if (list == nullptr) return fail(err::BadArgument);
    compact(list);
    return list->nItem;
}

} // namespace

Status strlist::append(POLIBSZLIST *list, const std::vector<std::string> &items) {
    if (list == nullptr || *list == nullptr) return err::BadArgument;
    Addition add;
    add.fixed = 1; // an empty first string's extra byte
    for (const std::string &item : items) {
        const int64_t length = static_cast<int64_t>(std::strlen(item.c_str()));
        if (length > kMaxCost) return err::BadArgument;
        add.fixed += kSlot + length + 1;
    }
    Block retired;
    if (Status st = makeRoom(*list, add, retired); !st.ok()) return st;
    // With the room made no push can fail; a failure here is a fault of this code.
    for (const std::string &item : items)
        if (push(list, item.c_str()) < 0) return err::ConversionFailed;
    return Status::Ok();
}

Status strlist::inListOrder(const std::vector<std::string> &items, int mode,
                            std::vector<std::string> &ordered) {
    Block list(allocList(0));
    if (!list) return err::NoMemory;
    sortList(list.get(), mode);
    POLIBSZLIST l = list.release();
    const Status st = append(&l, items);
    list.reset(l);
    if (!st.ok()) return st;
    for (int i = 0; i < l->nItem; ++i)
        ordered.emplace_back(l->pszItem[i]);
    return Status::Ok();
}

POLIBSZLIST strlist::alloc(int size) {
    return allocList(size);
}

void strlist::free(POLIBSZLIST list) {
    std::free(list);
}

const char *strlist::get(POLIBSZLIST list, int index) {
    return itemAt(list, index);
}

Status strlist::reserve(POLIBSZLIST &list, int64_t bytes) {
    if (list == nullptr || bytes < 0) return err::BadArgument;
    Addition add;
    add.fixed = bytes;
    Block retired;
    return makeRoom(list, add, retired);
}

} // namespace orva

using namespace orva;

extern "C" {

ORVA_API POLIBSZLIST PslOLIBSzListAlloc(int size) {
    return ORVA_C_EDGE(static_cast<POLIBSZLIST>(nullptr), strlist::alloc(size));
}

ORVA_API void OLIBSzListFree(POLIBSZLIST list) {
    strlist::free(list);
}

ORVA_API int OLIBSzListRemoveAll(POLIBSZLIST list) {
    return ORVA_C_EDGE(-1, removeAll(list));
}

ORVA_API const char *SzOLIBSzListGet(POLIBSZLIST list, int index) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), strlist::get(list, index));
}

ORVA_API int OLIBSzListGetSortMode(POLIBSZLIST list) {
    return ORVA_C_EDGE(-1, sortMode(list));
}

ORVA_API int OLIBSzListGetMode(POLIBSZLIST list) {
    return ORVA_C_EDGE(-1, sortMode(list));
}

ORVA_API int OLIBSzListMode(POLIBSZLIST list) {
    return ORVA_C_EDGE(-1, list == nullptr ? -1 : list->fMode);
}

ORVA_API void OLIBSzListDump(POLIBSZLIST list) {
    dump(list);
}

ORVA_API int OLIBSzListInsert(POLIBSZLIST *list, int index, const char *string) {
    return ORVA_C_EDGE(-1, insertAt(list, index, string));
}

ORVA_API int OLIBSzListPush(POLIBSZLIST *list, const char *string) {
    return ORVA_C_EDGE(-1, push(list, string));
}

ORVA_API int OLIBSzListUnshift(POLIBSZLIST *list, const char *string) {
    return ORVA_C_EDGE(-1, insertAt(list, 0, string));
}

ORVA_API int OLIBSzListSet(POLIBSZLIST *list, int index, const char *string) {
    return ORVA_C_EDGE(-1, setAt(list, index, string));
}

ORVA_API const char *SzOLIBSzListRemove(POLIBSZLIST list, int index) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), removeAt(list, index));
}

ORVA_API const char *SzOLIBSzListPop(POLIBSZLIST list) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr),
                       removeAt(list, list == nullptr ? -1 : list->nItem - 1));
}

ORVA_API const char *SzOLIBSzListShift(POLIBSZLIST list) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), removeAt(list, 0));
}

ORVA_API int OLIBSzListCompact(POLIBSZLIST list) {
    return ORVA_C_EDGE(-1, compactList(list));
}

ORVA_API int OLIBSzListFind(POLIBSZLIST list, const char *string) {
    return ORVA_C_EDGE(-1, find(list, string, Order::Bytes));
}

ORVA_API int OLIBSzListFindCaseLess(POLIBSZLIST list, const char *string) {
    return ORVA_C_EDGE(-1, find(list, string, Order::CaseLess));
}

ORVA_API void OLIBSzListSort(POLIBSZLIST list, int mode) {
    try {
        sortList(list, mode);
    } catch (const std::bad_alloc &) {
        OLIBErrSet(err::NoMemory);
    } catch (...) {
        OLIBErrSet(err::ConversionFailed);
    }
}

ORVA_API POLIBSZLIST OLIBSzListMerge(POLIBSZLIST *first, POLIBSZLIST second, int flags) {
    return ORVA_C_EDGE(static_cast<POLIBSZLIST>(nullptr), merge(first, second, flags));
}

ORVA_API POLIBSZLIST OLIBSzListIntersect(POLIBSZLIST first, POLIBSZLIST second, int flags) {
    return ORVA_C_EDGE(static_cast<POLIBSZLIST>(nullptr), filter(first, second, flags, true));
}

ORVA_API POLIBSZLIST OLIBSzListSubtract(POLIBSZLIST first, POLIBSZLIST second, int flags) {
    return ORVA_C_EDGE(static_cast<POLIBSZLIST>(nullptr), filter(first, second, flags, false));
}

} // extern "C"
