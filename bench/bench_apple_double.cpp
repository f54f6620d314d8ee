// The AppleDouble copy in mode 0, one call per file, converting a folder of thirteen-entry files of
// about 3 KiB into the compact layout, against `cp -a` of the same folder. The copy should stay
// within 1.5 times cp's time and its time per file flat from 1,000 files up.
//
// The file counts default to 1,000 and 10,000; --files=1000,10000,100000 (any list) sets them.
#include <benchmark/benchmark.h>

#include <orva/usbbkp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/shell.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

// Appends the four bytes high byte first, the order AppleDouble headers use, whatever the byte
// order of the machine.
void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift));
}

// A thirteen-entry file: Finder info at 653, a resource fork of 2,400 bytes at 741.
std::string thirteenEntryFile(long seed) {
    struct Entry {
        uint32_t id, offset, length;
    };
    // The data starts at 182, after a 26-byte header and 13 descriptors of 12 bytes. Every entry
    // begins where the one before it ends, as 182 + 64 = 246, so changing one length moves all
    // later offsets.
    const Entry entries[] = {{3, 182, 64},  {4, 246, 200}, {5, 446, 128}, {6, 574, 63}, {8, 637, 16},
                             {9, 653, 32},  {10, 685, 4},  {11, 689, 8},  {12, 697, 2}, {13, 699, 12},
                             {14, 711, 16}, {15, 727, 14}, {2, 741, 2400}};
    std::string out;
    put32(out, 0x00051607);
    put32(out, 0x00020000);
    out += "Mac OS X        ";
    // The entry count is a 16-bit number, high byte first, and must match the table above.
    out.push_back(0);
    out.push_back(13);
    for (const Entry &e : entries) {
        put32(out, e.id);
        put32(out, e.offset);
        put32(out, e.length);
    }
    // Grows the file to the end of the last entry, 3,141 bytes.
    out.resize(741 + 2400);
    // Fills the data after the descriptors and leaves the header intact. The seed shifts the
    // pattern, so neighbouring files differ in content.
    for (size_t i = 182; i < out.size(); ++i)
        out[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
    return out;
}

// "/src<n>" under the root with n files, made once per count.
std::string sourceTree(long n) {
    // Lasts for the whole process, since a benchmark function may be called several times for one
    // count and both benchmarks share the source folder.
    static std::set<long> made;
    const std::string folder = "/src" + std::to_string(n);
    if (made.insert(n).second) {
        const std::string host = orva::test::scratchRoot() + folder;
        fs::create_directories(host);
        for (long i = 0; i < n; ++i)
            std::ofstream(host + "/._file" + std::to_string(i), std::ios::binary) << thirteenEntryFile(i);
    }
    return folder;
}

// Both copies need the target gone: mkdir() fails on an existing folder, and cp -a would put the
// source inside it. A target that does not exist yet is no error.
void freshTarget(const std::string &host) {
    std::error_code ec;
    fs::remove_all(host, ec);
}

void copyOrva(benchmark::State &state) {
    const std::string source = sourceTree(state.range(0));
    const std::string target = "/dst";
    const std::string host = orva::test::scratchRoot();
    for (auto _ : state) {
        state.PauseTiming();
        freshTarget(host + target);
        state.ResumeTiming();
        // Making the folder and listing the source are timed too, because cp does the same work
        // within its run. These calls take the full host path, while the library call below gets
        // paths without the scratch root.
        if (::mkdir((host + target).c_str(), 0777) != 0) {
            state.SkipWithError("cannot make the target folder");
            return;
        }
        DIR *dir = ::opendir((host + source).c_str());
        long copied = 0;
        // A folder that could not be opened gives no entries, so the count check after the loop
        // reports it.
        while (const dirent *entry = dir == nullptr ? nullptr : ::readdir(dir)) {
            // Skips just "." and ".."; the source files' own names begin with a dot as well.
            if (entry->d_name[0] == '.' &&
                (entry->d_name[1] == '\0' || std::strcmp(entry->d_name, "..") == 0))
                continue;
            const std::string name = entry->d_name;
            if (ORVAAppleDoubleCopy((source + "/" + name).c_str(), (target + "/" + name).c_str(), 0) != 0)
                break;
            ++copied;
        }
        if (dir != nullptr) ::closedir(dir);
        // Catches a failed copy, which ends the loop early, as well as a source folder with too
        // few or too many files.
        if (copied != state.range(0)) {
            state.SkipWithError("a copy failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void copyPeer(benchmark::State &state) {
    const std::string host = orva::test::scratchRoot();
    const std::string source = host + sourceTree(state.range(0));
    const std::string target = host + "/dst";
    // Built once, outside the timed loop. Starting cp is part of the time measured.
    const std::string command = "cp -a " + orva::shellQuote(source) + " " + orva::shellQuote(target);
    for (auto _ : state) {
        state.PauseTiming();
        freshTarget(target);
        state.ResumeTiming();
        if (!orva::runShell(command)) {
            state.SkipWithError("cp -a failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Takes the --files= options out of argv and closes the gaps, so the benchmark library sees just
// its own arguments. Several such options add to one list.
std::vector<long> fileCounts(int &argc, char **argv) {
    std::vector<long> counts;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        for (const char *p = argv[i] + 8; *p != '\0';) {
            char *end = nullptr;
            const long n = std::strtol(p, &end, 10);
            // Ends this option's list at the first item that is no positive number, keeping those
            // before it: "1000,x" gives 1000.
            if (end == p || n <= 0) break;
            counts.push_back(n);
            p = *end == ',' ? end + 1 : end;
        }
    }
    argc = kept;
    if (counts.empty()) counts = {1000, 10000};
    return counts;
}

} // namespace

int main(int argc, char **argv) {
    // Has to run before Initialize(), which reads the shortened argc and argv, and before the
    // counts are registered.
    const std::vector<long> counts = fileCounts(argc, argv);
    auto *orva = benchmark::RegisterBenchmark("appleDoubleCopy/orva", copyOrva);
    auto *peer = benchmark::RegisterBenchmark("appleDoubleCopy/peer", copyPeer);
    for (long n : counts) {
        orva->Arg(n);
        peer->Arg(n);
    }
    // Wall-clock time is needed because cp works in a child process, whose CPU time would not
    // count as the benchmark's own.
    orva->Unit(benchmark::kMillisecond)->UseRealTime();
    peer->Unit(benchmark::kMillisecond)->UseRealTime();
    ::benchmark::Initialize(&argc, argv);
    ::orva::bench::RatioReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    ::benchmark::Shutdown();
    return 0;
}
