// Deleting one account in trees of n users, n groups and n/5 shares (n = 100, 300, 1,000), against
// shadow-utils on an equal tree, side by side in one run. Both rewrite the group file through a copy
// they sync; ORVAGroupDelete also rewrites the user lists of smb.conf, which groupdel knows nothing of.
#include <benchmark/benchmark.h>

#include <orva/group.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/child.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string &path, const std::string &content, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << content;
    fs::permissions(path, perms);
}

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
    for (long i = 0; i < n; ++i) {
        const std::string name = numbered("user", i);
        passwd += name + ":x:" + std::to_string(1024 + i) + ":100::/:/bin/csh\n";
        shadow += name + ":*:20000:0:99999:7:::\n";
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
    std::string smbConf = "[global]\n\tworkgroup=WORKGROUP\n";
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
    groupdel.path = "/usr/sbin/groupdel";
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

// The user half, ORVAUserDelete against userdel -R on the same trees, joins here as
// "delete_user/orva" and "delete_user/peer" once the user deletion is in the library.

} // namespace

ORVA_BENCHMARK_MAIN();
