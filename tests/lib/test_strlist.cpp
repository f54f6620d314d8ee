// The string list: block layout and accounting, insertion positions, holes, growth by moving to a
// bigger block, searches in each sort mode, sorting and the set operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <orva/error.h>
#include <orva/strlist.h>

#include "lib/container/containers.h"

namespace {

// Exercises the string list through its public calls and then reads the block's own fields to
// check the outcome. Most tests build a list with listOf or an empty allocation, run calls on it,
// compare items() with the expected strings and finish with expectConsistent, which recomputes the
// accounting from kHeader and kSlot. One block holds the header, then the pointer slots growing
// upwards, then nFree unused bytes, then the strings growing down from the end. A call that may
// grow the list takes the pointer's address, so pointers into the block must be read again after
// it.
constexpr int kHeader = sizeof(OLIBSZLIST);
constexpr int kSlot = sizeof(char *);
// Stands for a hole in expected and given item lists, so a hole and a real empty string can be
// told apart; no test may use this text as an ordinary item.
const std::string kHole = "(hole)";

// Frees the list the test ends with; the test passes &list.p wherever the list may move.
struct Owned {
    POLIBSZLIST p;
    explicit Owned(POLIBSZLIST list) : p(list) {}
    // A copy would free the same block twice. With no copy or move, listOf can still return an
    // Owned because the object is built directly in the caller's variable.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { OLIBSzListFree(p); }
};

// Gives the block's address as char * so that offsets are counted in bytes rather than in whole
// headers.
char *blockStart(POLIBSZLIST l) {
    return reinterpret_cast<char *>(l);
}

// Copies the items out so they can be compared after the list has moved. A hole is recognised by
// its pointer being szEmpty and not by its text, so an item holding "" comes out as "" and not as
// kHole.
std::vector<std::string> items(POLIBSZLIST l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->nItem; ++i)
        out.push_back(l->pszItem[i] == l->szEmpty ? kHole : l->pszItem[i]);
    return out;
}

// A list with the given items; kHole entries become holes. The mode is set afterwards, so the items
// stand in the given order.
Owned listOf(const std::vector<std::string> &strings, int mode = 0) {
    // The list starts in mode 0, where the index given to an insert is obeyed; a sorted mode would
    // choose the position itself. A caller that passes a sorted mode must therefore give the
    // strings already in that order, unless the test wants them out of order.
    Owned list(PslOLIBSzListAlloc(0));
    const int count = static_cast<int>(strings.size());
    // Skipped entries become holes when a later insert lands past the end. With {"c", kHole, "a"},
    // inserting "a" at index 2 while nItem is 1 fills slot 1 with a hole.
    for (int i = 0; i < count; ++i)
        if (strings[i] != kHole) OLIBSzListInsert(&list.p, i, strings[i].c_str());
    if (list.p->nItem < count) {
        // Trailing holes: insert one past them and take that item off again.
        OLIBSzListInsert(&list.p, count, "");
        SzOLIBSzListPop(list.p);
    }
    // Written straight to the field, since OLIBSzListSort would compact the holes away and reorder
    // the items.
    list.p->fMode = mode;
    // Taking the pointer out leaves null in the local owner, whose destructor would otherwise free
    // the block being returned.
    return Owned(std::exchange(list.p, nullptr));
}

// The block accounting that every operation must keep.
void expectConsistent(POLIBSZLIST l) {
    // One past the last byte of the block. The last byte itself, end - 1, is the shared empty
    // string that the slots of holes point to, so it has to read as NUL at all times.
    char *end = blockStart(l) + l->nSize;
    EXPECT_EQ(l->szEmpty, end - 1);
    EXPECT_EQ(*l->szEmpty, '\0');
    EXPECT_GE(l->nFree, 0);
    // Header, used slots and free bytes must end exactly where the strings begin. In a fresh block
    // of 512 bytes nItem is 0 and nFree is 512 - kHeader, so the sum lands on the block's end.
    EXPECT_EQ(blockStart(l) + kHeader + static_cast<ptrdiff_t>(kSlot) * l->nItem + l->nFree, l->EndofFree);
    // Each slot must point into the string area. Holes pass as well, because szEmpty is end - 1
    // and the upper bound excludes only end.
    for (int i = 0; i < l->nItem; ++i) {
        EXPECT_GE(l->pszItem[i], l->EndofFree) << i;
        EXPECT_LT(l->pszItem[i], end) << i;
    }
}

// Bytes the strings take in the block, each with its terminating NUL: {"a", "xy", ""} costs 2 + 3
// + 1 = 6. Holes own no string bytes, so callers leave them out.
int stringBytes(const std::vector<std::string> &strings) {
    int n = 0;
    for (const auto &s : strings)
        n += static_cast<int>(s.size()) + 1;
    return n;
}

TEST(StringList, AllocRoundsTheSizeUpTo512AndStartsEmpty) {
    // 512 is a minimum and not a step: -7, 0 and 100 all give 512, while 513 stays 513 and is not
    // rounded to a multiple.
    for (int size : {-7, 0, 100, 512, 513, 4096}) {
        Owned list(PslOLIBSzListAlloc(size));
        ASSERT_NE(list.p, nullptr);
        const int expected = size > 512 ? size : 512;
        EXPECT_EQ(list.p->nSize, expected) << size;
        EXPECT_EQ(list.p->nItem, 0);
        EXPECT_EQ(list.p->nFree, expected - kHeader);
        EXPECT_EQ(list.p->fMode, 0);
        EXPECT_EQ(list.p->EndofFree, blockStart(list.p) + expected);
        expectConsistent(list.p);
    }
}

