// A whole firmware update of a simulated RedBoot flash, against a peer that makes the copies any
// careful update of that flash must make, with the same dd stand-in through the shell: every partition
// saved to a file that is fsync'ed, the directory of the saved files fsync'ed, then the new images and
// the saved image of the one partition that only moves and shrinks written to the flash. The peer's
// flash is already in the planned geometry, unlocked and erased where it is written: it neither plans
// nor erases nor rewrites the partition directory. Run at several flash sizes, so that the growth of
// the time with the size shows. The time of a run swings with the machine's disk, so each is repeated
// and the median counts; --benchmark_enable_random_interleaving=true mixes the repetitions of the two
// sides, so that a slow spell of the disk does not fall on one side only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/shell.h"
#include "platform/sim/appliance.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;
namespace sim = orva::sim;
using orva::runShell;
using orva::shellQuote;

constexpr uint32_t kBlock = 0x10000;
constexpr size_t kZImage = 1, kRdGz = 2, kAllLib = 3;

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

// What the flash must hold after the update, partition by partition: a kernel one erase block larger
// than its partition and a new rd.gz of the old one's size come from the package; AllLib.tgz gives a
// block to the kernel, moves up by it and keeps its data.
struct Package {
    std::string zImage, rdgz, allLib;
};

Package makePackage(const sim::RedBootLayout &layout) {
    return {sim::sampleImage("zImage new", layout.partitions[kZImage].size + kBlock),
            sim::sampleImage("rd.gz new", layout.partitions[kRdGz].dataLength),
            layout.partitions[kAllLib].content};
}

// The old layout as the plan leaves it, unlocked, with the windows that get written erased.
sim::RedBootLayout plannedLayout(const sim::RedBootLayout &before) {
    sim::RedBootLayout planned = before;
    planned.partitions[kZImage].size += kBlock;
    planned.partitions[kRdGz].flashAddress += kBlock;
    planned.partitions[kAllLib].flashAddress += kBlock;
    planned.partitions[kAllLib].size -= kBlock;
    for (size_t i : {kZImage, kRdGz, kAllLib})
        planned.partitions[i].content.clear();
    for (auto &p : planned.partitions)
        p.locked = false;
    return planned;
}

// A fresh appliance with installed firmware 2.0.3.400 and the package 2.0.3.500 in /volume1/upd@te
// (no AllLib.tgz in it: that partition is written from its saved image).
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
    // The old appliance's and this one's files go to the disk now: an fsync in the timed part would
    // otherwise wait for them too, as the journal commits what is pending.
    ::sync();
    return root;
}

// A run that is fast because it wrote the wrong thing must not count.
bool holdsPackage(const std::string &root, const Package &package) {
    auto startsWith = [&](const char *device, const std::string &image) {
        return sim::readPartition(root, device).compare(0, image.size(), image) == 0;
    };
    return startsWith("/dev/mtd1", package.zImage) && startsWith("/dev/mtd2", package.rdgz) &&
           startsWith("/dev/mtd3", package.allLib);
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
        state.PauseTiming();
        if (!holdsPackage(root, package)) {
            state.SkipWithError("the flash does not hold the package");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}

bool syncPath(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The peer's update; false when a step failed.
bool copyAndSync(const std::string &root, const sim::RedBootLayout &before, const std::string &allLibCut) {
    std::string dd = shellQuote(root + "/bin/dd");
    std::string saved = root + "/volume1/upd@te/b@ckup";
    fs::create_directories(saved);
    for (size_t i = 0; i < before.partitions.size(); ++i) {
        std::string file = saved + "/mtd_" + before.partitions[i].name;
        if (!runShell(dd + " if=" + shellQuote(root + "/dev/mtd" + std::to_string(i)) +
                      " of=" + shellQuote(file) + " bs=16384") ||
            !syncPath(file))
            return false;
    }
    if (!syncPath(saved)) return false;
    // The dd stand-in copies whole files, so the shrunken partition's image is its saved one cut to
    // the new size. It can be made again from the saved image, so it needs no sync.
    std::string cut = saved + "/cut_AllLib.tgz";
    if (!(std::ofstream(cut, std::ios::binary | std::ios::trunc) << allLibCut)) return false;
    return runShell(dd + " if=" + shellQuote(root + "/volume1/upd@te/zImage") +
                    " of=" + shellQuote(root + "/dev/mtd1")) &&
           runShell(dd + " if=" + shellQuote(root + "/volume1/upd@te/rd.gz") +
                    " of=" + shellQuote(root + "/dev/mtd2")) &&
           runShell(dd + " if=" + shellQuote(cut) + " of=" + shellQuote(root + "/dev/mtd3"));
}

void plainCopies(benchmark::State &state) {
    sim::RedBootLayout before = scaledLayout(state.range(0), false);
    Package package = makePackage(before);
    sim::RedBootLayout planned = plannedLayout(before);
    std::string allLibCut = package.allLib;
    allLibCut.resize(planned.partitions[kAllLib].size, '\xFF');
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = makeAppliance("peer", planned, package);
        ::setenv("ORVA_ROOT", root.c_str(), 1);
        state.ResumeTiming();
        if (!copyAndSync(root, before, allLibCut)) {
            state.SkipWithError("a copy or a sync failed");
            break;
        }
        state.PauseTiming();
        if (!holdsPackage(root, package)) {
            state.SkipWithError("the flash does not hold the package");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}

} // namespace

BENCHMARK(updaterRun)
    ->Name("update/orva")
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(plainCopies)
    ->Name("update/peer")
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

ORVA_BENCHMARK_MAIN();
