// The share readers on smb.conf files of 10, 100 and 1,000 shares, each against a one-pass awk scan
// of the same file answering the same question: reading the last share, finding it by its name in
// other letters, listing the shares of volume 2, and deciding whether a user may use a folder of the
// last share. Each reader must stay within the awk run's time at 1,000 shares and keep its time per
// share flat.
#include <benchmark/benchmark.h>

#include <orva/share.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/shell.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

std::string shareName(long i) {
    return "share" + std::to_string(i);
}

std::string sharePath(long i) {
    return "/volume" + std::to_string(1 + i % 2) + "/" + shareName(i);
}

// An appliance with n shares, alternately on volumes 1 and 2, as the share writer writes them; the
// last share's folder exists.
const std::string &writeTree(long n) {
    const std::string &root = orva::test::scratchRoot();
    fs::create_directories(root + "/usr/orva/etc");
    fs::create_directories(root + "/etc");
    fs::create_directories(root + "/etc.defaults");
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + sharePath(n - 1) + "/sub");
    std::ofstream(root + "/etc.defaults/orvainfo.conf", std::ios::trunc) << "supportraid=\"yes\"\n";
    std::ofstream(root + "/etc/passwd", std::ios::trunc) << "root:x:0:0::/:/bin/sh\n"
                                                            "alice:x:1026:100::/:/bin/sh\n";
    std::ofstream(root + "/etc/group", std::ios::trunc) << "users:x:100:nobody,nobody\n"
                                                           "staff:x:65536:nobody,alice,nobody\n";
    std::ofstream conf(root + "/usr/orva/etc/smb.conf", std::ios::trunc);
    conf << "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n";
    for (long i = 0; i < n; ++i)
        conf << "[" << shareName(i) << "]\n"
             << "\tcomment=\"share number " << i << "\"\n"
             << "\tpath=" << sharePath(i) << "\n"
             << "\tbrowseable=yes\n"
             << "\tinvalid users=nobody,bob,nobody\n"
             << "\twrite list=nobody,@staff,nobody\n"
             << "\tread list=nobody,carol,nobody\n"
             << "\tvalid users=nobody,@staff,carol,nobody\n"
             << "\tguest ok=yes\n"
             << "\twriteable=no\n";
    return root;
}

std::string smbConf() {
    return orva::shellQuote(orva::test::scratchRoot() + "/usr/orva/etc/smb.conf");
}

// The awk program's whole output.
std::string awk(const std::string &program) {
    FILE *pipe = ::popen(("awk " + program + " " + smbConf()).c_str(), "r");
    std::string out;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    ::pclose(pipe);
    return out;
}

// awk pieces: a section line sets s to the section's name; a pair line is split at its first '='
// into k and v, both trimmed.
const std::string kSectionLine = "/^\\[.*\\][ \\t]*$/";
const std::string kSection = kSectionLine + " { s = substr($0, 2, index($0, \"]\") - 2); next } ";
const std::string kSplit =
    "e = index($0, \"=\"); if (!e) next; k = substr($0, 1, e - 1); v = substr($0, e + 1); "
    "gsub(/^[ \\t]+|[ \\t]+$/, \"\", k); gsub(/^[ \\t]+|[ \\t]+$/, \"\", v); ";

void getOrva(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    const std::string name = shareName(n - 1);
    std::vector<char> buffer(4096);
    auto *share = reinterpret_cast<PORVASHARE>(buffer.data());
    int needed = 0;
    for (auto _ : state) {
        if (ORVAShareGet(1, name.c_str(), share, static_cast<int>(buffer.size()), &needed) != 1)
            state.SkipWithError("ORVAShareGet failed");
        benchmark::DoNotOptimize(share->szPath);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void getPeer(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    // Stops at the section after the one it wants.
    const std::string program =
        "-v want=" + shareName(n - 1) + " '" + kSectionLine +
        " { if (found) exit; s = substr($0, 2, index($0, \"]\") - 2); found = s == want; next } "
        "found { " +
        kSplit + "print k \"=\" v }'";
    for (auto _ : state) {
        std::string out = awk(program);
        if (out.find("path=" + sharePath(n - 1)) == std::string::npos) state.SkipWithError("awk missed it");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void caseLessOrva(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    const std::string name = "SHARE" + std::to_string(n - 1);
    for (auto _ : state) {
        PORVASHARE share = ORVAShareGetCaseLess(name.c_str());
        if (share == nullptr) state.SkipWithError("ORVAShareGetCaseLess failed");
        benchmark::DoNotOptimize(share);
        ORVAShareFree(share);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void caseLessPeer(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    const std::string program = "-v want=SHARE" + std::to_string(n - 1) + " '" + kSection + "{ " + kSplit +
                                "if (!name && tolower(s) == tolower(want)) name = s; "
                                "if (s == name) print k \"=\" v }'";
    for (auto _ : state) {
        std::string out = awk(program);
        if (out.find("path=" + sharePath(n - 1)) == std::string::npos) state.SkipWithError("awk missed it");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void byVolumeOrva(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    std::vector<char *> buffer(static_cast<size_t>(n) * 4 + 16);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    for (auto _ : state) {
        int count = ORVAShareEnumByVolume(2, buffer.data(), size, nullptr);
        if (count != n / 2) state.SkipWithError("ORVAShareEnumByVolume missed shares");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void byVolumePeer(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    const std::string program =
        "'" + kSection + "{ " + kSplit + "if (k == \"path\" && v ~ /^\\/volume2\\//) print s }'";
    for (auto _ : state) {
        std::string out = awk(program);
        if (std::count(out.begin(), out.end(), '\n') != n / 2) state.SkipWithError("awk missed shares");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void validPathOrva(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    const std::string path = sharePath(n - 1) + "/sub";
    for (auto _ : state) {
        if (ORVAShareIsUnderValidPath("alice", path.c_str()) != 1) state.SkipWithError("alice was refused");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void validPathPeer(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    // The first share whose path holds the folder decides through its lists; "@staff" is looked up
    // in the group file, as the library does.
    const std::string program =
        "-v p=" + sharePath(n - 1) + "/sub -v user=alice '" + kSection + "{ " + kSplit +
        "if (k == \"path\" && !decided && (p == v || index(p, v \"/\") == 1)) { decided = s } "
        "if (s == decided) list[k] = v } "
        "END { in_staff = 0; while ((getline line < \"" +
        orva::test::scratchRoot() +
        "/etc/group\") > 0) if (line ~ /^staff:/ && line ~ (\"[:,]\" user \"(,|$)\")) "
        "in_staff = 1; "
        "n = split(list[\"write list\"], w, \",\"); ok = 0; "
        "for (i = 1; i <= n; i++) if (w[i] == user || (w[i] == \"@staff\" && in_staff)) ok = 1; "
        "print ok }'";
    for (auto _ : state) {
        std::string out = awk(program);
        if (out != "1\n") state.SkipWithError("awk refused alice");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(getOrva)->Name("get/orva")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(getPeer)->Name("get/peer")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(caseLessOrva)->Name("get_caseless/orva")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(caseLessPeer)->Name("get_caseless/peer")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(byVolumeOrva)->Name("enum_by_volume/orva")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(byVolumePeer)->Name("enum_by_volume/peer")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(validPathOrva)->Name("is_under_valid_path/orva")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(validPathPeer)->Name("is_under_valid_path/peer")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