TEST(StringList, AddingPlacesItemsAndChargesOneSlotPlusTheString) {
    Owned list(PslOLIBSzListAlloc(0));
    // Free bytes of the empty list, the base against which the charges below are measured.
    const int start = list.p->nFree;
    EXPECT_EQ(OLIBSzListPush(&list.p, "p"), 0);
    EXPECT_EQ(OLIBSzListPush(&list.p, "q"), 1);
    EXPECT_EQ(OLIBSzListPush(&list.p, "r"), 2);
    // In an unsorted list unshift goes to the front and moves the others up, so "p", "q", "r"
    // stand at 1 to 3 when "xy" is put in at 2.
    EXPECT_EQ(OLIBSzListUnshift(&list.p, "o"), 0);
    EXPECT_EQ(OLIBSzListInsert(&list.p, 2, "xy"), 2);
    EXPECT_EQ(OLIBSzListPush(&list.p, ""), 5);
    const std::vector<std::string> expected = {"o", "p", "xy", "q", "r", ""};
    EXPECT_EQ(items(list.p), expected);
    // Six slots plus 2 + 2 + 3 + 2 + 2 + 1 = 12 string bytes. The order of insertion has no effect
    // on the charge.
    EXPECT_EQ(list.p->nFree, start - 6 * kSlot - stringBytes(expected));
    // The first string copied ends on the block's last byte.
    EXPECT_EQ(list.p->pszItem[1] + 1, list.p->szEmpty);
    expectConsistent(list.p);
}

TEST(StringList, SortedModesIgnoreTheIndexAndInsertBeforeAnEqualItem) {
    Owned list(PslOLIBSzListAlloc(0));
    // Sorting an empty list moves nothing but stores the mode, so each later push is placed by
    // byte order.
    OLIBSzListSort(list.p, OLIB_SZLIST_SORT_BYTES);
    EXPECT_EQ(OLIBSzListPush(&list.p, "r"), 0);
    EXPECT_EQ(OLIBSzListPush(&list.p, "p"), 0);
    EXPECT_EQ(OLIBSzListPush(&list.p, "q"), 1);
    // Index 40 would leave holes in an unsorted list. Here it is ignored, and the new "q" takes
    // index 1, ahead of the equal one already there.
    EXPECT_EQ(OLIBSzListInsert(&list.p, 40, "q"), 1);
    // The two "q" items have equal text, so only the address can show which is which. Inserting
    // "P" at the front later moves this one from index 1 to 2 by shifting the slots; the string
    // itself stays put.
    const char *second = list.p->pszItem[1];
    EXPECT_EQ(OLIBSzListUnshift(&list.p, "z"), 4);
    EXPECT_EQ(OLIBSzListInsert(&list.p, 0, "P"), 0);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"P", "p", "q", "q", "r", "z"}));
    EXPECT_EQ(list.p->pszItem[2], second);
    expectConsistent(list.p);
}

TEST(StringList, InsertingPastTheEndLeavesHolesThatCompactDrops) {
    Owned list(PslOLIBSzListAlloc(0));
    const int start = list.p->nFree;
    // Slots 0 to 4 become holes and "x" takes slot 5, giving six items.
    EXPECT_EQ(OLIBSzListInsert(&list.p, 5, "x"), 5);
    ASSERT_EQ(list.p->nItem, 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.p->pszItem[i], list.p->szEmpty) << i;
    EXPECT_STREQ(SzOLIBSzListGet(list.p, 2), "");
    // A hole costs its slot and no string bytes, hence six slots plus the two bytes of "x" and its
    // NUL.
    EXPECT_EQ(list.p->nFree, start - 6 * kSlot - 2);
    expectConsistent(list.p);

    // A hole reads as "" through the getter, yet a search for "" passes over it and stores the
    // not-found code 0x2000.
    EXPECT_EQ(OLIBSzListFind(list.p, ""), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2000);

    // Returns the number of items left. The five slots of the holes go back to nFree, so one slot
    // and two bytes stay charged.
    EXPECT_EQ(OLIBSzListCompact(list.p), 1);
    EXPECT_EQ(items(list.p), std::vector<std::string>{"x"});
    EXPECT_EQ(list.p->nFree, start - kSlot - 2);
    expectConsistent(list.p);
}

// The first string copied lands on the block's last byte, the shared empty string that marks holes;
// a pushed empty string must still be an item of its own there.
TEST(StringList, PushedEmptyStringIsAnItemNeverAHole) {
    // Ways to bring a list to a state where the next string pushed may meet the shared empty byte.
    // A prepare function gets the pointer's address because its calls may move the list.
    struct Case {
        const char *name;
        void (*prepare)(POLIBSZLIST *list);
    };
    const Case cases[] = {
        {"fresh list", [](POLIBSZLIST *) {}},
        {"emptied list",
         [](POLIBSZLIST *l) {
             OLIBSzListPush(l, "gone");
             OLIBSzListRemoveAll(*l);
         }},
        {"list with holes only",
         [](POLIBSZLIST *l) {
             OLIBSzListInsert(l, 2, "x");
             SzOLIBSzListPop(*l);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Owned list(PslOLIBSzListAlloc(0));
        c.prepare(&list.p);
        // Differs by case: 0 for the first two and 2 for the list of two holes, where the pushed
        // item must go behind them.
        const int before = list.p->nItem;
        const int index = OLIBSzListPush(&list.p, "");
        ASSERT_EQ(index, before);
        // If the item shared szEmpty it would count as a hole: a search would miss it and
        // compacting would drop it.
        EXPECT_NE(list.p->pszItem[index], list.p->szEmpty);
        expectConsistent(list.p);
        // Moving the list repacks the strings from the end in item order: "" may come first again.
        POLIBSZLIST old = list.p;
        // As many characters as there are free bytes, so the NUL and the slot no longer fit and
        // the push has to move the list.
        std::string big(static_cast<size_t>(list.p->nFree), 'b');
        OLIBSzListPush(&list.p, big.c_str());
        ASSERT_NE(list.p, old);
        EXPECT_NE(list.p->pszItem[index], list.p->szEmpty);
        expectConsistent(list.p);
        // Only "" and the long string remain. Holes in front are dropped, which puts "" at index 0
        // in each case, including the one where it was pushed at index 2.
        EXPECT_EQ(OLIBSzListCompact(list.p), 2);
        EXPECT_EQ(OLIBSzListFind(list.p, ""), 0);
    }
}

TEST(StringList, FullListMovesToTwiceItsSizeAndUpdatesTheCallersPointer) {
    Owned list(PslOLIBSzListAlloc(0));
    OLIBSzListPush(&list.p, "a");
    OLIBSzListPush(&list.p, "b");
    // Leaves holes at 2 and 3, so the move below has to carry holes over as holes and point them
    // at the new block's empty string.
    OLIBSzListInsert(&list.p, 4, "c");
    SzOLIBSzListRemove(list.p, 1); // its bytes stay until the move
    ASSERT_EQ(items(list.p), (std::vector<std::string>{"a", kHole, kHole, "c"}));

    // A string that costs exactly the free space fits in place.
    POLIBSZLIST before = list.p;
    // The cost of a push is its characters, one NUL and one slot. Taking kSlot and 1 from nFree
    // gives the longest string that still fits and brings nFree to exactly 0.
    std::string fits(static_cast<size_t>(list.p->nFree - kSlot - 1), 'f');
    EXPECT_EQ(OLIBSzListPush(&list.p, fits.c_str()), 4);
    EXPECT_EQ(list.p, before);
    EXPECT_EQ(list.p->nFree, 0);

    // One byte more moves it.
    EXPECT_EQ(OLIBSzListPush(&list.p, "g"), 5);
    EXPECT_NE(list.p, before);
    EXPECT_EQ(list.p->nSize, 1024);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"a", kHole, kHole, "c", fits, "g"}));
    // The removed "b" is missing from the sum because the move copies only strings that still have
    // a slot, and so wins back its two bytes.
    EXPECT_EQ(list.p->nFree, 1024 - kHeader - 6 * kSlot - stringBytes({"a", "c", fits, "g"}));
    expectConsistent(list.p);
}

