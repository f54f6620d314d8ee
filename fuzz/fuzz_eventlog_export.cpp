// The ring-file reader through the export, on hostile log files: it never crashes nor reads past
// the file; a second export agrees with the first (the first stored any repair), and an event
// written after a successful export is the last line of the next one.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <orva/eventlog.h>

#include "sdk/orvalog1/eventlog_internal.h"
#include "support.h"

namespace {

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The tree, the texts and the environment are made once, on the first call, and serve every later
// input in the process; only the log and the export change between inputs.
const std::string &root() {
    static const std::string dir = [] {
        const std::string &r = orva::fuzz::scratchDir();
        // Parents come before their children, since mkdir makes one level at a time; its result is
        // ignored, so directories already there do no harm.
        for (const char *d : {"/etc", "/var", "/var/log", "/usr", "/usr/orva", "/usr/orva/orvasdk",
                              "/usr/orva/orvasdk/texts", "/usr/orva/orvasdk/texts/enu"})
            ::mkdir((r + d).c_str(), 0755);
        put(r + "/usr/orva/orvasdk/texts/enu/events",
            "[11000000]\n11000001=Information\n[11B00000]\n11B00002=Service @1 stopped by @2\n"
            "11B00003=Disk @1 is full\n");
        put(r + "/etc/orvalog.conf",
            "syslogfile\t=\t\"/var/log/orvasys.log\"\nsyslogfilesize_MAX\t=\t\"512\"\n");
        ::setenv("USERNAME", "fuzz", 1);
        orva::eventlog::setRetryPause(std::chrono::milliseconds(0));
        return r;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string log = root() + "/var/log/orvasys.log";
    const std::string out = root() + "/export";
    put(log, std::string(reinterpret_cast<const char *>(data), size));

    // With no export there is nothing to compare, but the append still runs over the same hostile
    // log, its result ignored.
    if (ORVALogExport(1, out.c_str(), "enu") != 0) {
        (void)ORVALogSet(1, 1, 0x11B00003, "fuzz", nullptr, nullptr, nullptr);
        return 0;
    }
    const std::string first = slurp(out);
    // Read after the first export, so it holds whatever that export changed in the log.
    const std::string repaired = slurp(log);
    int again = ORVALogExport(1, out.c_str(), "enu");
    // The second export may fail only if the first one succeeded with an empty result.
    if (again == 0 ? slurp(out) != first : !first.empty()) std::abort();
    if (slurp(log) != repaired) std::abort();

    if (ORVALogSet(1, 1, 0x11B00003, "fuzz", nullptr, nullptr, nullptr) != 0) return 0;
    if (ORVALogExport(1, out.c_str(), "enu") != 0) std::abort();
    const std::string after = slurp(out);
    // "Disk @1 is full" with "fuzz" put in for @1, after a tab.
    const std::string last = "\tDisk fuzz is full\n";
    // The size test comes first so that the subtraction can't wrap on a short export.
    if (after.size() < last.size() || after.compare(after.size() - last.size(), last.size(), last) != 0)
        std::abort();
    return 0;
}
