#include "appliance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lan.h"
#include "netns.h"
#include "platform/sim/factory.h"

namespace fs = std::filesystem;

namespace orva::test {

namespace {

std::string hostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What a tree leaves out: the stand-ins' logs and state, the event log, and the lock files that any
// reader may create (empty, they hold no setting).
bool leftOutOfTree(const std::string &appliancePath) {
    static const char *const kPrefixes[] = {
        "/.fakebin/", "/.services/",          "/.platform/trace",       "/.platform/syslog",
        "/tmp/lock/", "/var/log/orvasys.log", "/.platform/quota/.lock", "/proc/net/"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char *prefix) { return appliancePath.rfind(prefix, 0) == 0; });
}

} // namespace

Appliance::Appliance(std::string_view prefix, ApplianceModel model)
    : model_(model), sandbox_(std::make_unique<Sandbox>(prefix)) {
    sim::installFactoryFiles(sandbox_->root(), sim::FactoryModel{model_.raid, model_.address},
                             ORVA_SOURCE_DIR "/data");
    // The service stand-ins replace the fresh appliance's empty process list with theirs.
    services_ = std::make_unique<ServiceFakes>(*sandbox_);
    addTestFiles();
}

std::vector<std::string> Appliance::dataDevices() const {
    return sim::dataDevices(sim::FactoryModel{model_.raid, model_.address});
}

void Appliance::addTestFiles() const {
    const Sandbox &s = *sandbox_;
    // What the tests add to a fresh appliance: dial-up tools that record their calls, a roomy event log, and
    // the host tools that change files behind the guard that keeps them inside the root.
    s.install(FakeTool("adsl-start").at("/usr/sbin/adsl-start"));
    s.install(FakeTool("adsl-stop").at("/usr/sbin/adsl-stop"));
    s.write("/etc/orvalog.conf",
            "syslogfile\t=\t\"/var/log/orvasys.log\"\nsyslogfilesize_MAX\t=\t\"1048576\"\n");
    s.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod", "chown"});
}

namespace {

// Failures recorded so far in the running test (a forked child starts with its parent's).
int failedParts() {
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

} // namespace

void Appliance::run(const std::function<void()> &body) const {
    const int linkSpeed = model_.linkSpeed;
    const bool speedReachesKernel = Lan::linkSettingsReachKernel();
    const std::string root = sandbox_->root();
    const std::string path = root + "/.fakebin:" + std::getenv("PATH");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int before = failedParts();
        [&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
                return;
            }
            ::setenv("ORVA_ROOT", root.c_str(), 1);
            ::setenv("PATH", path.c_str(), 1);
            std::unique_ptr<Lan> lan;
            if (linkSpeed > 0) {
                lan = std::make_unique<Lan>(*sandbox_);
                // The LAN's process tools list nothing; the services' stand-ins come back over them.
                ServiceFakes services(*sandbox_);
                lan->tapEth0(speedReachesKernel ? linkSpeed : 0);
                if (::testing::Test::HasFatalFailure()) return;
                // Up with the address the appliance's files give it, as after its boot.
                runOrFail("ip addr add " + model_.address + "/24 dev eth0 && ip link set eth0 up");
                lan->takeProcFiles();
                // The boot applies the stored MTU at a gigabit, as the MTU setter does, which takes a
                // speed it cannot read for one below.
                const std::string mtu = keyValue(sandbox_->read("/etc/orvainfo.conf"), "MTUValue");
                if (speedReachesKernel && linkSpeed == 1000 && mtu != "(absent)")
                    runOrFail("ip link set eth0 mtu " + mtu);
            }
            body();
        }();
        std::fflush(nullptr);
        ::_exit(failedParts() > before ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the appliance's child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failures of the appliance's child are printed above";
}

namespace {

// A file's entry in a tree: its mode and owner, and what it holds.
std::string entryOf(const std::string &host, const std::string &appliancePath, const struct stat &st,
                    std::error_code &ec) {
    char meta[64];
    std::snprintf(meta, sizeof meta, "%o %u:%u ", static_cast<unsigned>(st.st_mode),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    if (S_ISLNK(st.st_mode)) return meta + fs::read_symlink(host, ec).string();
    // Disk images are large and sparse: their size stands for them.
    if (S_ISREG(st.st_mode) && appliancePath.rfind("/dev/", 0) == 0)
        return std::string(meta) + "image of " + std::to_string(st.st_size) + " bytes";
    if (S_ISREG(st.st_mode)) return meta + hostFile(host);
    return meta;
}

} // namespace

Appliance::Tree Appliance::tree() const {
    return snapshot();
}

Appliance::Tree Appliance::tree(const std::vector<std::string> &paths) const {
    Tree out;
    for (const std::string &appliancePath : paths) {
        const std::string host = sandbox_->path(appliancePath);
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0 ||
            leftOutOfTree(appliancePath + (S_ISDIR(st.st_mode) ? "/" : "")))
            continue;
        std::error_code ec;
        out[appliancePath] = entryOf(host, appliancePath, st, ec);
    }
    return out;
}

namespace {

// What stat says of a file, as stamps() keeps it.
std::string stampOf(const struct stat &st) {
    char meta[160];
    std::snprintf(meta, sizeof meta, "%o %u:%u %lld %lld.%ld %llu", static_cast<unsigned>(st.st_mode),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ino));
    return meta;
}

// The stamps of what a folder (an open descriptor, which this takes) holds, at every depth. Each
// entry is taken by its name in its open folder, not by a path walked again from the root, and
// folders are entered without following links, as the tree's walk does.
void stampFolder(int fd, const std::string &appliancePath, Appliance::Tree &out) {
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = appliancePath + "/" + name;
        if (leftOutOfTree(path + (S_ISDIR(st.st_mode) ? "/" : ""))) continue;
        out[path] = stampOf(st);
        if (!S_ISDIR(st.st_mode)) continue;
        const int inner =
            ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) stampFolder(inner, path, out);
    }
    ::closedir(dir);
}

} // namespace