TEST(StringList, ALongStringDoublesTheBlockAsOftenAsNeeded) {
    // Needs growth of different extent: with 70000 characters the block goes from 512 to 131072,
    // which is eight doublings in one push.
    for (int length : {600, 3000, 70000}) {
        Owned list(PslOLIBSzListAlloc(0));
        OLIBSzListPush(&list.p, "first");
        std::string big(static_cast<size_t>(length), 'x');
        EXPECT_EQ(OLIBSzListPush(&list.p, big.c_str()), 1);
        // Recomputes the expected size by the same rule the list follows: double from 512 until
        // the header, two slots and both strings with their NULs fit.
        int expected = 512;
        while (expected - kHeader - 2 * kSlot - stringBytes({"first", big}) < 0)
            expected *= 2;
        EXPECT_EQ(list.p->nSize, expected) << length;
        EXPECT_EQ(SzOLIBSzListGet(list.p, 1), big);
        expectConsistent(list.p);
    }
}

TEST(StringList, StringsTakenFromTheListItselfSurviveItsMove) {
    Owned list(PslOLIBSzListAlloc(0));
    // Two such strings need 802 bytes, more than the first block of 512, and three need 1203, more
    // than 1024, so the second and the third copy each force a move.
    std::string big(400, 'q');
    OLIBSzListPush(&list.p, big.c_str());
    // Each of these needs a move while its argument points into the old block.
    EXPECT_EQ(OLIBSzListPush(&list.p, SzOLIBSzListGet(list.p, 0)), 1);
    EXPECT_EQ(OLIBSzListInsert(&list.p, 0, SzOLIBSzListGet(list.p, 1)), 0);
    OLIBSzListPush(&list.p, "short");
    // One character for each free byte, so the NUL and the slot overflow the block and this push
    // moves the list too.
    std::string longer(list.p->nFree, 'l');
    OLIBSzListPush(&list.p, longer.c_str());
    EXPECT_EQ(OLIBSzListSet(&list.p, 3, SzOLIBSzListGet(list.p, 4)), 3);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{big, big, big, longer, longer}));
    expectConsistent(list.p);
}

TEST(StringList, RemovingGivesBackOnlyThePointerSlot) {
    Owned list = listOf({"a", "b", "c", "d"});
    const int free0 = list.p->nFree;
    // The returned pointer still leads into the block: the string's bytes stay where they are, and
    // only the slot is taken out. That is why nFree rises by kSlot and not by the length of the
    // text.
    EXPECT_STREQ(SzOLIBSzListRemove(list.p, 1), "b");
    EXPECT_EQ(list.p->nFree, free0 + kSlot);
    EXPECT_STREQ(SzOLIBSzListPop(list.p), "d");
    EXPECT_STREQ(SzOLIBSzListShift(list.p), "a");
    EXPECT_EQ(list.p->nFree, free0 + 3 * kSlot);
    EXPECT_EQ(items(list.p), std::vector<std::string>{"c"});
    expectConsistent(list.p);

    // A list with no items, for popping and shifting with nothing to take.
    Owned empty(PslOLIBSzListAlloc(0));
    struct Case {
        const char *name;
        std::function<const char *()> call;
    };
    const Case cases[] = {
        {"index past the end", [&] { return SzOLIBSzListRemove(list.p, 1); }},
        {"negative index", [&] { return SzOLIBSzListRemove(list.p, -1); }},
        {"pop empty", [&] { return SzOLIBSzListPop(empty.p); }},
        {"shift empty", [&] { return SzOLIBSzListShift(empty.p); }},
        {"remove from NULL", [] { return SzOLIBSzListRemove(nullptr, 0); }},
        {"pop NULL", [] { return SzOLIBSzListPop(nullptr); }},
        {"shift NULL", [] { return SzOLIBSzListShift(nullptr); }},
    };
    for (const auto &c : cases) {
        // Clears the code left by earlier calls, so that the 0x0D00 read afterwards comes from
        // this call.
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), nullptr) << c.name;
        EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.name;
    }
    EXPECT_EQ(items(list.p), std::vector<std::string>{"c"});
}

