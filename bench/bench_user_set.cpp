// Creating one user with ORVAUserSet in trees of 100, 300 and 1,000 local users, against shadow-utils'
// useradd -R on an equal tree (the same users in passwd, shadow and group), side by side in one run.
// Both write the new user's lines through copies they sync; ORVAUserSet also writes smbpasswd (and
// the uid counter) and syncs every directory it renames in. The "create_wrapped" runs start the uid
// counter at the bottom of the range, so every candidate up to the first free uid is in use: the cost
// must stay linear there too. The counter "lock_ms" is how long the account locks were held per call.
//
// The "rename" runs give one user a new name and full name in the same trees, the change recorded so
// that a kill at any moment leaves the five account files all old or all new, against the same change
// made without a record: the five files read under the same locks, the user's lines edited, each file
// written to a copy that is synced, the copies renamed and their three folders synced. The record costs a
// write, a rename and three syncs more; it must stay within 1.3 times the change without it.
#include <benchmark/benchmark.h>

#include <orva/user.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/fileio.h"
#include "lib/orvafile/lock_guard.h"
#include "ratio_main.h"
#include "scratch_root.h"
#include "sdk/orvauser/user_set.h"
#include "tree_files.h"

namespace {

namespace fs = std::filesystem;
using orva::bench::userName;
using orva::bench::writeFile;

constexpr const char *kHash = "$1$Ab3dEf9h$Zf8eQ0pYq9bKp0H8q9tQk/";

// n local users with uids from 1024, and the system accounts. orva adds what only the library reads.
void writeTree(const std::string &root, long n, bool orva, bool wrapped) {
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\nnobody:x:99:99:nobody:/:/sbin/nologin\n";
    std::string shadow = "root:*:10933:0:99999:7:::\nnobody:*:10933:0:99999:7:::\n";
    std::string smbpasswd;
    std::string members = "nobody";
    for (long i = 0; i < n; ++i) {
        const std::string name = userName(i);
        const std::string uid = std::to_string(1024 + i);
        passwd += name + ":x:" + uid + ":100::/:/bin/csh\n";
        shadow += name + ":" + kHash + ":20000:0:99999:7:::\n";
        smbpasswd += name + ":" + uid +
                     ":E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:"
                     "LCT-5F000000:\n";
        if (i % 10 == 0) members += "," + name;
    }
    writeFile(root + "/etc/passwd", passwd);
    writeFile(root + "/etc/shadow", shadow, fs::perms(0600));
    const std::string group =
        "root:x:0:\nnobody:x:99:\nusers:x:100:nobody,nobody\nstaff:x:65536:" + members + ",nobody\n";
    if (!orva) {
        writeFile(root + "/etc/group", group);
        return;
    }
    writeFile(root + "/etc/group", "#$_@GID__INDEX@_$65537$\n" + group);
    fs::create_directories(root + "/tmp"); // the lock files' directory lives in it
    writeFile(root + "/usr/orva/etc/private/smbpasswd", smbpasswd, fs::perms(0600));
    writeFile(root + "/usr/orva/etc/smb.conf",
              "[global]\n\tworkgroup=WORKGROUP\n[public]\n\tpath=/volume1/public\n\tvalid users=" + members +
                  ",nobody\n\twrite list=nobody,@staff,nobody\n");
    writeFile(root + "/etc/curUID.conf", "UID=" + std::to_string(wrapped ? 1024 : 1024 + n - 1) + "\n");
    writeFile(root + "/etc.defaults/orvainfo.conf", "maxaccounts=\"2048\"\n");
    writeFile(root + "/etc/orvainfo.conf", "codepage=\"1252\"\n");
}

// The new user must be there, once, with the uid after the others.
bool created(const std::string &root, long n) {
    std::ifstream in(root + "/etc/passwd");
    std::string line;
    int found = 0;
    while (std::getline(in, line))
        if (line.rfind("benchuser:x:" + std::to_string(1024 + n) + ":", 0) == 0) ++found;
    return found == 1;
}

void createOrva(benchmark::State &state, bool wrapped) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    char name[] = "benchuser", password[] = "secret", fullName[] = "Bench";
    ORVAUSER request{1, nullptr, name, password, fullName, 0};
    std::chrono::nanoseconds held{0};
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, true, wrapped);
        state.ResumeTiming();
        if (ORVAUserSet(1, &request, 1) != 1) state.SkipWithError("ORVAUserSet failed");
        held += orva::user::lastLockHoldTime();
    }
    if (!created(root, n)) state.SkipWithError("the user is not in passwd");
    state.counters["lock_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(held).count() /
                                                   static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * n);
}

void createPeer(benchmark::State &state) {
    const std::string root = orva::test::scratchRoot() + "/peer";
    const long n = state.range(0);
    orva::child::Command useradd;
    // The machine's own tool: the peer the benchmark measures against.
    useradd.path = orva::HostPath::alreadyMapped("/usr/sbin/useradd");
    useradd.args = {"-R", root,       "-M", "-N",    "-g", "100", "-d",       "/",
                    "-s", "/bin/csh", "-c", "Bench", "-p", kHash, "benchuser"};
    useradd.seal();
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, false, false);
        state.ResumeTiming();
        if (orva::child::runAndWait(useradd, nullptr) != 0) state.SkipWithError("useradd failed");
    }
    if (!created(root, n)) state.SkipWithError("the user is not in passwd");
    state.SetItemsProcessed(state.iterations() * n);
}

