// Export and import of configuration backups of 1, 10 and 100 MiB, made of benchmark categories of
// 64 KiB Strings, against GNU tar creating and extracting the same bytes as one file per value.
// Both exports end with the archive on the disk (fsync; `sync FILE` after tar), since the export
// replaces an earlier backup only once the new one is durable. The import counts the whole-file
// check, the copy of each body into the scratch file and the category reading its values back;
// the network services are left alone (a no-op stop and start). "peak_MiB" is the process's peak
// resident memory during one run, which must stay flat as the file grows.
#include <benchmark/benchmark.h>

#include <orva/sysbackup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/shell.h"
#include "ratio_main.h"
#include "scratch_root.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace {

namespace fs = std::filesystem;
namespace sysbkp = orva::sysbkp;

constexpr size_t kValueSize = 64 * 1024;
long valuesToWrite = 0;
long valuesRead = 0;

std::string hostFile(const std::string &appliancePath) {
    return orva::test::scratchRoot() + appliancePath;
}

int benchExport(int fd) {
    static const std::string text(kValueSize - 1, 'v');
    if (sysbkp::ORVASysbkpIWriteHeader(fd, 0x1) != 0) return -1;
    const off_t begin = ::lseek(fd, 0, SEEK_CUR);
    for (long i = 0; i < valuesToWrite; ++i)
        if (sysbkp::ORVASysbkpIWriteString(fd, text.c_str()) != 0) return -1;
    return sysbkp::ORVASysbkpIWriteBlkSize(fd, begin, ::lseek(fd, 0, SEEK_CUR));
}

sysbkp::ApplyStep benchParse(int fd, int) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    while (::lseek(fd, 0, SEEK_CUR) < st.st_size) {
        char *text = nullptr;
        if (sysbkp::ORVASysbkpIReadString(fd, &text) != 0) return {};
        std::free(text);
        ++valuesRead;
    }
    return [](int) { return 0; };
}

int noServices() {
    return 0;
}

void setUp() {
    static const bool done = [] {
        for (const char *dir : {"/tmp", "/etc", "/var/log", "/bench"})
            fs::create_directories(hostFile(dir));
        sysbkp::setCategoryFunctions(0x1, benchExport, benchParse);
        sysbkp::setServiceControl(noServices, noServices);
        return true;
    }();
    (void)done;
}

long valuesOf(long mib) {
    return mib * 1024 * 1024 / static_cast<long>(kValueSize);
}

// Peak resident memory since the last reset, in MiB.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The same values as files for tar: one 64 KiB file per value (its text and the NUL).
void writeValueFiles(long n) {
    const std::string dir = hostFile("/bench/values");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string data = std::string(kValueSize - 1, 'v') + std::string(1, '\0');
    for (long i = 0; i < n; ++i)
        std::ofstream(dir + "/" + std::to_string(i), std::ios::binary) << data;
}

void run(benchmark::State &state, const std::string &command) {
    if (!orva::runShell(command)) state.SkipWithError(command.c_str());
}

void exportOrva(benchmark::State &state) {
    setUp();
    valuesToWrite = valuesOf(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        resetPeak();
        if (ORVASysbkpExport("/bench/configbackup.qbk", 0x1) != 0) state.SkipWithError("export failed");
        peak = std::max(peak, peakMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void exportPeer(benchmark::State &state) {
    setUp();
    writeValueFiles(valuesOf(state.range(0)));
    const std::string archive = orva::shellQuote(hostFile("/bench/values.tar"));
    const std::string command =
        "tar -cf " + archive + " -C " + orva::shellQuote(hostFile("/bench/values")) + " . && sync " + archive;
    for (auto _ : state)
        run(state, command);
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void importOrva(benchmark::State &state) {
    setUp();
    valuesToWrite = valuesOf(state.range(0));
    if (ORVASysbkpExport("/bench/configbackup.qbk", 0x1) != 0) state.SkipWithError("export failed");
    double peak = 0;
    for (auto _ : state) {
        valuesRead = 0;
        resetPeak();
        if (ORVASysbkpImport("/bench/configbackup.qbk", 0x1, 0) != 0 || valuesRead != valuesToWrite)
            state.SkipWithError("import failed");
        peak = std::max(peak, peakMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void importPeer(benchmark::State &state) {
    setUp();
    writeValueFiles(valuesOf(state.range(0)));
    const std::string archive = orva::shellQuote(hostFile("/bench/values.tar"));
    const std::string out = orva::shellQuote(hostFile("/bench/extracted"));
    run(state, "tar -cf " + archive + " -C " + orva::shellQuote(hostFile("/bench/values")) + " .");
    for (auto _ : state) {
        state.PauseTiming();
        run(state, "rm -rf " + out + " && mkdir " + out);
        state.ResumeTiming();
        run(state, "tar -xf " + archive + " -C " + out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

} // namespace

BENCHMARK(exportOrva)
    ->Name("export/orva")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(exportPeer)
    ->Name("export/peer")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(importOrva)
    ->Name("import/orva")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(importPeer)
    ->Name("import/peer")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

ORVA_BENCHMARK_MAIN();