TEST(StringList, SetOverwritesWhenNotLongerAndTakesNewBytesOtherwise) {
    Owned list = listOf({"hello", "x"});
    // The string's address tells the two ways of setting apart: unchanged when the new text was
    // written over the old, different when it took new bytes.
    char *old = list.p->pszItem[0];
    const int free0 = list.p->nFree;
    EXPECT_EQ(OLIBSzListSet(&list.p, 0, "hi"), 0);
    EXPECT_EQ(list.p->pszItem[0], old);
    EXPECT_EQ(OLIBSzListSet(&list.p, 0, "ho"), 0);
    EXPECT_EQ(list.p->pszItem[0], old);
    // Writing "hi" over "hello" frees nothing, though it leaves three bytes unused.
    EXPECT_EQ(list.p->nFree, free0);

    EXPECT_EQ(OLIBSzListSet(&list.p, 0, "hello world"), 0);
    EXPECT_NE(list.p->pszItem[0], old);
    // "hello world" takes 11 characters and a NUL. The item keeps its slot, so only these 12 bytes
    // are charged.
    EXPECT_EQ(list.p->nFree, free0 - 12);
    // Measured against the string now there, not the bytes it once had.
    EXPECT_EQ(OLIBSzListSet(&list.p, 0, "hey"), 0);
    EXPECT_EQ(list.p->nFree, free0 - 12);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"hey", "x"}));
    expectConsistent(list.p);

    // A hole shares the empty string; an empty string set there is an item of its own.
    OLIBSzListInsert(&list.p, 3, "y");
    EXPECT_EQ(OLIBSzListSet(&list.p, 2, ""), 2);
    EXPECT_NE(list.p->pszItem[2], list.p->szEmpty);
    // Four items were there and four remain, which shows that slot 2 no longer counts as a hole.
    EXPECT_EQ(OLIBSzListCompact(list.p), 4);

    // Index 4 equals nItem. Unlike an insert, setting does not extend the list, so only existing
    // indexes are accepted.
    EXPECT_EQ(OLIBSzListSet(&list.p, 4, "z"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(OLIBSzListSet(&list.p, -1, "z"), -1);
}

TEST(StringList, SetOnASortedListSortsAgainAndReturnsTheNewIndex) {
    Owned list = listOf({"p", "q", "r"}, OLIB_SZLIST_SORT_BYTES);
    // Replacing "p" gives "z", "q", "r" for a moment; sorting moves the new item to the end, and
    // the call returns where it now stands rather than the index passed in.
    EXPECT_EQ(OLIBSzListSet(&list.p, 0, "z"), 2);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"q", "r", "z"}));
    EXPECT_EQ(OLIBSzListSet(&list.p, 2, "a longer one"), 0);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"a longer one", "q", "r"}));
    // Byte mode searches by bisection, which finds "r" only if the list was put back in order.
    EXPECT_EQ(OLIBSzListFind(list.p, "r"), 2);
}

