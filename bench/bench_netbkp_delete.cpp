// Deleting every network-backup task of appliances with 10, 100 and 1,000 tasks, each with its
// crontab line, against a one-pass edit of both files with the same syncs. The library must stay
// within 3 times the peer at every n (the table's "orva/peer" column), and its time per task flat
// (the last column).
//
// The peer ("deleteAll/peer") is the edit at its leanest, in this process: it reads each file once,
// drops the sections and the crontab lines of the names through a hash lookup, writes each file's
// copy, syncs both copies, moves them over their files and syncs their folder - the syncs the
// library gives each file it rewrites. The library makes the same one pass over each file inside
// one change of both, whose record costs it three syncs more (the record, and its folder when the
// record is written and when it is removed).
//
// "deleteAll/shell" is the same edit as a user would type it - one awk pass, one grep pass, sync and
// mv - for reference; its time is mostly the start of its seven processes, so it is not the peer.
#include <benchmark/benchmark.h>

#include <orva/netbkp.h>
#include <orva/sys.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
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

void deleteAllShell(benchmark::State &state) {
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

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The copy written and synced, then moved over the file: false on a failure.
bool writeCopy(const std::string &path, const std::string &text) {
    const std::string copy = path + ".tmp";
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && written && synced;
}

bool syncFolder(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// One pass over each file: the sections of the names (in any letter case, as the library finds
// them) and the crontab lines that run their tasks are dropped.
bool deleteByHand(const std::unordered_set<std::string> &gone) {
    const std::string confPath = hostFile(SZF_NETBKP_CONF);
    const std::string crontabPath = hostFile(SZF_CRONTAB);
    std::string conf, crontab;
    {
        const std::string text = readWhole(confPath);
        bool drop = false;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string_view line(text.data() + at, end - at);
            const size_t close = line.find(']');
            if (line.starts_with('[') && close != std::string_view::npos)
                drop = gone.count(upper(line.substr(1, close - 1))) != 0;
            if (!drop) conf.append(line);
            at = end;
        }
    }
    {
        const std::string text = readWhole(crontabPath);
        constexpr std::string_view kRun = SZF_NETBKP_PROGRAM " -a \"";
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string_view line(text.data() + at, end - at);
            bool drop = false;
            if (const size_t run = line.find(kRun); run != std::string_view::npos) {
                const std::string_view rest = line.substr(run + kRun.size());
                drop = gone.count(upper(rest.substr(0, rest.find('"')))) != 0;
            }
            if (!drop) crontab.append(line);
            at = end;
        }
    }
    return writeCopy(confPath, conf) && writeCopy(crontabPath, crontab) &&
           ::rename((confPath + ".tmp").c_str(), confPath.c_str()) == 0 &&
           ::rename((crontabPath + ".tmp").c_str(), crontabPath.c_str()) == 0 && syncFolder(hostFile("/etc"));
}

void deleteAllPeer(benchmark::State &state) {
    const long n = state.range(0);
    std::unordered_set<std::string> gone;
    for (long i = 0; i < n; ++i)
        gone.insert(upper(taskName(i)));
    for (auto _ : state) {
        state.PauseTiming();
        writeAppliance(n);
        state.ResumeTiming();
        if (!deleteByHand(gone)) {
            state.SkipWithError("the one-pass edit failed");
            break;
        }
        state.PauseTiming();
        const bool sectionsLeft = !readWhole(hostFile(SZF_NETBKP_CONF)).empty();
        const bool linesLeft = readWhole(hostFile(SZF_CRONTAB)).find(SZF_NETBKP_PROGRAM) != std::string::npos;
        if (sectionsLeft || linesLeft) {
            state.SkipWithError("sections or crontab lines left");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(deleteAllOrva)->Name("deleteAll/orva")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(deleteAllPeer)->Name("deleteAll/peer")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(deleteAllShell)
    ->Name("deleteAll/shell")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

ORVA_BENCHMARK_MAIN();
