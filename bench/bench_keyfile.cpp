// Reading and setting one key of a key=value file, against what a careful program would do without
// the library: a std::ifstream scan, and a rewrite that survives a power cut at any point - a
// temporary copy written and fsync'ed, renamed over the original, then the directory fsync'ed so that
// the rename itself is on the disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <orva/keyvalue.h>

#include "ratio_main.h"
#include "scratch_root.h"

namespace {

// The text of a file of n keys "key0" .. "key<n-1>", the last one holding lastValue.
std::string fileText(long n, const std::string &lastValue) {
    std::string text;
    for (long i = 0; i < n; ++i)
        text += "key" + std::to_string(i) + "=\"" +
                (i + 1 < n ? "value number " + std::to_string(i) : lastValue) + "\"\n";
    return text;
}

// The key asked for is the last one, so both sides scan the whole file. Each side has its own file, so
// that neither finds what the other left.
std::string makeFile(const char *side, long n) {
    std::string path = orva::test::scratchRoot() + "/keys-" + side + "-" + std::to_string(n) + ".conf";
    std::ofstream(path, std::ios::trunc) << fileText(n, "value number " + std::to_string(n - 1));
    return path;
}

// A writer that is fast because it writes the wrong thing must not count: after the runs the file holds
// every line as it was, and the last key the last value set.
void checkSetResult(benchmark::State &state, const std::string &path, long setCalls) {
    if (setCalls == 0) return;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text != fileText(state.range(0), (setCalls - 1) % 2 != 0 ? "v1" : "v0"))
        state.SkipWithError("the file does not hold what was set");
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

bool syncDirectoryOf(const std::string &path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The peer's writer: the file copied to a fresh temporary one beside it with the key's line replaced,
// the copy flushed and fsync'ed, renamed over the original, and the directory fsync'ed.
bool peerSet(const std::string &path, const std::string &key, const std::string &value) {
    std::ifstream in(path);
    if (!in) return false;
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    FILE *out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    std::string line;
    bool replaced = false;
    bool ok = true;
    while (ok && std::getline(in, line)) {
        size_t eq = line.find('=');
        if (!replaced && eq != std::string::npos && line.compare(0, eq, key) == 0) {
            ok = std::fprintf(out, "%s=\"%s\"\n", key.c_str(), value.c_str()) > 0;
            replaced = true;
        } else {
            ok = std::fprintf(out, "%s\n", line.c_str()) > 0;
        }
    }
    if (ok && !replaced) ok = std::fprintf(out, "%s=\"%s\"\n", key.c_str(), value.c_str()) > 0;
    ok = ok && !in.bad() && std::fflush(out) == 0 && ::fsync(fd) == 0;
    ok = std::fclose(out) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    return syncDirectoryOf(path);
}

void getOrva(benchmark::State &state) {
    std::string path = makeFile("orva", state.range(0));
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
    std::string path = makeFile("peer", state.range(0));
    std::string key = lastKey(state.range(0));
    for (auto _ : state) {
        std::string value = peerGet(path, key);
        if (value.empty()) state.SkipWithError("key not found");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void setOrva(benchmark::State &state) {
    std::string path = makeFile("orva", state.range(0));
    std::string key = lastKey(state.range(0));
    long i = 0;
    for (auto _ : state) {
        const char *value = (i++ & 1) != 0 ? "v1" : "v0";
        if (OLIBFileSetKeyValue(path.c_str(), key.c_str(), value, "%s=\"%s\"\n") != 1)
            state.SkipWithError("set failed");
    }
    checkSetResult(state, path, i);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void setPeer(benchmark::State &state) {
    std::string path = makeFile("peer", state.range(0));
    std::string key = lastKey(state.range(0));
    long i = 0;
    for (auto _ : state)
        if (!peerSet(path, key, (i++ & 1) != 0 ? "v1" : "v0")) state.SkipWithError("set failed");
    checkSetResult(state, path, i);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(getOrva)->Name("get/orva")->Arg(100)->Arg(1000);
BENCHMARK(getPeer)->Name("get/peer")->Arg(100)->Arg(1000);
BENCHMARK(setOrva)->Name("set/orva")->Arg(100)->Arg(1000);
BENCHMARK(setPeer)->Name("set/peer")->Arg(100)->Arg(1000);

} // namespace

ORVA_BENCHMARK_MAIN();