TEST(StringList, FindSearchesInTheListsOwnOrder) {
    struct Case {
        const char *name;
        std::vector<std::string> items;
        int mode;
        const char *wanted;
        int index;
        int code; // stored when the result is -1
    };
    // In the first case "a" stands at 2 and 4, and the linear search reports the first; the hole
    // at 1 still counts as a position. A case-less list refuses this search with 0x0D00, since its
    // order is not the byte order that the comparison needs.
    const Case cases[] = {
        {"unsorted, linear", {"c", kHole, "a", "b", "a"}, 0, "a", 2, 0},
        {"unsorted, absent", {"c", kHole, "a"}, 0, "z", -1, 0x2000},
        {"unsorted, holes are no empty string", {kHole, "c"}, 0, "", -1, 0x2000},
        {"odd mode searches linearly", {"c", "a", "b"}, 0x11, "b", 2, 0},
        {"byte order, bisection", {"a", "b", "c", "d", "e"}, OLIB_SZLIST_SORT_BYTES, "d", 3, 0},
        {"byte order, absent", {"a", "b", "d"}, OLIB_SZLIST_SORT_BYTES, "c", -1, 0x2000},
        {"byte order is case-sensitive", {"A", "a"}, OLIB_SZLIST_SORT_BYTES, "a", 1, 0},
        {"case-less list refuses", {"a"}, OLIB_SZLIST_SORT_CASELESS, "a", -1, 0x0D00},
    };
    for (const auto &c : cases) {
        Owned list = listOf(c.items, c.mode);
        // A successful search leaves the code alone, so the 0 set here is what the found cases
        // expect to read back.
        OLIBErrSet(0);
        EXPECT_EQ(OLIBSzListFind(list.p, c.wanted), c.index) << c.name;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name;
    }
    // The refusal works both ways: a list in byte order cannot be searched without regard to case.
    Owned sorted = listOf({"a"}, OLIB_SZLIST_SORT_BYTES);
    EXPECT_EQ(OLIBSzListFindCaseLess(sorted.p, "a"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(OLIBSzListFind(nullptr, "a"), -1);
    EXPECT_EQ(OLIBSzListFind(sorted.p, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST(StringList, SortOrdersAnUnsortedListAndAlwaysStoresTheMode) {
    struct Case {
        const char *name;
        std::vector<std::string> items;
        // Set by listOf without sorting, so a list can carry mode 0x11 and still have its items
        // out of order and a hole among them.
        int fromMode;
        int mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"byte bit compacts and sorts", {"q", kHole, "B", "a", "p"}, 0, 0x11, {"B", "a", "p", "q"}},
        {"mode 0 leaves the order", {"q", kHole, "a"}, 0, 0, {"q", kHole, "a"}},
        {"no sort bit leaves the order", {"q", "a"}, 0, 0x100, {"q", "a"}},
        {"a sorted list going unsorted keeps its order", {"a", "b"}, OLIB_SZLIST_SORT_BYTES, 0, {"a", "b"}},
        {"byte order kept by byte mode", {"a", "b"}, OLIB_SZLIST_SORT_BYTES, 0x11, {"a", "b"}},
        // A list whose mode searches linearly may be in any order; bisection needs it sorted.
        {"unsorted-behaving mode to byte order sorts",
         {"q", kHole, "a"},
         0x11,
         OLIB_SZLIST_SORT_BYTES,
         {"a", "q"}},
    };
    for (const auto &c : cases) {
        Owned list = listOf(c.items, c.fromMode);
        OLIBSzListSort(list.p, c.mode);
        EXPECT_EQ(items(list.p), c.expected) << c.name;
        // The mode is stored as given, with its extra bits: 0x11 sorts by bytes but stays 0x11,
        // and 0x100 is kept although it sorts nothing.
        EXPECT_EQ(list.p->fMode, c.mode) << c.name;
        expectConsistent(list.p);
    }
    // A null list has to be tolerated; the call returns nothing that could report it.
    OLIBSzListSort(nullptr, 1);
}

TEST(StringList, ModeGettersAndRemoveAll) {
    Owned list = listOf({"a", "b"}, OLIB_SZLIST_SORT_BYTES);
    EXPECT_EQ(OLIBSzListGetSortMode(list.p), 1);
    EXPECT_EQ(OLIBSzListGetMode(list.p), 1);
    EXPECT_EQ(OLIBSzListMode(list.p), 1);
    // An arbitrary earlier code that must survive the next call: OLIBSzListMode answers -1 for a
    // null list without storing an error, while the other two getters store 0x0D00.
    OLIBErrSet(0x0900);
    EXPECT_EQ(OLIBSzListMode(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_EQ(OLIBSzListGetSortMode(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    OLIBErrSet(0);
    EXPECT_EQ(OLIBSzListGetMode(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);

    const int size = list.p->nSize;
    // Unlike removing items one by one, this gives the string bytes back too: nFree and EndofFree
    // return to those of a fresh block, while the size and the sort mode are kept.
    EXPECT_EQ(OLIBSzListRemoveAll(list.p), 0);
    EXPECT_EQ(list.p->nItem, 0);
    EXPECT_EQ(list.p->nFree, size - kHeader);
    EXPECT_EQ(list.p->EndofFree, blockStart(list.p) + size);
    EXPECT_EQ(list.p->fMode, 1);
    expectConsistent(list.p);
    EXPECT_EQ(OLIBSzListRemoveAll(nullptr), -1);
}

TEST(StringList, BadArgumentsAreRefusedAndChangeNothing) {
    Owned list = listOf({"a", "b"});
    // The address of this variable is a valid argument that leads to a null list, a different case
    // from passing a null address.
    POLIBSZLIST none = nullptr;
    const POLIBSZLIST before = list.p;
    const int free0 = list.p->nFree;
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    // The index INT_MAX / 8 is 268435455 and needs 268435456 slots; at 8 bytes each that is
    // 2147483648, one more than INT_MAX. A size computed in int would overflow before it could be
    // compared with nFree.
    const Case cases[] = {
        {"insert through NULL", [] { return OLIBSzListInsert(nullptr, 0, "x"); }},
        {"insert into NULL", [&] { return OLIBSzListInsert(&none, 0, "x"); }},
        {"insert NULL string", [&] { return OLIBSzListInsert(&list.p, 0, nullptr); }},
        {"negative index", [&] { return OLIBSzListInsert(&list.p, -1, "x"); }},
        // Holes up to such an index would take more bytes than an int can count.
        {"index beyond any block", [&] { return OLIBSzListInsert(&list.p, INT_MAX, "x"); }},
        {"index far past the end", [&] { return OLIBSzListInsert(&list.p, INT_MAX / 8, "x"); }},
        {"push into NULL", [&] { return OLIBSzListPush(&none, "x"); }},
        {"unshift through NULL", [] { return OLIBSzListUnshift(nullptr, "x"); }},
        {"set through NULL", [] { return OLIBSzListSet(nullptr, 0, "x"); }},
        {"set NULL string", [&] { return OLIBSzListSet(&list.p, 0, nullptr); }},
        {"compact NULL", [] { return OLIBSzListCompact(nullptr); }},
    };
    for (const auto &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.name;
    }
    EXPECT_EQ(SzOLIBSzListGet(list.p, 2), nullptr);
    EXPECT_EQ(SzOLIBSzListGet(nullptr, 0), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    // The refused calls went through list.p, so the same address and the same nFree show that none
    // of them moved the list or charged it for anything.
    EXPECT_EQ(list.p, before);
    EXPECT_EQ(list.p->nFree, free0);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"a", "b"}));
}

// Appending a typed result: the items join as pushes would add them, in one move of the block.
TEST(StringListAppend, AddsEveryItemAsAPushWouldInTheListsOrder) {
    using Items = std::vector<std::string>;
    struct Case {
        const char *name;
        Items before;
        int mode;
        Items added;
        Items after;
    };
    // The length is passed because the constructor taking only a C string would stop at the NUL.
    // All seven bytes reach append, which stores "cut".
    const std::string embedded("cut\0off", 7);
    // The case-less case tells the orders apart: {"A", "b", "C"} would be "A", "C", "b" by bytes.
    const Case cases[] = {
        {"unsorted keeps the order", {"b"}, 0, {"z", "a", ""}, {"b", "z", "a", ""}},
        {"byte order", {"b"}, OLIB_SZLIST_SORT_BYTES, {"c", "B", "a"}, {"B", "a", "b", "c"}},
        {"case-less order", {"b"}, OLIB_SZLIST_SORT_CASELESS, {"C", "A"}, {"A", "b", "C"}},
        {"an empty string is an item", {}, 0, {""}, {""}},
        {"a NUL ends the string", {}, 0, {embedded}, {"cut"}},
        {"nothing to add", {"a"}, 0, {}, {"a"}},
    };
    for (const Case &c : cases) {
        Owned list = listOf(c.before, c.mode);
        EXPECT_TRUE(orva::strlist::append(&list.p, c.added).ok()) << c.name;
        EXPECT_EQ(items(list.p), c.after) << c.name;
        expectConsistent(list.p);
    }
}

TEST(StringListAppend, GrowsTheListForAllItemsAndRefusesNullLists) {
    Owned list = listOf({"first"});
    // Kept only to compare addresses: a different one for item 0 proves that the block moved.
    const char *taken = list.p->pszItem[0];
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i)
        many.push_back("item number " + std::to_string(i));
    ASSERT_TRUE(orva::strlist::append(&list.p, many).ok());
    // The 200 new items follow "first", so the last one, number 199, stands at index 200.
    ASSERT_EQ(list.p->nItem, 201);
    EXPECT_STREQ(list.p->pszItem[0], "first");
    EXPECT_NE(list.p->pszItem[0], taken);
    EXPECT_STREQ(list.p->pszItem[200], "item number 199");
    expectConsistent(list.p);

    POLIBSZLIST none = nullptr;
    EXPECT_EQ(orva::strlist::append(&none, {"x"}).code(), 0x0D00);
    EXPECT_EQ(orva::strlist::append(nullptr, {"x"}).code(), 0x0D00);
}

// Strings kept in a vector are handed on in the order a list of the mode would hold them, equal
// strings of a sorted list included.
TEST(StringListAppend, InListOrderIsThatOfAListGivenTheSamePushes) {
    using Items = std::vector<std::string>;
    // Equal strings of a sorted list stand with the latest push first. In case-less order "beta",
    // "BETA", "Beta" come out as "Beta", "BETA", "beta", and the three spellings of alpha as
    // "alpha", "alpha", "Alpha".
    const Items pushed = {"beta", "Alpha", "BETA", "alpha", "", "Beta", "gamma", "alpha"};
    for (const int mode : {0, OLIB_SZLIST_SORT_BYTES, OLIB_SZLIST_SORT_CASELESS}) {
        Owned list(PslOLIBSzListAlloc(0));
        // Set while the list is empty, so that the pushes themselves put the strings in order, one
        // at a time.
        OLIBSzListSort(list.p, mode);
        for (const std::string &s : pushed)
            ASSERT_GE(OLIBSzListPush(&list.p, s.c_str()), 0);
        Items ordered;
        ASSERT_TRUE(orva::strlist::inListOrder(pushed, mode, ordered).ok()) << mode;
        EXPECT_EQ(ordered, items(list.p)) << mode;
    }
    Items ordered;
    ASSERT_TRUE(orva::strlist::inListOrder({"b", "B", "a"}, OLIB_SZLIST_SORT_CASELESS, ordered).ok());
    // Pushing "b", then "B" in front of its equal, then "a" in front of both gives this order.
    EXPECT_EQ(ordered, (Items{"a", "B", "b"}));
}

TEST(StringList, DumpPrintsTheBlockEachItemAndTheHeader) {
    Owned list = listOf({"one", kHole, "three"});
    testing::internal::CaptureStdout();
    OLIBSzListDump(list.p);
    // Prints nothing: the captured text must equal what the first call alone produces.
    OLIBSzListDump(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    char line[256];
    std::string expected;
    // The form of %p depends on the platform, so the expected text is made with the same
    // conversions instead of being spelled out.
    std::snprintf(line, sizeof line, "%p start address \n", static_cast<void *>(list.p));
    expected += line;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(line, sizeof line, "%p ,%p pszItem[%i]=%s\n", static_cast<void *>(list.p->pszItem[i]),
                      static_cast<void *>(&list.p->pszItem[i]), i, list.p->pszItem[i]);
        expected += line;
    }
    std::snprintf(line, sizeof line, "nSize =512 \t nItem =3 \t nFree =%i \t fMode =0 \t EndofFree=%p\n",
                  list.p->nFree, static_cast<void *>(list.p->EndofFree));
    expected += line;
    EXPECT_EQ(out, expected);
    EXPECT_NE(out.find(" pszItem[1]=\n"), std::string::npos);
}

// Set operations -----------------------------------------------------------------------------------

enum class Op { Merge, Intersect, Subtract };

// Gives the three operations one signature. Only merging gets the pointer's address, because
// adding items may move the first list; the other two take the list itself.
POLIBSZLIST runOp(Op op, POLIBSZLIST *first, POLIBSZLIST second, int flags) {
    switch (op) {
    case Op::Merge:
        return OLIBSzListMerge(first, second, flags);
    case Op::Intersect:
        return OLIBSzListIntersect(*first, second, flags);
    case Op::Subtract:
        return OLIBSzListSubtract(*first, second, flags);
    }
    // Reached only by a value outside the three enumerators, as each of them returns above.
    return nullptr;
}

// One operation with its inputs and result. The expected items hold for a new result and for one
// made in place, and the result carries firstMode in both.
struct SetCase {
    const char *name;
    Op op;
    std::vector<std::string> first;
    int firstMode;
    std::vector<std::string> second;
    int secondMode;
    std::vector<std::string> expected;
};

void checkSetCase(const SetCase &c) {
    SCOPED_TRACE(c.name);
    // New result: both inputs stay as they were.
    {
        Owned first = listOf(c.first, c.firstMode);
        Owned second = listOf(c.second, c.secondMode);
        POLIBSZLIST firstBefore = first.p;
        const auto firstItems = items(first.p);
        const auto secondItems = items(second.p);
        // The new list belongs to the caller and gets an owner of its own, separate from those of
        // the two inputs.
        Owned result(runOp(c.op, &first.p, second.p, OLIB_SZLIST_NEW_RESULT));
        ASSERT_NE(result.p, nullptr);
        EXPECT_EQ(items(result.p), c.expected);
        EXPECT_EQ(result.p->fMode, c.firstMode);
        EXPECT_EQ(first.p, firstBefore);
        EXPECT_EQ(items(first.p), firstItems);
        EXPECT_EQ(items(second.p), secondItems);
        expectConsistent(result.p);
    }
    // In place: the first list holds the result.
    {
        // Built afresh, so that this half does not depend on the new-result half having left its
        // inputs alone.
        Owned first = listOf(c.first, c.firstMode);
        Owned second = listOf(c.second, c.secondMode);
        // Left as a bare pointer because it is the first list itself, which first already frees; a
        // second owner would free it twice.
        POLIBSZLIST result = runOp(c.op, &first.p, second.p, 0);
        EXPECT_EQ(result, first.p);
        EXPECT_EQ(items(first.p), c.expected);
        EXPECT_EQ(first.p->fMode, c.firstMode);
        expectConsistent(first.p);
    }
}

TEST(StringListSet, MergeIntersectAndSubtractInByteOrder) {
    const int bytes = OLIB_SZLIST_SORT_BYTES;
    // In the first case the doubled "b" stays because it comes from the first list, "a" is skipped
    // as already present, "c" is added once although given twice, and the holes of both lists
    // vanish.
    const SetCase cases[] = {
        {"merge keeps the first's items and adds the second's new ones once",
         Op::Merge,
         {"b", kHole, "a", "b"},
         0,
         {"c", "a", kHole, "c", "d"},
         0,
         {"b", "a", "b", "c", "d"}},
        {"merge into a sorted list sorts the result",
         Op::Merge,
         {"a", "c"},
         bytes,
         {"d", "b", "a"},
         0,
         {"a", "b", "c", "d"}},
        {"merge into an unsorted list appends", Op::Merge, {"c", "a"}, 0, {"a", "b"}, bytes, {"c", "a", "b"}},
        {"merge with an empty list", Op::Merge, {}, 0, {"x"}, 0, {"x"}},
        {"merge is case-sensitive", Op::Merge, {"a"}, 0, {"A"}, 0, {"a", "A"}},
        {"intersect keeps the first's order and duplicates",
         Op::Intersect,
         {"b", "x", kHole, "a", "b"},
         0,
         {"a", "b", "y"},
         0,
         {"b", "a", "b"}},
        {"intersect with nothing in common", Op::Intersect, {"a"}, 0, {"b"}, 0, {}},
        {"subtract drops the second's items",
         Op::Subtract,
         {"b", "x", kHole, "a", "b"},
         0,
         {"b", "y"},
         0,
         {"x", "a"}},
        {"subtract from a sorted list stays sorted",
         Op::Subtract,
         {"a", "b", "c"},
         bytes,
         {"b"},
         bytes,
         {"a", "c"}},
    };
    for (const auto &c : cases)
        checkSetCase(c);
}

TEST(StringListSet, MergeInPlaceMovesAFullListAndUpdatesThePointer) {
    Owned first = listOf({"a"});
    // Longer than the whole first block of 512 bytes, so the merge cannot finish without moving
    // the list.
    std::string big(700, 'w');
    Owned second = listOf({"a", big, "z"});
    POLIBSZLIST before = first.p;
    POLIBSZLIST result = OLIBSzListMerge(&first.p, second.p, 0);
    EXPECT_NE(first.p, before);
    EXPECT_EQ(result, first.p);
    EXPECT_EQ(items(first.p), (std::vector<std::string>{"a", big, "z"}));
    expectConsistent(first.p);

    // A new result is made as large as both inputs' used bytes together.
    Owned other = listOf({"m", "n"});
    // Size less free space counts the header, slots and strings of each list. The 700 characters
    // already in the first list take this sum past 512, so the new block gets the sum itself and
    // not the minimum size.
    const int used = (first.p->nSize - first.p->nFree) + (other.p->nSize - other.p->nFree);
    Owned merged(OLIBSzListMerge(&first.p, other.p, OLIB_SZLIST_NEW_RESULT));
    ASSERT_NE(merged.p, nullptr);
    EXPECT_EQ(merged.p->nSize, used > 512 ? used : 512);
}

TEST(StringListSet, RefusesNullListsAndListsSortedInDifferentModes) {
    Owned bytes = listOf({"a"}, OLIB_SZLIST_SORT_BYTES);
    Owned caseless = listOf({"a"}, OLIB_SZLIST_SORT_CASELESS);
    POLIBSZLIST none = nullptr;
    struct Case {
        const char *name;
        std::function<POLIBSZLIST()> call;
    };
    // Byte order against case-less order is refused because the two lists disagree on which
    // strings are equal. An unsorted list may be combined with either.
    const Case cases[] = {
        {"merge modes", [&] { return OLIBSzListMerge(&bytes.p, caseless.p, OLIB_SZLIST_NEW_RESULT); }},
        {"merge modes in place", [&] { return OLIBSzListMerge(&bytes.p, caseless.p, 0); }},
        {"intersect modes", [&] { return OLIBSzListIntersect(caseless.p, bytes.p, 0); }},
        {"subtract modes", [&] { return OLIBSzListSubtract(bytes.p, caseless.p, OLIB_SZLIST_NEW_RESULT); }},
        {"merge through NULL", [&] { return OLIBSzListMerge(nullptr, bytes.p, 0); }},
        {"merge into NULL", [&] { return OLIBSzListMerge(&none, bytes.p, 0); }},
        {"merge NULL second", [&] { return OLIBSzListMerge(&bytes.p, nullptr, 0); }},
        {"intersect NULL", [&] { return OLIBSzListIntersect(nullptr, bytes.p, 0); }},
        {"subtract NULL", [&] { return OLIBSzListSubtract(bytes.p, nullptr, 0); }},
    };
    for (const auto &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), nullptr) << c.name;
        EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.name;
    }
    // The calls made in place were refused before they changed anything, so both lists still hold
    // their single item.
    EXPECT_EQ(items(bytes.p), std::vector<std::string>{"a"});
    EXPECT_EQ(items(caseless.p), std::vector<std::string>{"a"});
}

// Case-less order (stands on the Unicode layer's comparison) -----------------------------------------

TEST(StringListCaseLess, KeptInCaseLessOrderAndSearchedWithoutRegardToCase) {
    Owned list(PslOLIBSzListAlloc(0));
    OLIBSzListSort(list.p, OLIB_SZLIST_SORT_CASELESS);
    EXPECT_EQ(OLIBSzListPush(&list.p, "bravo"), 0);
    EXPECT_EQ(OLIBSzListPush(&list.p, "Alpha"), 0);
    EXPECT_EQ(OLIBSzListPush(&list.p, "charlie"), 2);
    // Equal to "bravo" without regard to case, so it goes directly before it, at index 1, and
    // pushes "charlie" to 3.
    EXPECT_EQ(OLIBSzListPush(&list.p, "BRAVO"), 1);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"Alpha", "BRAVO", "bravo", "charlie"}));
    EXPECT_EQ(OLIBSzListFindCaseLess(list.p, "ALPHA"), 0);
    EXPECT_EQ(OLIBSzListFindCaseLess(list.p, "CHARLIE"), 3);
    EXPECT_EQ(OLIBSzListFindCaseLess(list.p, "delta"), -1);
    // The spelling matches exactly, yet the search by bytes refuses a list kept in case-less
    // order.
    EXPECT_EQ(OLIBSzListFind(list.p, "Alpha"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    // "Delta" replaces "Alpha" and sorts behind "charlie", so the call returns 3 and not the 0 it
    // was given.
    EXPECT_EQ(OLIBSzListSet(&list.p, 0, "Delta"), 3);
}

TEST(StringListCaseLess, UnsortedListsAreSearchedLinearlyAndSortedOnRequest) {
    Owned list = listOf({"Guest", kHole, "admin", "Zeta", "beta"});
    // The result counts the hole at index 1, while a search for "" does not match that hole.
    EXPECT_EQ(OLIBSzListFindCaseLess(list.p, "ADMIN"), 2);
    EXPECT_EQ(OLIBSzListFindCaseLess(list.p, "guest"), 0);
    EXPECT_EQ(OLIBSzListFindCaseLess(list.p, ""), -1);
    OLIBSzListSort(list.p, OLIB_SZLIST_SORT_CASELESS);
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"admin", "beta", "Guest", "Zeta"}));
    // Going from case-less to byte order sorts again: bisection needs the list in its own order.
    OLIBSzListSort(list.p, OLIB_SZLIST_SORT_BYTES);
    // In byte order capitals come before small letters, so "Guest" and "Zeta" move ahead of
    // "admin".
    EXPECT_EQ(items(list.p), (std::vector<std::string>{"Guest", "Zeta", "admin", "beta"}));
    EXPECT_EQ(OLIBSzListFind(list.p, "admin"), 2);
}

