// Creating one user with ORVAUserSet in trees of 100, 300 and 1,000 local users, against shadow-utils'
// useradd -R on an equal tree (the same users in passwd, shadow and group), side by side in one run.
// Both write the new user's lines through copies they sync; ORVAUserSet also writes smbpasswd (and
// the uid counter) and syncs every directory it renames in. The "create_wrapped" runs start the uid
// counter at the bottom of the range, so every candidate up to the first free uid is in use: the cost
// must stay linear there too. The counter "lock_ms" is how long the account locks were held per call.
#include <benchmark/benchmark.h>

#include <orva/user.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/child.h"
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
    useradd.path = "/usr/sbin/useradd";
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

BENCHMARK(createOrvaCounting)->Name("create/orva")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(createPeer)->Name("create/peer")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(createOrvaWrapped)->Name("create_wrapped/orva")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(createPeer)->Name("create_wrapped/peer")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
