// The updater program killed at every step of a run, as a power cut or a kill -9 would end it, then
// the appliance rebooted and the program started again with the same package: the second run must
// leave the flash exactly as an uninterrupted run does, and no run may report success over a flash
// that differs from it. Each step N runs on a fresh copy of a prepared appliance; the copies are
// worked through by a few workers at once, each on a root of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "flash_fixture.h"
#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "platform/sim/flash_model.h"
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

// RedBoot: the small eight-partition board. The package's kernel is one block larger than its
// partition, which AllLib.tgz (not in the package) gives.
void redBootBoard(const std::string &root) {
    sim::createRedBoot(root, test::smallEightLayout(), ORVA_SIM_DD_PATH);
    installSystem(root);
    writeFile(root + kPackageDir + "/zImage", sim::sampleImage("zImage new", 0x4001));
    writeFile(root + kPackageDir + "/rd.gz", sim::sampleImage("rd.gz new", 0x2000));
}

// DiskOnChip: eight small partitions. The kernel needs one more unit, which rd.gz gives; every
// partition that can give comes from the package, so the plan does not depend on the data lengths
// that the driver's table holds after a restore.
void msysBoard(const std::string &root) {
    sim::MsysLayout layout;
    layout.units = {2, 4, 4, 4, 5, 1, 1, 1};
    const uint32_t lengths[] = {20000, 60000, 50000, 40000, 0x12027, 0x4AC, 0x1000, 0x800};
    for (int i = 0; i < sim::kMsysPartitions; ++i)
        layout.contents[static_cast<size_t>(i)] =
            i == 5 ? std::string(lengths[i], '\0')
                   : sim::sampleImage(sim::kEightPartitionNames[i], lengths[i]);
    sim::createMsys(root, layout, ORVA_SIM_DD_PATH);
    installSystem(root);
    writeFile(root + kPackageDir + "/RedBoot.msys", sim::sampleImage("RedBoot new", 20000));
    writeFile(root + kPackageDir + "/zImage", sim::sampleImage("zImage new", 4 * sim::kMsysUnit + 1));
    writeFile(root + kPackageDir + "/rd.gz", sim::sampleImage("rd.gz new", 30000));
    writeFile(root + kPackageDir + "/AllLib.tgz", sim::sampleImage("AllLib.tgz new", 40000));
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

class PowerCutTest : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        board_ = std::string(GetParam()) == "msys" ? msysBoard : redBootBoard;
        prepared_ = std::make_unique<TempDir>();
        board_(prepared_->path());
        fs::remove(prepared_->path() + "/.platform/trace");
        started_ = flashOf(prepared_->path());

        // The uninterrupted run: its steps and the flash it leaves.
        TempDir once;
        copyRoot(prepared_->path(), once.path() + "/root");
        ASSERT_EQ(runUpdater(once.path() + "/root"), 0);
        completeSteps_ = traceSteps(once.path() + "/root");
        updated_ = flashOf(once.path() + "/root");
        ASSERT_NE(updated_, started_);
    }

    // Kills a run at each of the steps (all of 1..count, or the share that sweepSteps() gives under
    // emulation), on a fresh copy of the prepared appliance with `arm` applied first, reboots, runs
    // again without faults; returns what went wrong, one line per step.
    // The steps are shared among worker processes, each single-threaded with a root of its own: a
    // program started from a thread of a multi-threaded process can hang under user emulation, where
    // the big-endian build runs these tests.
    std::vector<std::string> killAtEveryStep(size_t count, const std::string &what,
                                             const std::function<void(const std::string &)> &arm) {
        const std::vector<size_t> steps = test::sweepSteps(count, what);
        const size_t workers = std::max(4u, std::thread::hardware_concurrency());
        TempDir work;
        std::vector<pid_t> pids;
        for (size_t index = 0; index < workers; ++index) {
            pid_t pid = ::fork();
            if (pid < 0) return {"cannot start a worker"};
            if (pid == 0) ::_exit(runSteps(work.path(), index, workers, steps, arm));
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

    // One worker: the steps at index, index + workers, ...; what went wrong goes to its own file.
    int runSteps(const std::string &work, size_t index, size_t workers, const std::vector<size_t> &steps,
                 const std::function<void(const std::string &)> &arm) {
        const std::string root = work + "/root" + std::to_string(index);
        std::ofstream failures(work + "/failures" + std::to_string(index));
        for (size_t at = index; at < steps.size(); at += workers) {
            const size_t n = steps[at];
            std::string problem;
            try {
                copyRoot(prepared_->path(), root);
                arm(root);
                sim::armFault(root, "step", static_cast<int>(n), "SIGKILL");
                int first = runUpdater(root);
                sim::clearFaults(root);
                sim::reboot(root);
                int second = runUpdater(root);
                if (first != -SIGKILL)
                    problem = "the run was not killed but ended with " + std::to_string(first);
                else if (second != 0)
                    problem = "the next run ended with " + std::to_string(second);
                else if (flashOf(root) != updated_)
                    problem = "the next run exited 0 over a flash other than the update's";
            } catch (const std::exception &e) {
                problem = e.what();
            }
            if (!problem.empty()) failures << "step " << n << ": " << problem << "\n";
        }
        failures.close();
        return failures ? 0 : 1;
    }

    std::function<void(const std::string &)> board_;
    std::unique_ptr<TempDir> prepared_;
    Flash started_, updated_;
    size_t completeSteps_ = 0;
};

TEST_P(PowerCutTest, AKillAtAnyStepIsFollowedByARunThatCompletesTheUpdate) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> failures =
        killAtEveryStep(completeSteps_, std::string(GetParam()) + " kill steps", [](const std::string &) {});
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << completeSteps_
                                  << " steps, first: " << failures.front();
    std::printf("[ power cut ] %s: %zu steps, %.1f s\n", GetParam(), completeSteps_,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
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
        killAtEveryStep(steps, std::string(GetParam()) + " kill steps of a rolled-back run", arm);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << steps
                                  << " steps, first: " << failures.front();
    std::printf("[ power cut ] %s with a rollback: %zu steps, %.1f s\n", GetParam(), steps,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

INSTANTIATE_TEST_SUITE_P(Boards, PowerCutTest, ::testing::Values("redboot", "msys"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace orva
