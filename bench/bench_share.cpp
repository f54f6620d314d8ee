// The share readers on smb.conf files of 10, 100 and 1,000 shares, each against a plain one-pass
// reader of the same file in this process answering the same question: reading the last share,
// finding it by its name in other letters, listing the shares of volume 2, and deciding whether a
// user may use a folder of the last share. Each reader must stay within 1.5 times the peer's time
// and keep its time per share flat.
#include <benchmark/benchmark.h>

#include <orva/share.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    return orva::test::scratchRoot() + "/usr/orva/etc/smb.conf";
}

// The peer: reads the file line by line with getline(3), once, and stops as soon as it knows the
// answer. A line "[name]" (blanks may follow the ']') opens a section; any other line with a '=' is a
// pair, split at its first '=' with blanks around both sides taken off. It shares no code with the
// library.
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Calls onSection(name) for every section line and onPair(key, value) for every pair line, until
// either returns false.
template <class Section, class Pair> void scanConf(const std::string &path, Section onSection, Pair onPair) {
    FILE *in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return;
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = ::getline(&buffer, &capacity, in)) > 0) {
        const std::string_view line = trimmedBlanks(std::string_view(buffer, static_cast<size_t>(got)));
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            if (!onSection(line.substr(1, line.size() - 2))) break;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (!onPair(trimmedBlanks(line.substr(0, equals)), trimmedBlanks(line.substr(equals + 1)))) break;
    }
    std::free(buffer);
    std::fclose(in);
}

using Pairs = std::map<std::string, std::string, std::less<>>;

// The pairs of the first section whose name matches.
template <class Match> Pairs peerSection(Match matches) {
    Pairs pairs;
    bool inside = false;
    bool seen = false;
    scanConf(
        smbConf(),
        [&](std::string_view name) {
            if (seen) return false;
            inside = seen = matches(name);
            return true;
        },
        [&](std::string_view key, std::string_view value) {
            if (inside) pairs[std::string(key)] = value;
            return true;
        });
    return pairs;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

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
    const std::string name = shareName(n - 1);
    const std::string path = sharePath(n - 1);
    for (auto _ : state) {
        Pairs pairs = peerSection([&](std::string_view section) { return section == name; });
        if (pairs["path"] != path) state.SkipWithError("the peer missed it");
        benchmark::DoNotOptimize(pairs);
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
    const std::string name = "SHARE" + std::to_string(n - 1);
    const std::string path = sharePath(n - 1);
    for (auto _ : state) {
        Pairs pairs = peerSection([&](std::string_view section) { return equalIgnoringCase(section, name); });
        if (pairs["path"] != path) state.SkipWithError("the peer missed it");
        benchmark::DoNotOptimize(pairs);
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
    for (auto _ : state) {
        std::vector<std::string> names;
        std::string current;
        scanConf(
            smbConf(),
            [&](std::string_view name) {
                current = name;
                return true;
            },
            [&](std::string_view key, std::string_view value) {
                if (key == "path" && value.starts_with("/volume2/")) names.push_back(current);
                return true;
            });
        if (names.size() != static_cast<size_t>(n / 2)) state.SkipWithError("the peer missed shares");
        benchmark::DoNotOptimize(names.data());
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

// Whether the group file lists the user in the group.
bool peerInGroup(const std::string &group, const std::string &user) {
    std::ifstream in(orva::test::scratchRoot() + "/etc/group");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(group + ":")) continue;
        const std::string members = "," + line.substr(line.rfind(':') + 1) + ",";
        return members.find("," + user + ",") != std::string::npos;
    }
    return false;
}

void validPathPeer(benchmark::State &state) {
    const long n = state.range(0);
    writeTree(n);
    const std::string folder = sharePath(n - 1) + "/sub";
    const std::string user = "alice";
    for (auto _ : state) {
        // The first share whose path holds the folder decides through its write list; "@staff" is
        // looked up in the group file, as the library does.
        std::string writeList;
        bool decided = false;
        scanConf(
            smbConf(),
            [&](std::string_view) {
                if (decided) return false;
                writeList.clear();
                return true;
            },
            [&](std::string_view key, std::string_view value) {
                if (key == "write list") writeList = value;
                if (key == "path" && (folder == value || folder.starts_with(std::string(value) + "/")))
                    decided = true;
                return true;
            });
        bool allowed = false;
        if (decided) {
            std::string_view list = writeList;
            while (!list.empty() && !allowed) {
                const std::string_view element = list.substr(0, list.find(','));
                allowed = element == user || (element == "@staff" && peerInGroup("staff", user));
                list.remove_prefix(std::min(list.size(), element.size() + 1));
            }
        }
        if (!allowed) state.SkipWithError("the peer refused alice");
        benchmark::DoNotOptimize(allowed);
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