void createOrvaCounting(benchmark::State &state) {
    createOrva(state, false);
}
void createOrvaWrapped(benchmark::State &state) {
    createOrva(state, true);
}

// The user renamed: one of those in the group and the share list.
std::string renamedUser(long n) {
    return userName(n / 20 * 10);
}

// The new name must be in every file that named the old one, and the old name in none.
bool renamed(const std::string &root, long n) {
    const std::string old = renamedUser(n);
    for (const char *file : {"/etc/passwd", "/etc/shadow", "/etc/group", "/usr/orva/etc/private/smbpasswd",
                             "/usr/orva/etc/smb.conf"}) {
        std::ifstream in(root + file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("renamed") == std::string::npos || text.find(old) != std::string::npos) return false;
    }
    return true;
}

void renameOrva(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    std::string oldName = renamedUser(n);
    char newName[] = "renamed", fullName[] = "Renamed";
    ORVAUSER request{1, oldName.data(), newName, nullptr, fullName, 0};
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, true, false);
        state.ResumeTiming();
        if (ORVAUserSet(1, &request, 1) != 1) {
            state.SkipWithError("ORVAUserSet failed");
            break;
        }
    }
    if (!renamed(root, n)) state.SkipWithError("the user is not renamed everywhere");
    state.SetItemsProcessed(state.iterations() * n);
}

std::vector<std::string> fieldsOf(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ':');)
        fields.push_back(field);
    if (!line.empty() && line.back() == ':') fields.emplace_back();
    return fields;
}

std::string joinedFields(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : ":") + fields[i];
    return line;
}

// Every element of a comma list that is the old name, renamed.
std::string renamedInList(const std::string &list, const std::string &from, const std::string &to) {
    std::string out;
    std::stringstream in(list);
    bool first = true;
    for (std::string element; std::getline(in, element, ',');) {
        out += (first ? "" : ",") + (element == from ? to : element);
        first = false;
    }
    return out;
}

// The rename without a record: the lines edited as the library edits them, every file written to a
// synced copy, the copies renamed, the folders synced once each.
void renamePeer(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    const std::string from = renamedUser(n), to = "renamed";
    const std::vector<std::string> files = {"/etc/passwd", "/etc/shadow", "/etc/group",
                                            "/usr/orva/etc/private/smbpasswd", "/usr/orva/etc/smb.conf"};
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, true, false);
        state.ResumeTiming();
        orva::LockGuard lock(0x76, 5);
        if (!lock.held()) {
            state.SkipWithError("no lock");
            break;
        }
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "LCT-%08lX", static_cast<unsigned long>(std::time(nullptr)));
        std::vector<orva::io::SafeRewrite> copies(files.size());
        bool ok = true;
        for (size_t f = 0; f < files.size() && ok; ++f) {
            std::ifstream in(root + files[f]);
            std::string text, line;
            while (std::getline(in, line)) {
                std::vector<std::string> fields = fieldsOf(line);
                if (f == 4) {
                    const size_t equals = line.find('=');
                    if (line.starts_with("\t") && equals != std::string::npos)
                        line = line.substr(0, equals + 1) + renamedInList(line.substr(equals + 1), from, to);
                } else if (f == 2) {
                    if (fields.size() >= 4) fields[3] = renamedInList(fields[3], from, to);
                    line = joinedFields(fields);
                } else if (!fields.empty() && fields[0] == from) {
                    fields[0] = to;
                    if (f == 0 && fields.size() > 4) fields[4] = "Renamed";
                    if (f == 3 && fields.size() > 5) fields[5] = stamp;
                    line = joinedFields(fields);
                }
                text += line + "\n";
            }
            ok = ok && copies[f].open(orva::hostPath(files[f])).ok() && copies[f].write(text).ok() &&
                 copies[f].finish().ok();
        }
        std::vector<orva::HostPath> folders;
        for (size_t f = 0; f < files.size() && ok; ++f) {
            orva::HostPath temp, target;
            ok = copies[f].handOver(temp, target).ok() && orva::io::rename(temp, target);
            folders.push_back(target);
        }
        std::set<std::string> synced;
        for (const orva::HostPath &target : folders)
            if (synced.insert(target.folder().str()).second) ok = ok && orva::io::syncDirectoryOf(target);
        if (!ok) {
            state.SkipWithError("the rewrite failed");
            break;
        }
    }
    if (!renamed(root, n)) state.SkipWithError("the user is not renamed everywhere");
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(renameOrva)->Name("rename/orva")->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(renamePeer)->Name("rename/peer")->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(createOrvaCounting)->Name("create/orva")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(createPeer)->Name("create/peer")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(createOrvaWrapped)->Name("create_wrapped/orva")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(createPeer)->Name("create_wrapped/peer")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