Appliance::Tree Appliance::stamps() const {
    Tree out;
    const int fd = ::open(sandbox_->root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) stampFolder(fd, "", out);
    return out;
}

Appliance::Tree Appliance::snapshot() const {
    Tree out;
    const std::string &root = sandbox_->root();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string host = it->path().string();
        const std::string appliancePath = host.substr(root.size());
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0) continue;
        if (leftOutOfTree(appliancePath + (S_ISDIR(st.st_mode) ? "/" : ""))) {
            if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
            continue;
        }
        out[appliancePath] = entryOf(host, appliancePath, st, ec);
    }
    return out;
}

void Appliance::restore(const Tree &tree) const {
    const Tree now = this->tree();
    // Removed deepest first, so a folder goes after what it held.
    for (auto it = now.rbegin(); it != now.rend(); ++it)
        if (tree.count(it->first) == 0) {
            std::error_code ec;
            fs::remove_all(sandbox_->path(it->first), ec);
        }
    for (const auto &[path, value] : tree) {
        auto was = now.find(path);
        if (was != now.end() && was->second == value) continue;
        const size_t blank = value.find(' ');
        const size_t blank2 = value.find(' ', blank + 1);
        const mode_t mode = static_cast<mode_t>(std::strtoul(value.substr(0, blank).c_str(), nullptr, 8));
        if (S_ISDIR(mode)) {
            fs::create_directories(sandbox_->path(path));
            ::chmod(sandbox_->path(path).c_str(), mode & 07777);
        } else if (S_ISREG(mode) && path.rfind("/dev/", 0) != 0) {
            sandbox_->write(path, value.substr(blank2 + 1), mode & 07777);
        } else if (S_ISLNK(mode)) {
            std::error_code ec;
            fs::remove(sandbox_->path(path), ec);
            fs::create_symlink(value.substr(blank2 + 1), sandbox_->path(path), ec);
        }
    }
}

std::vector<std::string> Appliance::trace() const {
    return sandbox_->exists("/.platform/trace") ? splitLines(sandbox_->read("/.platform/trace"))
                                                : std::vector<std::string>{};
}

std::vector<std::string> treeDifferences(const Appliance::Tree &before, const Appliance::Tree &after) {
    std::vector<std::string> out;
    for (const auto &[path, value] : before) {
        auto it = after.find(path);
        if (it == after.end())
            out.push_back("removed " + path);
        else if (it->second != value)
            out.push_back("changed " + path);
    }
    for (const auto &[path, value] : after)
        if (before.count(path) == 0) out.push_back("added " + path);
    return out;
}

std::string keyValue(std::string_view content, std::string_view key) {
    for (const std::string &line : splitLines(content)) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=')
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "(absent)";
}

} // namespace orva::test
