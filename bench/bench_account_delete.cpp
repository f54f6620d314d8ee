// Deleting one account in trees of n users, n groups and n/5 shares (n = 100, 300, 1,000), against
// shadow-utils on an equal tree, side by side in one run. Both rewrite the account files through
// copies they sync; the library also rewrites the user lists of smb.conf (and, for a user, smbpasswd
// and asks smbstatus for the user's connections before and after), which groupdel and userdel know
// nothing of.
#include <benchmark/benchmark.h>

#include <orva/group.h>
#include <orva/user.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/child.h"
#include "ratio_main.h"
#include "scratch_root.h"
#include "tree_files.h"

namespace {

namespace fs = std::filesystem;
using orva::bench::writeFile;

std::string numbered(const char *stem, long i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04ld", stem, i);
    return name;
}

// n users, n groups of ten members each, and for orva n/5 shares whose lists name users and groups.
// The group deleted is the middle one: nobody's primary group, named in a tenth of the shares.
void writeTree(const std::string &root, long n, bool orva) {
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\nnobody:x:99:99:nobody:/:/sbin/nologin\n";
    std::string shadow = "root:*:10933:0:99999:7:::\nnobody:*:10933:0:99999:7:::\n";
    std::string smbpasswd;
    for (long i = 0; i < n; ++i) {
        const std::string name = numbered("user", i);
        const std::string uid = std::to_string(1024 + i);
        passwd += name + ":x:" + uid + ":100::/:/bin/csh\n";
        shadow += name + ":*:20000:0:99999:7:::\n";
        smbpasswd += name + ":" + uid +
                     ":E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:"
                     "LCT-5F000000:\n";
    }
    std::string group = "root:x:0:\nnobody:x:99:\nusers:x:100:nobody,nobody\n";
    for (long g = 0; g < n; ++g) {
        group += numbered("group", g) + ":x:" + std::to_string(65536 + g) + ":nobody";
        for (long m = 0; m < 10; ++m)
            group += "," + numbered("user", (g * 7 + m) % n);
        group += ",nobody\n";
    }
    writeFile(root + "/etc/passwd", passwd);
    writeFile(root + "/etc/shadow", shadow, fs::perms(0600));
    if (!orva) {
        writeFile(root + "/etc/group", group);
        return;
    }
    writeFile(root + "/etc/group", "#$_@GID__INDEX@_$" + std::to_string(65536 + n) + "$\n" + group);
    fs::create_directories(root + "/tmp"); // the lock files' directory lives in it
    writeFile(root + "/usr/orva/etc/private/smbpasswd", smbpasswd, fs::perms(0600));
    // No Samba runs here: smbstatus knows no connections.
    writeFile(root + "/usr/orva/bin/smbstatus", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    writeFile(root + "/etc.defaults/orvainfo.conf", "maxaccounts=\"2048\"\n");
    std::string smbConf = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n";
    for (long s = 0; s < n / 5; ++s) {
        const std::string share = numbered("share", s);
        smbConf += "[" + share + "]\n\tpath=/volume1/" + share + "\n\twrite list=nobody," +
                   numbered("user", s % n) + ",@" + numbered("group", (s * 10 + n / 2) % n) + ",nobody\n" +
                   "\tread list=nobody,@" + numbered("group", s % n) + ",nobody\n" +
                   "\tvalid users=nobody,@" + numbered("group", n / 2) + ",@" +
                   numbered("group", (s + 1) % n) + ",nobody\n" + "\tinvalid users=nobody,nobody\n";
    }
    writeFile(root + "/usr/orva/etc/smb.conf", smbConf);
}

// The deleted group's line must be gone and the others still there.
bool groupDeleted(const std::string &root, long n) {
    std::ifstream in(root + "/etc/group");
    const std::string gone = numbered("group", n / 2) + ":";
    std::string line;
    long groups = 0;
    while (std::getline(in, line)) {
        if (line.rfind(gone, 0) == 0) return false;
        if (line.rfind("group", 0) == 0) ++groups;
    }
    return groups == n - 1;
}

void groupOrva(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    std::string name = numbered("group", n / 2);
    char *names[] = {name.data()};
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, true);
        state.ResumeTiming();
        if (ORVAGroupDelete(names, 1) != 1) state.SkipWithError("ORVAGroupDelete failed");
    }
    if (!groupDeleted(root, n)) state.SkipWithError("the group is still in /etc/group");
    state.SetItemsProcessed(state.iterations() * n);
}

void groupPeer(benchmark::State &state) {
    const std::string root = orva::test::scratchRoot() + "/peer";
    const long n = state.range(0);
    orva::child::Command groupdel;
    // The machine's own tool: the peer the benchmark measures against.
    groupdel.path = orva::HostPath::alreadyMapped("/usr/sbin/groupdel");
    groupdel.args = {"-R", root, numbered("group", n / 2)};
    groupdel.seal();
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, false);
        state.ResumeTiming();
        if (orva::child::runAndWait(groupdel, nullptr) != 0) state.SkipWithError("groupdel failed");
    }
    if (!groupDeleted(root, n)) state.SkipWithError("the group is still in /etc/group");
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(groupOrva)->Name("delete_group/orva")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(groupPeer)->Name("delete_group/peer")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();

// The user deleted is the middle one: a member of ten groups, named in a share's write list.
bool userDeleted(const std::string &root, long n) {
    const std::string gone = numbered("user", n / 2);
    for (const char *file : {"/etc/passwd", "/etc/shadow", "/etc/group"}) {
        std::ifstream in(root + file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.empty() || content.find(gone) != std::string::npos) return false;
    }
    return true;
}

void userOrva(benchmark::State &state) {
    const std::string &root = orva::test::scratchRoot();
    const long n = state.range(0);
    std::string name = numbered("user", n / 2);
    char *names[] = {name.data()};
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, true);
        state.ResumeTiming();
        if (ORVAUserDelete(names, 1) != 1) state.SkipWithError("ORVAUserDelete failed");
    }
    if (!userDeleted(root, n)) state.SkipWithError("the user is still in the account files");
    state.SetItemsProcessed(state.iterations() * n);
}

void userPeer(benchmark::State &state) {
    const std::string root = orva::test::scratchRoot() + "/peer";
    const long n = state.range(0);
    orva::child::Command userdel;
    // The machine's own tool: the peer the benchmark measures against.
    userdel.path = orva::HostPath::alreadyMapped("/usr/sbin/userdel");
    userdel.args = {"-R", root, numbered("user", n / 2)};
    userdel.seal();
    for (auto _ : state) {
        state.PauseTiming();
        writeTree(root, n, false);
        state.ResumeTiming();
        if (orva::child::runAndWait(userdel, nullptr) != 0) state.SkipWithError("userdel failed");
    }
    if (!userDeleted(root, n)) state.SkipWithError("the user is still in the account files");
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(userOrva)->Name("delete_user/orva")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();
BENCHMARK(userPeer)->Name("delete_user/peer")->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