TEST(StringListCaseLess, SetOperationsCompareCaseLesslyWhenAListIsCaseLess) {
    const int caseless = OLIB_SZLIST_SORT_CASELESS;
    // One case-less list is enough to make the comparison case-less, whichever side it is on. In
    // the first merge "ADMIN" counts as present and keeps the spelling "Admin", while "bob" is
    // added and "BOB" is then its duplicate.
    const SetCase cases[] = {
        {"merge",
         Op::Merge,
         {"Admin", "guest"},
         caseless,
         {"ADMIN", "bob", "BOB"},
         0,
         {"Admin", "bob", "guest"}},
        {"merge into unsorted",
         Op::Merge,
         {"guest", "Admin"},
         0,
         {"ADMIN", "Carol"},
         caseless,
         {"guest", "Admin", "Carol"}},
        {"intersect",
         Op::Intersect,
         {"Admin", "bob", "guest"},
         caseless,
         {"GUEST", "ADMIN"},
         0,
         {"Admin", "guest"}},
        {"subtract",
         Op::Subtract,
         {"Admin", "bob", "guest"},
         caseless,
         {"BOB"},
         caseless,
         {"Admin", "guest"}},
    };
    for (const auto &c : cases)
        checkSetCase(c);
}

// The owner follows a list that moves when it grows, hands it on when moved and frees it once: a
// block freed twice, one left behind or one read after a growth freed it is an error in the
// sanitizer build.
TEST(StringListOwner, FollowsTheGrowingListAndFreesItOnce) {
    orva::strlist::List list;
    EXPECT_EQ(list.get(), nullptr);
    ASSERT_TRUE(list.allocate(0));
    const POLIBSZLIST first = list.get();
    // As long as the free space of the new block, so it cannot fit with its NUL and slot. The
    // append has to move the list and write the new address back through address().
    const std::string longItem(static_cast<size_t>(first->nFree), 'x');
    ASSERT_TRUE(orva::strlist::append(list.address(), {"a", longItem, "c"}).ok());
    EXPECT_NE(list.get(), first);

    orva::strlist::List moved(std::move(list));
    EXPECT_EQ(list.get(), nullptr); // NOLINT(bugprone-use-after-move): a moved owner holds none
    // With three items, 0 and 2 are the ends of the valid range, and 3 and -1 lie just outside it.
    const struct {
        int index;
        const char *item; // NULL: refused with 0x0D00
    } cases[] = {{0, "a"}, {2, "c"}, {3, nullptr}, {-1, nullptr}};
    for (const auto &c : cases) {
        OLIBErrSet(0);
        const char *item = orva::strlist::get(moved.get(), c.index);
        if (c.item == nullptr) {
            EXPECT_EQ(item, nullptr) << c.index;
            EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.index;
        } else {
            EXPECT_STREQ(item, c.item) << c.index;
        }
    }
    EXPECT_EQ(orva::strlist::get(moved.get(), 1), longItem);
    EXPECT_EQ(orva::strlist::get(nullptr, 0), nullptr);

    // Assigned over, the list held before goes; a fresh allocation replaces the one held.
    orva::strlist::List other;
    // Gives the target a block of its own, so that the move assignment below has something to
    // free.
    ASSERT_TRUE(other.allocate(4096));
    other = std::move(moved);
    EXPECT_STREQ(orva::strlist::get(other.get(), 2), "c");
    ASSERT_TRUE(other.allocate(0));
    // An empty list shows that the three items taken over before are gone and were not carried
    // into the new block.
    EXPECT_EQ(other.get()->nItem, 0);
}

} // namespace
