// Reading and setting one key of a key=value file, against what a program would do without the
// library: a std::ifstream scan, and a rewrite through a temporary file renamed over the original.
// The library's rewrite also syncs the copy to disk before the rename, which the peer does not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <orva/keyvalue.h>

#include "ratio_main.h"
#include "scratch_root.h"

namespace {

// A file of n keys "key0" .. "key<n-1>"; the key asked for is the last one, so both sides scan all.
std::string makeFile(long n) {
    std::string path = orva::test::scratchRoot() + "/keys-" + std::to_string(n) + ".conf";
    std::ofstream out(path, std::ios::trunc);
    for (long i = 0; i < n; ++i)
        out << "key" << i << "=\"value number " << i << "\"\n";
    return path;
}

std::string lastKey(long n) {
    return "key" + std::to_string(n - 1);
}

// The peer's reader: the first line whose text before '=' is the key, quotes removed.
std::string peerGet(const std::string &path, const std::string &key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, eq, key) != 0) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// The peer's writer: copy the file to a temporary one with the key's line replaced, then rename.
void peerSet(const std::string &path, const std::string &key, const std::string &value) {
    std::ifstream in(path);
    std::string temp = path + ".tmp";
    std::ofstream out(temp, std::ios::trunc);
    std::string line;
    bool replaced = false;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (!replaced && eq != std::string::npos && line.compare(0, eq, key) == 0) {
            out << key << "=\"" << value << "\"\n";
            replaced = true;
        } else {
            out << line << '\n';
        }
    }
    if (!replaced) out << key << "=\"" << value << "\"\n";
    out.close();
    std::rename(temp.c_str(), path.c_str());
}

void getOrva(benchmark::State &state) {
    std::string path = makeFile(state.range(0));
    std::string key = lastKey(state.range(0));
    char buffer[64];
    for (auto _ : state) {
        int n = OLIBFileGetKeyValue(path.c_str(), key.c_str(), buffer, sizeof buffer, 0);
        if (n <= 0) state.SkipWithError("key not found");
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void getPeer(benchmark::State &state) {
    std::string path = makeFile(state.range(0));
    std::string key = lastKey(state.range(0));
    for (auto _ : state) {
        std::string value = peerGet(path, key);
        if (value.empty()) state.SkipWithError("key not found");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void setOrva(benchmark::State &state) {
    std::string path = makeFile(state.range(0));
    std::string key = lastKey(state.range(0));
    long i = 0;
    for (auto _ : state) {
        const char *value = (i++ & 1) != 0 ? "v1" : "v0";
        if (OLIBFileSetKeyValue(path.c_str(), key.c_str(), value, "%s=\"%s\"\n") != 1)
            state.SkipWithError("set failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void setPeer(benchmark::State &state) {
    std::string path = makeFile(state.range(0));
    std::string key = lastKey(state.range(0));
    long i = 0;
    for (auto _ : state)
        peerSet(path, key, (i++ & 1) != 0 ? "v1" : "v0");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(getOrva)->Name("get/orva")->Arg(100)->Arg(1000);
BENCHMARK(getPeer)->Name("get/peer")->Arg(100)->Arg(1000);
BENCHMARK(setOrva)->Name("set/orva")->Arg(100)->Arg(1000);
BENCHMARK(setPeer)->Name("set/peer")->Arg(100)->Arg(1000);

} // namespace

ORVA_BENCHMARK_MAIN();
