// The updater program killed at every step of a run, and in the middle of every flash write, as a
// power cut or a kill -9 would end it, then the appliance rebooted and the program started again with
// the same package: the second run must leave the flash exactly as an uninterrupted run does, which
// holds the package's images, and no run may report success over a flash that differs from it. Each
// kill runs on a fresh copy of a prepared appliance; the copies are worked through by two workers at
// once, each on a root of its own, and the long sweeps are dealt out to cases that run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "flash_fixture.h"
#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "platform/sim/flash_model.h"
#include "platform/sim/state_file.h"
#include "sandbox.h"
#include "sweep.h"

extern char **environ;

namespace orva {
namespace {

namespace fs = std::filesystem;

const std::string kPackageDir = "/volume1/upd@te";

// A directory of its own under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orva-powercut-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

std::string versionFile(const char *build) {
    return std::string(
               "unique=\"orvandel_ixp420_1hd\"\nmajorversion=\"2\"\nminorversion=\"0\"\nbuildphase=\"3\"\n"
               "buildnumber=\"") +
           build + "\"\n";
}

// Installed firmware 2.0 phase 3 build 220 and the account files its migrations read.
void installSystem(const std::string &root) {
    writeFile(root + "/etc.defaults/VERSION", versionFile("220"));
    writeFile(root + "/etc.defaults/orvainfo.conf", "unique=\"orvandel_ixp420_1hd\"\n");
    writeFile(root + "/etc/orvainfo.conf", "hostname=\"box\"\n");
    writeFile(root + "/etc/group", "root:x:0:\n");
    writeFile(root + "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    writeFile(root + "/etc/shadow", "root:abc:10933:0:99999:7:::\n");
    writeFile(root + "/etc/profile", "installed\n");
    fs::create_directories(root + "/var/log");
    fs::create_directories(root + "/tmp");
    writeFile(root + kPackageDir + "/VERSION", versionFile("400"));
}

// An image of the package and the partition it is written to.
struct PackageImage {
    std::string file;
    std::string partition;
    std::string device;
    std::string image;
};

std::vector<PackageImage> writePackage(const std::string &root, std::vector<PackageImage> images) {
    for (const auto &image : images)
        writeFile(root + kPackageDir + "/" + image.file, image.image);
    return images;
}

// RedBoot: the small eight-partition board. The package's kernel is one block larger than its
// partition, which AllLib.tgz (not in the package) gives.
std::vector<PackageImage> redBootBoard(const std::string &root) {
    sim::createRedBoot(root, test::smallEightLayout(), ORVA_SIM_DD_PATH);
    installSystem(root);
    return writePackage(root, {{"zImage", "zImage", "/dev/mtd1", sim::sampleImage("zImage new", 0x4001)},
                               {"rd.gz", "rd.gz", "/dev/mtd2", sim::sampleImage("rd.gz new", 0x2000)}});
}

// DiskOnChip: eight small partitions. The kernel needs one more unit, which rd.gz gives; every
// partition that can give comes from the package, so the plan does not depend on the data lengths
// that the driver's table holds after a restore.
std::vector<PackageImage> msysBoard(const std::string &root) {
    sim::MsysLayout layout;
    layout.units = {2, 4, 4, 4, 5, 1, 1, 1};
    const uint32_t lengths[] = {20000, 60000, 50000, 40000, 0x12027, 0x4AC, 0x1000, 0x800};
    for (int i = 0; i < sim::kMsysPartitions; ++i)
        layout.contents[static_cast<size_t>(i)] =
            i == 5 ? std::string(lengths[i], '\0')
                   : sim::sampleImage(sim::kEightPartitionNames[i], lengths[i]);
    sim::createMsys(root, layout, ORVA_SIM_DD_PATH);
    installSystem(root);
    return writePackage(
        root, {{"RedBoot.msys", "RedBoot", "/dev/mtd0", sim::sampleImage("RedBoot new", 20000)},
               {"zImage", "zImage", "/dev/mtd1", sim::sampleImage("zImage new", 4 * sim::kMsysUnit + 1)},
               {"rd.gz", "rd.gz", "/dev/mtd2", sim::sampleImage("rd.gz new", 30000)},
               {"AllLib.tgz", "AllLib.tgz", "/dev/mtd3", sim::sampleImage("AllLib.tgz new", 40000)}});
}

// What differs between the flash of a root and the package's images: each partition the package
// writes must hold its image, the rest of the partition erased, and a data length of the image's
// size. Empty when nothing differs.
std::string differencesFromPackage(const std::string &root, const std::vector<PackageImage> &package) {
    std::string differences;
    const std::vector<sim::FisRecord> table = sim::partitionTable(root);
    for (const auto &written : package) {
        const std::string partition = sim::readPartition(root, written.device);
        if (partition.size() < written.image.size() ||
            partition != written.image + std::string(partition.size() - written.image.size(), '\xFF'))
            differences += written.device + " does not hold " + written.file + " and erased flash; ";
        auto record = std::find_if(table.begin(), table.end(),
                                   [&](const sim::FisRecord &r) { return r.name == written.partition; });
        if (record == table.end() || record->dataLength != written.image.size())
            differences += written.partition + " does not record the length of " + written.file + "; ";
    }
    return differences;
}

// A dd run of a run's trace that wrote a flash device: its number among the run's dd runs, the step
// (trace line, from 1) that it ended at, its source and device in appliance view and its block size.
struct FlashWrite {
    int ddRun = 0;
    size_t step = 0;
    std::string source, device;
    size_t blockSize = 512;
};

std::vector<FlashWrite> flashWrites(const std::vector<std::string> &trace) {
    std::vector<FlashWrite> writes;
    int ddRuns = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string &line = trace[i];
        if (line.rfind("dd ", 0) != 0) continue;
        ++ddRuns;
        const size_t to = line.find(" of=/dev/mtd");
        if (line.rfind("dd if=", 0) != 0 || to == std::string::npos || !line.ends_with(" = 0")) continue;
        FlashWrite write;
        write.ddRun = ddRuns;
        write.step = i + 1;
        write.source = line.substr(6, to - 6);
        write.device = line.substr(to + 4, line.find(' ', to + 4) - (to + 4));
        if (line.find(" bs=16384 ") != std::string::npos) write.blockSize = 16384;
        writes.push_back(write);
    }
    return writes;
}

// A run killed by "dd N SIGKILL@1" and a step fault at the line the dd run traces: the run ended
// there, and only the first block of the source reached the device, whose window had been erased.
std::string cutShortAfterOneBlock(const std::string &root, const FlashWrite &write) {
    const std::vector<std::string> trace = sim::readTrace(root);
    if (trace.size() < 2 || trace.back() != "step killed by SIGKILL injected" ||
        trace[trace.size() - 2].find(" of=" + write.device) == std::string::npos ||
        !trace[trace.size() - 2].ends_with(" killed by SIGKILL injected after 1 block"))
        return "the run did not end at the write of " + write.device;
    std::string source;
    if (sim::readWholeFile(root + write.source, source) != 0) return "cannot read " + write.source;
    const size_t cut = std::min(source.size(), write.blockSize);
    const std::string expected = source.substr(0, cut) + std::string(source.size() - cut, '\xFF');
    if (sim::readPartition(root, write.device).substr(0, source.size()) != expected)
        return write.device + " does not hold the first block of " + write.source + " alone";
    return "";
}

// The flash as a test compares it: the whole chip and the partition table.
struct Flash {
    std::string chip;
    std::string table;
    bool operator==(const Flash &) const = default;
};

Flash flashOf(const std::string &root) {
    Flash flash;
    if (sim::readChip(root, flash.chip) != 0) throw std::runtime_error("cannot read the chip of " + root);
    flash.table = sim::formatPartitionTable(sim::partitionTable(root));
    return flash;
}

// True when the flash of a root is this one: the chip file is read in blocks and compared as it is
// read, so that a check of every cut holds no second chip in memory.
bool holdsFlash(const std::string &root, const Flash &expected) {
    std::ifstream chip(sim::chipPath(root), std::ios::binary);
    if (!chip) throw std::runtime_error("cannot read the chip of " + root);
    std::string block(65536, '\0');
    size_t at = 0;
    while (chip) {
        chip.read(block.data(), static_cast<std::streamsize>(block.size()));
        const size_t got = static_cast<size_t>(chip.gcount());
        if (got == 0) break;
        if (at + got > expected.chip.size() || expected.chip.compare(at, got, block.data(), got) != 0)
            return false;
        at += got;
    }
    if (chip.bad()) throw std::runtime_error("cannot read the chip of " + root);
    return at == expected.chip.size() &&
           sim::formatPartitionTable(sim::partitionTable(root)) == expected.table;
}

void copyRoot(const std::string &from, const std::string &to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Runs the updater program on a root as the management tools start it, in a process group of its
// own (which a step fault kills whole); its exit status, or -signal.
int runUpdater(const std::string &root) {
    std::string self = root + kPackageDir + "/updater";
    std::vector<std::string> env = {"ORVA_ROOT=" + root};
    for (char **e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ORVA_ROOT=", 0) != 0) env.emplace_back(*e);
    std::vector<char *> argv = {self.data(), nullptr};
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Spawned rather than forked: the worker holds whole chips in memory.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    int spawned = ::posix_spawn(&child, ORVA_UPDATER_PATH, nullptr, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1000;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

size_t traceSteps(const std::string &root) {
    return sim::readTrace(root).size();
}

// One way to cut a run short: the faults armed on a fresh copy of the prepared appliance, and what
// the killed run must have left before the reboot (empty when it is right; no check when not given).
struct Cut {
    std::string name;
    std::function<void(const std::string &root)> arm;
    std::function<std::string(const std::string &root)> leftBehind;
};

// A case: the board, and the share of its sweep it takes (the cuts at positions shard, shard + shards,
// ... of those the run takes).
struct Share {
    const char *board;
    size_t shard;
    size_t shards;
};

// gtest prints a failed case's parameter with this.
void PrintTo(const Share &share, std::ostream *out) {
    *out << share.board << ", shard " << share.shard + 1 << " of " << share.shards;
}

std::string shareName(const ::testing::TestParamInfo<Share> &info) {
    const Share &share = info.param;
    return share.shards == 1 ? std::string(share.board)
                             : std::string(share.board) + "_" + std::to_string(share.shard + 1) + "of" +
                                   std::to_string(share.shards);
}

// The workers of one case. ctest runs several cases at a time, each with its own workers: more of
// them would only take turns on the same cores, and starve the tests that run beside the sweeps.
constexpr size_t kWorkers = 2;

class PowerCutTest : public ::testing::TestWithParam<Share> {
  protected:
    void SetUp() override {
        board_ = std::string(board()) == "msys" ? msysBoard : redBootBoard;
        prepared_ = std::make_unique<TempDir>();
        package_ = board_(prepared_->path());
        fs::remove(prepared_->path() + "/.platform/trace");
        started_ = flashOf(prepared_->path());

        // The uninterrupted run: its steps and the flash it leaves, which holds the package.
        TempDir once;
        copyRoot(prepared_->path(), once.path() + "/root");
        ASSERT_EQ(runUpdater(once.path() + "/root"), 0);
        completeTrace_ = sim::readTrace(once.path() + "/root");
        completeSteps_ = completeTrace_.size();
        updated_ = flashOf(once.path() + "/root");
        ASSERT_NE(updated_, started_);
        ASSERT_EQ(differencesFromPackage(once.path() + "/root", package_), "");
    }

    // Kills a run at each of the steps (all of 1..count, or the share that sweepSteps() gives under
    // emulation), on a fresh copy of the prepared appliance with `arm` applied first.
    std::vector<std::string> killAtEveryStep(size_t count, const std::string &what,
                                             const std::function<void(const std::string &)> &arm) {
        std::vector<Cut> cuts;
        for (size_t n = 1; n <= count; ++n)
            cuts.push_back({"step " + std::to_string(n),
                            [arm, n](const std::string &root) {
                                arm(root);
                                sim::armFault(root, "step", static_cast<int>(n), "SIGKILL");
                            },
                            nullptr});
        return cutEach(cuts, what);
    }

    // Kills a run in the middle of each of these flash writes, `arm` applied first: the dd run writes
    // the first block of its source and dies, and the program with it (a step fault at the line that
    // dd run traces). On RedBoot (512-byte blocks) every image is cut short, on the DiskOnChip (blocks
    // of 16384 bytes) every image longer than one unit.
    std::vector<std::string> killInEveryWrite(const std::vector<FlashWrite> &writes, const std::string &what,
                                              const std::function<void(const std::string &)> &arm) {
        std::vector<Cut> cuts;
        for (const FlashWrite &write : writes)
            cuts.push_back({"dd " + std::to_string(write.ddRun) + " to " + write.device,
                            [arm, write](const std::string &root) {
                                arm(root);
                                sim::armFault(root, "dd", write.ddRun, "SIGKILL@1");
                                sim::armFault(root, "step", static_cast<int>(write.step), "SIGKILL");
                            },
                            [write](const std::string &root) { return cutShortAfterOneBlock(root, write); }});
        return cutEach(cuts, what);
    }

    // Runs each cut (all, or the share that sweepSteps() gives under emulation): the first run must be
    // killed, then the appliance is rebooted and the program run again without faults; returns what
    // went wrong, one line per cut.
    // The cuts are shared among worker processes, each single-threaded with a root of its own: a
    // program started from a thread of a multi-threaded process can hang under user emulation, where
    // the big-endian build runs these tests.
    std::vector<std::string> cutEach(const std::vector<Cut> &cuts, const std::string &what) {
        const std::vector<size_t> all = test::sweepSteps(cuts.size(), what);
        std::vector<size_t> taken;
        for (size_t at = GetParam().shard; at < all.size(); at += GetParam().shards)
            taken.push_back(all[at]);
        const size_t workers = std::min(kWorkers, taken.size());
        TempDir work;
        std::vector<pid_t> pids;
        for (size_t index = 0; index < workers; ++index) {
            pid_t pid = ::fork();
            if (pid < 0) return {"cannot start a worker"};
            if (pid == 0) ::_exit(runCuts(work.path(), index, workers, cuts, taken));
            pids.push_back(pid);
        }
        std::vector<std::string> failures;
        for (size_t index = 0; index < workers; ++index) {
            int status = 0;
            if (::waitpid(pids[index], &status, 0) != pids[index] || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                failures.push_back("worker " + std::to_string(index) + " did not end normally");
            std::ifstream in(work.path() + "/failures" + std::to_string(index));
            for (std::string line; std::getline(in, line);)
                failures.push_back(line);
        }
        return failures;
    }

    // One worker: the cuts taken at index, index + workers, ...; what went wrong goes to its own file.
    int runCuts(const std::string &work, size_t index, size_t workers, const std::vector<Cut> &cuts,
                const std::vector<size_t> &taken) {
        const std::string root = work + "/root" + std::to_string(index);
        std::ofstream failures(work + "/failures" + std::to_string(index));
        for (size_t at = index; at < taken.size(); at += workers) {
            const Cut &cut = cuts[taken[at] - 1];
            std::string problem;
            try {
                copyRoot(prepared_->path(), root);
                cut.arm(root);
                int first = runUpdater(root);
                if (first == -SIGKILL && cut.leftBehind) problem = cut.leftBehind(root);
                sim::clearFaults(root);
                sim::reboot(root);
                int second = runUpdater(root);
                if (first != -SIGKILL)
                    problem = "the run was not killed but ended with " + std::to_string(first);
                else if (!problem.empty())
                    problem = "the killed run: " + problem;
                else if (second != 0)
                    problem = "the next run ended with " + std::to_string(second);
                else if (!holdsFlash(root, updated_))
                    problem = "the next run exited 0 over a flash other than the update's";
            } catch (const std::exception &e) {
                problem = e.what();
            }
            if (!problem.empty()) failures << cut.name << ": " << problem << "\n";
        }
        failures.close();
        return failures ? 0 : 1;
    }

    static const char *board() { return GetParam().board; }

    std::function<std::vector<PackageImage>(const std::string &)> board_;
    std::unique_ptr<TempDir> prepared_;
    std::vector<PackageImage> package_;
    Flash started_, updated_;
    std::vector<std::string> completeTrace_;
    size_t completeSteps_ = 0;
};

TEST_P(PowerCutTest, AKillAtAnyStepIsFollowedByARunThatCompletesTheUpdate) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> failures =
        killAtEveryStep(completeSteps_, std::string(board()) + " kill steps", [](const std::string &) {});
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << completeSteps_
                                  << " steps, first: " << failures.front();
    std::printf("[ power cut ] %s: %zu steps, %.1f s\n", board(), completeSteps_,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The kills in flash writes, a few per board, take one case per board.
class PowerCutWriteTest : public PowerCutTest {};

// A kill in the middle of any flash write, the package's images and the partitions rewritten around
// them, is followed by a run that completes the update.
TEST_P(PowerCutWriteTest, AKillInTheMiddleOfAnyFlashWriteIsFollowedByARunThatCompletesTheUpdate) {
    const std::vector<FlashWrite> writes = flashWrites(completeTrace_);
    for (const auto &image : package_) {
        const bool written = std::any_of(writes.begin(), writes.end(), [&](const FlashWrite &write) {
            return write.device == image.device && write.source == kPackageDir + "/" + image.file;
        });
        EXPECT_TRUE(written) << image.file << " is not among the writes of the run";
    }
    std::vector<std::string> failures =
        killInEveryWrite(writes, std::string(board()) + " kills in flash writes", [](const std::string &) {});
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << writes.size()
                                  << " writes, first: " << failures.front();
    std::printf("[ power cut ] %s: %zu flash writes cut short\n", board(), writes.size());
}

// A write that fails partway sends the run into its rollback; a kill at any step of that run,
// rollback included, is followed by a run without the fault, which must complete the update.
TEST_P(PowerCutTest, AKillAtAnyStepOfARolledBackRunIsFollowedByARunThatCompletesTheUpdate) {
    // The tenth dd run writes the second partition of the plan: the first is written by then.
    auto arm = [](const std::string &root) { sim::armFault(root, "dd", 10, "EIO"); };
    TempDir once;
    const std::string root = once.path() + "/root";
    copyRoot(prepared_->path(), root);
    arm(root);
    ASSERT_EQ(runUpdater(root), 20);
    const size_t steps = traceSteps(root);

    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> failures =
        killAtEveryStep(steps, std::string(board()) + " kill steps of a rolled-back run", arm);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << steps
                                  << " steps, first: " << failures.front();
    std::printf("[ power cut ] %s with a rollback: %zu steps, %.1f s\n", board(), steps,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The second write of the plan dies after its first block, which sends the run into its rollback; a
// kill in the middle of any write of that rollback is followed by a run that completes the update.
TEST_P(PowerCutWriteTest, AKillInTheMiddleOfAnyWriteOfARollbackIsFollowedByARunThatCompletesTheUpdate) {
    auto arm = [](const std::string &root) { sim::armFault(root, "dd", 10, "SIGKILL@1"); };
    TempDir once;
    const std::string root = once.path() + "/root";
    copyRoot(prepared_->path(), root);
    arm(root);
    ASSERT_EQ(runUpdater(root), 20);
    std::vector<FlashWrite> writes = flashWrites(sim::readTrace(root));
    std::erase_if(writes, [](const FlashWrite &write) { return write.ddRun <= 10; });
    ASSERT_FALSE(writes.empty());

    std::vector<std::string> failures =
        killInEveryWrite(writes, std::string(board()) + " kills in the writes of a rollback", arm);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << writes.size()
                                  << " writes, first: " << failures.front();
    std::printf("[ power cut ] %s: %zu writes of a rollback cut short\n", board(), writes.size());
}

// The kill-step sweeps, of a hundred steps and more, in shards.
constexpr size_t kStepShards = 4;

std::vector<Share> stepShares() {
    std::vector<Share> shares;
    for (const char *board : {"redboot", "msys"})
        for (size_t shard = 0; shard < kStepShards; ++shard)
            shares.push_back({board, shard, kStepShards});
    return shares;
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCutTest, ::testing::ValuesIn(stepShares()), shareName);
INSTANTIATE_TEST_SUITE_P(Boards, PowerCutWriteTest,
                         ::testing::Values(Share{"redboot", 0, 1}, Share{"msys", 0, 1}), shareName);

} // namespace
} // namespace orva
