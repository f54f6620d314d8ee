// The categories' parse steps over arbitrary bodies, and whole backup files checked and then parsed
// record by record, with nothing ever applied. The first byte of an input says what the rest is:
// below 0x80 the body of one category (the byte modulo the number of rows chooses the row), from
// 0x80 on a whole file. Every model feature is on, so that no parse step skips its body.
//
// Properties: no parse step reads or writes out of bounds (the sanitizers watch that); a parse step
// changes nothing under the appliance's root; a parse step that accepts a body has read all of it;
// the driver parses only files that the whole-file check accepts.
#include <orva/keyvalue.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"
#include "support.h"

using namespace orva::fuzz;
namespace sysbkp = orva::sysbkp;
namespace fs = std::filesystem;

namespace {

constexpr char kModelDefaults[] = "supportquota=\"yes\"\nsupportraid=\"yes\"\nsupportMTU=\"yes\"\n"
                                  "supportphoto=\"yes\"\nsupportrcpower=\"yes\"\nsupportweb=\"yes\"\n"
                                  "supportdcacheui=\"yes\"\nsupportmysql=\"yes\"\nusbcopy=\"yes\"\n"
                                  "maxaccounts=\"2048\"\nmaxgroups=\"512\"\nmaxshares=\"256\"\n";

// Every file under the root with its size and change time, but the inputs of this target and the
// logs (the system log and the platform's trace, the event log) that a refused body writes to.
std::map<std::string, std::pair<uintmax_t, long long>> treeState() {
    static const std::vector<std::string> skipped = {"/body", "/configbackup.qbk", "/scratch", "/.platform",
                                                     "/var/log"};
    std::map<std::string, std::pair<uintmax_t, long long>> state;
    for (auto entry = fs::recursive_directory_iterator(scratchDir()); entry != fs::end(entry); ++entry) {
        const std::string name = entry->path().string().substr(scratchDir().size());
        bool skip = false;
        for (const std::string &prefix : skipped)
            skip = skip || name == prefix || name.rfind(prefix + "/", 0) == 0;
        if (skip) {
            if (entry->is_directory()) entry.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (::lstat(entry->path().c_str(), &st) != 0) continue;
        state[name] = {static_cast<uintmax_t>(st.st_size),
                       static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return state;
}

void writeFile(const std::string &appliancePath, const std::string &text) {
    const fs::path path = scratchDir() + appliancePath;
    fs::create_directories(path.parent_path());
    orva::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    check(fd.ok() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()));
}

void parseOneBody(const uint8_t *data, size_t size, int row) {
    const std::string path = writeInput(data, size, "body");
    orva::UniqueFd fd(::open(path.c_str(), O_RDONLY));
    check(fd.ok());
    const sysbkp::ApplyStep apply = sysbkp::categoryTable[row].parseFn(fd.get(), 1);
    if (apply) check(sysbkp::atBodyEnd(fd.get()));
}

void parseWholeFile(const uint8_t *data, size_t size) {
    const std::string path = writeInput(data, size, "configbackup.qbk");
    orva::UniqueFd in(::open(path.c_str(), O_RDONLY));
    orva::UniqueFd scratch(::open((scratchDir() + "/scratch").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    check(in.ok() && scratch.ok());
    // The length chooses the categories, so that skipped bodies are fuzzed too.
    const int mask = (size & 1) != 0 ? 0x1fffffb : 0x155555b;
    if (!sysbkp::checkBackupFile(in.get(), mask)) return;
    std::vector<sysbkp::ParsedRecord> parsed;
    (void)sysbkp::parseRecords(in.get(), scratch.get(), mask, parsed);
    for (const sysbkp::ParsedRecord &record : parsed)
        check(record.row != nullptr && static_cast<bool>(record.apply));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const auto before = [] {
        writeFile(SZF_ORVAINFO_DEFAULTS, kModelDefaults);
        writeFile("/etc/orvainfo.conf", "runphoto=\"yes\"\nrunweb=\"no\"\n");
        for (const char *dir : {"/var/log", "/tmp/lock"})
            fs::create_directories(scratchDir() + dir);
        // The event log makes its settings file with its first event: let it do so now.
        sysbkp::logCategoryEvent(0x12100002);
        return treeState();
    }();
    if (size == 0) return 0;
    if (data[0] < 0x80)
        parseOneBody(data + 1, size - 1, data[0] % sysbkp::kCategoryCount);
    else
        parseWholeFile(data + 1, size - 1);
    check(treeState() == before);
    return 0;
}
