// Listing the local users with ORVAUserEnum on passwd files of 10,000 and 100,000 lines, against a
// plain fgetpwent scan of the same file collecting the same names: the library's reader must stay
// within 1.5 times the plain scan, and linear.
#include <benchmark/benchmark.h>

#include <orva/user.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <vector>

#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

// Writes n users with uids from 1024 up, after two system accounts below that range. The passwd
// stream is flushed and closed when it goes out of scope, so the file is complete before a caller
// starts its timed loop.
void writeTree(const std::string &root, long n) {
    fs::create_directories(root + "/etc");
    fs::create_directories(root + "/etc.defaults");
    fs::create_directories(root + "/tmp");
    std::ofstream passwd(root + "/etc/passwd", std::ios::trunc);
    passwd << "root:x:0:0:root:/root:/bin/sh\nnobody:x:99:99:nobody:/:/sbin/nologin\n";
    for (long i = 0; i < n; ++i)
        passwd << "user" << i << ":x:" << 1024 + i << ":100:A user:/:/bin/csh\n";
    std::ofstream(root + "/etc.defaults/orvainfo.conf", std::ios::trunc) << "guestsupport=\"yes\"\n";
}

void enumOrva(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    writeTree(root, n);
    // Four pointer slots a user plus a fixed reserve; the size handed over is in bytes, not slots.
    // With 8-byte pointers, 10,000 users give 41,024 slots, or 328,192 bytes.
    std::vector<char *> buffer(static_cast<size_t>(n) * 4 + 1024);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    int needed = 0;
    for (auto _ : state) {
        int count = ORVAUserEnum(ORVA_USER_LOCAL, buffer.data(), size, &needed);
        if (count != n) state.SkipWithError("ORVAUserEnum did not list every user");
        benchmark::DoNotOptimize(buffer.data());
    }
    // Counting users rather than calls makes the rates of the two sizes comparable: linear cost
    // shows as a steady rate.
    state.SetItemsProcessed(state.iterations() * n);
}

void enumPeer(benchmark::State &state) {
    const std::string root = orva::test::scratchRoot() + "/peer";
    const long n = state.range(0);
    writeTree(root, n);
    const std::string path = root + "/etc/passwd";
    for (auto _ : state) {
        std::vector<std::string> names;
        FILE *in = std::fopen(path.c_str(), "r");
        // fgetpwent reuses one static record, so each name is copied before the next call. The uid
        // test drops root (0) and nobody (99), leaving n names from n + 2 lines.
        while (struct passwd *pw = fgetpwent(in))
            if (pw->pw_uid >= 1024) names.emplace_back(pw->pw_name);
        std::fclose(in);
        if (static_cast<long>(names.size()) != n) state.SkipWithError("the scan did not find every user");
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(enumOrva)->Name("enum/orva")->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK(enumPeer)->Name("enum/peer")->Arg(10000)->Arg(100000)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
