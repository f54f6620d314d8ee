// Restoring the user and group categories of a configuration backup into a fresh appliance, against
// shadow-utils' useradd and groupadd (--prefix) creating the same users (hash, description, expiry)
// and groups (members) on a copy of the same fresh files, one process per account as a migration
// script would, side by side in one run. A backup holds n users and n/4 groups of four members each.
// The appliance's local uids run from 1024 to 2048, so 1,000 users is the largest file it can take
// whole. The counter "s_per_account" is the time per user or group restored.
//
// The "groups" runs restore only the n/4 groups, into an appliance that has the n users already,
// against a batch restore that does the same in one pass with the same syncs: it reads the groups
// from the backup with the library's own value reader (the same reads the library makes), then under
// the same locks reads the users once, writes the group file with every group appended (its members
// that are local users) and the descriptions, each into a copy that is synced, renames both copies
// and syncs their folder. The library restores the groups in one change of the files, whose record
// costs a few syncs more; it must stay within 3 times the batch.
#include <benchmark/benchmark.h>

#include <orva/user.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/child.h"
#include "base/fd.h"
#include "base/fileio.h"
#include "lib/orvafile/lock_guard.h"
#include "ratio_main.h"
#include "scratch_root.h"
#include "sdk/orvasysbackup/accounts.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"
#include "tree_files.h"

namespace {

namespace fs = std::filesystem;
using orva::bench::userName;
using orva::bench::writeFile;

constexpr const char *kHash = "$1$Ab3dEf9h$Zf8eQ0pYq9bKp0H8q9tQk/";
constexpr const char *kLm = "E52CAC67419A9A224A3B108F3FA6CB6D";
constexpr const char *kNt = "8846F7EAEE8FB117AD06BDD830B7586C";
constexpr int kExpireDay = 20970; // 2027-06-01
constexpr const char *kExpireDate = "2027-06-01";
constexpr int kMembersPerGroup = 4;

std::string groupName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "team%04ld", i);
    return name;
}
std::vector<std::string> membersOf(long group) {
    std::vector<std::string> members;
    for (long m = 0; m < kMembersPerGroup; ++m)
        members.push_back(userName(group * kMembersPerGroup + m));
    return members;
}

// A fresh appliance: the system accounts and the administrator. orva adds what only the library
// reads.
void writeFreshTree(const std::string &root, bool orva) {
    writeFile(root + "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:99:99:nobody:/:/sbin/nologin\n"
                                    "admin:x:1024:100:System default user:/:/bin/csh\n");
    writeFile(root + "/etc/shadow",
              std::string("root:*:10933:0:99999:7:::\nnobody:*:10933:0:99999:7:::\nadmin:") + kHash +
                  ":20000:0:99999:7:::\n",
              fs::perms(0600));
    const std::string group = "root:x:0:\nnobody:x:99:\nusers:x:100:nobody,nobody\n";
    if (!orva) {
        writeFile(root + "/etc/group", group);
        return;
    }
    writeFile(root + "/etc/group", "#$_@GID__INDEX@_$65536$\n" + group);
    fs::remove(root + "/etc/group_desc");
    fs::create_directories(root + "/tmp");
    writeFile(root + "/usr/orva/etc/private/smbpasswd",
              std::string("admin:1024:") + kLm + ":" + kNt + ":[U          ]:LCT-5F000000:\n",
              fs::perms(0600));
    writeFile(root + "/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=WORKGROUP\n");
    writeFile(root + "/etc/curUID.conf", "UID=1024\n");
    writeFile(root + "/etc.defaults/orvainfo.conf", "maxaccounts=\"2048\"\nmaxgroups=\"1024\"\n");
    writeFile(root + "/etc/orvainfo.conf", "codepage=\"1252\"\n");
}

