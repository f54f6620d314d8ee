// A whole firmware update of a simulated RedBoot flash, against the plain dd copies that the same
// update has to make: every partition saved to a file, and the new images (and the one partition
// that only moves and shrinks) written to the flash. Run at a 16 MiB and a 32 MiB flash, so that the
// growth of the updater's time with the flash size shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/sim/appliance.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;
namespace sim = orva::sim;

constexpr uint32_t kBlock = 0x10000;

// The eight-partition layout of a 16 MiB chip scaled to `mib` MiB, ending at 4 GiB.
sim::RedBootLayout scaledLayout(long mib, bool locked) {
    sim::RedBootLayout layout = sim::eightPartitionLayout();
    const uint32_t factor = static_cast<uint32_t>(mib / 16);
    const uint32_t oldBase = layout.base;
    layout.chipSize *= factor;
    layout.base = static_cast<uint32_t>((uint64_t{1} << 32) - layout.chipSize);
    // Every partition's place and size scale; the firmware's data scales with them, the other
    // partitions keep their content.
    for (auto &p : layout.partitions) {
        p.flashAddress = layout.base + (p.flashAddress - oldBase) * factor;
        p.size *= factor;
        if (p.name == "RedBoot" || p.name == "zImage" || p.name == "rd.gz" || p.name == "AllLib.tgz") {
            p.dataLength *= factor;
            p.content = sim::sampleImage(p.name, p.dataLength);
        }
        p.locked = locked;
    }
    return layout;
}

void writeFile(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string version(const char *build) {
    return std::string("unique=\"orvandel_ixp420_1hd\"\nmajorversion=\"2\"\nminorversion=\"0\"\n"
                       "buildphase=\"3\"\nbuildnumber=\"") +
           build + "\"\n";
}

struct Package {
    std::string zImage, rdgz;
};

// A kernel one erase block larger than its partition, a new rd.gz of the old one's size, no
// AllLib.tgz: the plan takes a block from AllLib.tgz and moves rd.gz and AllLib.tgz up by it.
Package makePackage(const sim::RedBootLayout &layout) {
    return {sim::sampleImage("zImage new", layout.partitions[1].size + kBlock),
            sim::sampleImage("rd.gz new", layout.partitions[2].dataLength)};
}

// A fresh appliance with installed firmware 2.0.3.400 and the package 2.0.3.500 in /volume1/upd@te.
std::string makeAppliance(const std::string &name, const sim::RedBootLayout &layout, const Package &package) {
    std::string root = orva::test::scratchRoot() + "/" + name;
    fs::remove_all(root);
    sim::createRedBoot(root, layout, ORVA_SIM_DD_PATH);
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + "/var/log");
    writeFile(root + "/etc.defaults/VERSION", version("400"));
    writeFile(root + "/etc.defaults/orvainfo.conf", "unique=\"orvandel_ixp420_1hd\"\n");
    writeFile(root + "/etc/orvainfo.conf", "hostname=\"box\"\n");
    std::string dir = root + "/volume1/upd@te";
    writeFile(dir + "/VERSION", version("500"));
    writeFile(dir + "/zImage", package.zImage);
    writeFile(dir + "/rd.gz", package.rdgz);
    return root;
}

int runUpdater(const std::string &root) {
    std::string argv0 = root + "/volume1/upd@te/updater";
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("ORVA_ROOT", root.c_str(), 1);
        char *argv[] = {argv0.data(), nullptr};
        ::execv(ORVA_UPDATER_PATH, argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void updaterRun(benchmark::State &state) {
    sim::RedBootLayout layout = scaledLayout(state.range(0), true);
    Package package = makePackage(layout);
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = makeAppliance("orva", layout, package);
        state.ResumeTiming();
        if (int code = runUpdater(root); code != 0) {
            state.SkipWithError(("the updater ended with " + std::to_string(code)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}

std::string quote(const std::string &s) {
    return "'" + s + "'";
}

// The peer: the same copies with the same dd, on a flash already in the planned geometry and unlocked,
// without planning, erasing, checking, or rewriting the partition directory.
void plainCopies(benchmark::State &state) {
    sim::RedBootLayout before = scaledLayout(state.range(0), false);
    Package package = makePackage(before);
    sim::RedBootLayout planned = before;
    planned.partitions[1].size += kBlock;
    planned.partitions[2].flashAddress += kBlock;
    planned.partitions[3].flashAddress += kBlock;
    planned.partitions[3].size -= kBlock;
    planned.partitions[2].content.clear();
    planned.partitions[3].content.clear();
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = makeAppliance("peer", planned, package);
        std::string dd = quote(root + "/bin/dd");
        std::string saved = root + "/volume1/upd@te/b@ckup";
        fs::create_directories(saved);
        // AllLib.tgz's saved image as far as its smaller partition holds it.
        writeFile(saved + "/cut_AllLib.tgz", sim::sampleImage("AllLib.tgz", before.partitions[3].dataLength));
        std::vector<std::string> commands;
        for (int i = 0; i < 8; ++i)
            commands.push_back(dd + " if=" + quote(root + "/dev/mtd" + std::to_string(i)) + " of=" +
                               quote(saved + "/mtd_" + before.partitions[static_cast<size_t>(i)].name) +
                               " bs=16384");
        commands.push_back(dd + " if=" + quote(root + "/volume1/upd@te/zImage") +
                           " of=" + quote(root + "/dev/mtd1"));
        commands.push_back(dd + " if=" + quote(root + "/volume1/upd@te/rd.gz") +
                           " of=" + quote(root + "/dev/mtd2"));
        commands.push_back(dd + " if=" + quote(saved + "/cut_AllLib.tgz") +
                           " of=" + quote(root + "/dev/mtd3"));
        ::setenv("ORVA_ROOT", root.c_str(), 1);
        state.ResumeTiming();
        for (const auto &command : commands) {
            int status = std::system((command + " 2>/dev/null").c_str());
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError(("a copy failed: " + command).c_str());
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}

} // namespace

BENCHMARK(updaterRun)
    ->Name("update/orva")
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(plainCopies)
    ->Name("update/peer")
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

ORVA_BENCHMARK_MAIN();
