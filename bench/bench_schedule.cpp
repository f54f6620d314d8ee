// Rescheduling one job of a crontab of n lines: ORVAScheduleSet against the same edit by hand - GNU
// sed -i of the job's line, sync of the file, and the cron daemon's hangup as the appliance's
// shell line sends it - both to the same stand-in cron daemon.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <orva/sys.h>

#include "base/shell.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

std::string command(long job) {
    return "/usr/orva/bin/orvanetbkp -a \"task" + std::to_string(job) + "\"";
}

std::string jobLine(int minute, long job) {
    return std::to_string(minute) + "\t3\t*\t*\t1,3,5\troot\t" + command(job);
}

// n lines: the shell and path settings, then n - 2 jobs. The job rescheduled is the middle one.
std::string crontabText(long n, int middleMinute) {
    std::string text = "SHELL=/bin/sh\nPATH=/sbin:/bin:/usr/sbin:/usr/bin\n";
    for (long job = 0; job < n - 2; ++job)
        text += jobLine(job == (n - 2) / 2 ? middleMinute : static_cast<int>(job % 60), job) + "\n";
    return text;
}

// A stand-in for the cron daemon: a child of this process that takes hangups until the run ends.
class CronDaemon {
  public:
    CronDaemon() {
        pid_ = ::fork();
        if (pid_ == 0) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = [](int) {};
            ::sigaction(SIGHUP, &action, nullptr);
            for (;;)
                ::pause();
        }
        // The appliance's /tmp holds the lock files.
        std::filesystem::create_directories(orva::test::scratchRoot() + "/tmp");
        const std::string pidFile = orva::test::scratchRoot() + "/var/run/crond.pid";
        std::filesystem::create_directories(std::filesystem::path(pidFile).parent_path());
        std::ofstream(pidFile, std::ios::trunc) << pid_ << "\n";
    }
    ~CronDaemon() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_;
};

CronDaemon &cronDaemon() {
    static CronDaemon daemon;
    return daemon;
}

std::string makeCrontab(const std::string &path, long n) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << crontabText(n, 0);
    return path;
}

// An edit that is fast because it writes the wrong thing must not count.
void checkResult(benchmark::State &state, const std::string &path, long edits) {
    if (edits == 0) return;
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text != crontabText(state.range(0), static_cast<int>((edits - 1) % 60)))
        state.SkipWithError("the crontab does not hold what was set");
}

void scheduleOrva(benchmark::State &state) {
    cronDaemon();
    const std::string path = makeCrontab(orva::test::scratchRoot() + "/etc/crontab", state.range(0));
    const long job = (state.range(0) - 2) / 2;
    ORVASCHEDULE schedule;
    std::memset(&schedule, 0, sizeof schedule);
    schedule.nWeekdays = 0x2A;
    schedule.nFirstHour = schedule.nLastHour = 3;
    std::snprintf(schedule.szCommand, sizeof schedule.szCommand, "%s", command(job).c_str());
    long edits = 0;
    for (auto _ : state) {
        schedule.nMinute = static_cast<int>(edits++ % 60);
        if (ORVAScheduleSet(&schedule) != 0) state.SkipWithError("ORVAScheduleSet failed");
    }
    checkResult(state, path, edits);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void schedulePeer(benchmark::State &state) {
    cronDaemon();
    const std::string root = orva::test::scratchRoot();
    const std::string path = makeCrontab(root + "/peer/crontab", state.range(0));
    const long job = (state.range(0) - 2) / 2;
    const std::string tail = " " + orva::shellQuote(path) + " && /bin/sync " + orva::shellQuote(path) +
                             " && /bin/kill -HUP `/bin/cat " + orva::shellQuote(root + "/var/run/crond.pid") +
                             "` > /dev/null 2>&1";
    long edits = 0;
    for (auto _ : state) {
        const std::string script =
            "\\|" + command(job) + "$|c " + jobLine(static_cast<int>(edits++ % 60), job);
        if (!orva::runShell("/bin/sed -i " + orva::shellQuote(script) + tail))
            state.SkipWithError("sed failed");
    }
    checkResult(state, path, edits);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(scheduleOrva)->Name("schedule_set/orva")->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime();
BENCHMARK(schedulePeer)->Name("schedule_set/peer")->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime();

} // namespace

ORVA_BENCHMARK_MAIN();
