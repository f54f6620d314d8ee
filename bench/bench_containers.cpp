// The string hash against std::unordered_map and the string list against std::vector, on the same
// keys, at two sizes so the growth column shows whether the time per item stays flat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <orva/strhash.h>
#include <orva/strlist.h>

#include "ratio_main.h"

namespace {

// Names as a share or user table holds them, in a scrambled but fixed order.
const std::vector<std::string> &keys(int n) {
    // The cache lives for the whole run, so both sides of a pair, and all repetitions, get the
    // very same strings. Adding another size leaves earlier references valid, because std::map
    // does not move its elements.
    static std::map<int, std::vector<std::string>> cache;
    auto &out = cache[n];
    if (out.empty()) {
        // A fixed seed gives the same keys in each process, which keeps separate runs comparable.
        std::mt19937 random(12345);
        char buffer[32];
        for (int i = 0; i < n; ++i) {
            // The index suffix keeps keys distinct even if two random numbers collide. With i =
            // 9999 the text is 4 + 8 + 1 + 4 = 17 characters, well inside the 32-byte buffer.
            std::snprintf(buffer, sizeof buffer, "user%08x_%d", static_cast<unsigned>(random()), i);
            out.emplace_back(buffer);
        }
    }
    return out;
}

const char *const kValue = "/volume1/share/home";

// Returns a hash that the caller must release with OLIBSzHashFree. The set call takes the address
// of the handle, so h is read only after the last insertion.
POLIBSZHASH buildHash(const std::vector<std::string> &k) {
    POLIBSZHASH h = PshOLIBSzHashAlloc(0);
    for (const auto &key : k)
        OLIBSzHashSetValue(&h, key.c_str(), kValue);
    return h;
}

// Nothing is reserved ahead, so the cost of rehashing while the map grows is part of what
// HashInsertPeer measures.
std::unordered_map<std::string, std::string> buildMap(const std::vector<std::string> &k) {
    std::unordered_map<std::string, std::string> m;
    for (const auto &key : k)
        m.emplace(key, kValue);
    return m;
}

// The mode is set while the list is still empty, so it is in force for every push. ListSortOrva
// instead builds with mode 0 and applies the sorting mode to the filled list. The caller frees the
// result with OLIBSzListFree.
POLIBSZLIST buildList(const std::vector<std::string> &k, int mode) {
    POLIBSZLIST l = PslOLIBSzListAlloc(0);
    OLIBSzListSort(l, mode);
    for (const auto &key : k)
        OLIBSzListPush(&l, key.c_str());
    return l;
}

void HashInsertOrva(benchmark::State &state) {
    // Fetched before the loop, so generating the keys is never timed.
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        POLIBSZHASH h = buildHash(k);
        benchmark::DoNotOptimize(h);
        // Freeing is timed here, matching the peer, whose map is destroyed at the end of each
        // iteration.
        OLIBSzHashFree(h);
    }
    // Counts keys rather than iterations: 50 iterations at size 1000 report 50,000 items, which
    // makes the two sizes comparable per item.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashInsertPeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto m = buildMap(k);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashLookupOrva(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    // Built once outside the timed loop; every lookup asks for a key that was inserted, so misses
    // are not measured.
    POLIBSZHASH h = buildHash(k);
    for (auto _ : state)
        for (const auto &key : k)
            benchmark::DoNotOptimize(SzOLIBSzHashGetValue(h, key.c_str()));
    OLIBSzHashFree(h);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashLookupPeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    auto m = buildMap(k);
    for (auto _ : state)
        for (const auto &key : k)
            benchmark::DoNotOptimize(m.find(key));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashRemoveOrva(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The removals use up the table, so each iteration needs a fresh one, built with the clock
        // stopped.
        state.PauseTiming();
        POLIBSZHASH h = buildHash(k);
        state.ResumeTiming();
        for (const auto &key : k)
            benchmark::DoNotOptimize(SzOLIBSzHashRemoveKey(h, key.c_str()));
        state.PauseTiming();
        OLIBSzHashFree(h);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashRemovePeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto m = buildMap(k);
        state.ResumeTiming();
        for (const auto &key : k)
            benchmark::DoNotOptimize(m.erase(key));
        state.PauseTiming();
        m = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListPushOrva(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        POLIBSZLIST l = buildList(k, 0);
        benchmark::DoNotOptimize(l);
        OLIBSzListFree(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListPushPeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Starts empty with no reserve, so reallocations during growth are included in the time.
        std::vector<std::string> v;
        for (const auto &key : k)
            v.push_back(key);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListSortedInsertOrva(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        POLIBSZLIST l = buildList(k, OLIB_SZLIST_SORT_BYTES);
        benchmark::DoNotOptimize(l);
        OLIBSzListFree(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListSortedInsertPeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> v;
        // The binary search needs few comparisons, but each insertion shifts all later elements,
        // so the time per item grows with the size.
        for (const auto &key : k)
            v.insert(std::lower_bound(v.begin(), v.end(), key), key);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListFindOrva(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    POLIBSZLIST l = buildList(k, OLIB_SZLIST_SORT_BYTES);
    for (auto _ : state)
        for (const auto &key : k)
            benchmark::DoNotOptimize(OLIBSzListFind(l, key.c_str()));
    OLIBSzListFree(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListFindPeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    // Works on a copy, because the cached keys must keep their scrambled order for the other
    // benchmarks.
    std::vector<std::string> v(k);
    std::sort(v.begin(), v.end());
    for (auto _ : state)
        for (const auto &key : k) {
            // lower_bound gives the first element not less than the key, so a hit still needs the
            // end and equality checks. Searching {"a", "c"} for "b" stops at index 1, finds "c"
            // and yields -1.
            auto it = std::lower_bound(v.begin(), v.end(), key);
            benchmark::DoNotOptimize(it != v.end() && *it == key ? it - v.begin() : -1);
        }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListSortOrva(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Sorting changes the list, so each iteration rebuilds it in scrambled order outside the
        // timing; otherwise later iterations would be given sorted input.
        state.PauseTiming();
        POLIBSZLIST l = buildList(k, 0);
        state.ResumeTiming();
        OLIBSzListSort(l, OLIB_SZLIST_SORT_BYTES);
        benchmark::DoNotOptimize(l);
        state.PauseTiming();
        OLIBSzListFree(l);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListSortPeer(benchmark::State &state) {
    const auto &k = keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy per iteration keeps the input unsorted and leaves the shared keys
        // untouched.
        std::vector<std::string> v(k);
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// op must be a string literal, since it is joined to the suffix at compile time: "list_find"
// becomes "list_find/orva" and "list_find/peer". Each Arg value reaches the function as
// state.range(0). The last statement has no semicolon; the line using the macro supplies it.
#define ORVA_PAIR(op, orva, peer)                                                                            \
    BENCHMARK(orva)->Name(op "/orva")->Arg(1000)->Arg(10000);                                                \
    BENCHMARK(peer)->Name(op "/peer")->Arg(1000)->Arg(10000)

ORVA_PAIR("hash_insert", HashInsertOrva, HashInsertPeer);
ORVA_PAIR("hash_lookup", HashLookupOrva, HashLookupPeer);
ORVA_PAIR("hash_remove", HashRemoveOrva, HashRemovePeer);
ORVA_PAIR("list_push", ListPushOrva, ListPushPeer);
ORVA_PAIR("list_sorted_insert", ListSortedInsertOrva, ListSortedInsertPeer);
ORVA_PAIR("list_find", ListFindOrva, ListFindPeer);
ORVA_PAIR("list_sort", ListSortOrva, ListSortPeer);

} // namespace

ORVA_BENCHMARK_MAIN()
