// Events per second into a full ring, against an O_APPEND write of the same record bytes, each followed
// by fdatasync so that no event is lost or torn by a power cut after the next one starts. The writer
// also reads its configuration, takes the file's lock and drops the oldest record to make room before
// it syncs the record and stores the ring's end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <orva/eventlog.h>

#include "ratio_main.h"
#include "scratch_root.h"

namespace {

// The ring of the system log at its default size, filled until it has wrapped. Every event is synced,
// so the ring is filled once for all the runs of the writer.
void fillRing() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    const std::string &root = orva::test::scratchRoot();
    ::setenv("USERNAME", "admin", 1);
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/var/log");
    std::ofstream(root + "/etc/orvalog.conf", std::ios::trunc)
        << "syslogfile\t=\t\"/var/log/orvasys.log\"\nsyslogfilesize_MAX\t=\t\"131072\"\n";
    std::filesystem::remove(root + "/var/log/orvasys.log");
    for (int i = 0; i < 3000; ++i)
        ORVALogSet(1, 1, 0x11B00002, "ftp", "admin", nullptr, nullptr);
}

void writerIntoFullRing(benchmark::State &state) {
    fillRing();
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i)
            if (ORVALogSet(1, 1, 0x11B00002, "ftp", "admin", nullptr, nullptr) != 0)
                state.SkipWithError("write");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void appendSameBytes(benchmark::State &state) {
    // One record as the writer stores it: 24 fixed bytes, the program, the user and "ftp", "admin".
    std::string record(24, '\0');
    record += program_invocation_short_name;
    record += "admin";
    record += "ftpadmin";
    const std::string path = orva::test::scratchRoot() + "/var/log/append.log";
    std::filesystem::create_directories(orva::test::scratchRoot() + "/var/log");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i)
            if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
                ::fdatasync(fd) != 0)
                state.SkipWithError("append");
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 ||
        st.st_size != static_cast<off_t>(record.size()) * state.iterations() * state.range(0))
        state.SkipWithError("the log does not hold every record");
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(writerIntoFullRing)
    ->Name("eventlog_write/orva")
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(appendSameBytes)->Name("eventlog_write/peer")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

ORVA_BENCHMARK_MAIN();