// The two bodies of a backup of n users, as the exporting appliance writes them.
void writeBodies(const std::string &root, long n) {
    orva::UniqueFd users(
        ::open((root + "/users.body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    orva::UniqueFd groups(
        ::open((root + "/groups.body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    using namespace orva::sysbkp;
    bool ok = ORVASysbkpIWriteLong(users.get(), n) == 0;
    for (long i = 0; i < n; ++i) {
        const std::string name = userName(i), description = "User " + std::to_string(i);
        ok = ok && ORVASysbkpIWriteString(users.get(), name.c_str()) == 0 &&
             ORVASysbkpIWriteString(users.get(), kHash) == 0 &&
             ORVASysbkpIWriteString(users.get(), description.c_str()) == 0 &&
             ORVASysbkpIWriteString(users.get(), kLm) == 0 && ORVASysbkpIWriteString(users.get(), kNt) == 0 &&
             ORVASysbkpIWriteLong(users.get(), kExpireDay) == 0;
    }
    ok = ok && ORVASysbkpIWriteLong(groups.get(), n / kMembersPerGroup) == 0;
    for (long g = 0; g < n / kMembersPerGroup; ++g) {
        const std::string name = groupName(g);
        ok = ok && ORVASysbkpIWriteLong(groups.get(), 1) == 0 &&
             ORVASysbkpIWriteString(groups.get(), name.c_str()) == 0 &&
             ORVASysbkpIWriteLong(groups.get(), 65536 + g) == 0 &&
             ORVASysbkpIWriteString(groups.get(), ("Team " + std::to_string(g)).c_str()) == 0 &&
             ORVASysbkpIWriteLong(groups.get(), kMembersPerGroup) == 0;
        for (const std::string &member : membersOf(g))
            ok = ok && ORVASysbkpIWriteString(groups.get(), member.c_str()) == 0;
    }
    if (!ok) std::abort();
}

// Every user and group of the backup is there, the last group with its members.
bool restored(const std::string &root, long n, const std::string &memberSeparator) {
    std::ifstream passwd(root + "/etc/passwd"), group(root + "/etc/group");
    std::string line;
    long users = 0, groups = 0;
    while (std::getline(passwd, line))
        users += line.rfind("user", 0) == 0 ? 1 : 0;
    const std::vector<std::string> last = membersOf(n / kMembersPerGroup - 1);
    std::string lastMembers = last[0];
    for (size_t i = 1; i < last.size(); ++i)
        lastMembers += memberSeparator + last[i];
    bool lastFound = false;
    while (std::getline(group, line)) {
        groups += line.rfind("team", 0) == 0 ? 1 : 0;
        lastFound = lastFound || (line.rfind(groupName(n / kMembersPerGroup - 1) + ":", 0) == 0 &&
                                  line.find(lastMembers) != std::string::npos);
    }
    return users == n && groups == n / kMembersPerGroup && lastFound;
}

int importBody(const std::string &path, int (*import)(int, int, int)) {
    orva::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return import(fd.get(), 1, 0);
}

// The time per user or group restored (shown with an SI prefix: "25u" is 25 microseconds).
void perAccount(benchmark::State &state, long n) {
    const long accounts = n + n / kMembersPerGroup;
    state.SetItemsProcessed(state.iterations() * accounts);
    state.counters["s_per_account"] =
        benchmark::Counter(static_cast<double>(accounts),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void importOrva(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    writeBodies(root, n);
    for (auto _ : state) {
        state.PauseTiming();
        writeFreshTree(root, true);
        state.ResumeTiming();
        if (importBody(root + "/users.body", orva::sysbkp::ORVASysbkpUserImport) != 0 ||
            importBody(root + "/groups.body", orva::sysbkp::ORVASysbkpGroupImport) != 0)
            state.SkipWithError("the import failed");
    }
    if (!restored(root, n, ",")) state.SkipWithError("the accounts are not all there");
    perAccount(state, n);
}

void quietStderr() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
}

void importPeer(benchmark::State &state) {
    const std::string root = orva::test::scratchRoot() + "/peer";
    const long n = state.range(0);
    std::vector<orva::child::Command> commands;
    for (long i = 0; i < n; ++i) {
        orva::child::Command useradd;
        // The machine's own tool: the peer the benchmark measures against.
        useradd.path = orva::HostPath::alreadyMapped("/usr/sbin/useradd");
        useradd.args = {"--prefix", root,  "-M", "-N",        "-g",       "100",
                        "-d",       "/",   "-s", "/bin/csh",  "-c",       "User " + std::to_string(i),
                        "-p",       kHash, "-e", kExpireDate, userName(i)};
        commands.push_back(std::move(useradd));
    }
    for (long g = 0; g < n / kMembersPerGroup; ++g) {
        const std::vector<std::string> members = membersOf(g);
        std::string list = members[0];
        for (size_t i = 1; i < members.size(); ++i)
            list += "," + members[i];
        orva::child::Command groupadd;
        // The machine's own tool: the peer the benchmark measures against.
        groupadd.path = orva::HostPath::alreadyMapped("/usr/sbin/groupadd");
        groupadd.args = {"--prefix", root, "-U", list, groupName(g)};
        commands.push_back(std::move(groupadd));
    }
    for (orva::child::Command &command : commands)
        command.seal();
    for (auto _ : state) {
        state.PauseTiming();
        writeFreshTree(root, false);
        state.ResumeTiming();
        for (orva::child::Command &command : commands)
            if (orva::child::runAndWait(command, quietStderr) != 0) {
                state.SkipWithError("useradd or groupadd failed");
                break;
            }
    }
    if (!restored(root, n, ",")) state.SkipWithError("the accounts are not all there");
    perAccount(state, n);
}

// The fresh appliance with the n users of the backup already restored.
void writeTreeWithUsers(const std::string &root, long n) {
    writeFreshTree(root, true);
    std::string passwd, shadow, smbpasswd;
    for (long i = 0; i < n; ++i) {
        const std::string name = userName(i), uid = std::to_string(1025 + i);
        passwd += name + ":x:" + uid + ":100:User " + std::to_string(i) + ":/:/bin/csh\n";
        shadow += name + ":" + kHash + ":20000:0:99999:7::" + std::to_string(kExpireDay) + ":\n";
        smbpasswd += name + ":" + uid + ":" + kLm + ":" + kNt + ":[U          ]:LCT-5F000000:\n";
    }
    std::ofstream(root + "/etc/passwd", std::ios::app) << passwd;
    std::ofstream(root + "/etc/shadow", std::ios::app) << shadow;
    std::ofstream(root + "/usr/orva/etc/private/smbpasswd", std::ios::app) << smbpasswd;
    writeFile(root + "/etc/curUID.conf", "UID=" + std::to_string(1024 + n) + "\n");
}

bool groupsRestored(const std::string &root, long n) {
    std::ifstream group(root + "/etc/group");
    std::string line;
    long groups = 0;
    const std::vector<std::string> last = membersOf(n / kMembersPerGroup - 1);
    bool lastFound = false;
    while (std::getline(group, line)) {
        groups += line.rfind("team", 0) == 0 ? 1 : 0;
        lastFound = lastFound || (line.rfind(groupName(n / kMembersPerGroup - 1) + ":", 0) == 0 &&
                                  line.find(last[0] + "," + last[1]) != std::string::npos);
    }
    return groups == n / kMembersPerGroup && lastFound;
}

void groupsOrva(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    writeBodies(root, n);
    for (auto _ : state) {
        state.PauseTiming();
        writeTreeWithUsers(root, n);
        state.ResumeTiming();
        if (importBody(root + "/groups.body", orva::sysbkp::ORVASysbkpGroupImport) != 0) {
            state.SkipWithError("the import failed");
            break;
        }
    }
    if (!groupsRestored(root, n)) state.SkipWithError("the groups are not all there");
    state.SetItemsProcessed(state.iterations() * (n / kMembersPerGroup));
}

// The batch: the groups appended to the group file after the gid index line moved past them, their
// descriptions written before the others, both files committed through synced copies.
void groupsPeer(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    const long groups = n / kMembersPerGroup;
    writeBodies(root, n);
    auto readAll = [](const std::string &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    for (auto _ : state) {
        state.PauseTiming();
        writeTreeWithUsers(root, n);
        state.ResumeTiming();
        orva::LockGuard lock(0x76, 5);
        if (!lock.held()) {
            state.SkipWithError("no lock");
            break;
        }
        std::set<std::string> users;
        {
            std::istringstream passwd(readAll(root + "/etc/passwd"));
            for (std::string line; std::getline(passwd, line);)
                users.insert(line.substr(0, line.find(':')));
        }
        std::vector<orva::sysbkp::GroupRecord> records;
        {
            orva::UniqueFd body(::open((root + "/groups.body").c_str(), O_RDONLY | O_CLOEXEC));
            const std::optional<long> count = orva::sysbkp::readLongValue(body.get());
            records.resize(count && *count == groups ? static_cast<size_t>(*count) : 0);
            for (orva::sysbkp::GroupRecord &record : records)
                if (orva::sysbkp::IMCIGroupGet(body.get(), record) != 0) records.clear();
        }
        if (records.size() != static_cast<size_t>(groups)) {
            state.SkipWithError("the backup could not be read");
            break;
        }
        std::string group = readAll(root + "/etc/group");
        group.replace(0, group.find('\n'), "#$_@GID__INDEX@_$" + std::to_string(65536 + groups) + "$");
        std::string descriptions;
        for (long g = 0; g < groups; ++g) {
            const orva::sysbkp::GroupRecord &record = records[static_cast<size_t>(g)];
            std::string line = record.name + ":x:" + std::to_string(65536 + g) + ":nobody,";
            for (const std::string &member : record.members)
                if (users.contains(member)) line += member + ",";
            group += line + "nobody\n";
            descriptions = record.name + ":" + record.description + "\n" + descriptions;
        }
        orva::io::SafeRewrite groupCopy, descCopy;
        orva::HostPath groupTemp, groupTarget, descTemp, descTarget;
        const bool ok =
            groupCopy.open(orva::hostPath("/etc/group")).ok() && groupCopy.write(group).ok() &&
            descCopy.open(orva::hostPath("/etc/group_desc")).ok() && descCopy.write(descriptions).ok() &&
            groupCopy.handOver(groupTemp, groupTarget).ok() && descCopy.handOver(descTemp, descTarget).ok() &&
            orva::io::rename(groupTemp, groupTarget) && orva::io::rename(descTemp, descTarget) &&
            orva::io::syncDirectoryOf(groupTarget);
        if (!ok) {
            state.SkipWithError("the batch failed");
            break;
        }
    }
    if (!groupsRestored(root, n)) state.SkipWithError("the groups are not all there");
    state.SetItemsProcessed(state.iterations() * groups);
}

BENCHMARK(groupsOrva)->Name("groups/orva")->Arg(50)->Arg(500)->Arg(1000)->UseRealTime();
BENCHMARK(groupsPeer)->Name("groups/peer")->Arg(50)->Arg(500)->Arg(1000)->UseRealTime();
BENCHMARK(importOrva)->Name("import/orva")->Arg(50)->Arg(500)->Arg(1000)->Iterations(3)->UseRealTime();
BENCHMARK(importPeer)->Name("import/peer")->Arg(50)->Arg(500)->Arg(1000)->Iterations(3)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
