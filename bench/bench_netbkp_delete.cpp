// Deleting every network-backup task of appliances with 10, 100 and 1,000 tasks, each with its
// crontab line, against the same edit by hand with the same syncs: one awk pass that drops the
// sections and one grep pass that drops the crontab lines, each into a temporary copy, both copies
// synced, moved over their files and their folder synced. The library makes the same one pass over
// each file inside one change of both (whose record costs it a few syncs more), so its time per
// task stays flat; the table's last column shows it.
#include <benchmark/benchmark.h>

#include <orva/netbkp.h>
#include <orva/sys.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/shell.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

std::string taskName(long i) {
    return "share" + std::to_string(i);
}

std::string hostFile(const char *appliancePath) {
    return orva::test::scratchRoot() + appliancePath;
}

// The appliance's folders; the edit by hand keeps its lists in its /tmp.
void makeFolders() {
    const std::string &root = orva::test::scratchRoot();
    for (const char *dir : {"/etc", "/etc.defaults", "/tmp/lock", "/var/run"})
        fs::create_directories(root + dir);
}

// An appliance with n tasks as the setter writes them and a crontab with a line for each.
void writeAppliance(long n) {
    const std::string &root = orva::test::scratchRoot();
    makeFolders();
    std::ofstream(root + "/etc.defaults/orvainfo.conf", std::ios::trunc) << "netbkp=\"yes\"\n";
    std::ofstream conf(hostFile(SZF_NETBKP_CONF), std::ios::trunc);
    std::ofstream crontab(hostFile(SZF_CRONTAB), std::ios::trunc);
    crontab << "SHELL=/bin/sh\nPATH=/sbin:/bin:/usr/sbin:/usr/bin\n0\t3\t*\t*\t*\troot\t/usr/orva/bin/"
               "orvadbmaint\n";
    for (long i = 0; i < n; ++i) {
        conf << "[" << taskName(i) << "]\n"
             << "\tlast_bkp_time=\"2024/05/01 03:00\"\n\tlast_bkp_status=\"0\"\n\tssh=\"0\"\n"
             << "\tserver_pass=\"wulztBCiKx4Fw\"\n\tbkp_ip=\"192.168.1.20\"\n\tbkp_server=\"192.168.1.20\"\n";
        crontab << i % 60 << "\t2\t*\t*\t*\troot\t" SZF_NETBKP_PROGRAM " -a \"" << taskName(i) << "\"\n";
    }
}

void deleteAllOrva(benchmark::State &state) {
    const long n = state.range(0);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i)
        names.push_back(taskName(i));
    std::vector<char *> list;
    for (std::string &name : names)
        list.push_back(name.data());
    for (auto _ : state) {
        state.PauseTiming();
        writeAppliance(n);
        state.ResumeTiming();
        if (ORVANetBackupDelete(list.data(), static_cast<int>(n)) != n) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void deleteAllPeer(benchmark::State &state) {
    const long n = state.range(0);
    const std::string names = hostFile("/tmp/names");
    const std::string lines = hostFile("/tmp/lines");
    // The first repetition may run before any of the library's.
    makeFolders();
    {
        std::ofstream nameFile(names, std::ios::trunc);
        std::ofstream lineFile(lines, std::ios::trunc);
        for (long i = 0; i < n; ++i) {
            nameFile << taskName(i) << "\n";
            lineFile << SZF_NETBKP_PROGRAM " -a \"" << taskName(i) << "\"\n";
        }
    }
    const std::string conf = orva::shellQuote(hostFile(SZF_NETBKP_CONF));
    const std::string crontab = orva::shellQuote(hostFile(SZF_CRONTAB));
    const std::string etc = orva::shellQuote(hostFile("/etc"));
    const std::string command = "awk 'FNR == NR { gone[toupper($0)] = 1; next } /^\\[.*\\][ \\t]*$/ { s = "
                                "substr($0, 2, index($0, \"]\") - 2); "
                                "drop = toupper(s) in gone } !drop' " +
                                orva::shellQuote(names) + " " + conf + " > " + conf +
                                ".tmp && grep -v -F -f " + orva::shellQuote(lines) + " " + crontab + " > " +
                                crontab + ".tmp; sync " + conf + ".tmp " + crontab + ".tmp && mv " + conf +
                                ".tmp " + conf + " && mv " + crontab + ".tmp " + crontab + " && sync " + etc;
    for (auto _ : state) {
        state.PauseTiming();
        writeAppliance(n);
        state.ResumeTiming();
        // A skipped run ends its loop here: the timer calls after it would abort the program.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the edit by hand failed");
            break;
        }
        state.PauseTiming();
        std::ifstream left(hostFile(SZF_NETBKP_CONF));
        if (left.peek() != std::ifstream::traits_type::eof()) {
            state.SkipWithError("sections left");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(deleteAllOrva)->Name("deleteAll/orva")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(deleteAllPeer)->Name("deleteAll/peer")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

ORVA_BENCHMARK_MAIN();
