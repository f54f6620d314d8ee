// orva-sim-sfdisk: the appliance's own "/sbin/sfdisk" on a simulated appliance. Its options (-M0,
// -M1, -j, -z, -o, -F, -D) exist in no Debian tool, so each operation is turned into a run of
// Debian's sfdisk on the disk image under the root, which writes every partition table:
//   -N n -uS -q -f -j gap -z size|-z-1 -t type -F disk   entry n gap sectors after entry n-1
//   -N n -uS -q -f --no-reread -o start -z-1 -t type -F disk   entry n at a start sector (-o0: the
//                                                        tool's choice, running to the disk's end)
//   -N n [-uS] -q -f --no-reread -o0 -z0 -t0 -F [-D] disk   empties entry n
//   -M0 disk, -M1 disk        a fresh boot record (55 AA) that keeps the four entries
//   -l -uS -N n disk          one line "<device> <start> <end> <sectors> <type> " (empty: no entry)
// Operands are host paths of disks under the root; anything else is refused before work starts.
// Exit status 0 on success, 1 on a bad call or a failure of Debian's sfdisk.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/shell.h"
#include "platform/sim/tools/disk_tool_kit.h"
#include "platform/sim/tools/signal_death.h"

namespace {

using orva::sim::tools::decimal;
using orva::sim::tools::ToolCall;

constexpr const char *kRealSfdisk = "/usr/sbin/sfdisk";
// Where the real tool starts an entry whose start it chooses: the first 1 MiB boundary.
constexpr unsigned long long kAlignment = 2048;

struct Entry {
    unsigned long long start = 0;
    unsigned long long sectors = 0;
    std::string type;
};

struct Options {
    bool list = false;
    int boot = -1; // -M0 / -M1
    int number = 0;
    std::string unit;
    std::optional<unsigned long long> gap, start;
    std::optional<long long> size; // -1: to the end of the disk
    std::optional<std::string> type;
    std::string disk;
};

std::string sfdiskCommand(const std::string &image, const std::string &options) {
    return std::string(kRealSfdisk) + " --no-reread --no-tell-kernel " + options + " " +
           orva::shellQuote(image);
}

// The entries of the image's table as Debian's sfdisk dumps them; false when it reads no table.
bool readTable(const std::string &image, std::map<int, Entry> &entries, std::string &error) {
    auto dump = orva::captureShell(std::string(kRealSfdisk) + " --dump " + orva::shellQuote(image) + " 2>&1");
    if (!dump.succeeded()) {
        error = dump.output;
        return false;
    }
    size_t pos = 0;
    while (pos < dump.output.size()) {
        size_t end = dump.output.find('\n', pos);
        if (end == std::string::npos) end = dump.output.size();
        std::string line = dump.output.substr(pos, end - pos);
        pos = end + 1;
        // "<image><n> : start=  63, size=  1574307, type=fd[, bootable]"
        if (line.compare(0, image.size(), image) != 0) continue;
        size_t colon = line.find(" : ", image.size());
        if (colon == std::string::npos) continue;
        std::string name = line.substr(image.size(), colon - image.size());
        if (!name.empty() && name[0] == 'p') name.erase(0, 1);
        auto number = decimal(name);
        if (!number || *number < 1 || *number > 4) continue;
        Entry entry;
        std::string fields = line.substr(colon + 3);
        size_t at = 0;
        while (at < fields.size()) {
            size_t comma = fields.find(',', at);
            if (comma == std::string::npos) comma = fields.size();
            std::string field = fields.substr(at, comma - at);
            at = comma + 1;
            size_t first = field.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            field.erase(0, first);
            size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (key == "start")
                entry.start = decimal(value).value_or(0);
            else if (key == "size")
                entry.sectors = decimal(value).value_or(0);
            else if (key == "type")
                entry.type = value;
        }
        entries[static_cast<int>(*number)] = entry;
    }
    return true;
}

int runReal(const ToolCall &call, const std::string &command, const std::string &input = {}) {
    std::string shell =
        input.empty() ? command : "printf '%s\\n' " + orva::shellQuote(input) + " | " + command;
    auto run = orva::captureShell(shell + " 2>&1");
    if (run.succeeded()) return 0;
    std::string said = run.output;
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    return orva::sim::tools::complain(call, "the partition table was not changed: " + said);
}

bool validType(const std::string &type) {
    if (type.empty() || type.size() > 2) return false;
    for (char c : type)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Value of an option written "-Xvalue" or "-X value".
bool optionValue(const std::vector<std::string> &args, size_t &i, std::string &value) {
    if (args[i].size() > 2) {
        value = args[i].substr(2);
        return true;
    }
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
}

bool parse(const std::vector<std::string> &args, Options &options, std::string &why) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--no-reread" || arg == "-q" || arg == "-f" || arg == "-F" || arg == "-D") continue;
        if (arg == "-l") {
            options.list = true;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            if (!options.disk.empty()) {
                why = "more than one disk given";
                return false;
            }
            options.disk = arg;
            continue;
        }
        std::string value;
        char letter = arg[1];
        if (std::strchr("uNjzotM", letter) == nullptr || (arg.size() > 2 && arg[1] == '-') ||
            !optionValue(args, i, value)) {
            why = "bad option " + arg;
            return false;
        }
        bool negative = letter == 'z' && value == "-1";
        auto number = decimal(value);
        switch (letter) {
        case 'u':
            options.unit = value;
            break;
        case 't':
            if (!validType(value)) {
                why = "bad partition type " + value;
                return false;
            }
            options.type = value;
            break;
        case 'M':
            if (value != "0" && value != "1") {
                why = "bad option -M" + value;
                return false;
            }
            options.boot = value[0] - '0';
            break;
        default:
            if (!number && !negative) {
                why = "bad number " + value + " for -" + letter;
                return false;
            }
            if (letter == 'N') {
                if (*number < 1 || *number > 4) {
                    why = "entry " + value + " is no primary entry (1..4)";
                    return false;
                }
                options.number = static_cast<int>(*number);
            } else if (letter == 'j') {
                options.gap = *number;
            } else if (letter == 'o') {
                options.start = *number;
            } else if (negative) {
                options.size = -1;
            } else {
                if (*number > static_cast<unsigned long long>(INT64_MAX)) {
                    why = "bad number " + value + " for -z";
                    return false;
                }
                options.size = static_cast<long long>(*number);
            }
        }
    }
    if (options.disk.empty()) {
        why = "no disk given";
        return false;
    }
    bool placing = options.gap || options.start || options.size || options.type;
    if (options.boot >= 0) {
        if (options.list || options.number != 0 || placing) {
            why = "-M takes only the disk";
            return false;
        }
        return true;
    }
    if (options.number == 0) {
        why = "no entry given (-N)";
        return false;
    }
    if (options.list) {
        if (placing || options.unit != "S") {
            why = "the listing takes -uS, -N and the disk";
            return false;
        }
        return true;
    }
    if (!options.size || !options.type || options.gap.has_value() == options.start.has_value()) {
        why = "an entry needs -z, -t and one of -j and -o";
        return false;
    }
    bool emptying = options.start && *options.start == 0 && *options.size == 0 && *options.type == "0";
    if (!emptying &&
        (options.unit != "S" || *options.size == 0 || std::stoul(*options.type, nullptr, 16) == 0)) {
        why = options.unit != "S" ? "only sectors (-uS) are supported" : "an entry needs a size and a type";
        return false;
    }
    if (!options.unit.empty() && options.unit != "S") {
        why = "only sectors (-uS) are supported";
        return false;
    }
    return true;
}

bool readBootRecord(const std::string &image, std::string &sector) {
    int fd = ::open(image.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    sector.assign(512, '\0');
    bool read = ::pread(fd, sector.data(), sector.size(), 0) == static_cast<ssize_t>(sector.size());
    ::close(fd);
    return read;
}

bool writeBootRecord(const std::string &image, const std::string &sector) {
    int fd = ::open(image.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::pwrite(fd, sector.data(), sector.size(), 0) == static_cast<ssize_t>(sector.size());
    return ::close(fd) == 0 && written;
}

// A fresh boot record: no boot code, the signature, and the four entries as they were.
int freshBootRecord(const ToolCall &call, const std::string &image) {
    std::string sector;
    if (!readBootRecord(image, sector))
        return orva::sim::tools::complain(call, "cannot read the boot record");
    std::fill(sector.begin(), sector.begin() + 446, '\0');
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return writeBootRecord(image, sector) ? 0
                                          : orva::sim::tools::complain(call, "cannot write the boot record");
}

int listEntry(const ToolCall &call, const Options &options, const orva::sim::tools::NodeOperand &disk) {
    std::map<int, Entry> entries;
    std::string error;
    if (!readTable(disk.imagePath, entries, error)) return orva::sim::tools::complain(call, error);
    auto it = entries.find(options.number);
    if (it == entries.end()) return 0;
    const Entry &e = it->second;
    std::printf("%s%d %llu %llu %llu %s \n", disk.appliancePath.c_str(), options.number, e.start,
                e.start + e.sectors - 1, e.sectors, e.type.c_str());
    return 0;
}

int emptyEntry(const ToolCall &call, const Options &options, const orva::sim::tools::NodeOperand &disk) {
    std::map<int, Entry> entries;
    std::string error;
    if (readTable(disk.imagePath, entries, error) && entries.count(options.number) == 0) return 0;
    return runReal(call, sfdiskCommand(disk.imagePath, "--delete") + " " + std::to_string(options.number));
}

int setEntry(const ToolCall &call, const Options &options, const orva::sim::tools::NodeOperand &disk) {
    std::map<int, Entry> entries;
    std::string error;
    // Without a table the real tool refuses the entry itself.
    readTable(disk.imagePath, entries, error);
    unsigned long long start;
    if (options.gap) {
        unsigned long long previousEnd = 0;
        if (options.number > 1) {
            auto previous = entries.find(options.number - 1);
            if (previous == entries.end())
                return orva::sim::tools::complain(call, "entry " + std::to_string(options.number - 1) +
                                                            " is empty: no place after it");
            previousEnd = previous->second.start + previous->second.sectors;
        }
        start = previousEnd + *options.gap;
    } else if (*options.start != 0) {
        start = *options.start;
    } else {
        // The tool's choice: after every other entry, so the entry can run to the disk's end.
        unsigned long long last = 0;
        for (const auto &[number, entry] : entries)
            if (number != options.number) last = std::max(last, entry.start + entry.sectors);
        start = (last + kAlignment - 1) / kAlignment * kAlignment;
        if (start == 0) start = kAlignment;
    }
    // The real tool moves a start that falls inside another entry to the next free sector; the
    // appliance's tool puts the entry where it is told or fails, so the old boot record comes back.
    std::string saved;
    if (!readBootRecord(disk.imagePath, saved))
        return orva::sim::tools::complain(call, "cannot read the boot record");
    // A named line places the entry at its own number even when the entries before it are empty.
    std::string line = "p" + std::to_string(options.number) + " : start=" + std::to_string(start) +
                       ", size=" + (*options.size < 0 ? std::string() : std::to_string(*options.size)) +
                       ", type=" + *options.type;
    int status = runReal(call, sfdiskCommand(disk.imagePath, "-N " + std::to_string(options.number)), line);
    if (status != 0) return status;
    entries.clear();
    auto made = readTable(disk.imagePath, entries, error) ? entries.find(options.number) : entries.end();
    if (made != entries.end() && made->second.start == start &&
        (*options.size < 0 || made->second.sectors == static_cast<unsigned long long>(*options.size)))
        return 0;
    if (!writeBootRecord(disk.imagePath, saved))
        return orva::sim::tools::complain(call, "cannot put the boot record back");
    return orva::sim::tools::complain(call, "entry " + std::to_string(options.number) +
                                                " does not fit at sector " + std::to_string(start));
}

} // namespace

int main(int argc, char **argv) {
    ToolCall call;
    if (!orva::sim::tools::beginCall("sfdisk", argc, argv, call)) return 1;
    Options options;
    std::string why;
    if (!parse(call.args, options, why)) return orva::sim::tools::complain(call, why);
    auto disk = orva::sim::tools::nodeOperand(call, options.disk, why);
    if (!disk) return orva::sim::tools::complain(call, "refused: " + why);
    if (disk->node.partition != 0)
        return orva::sim::tools::complain(call,
                                          "refused: " + disk->appliancePath + " is a partition, not a disk");

    auto scripted = orva::sim::tools::takeScripted(call);
    if (scripted.kind == orva::sim::tools::Scripted::Kill) orva::sim::tools::dieBySignal(scripted.value);
    if (scripted.kind == orva::sim::tools::Scripted::Fail)
        return orva::sim::tools::complain(call, "failed as scripted", scripted.value);

    int status;
    if (options.boot >= 0)
        status = freshBootRecord(call, disk->imagePath);
    else if (options.list)
        status = listEntry(call, options, *disk);
    else if (options.start && *options.start == 0 && *options.size == 0)
        status = emptyEntry(call, options, *disk);
    else
        status = setEntry(call, options, *disk);
    std::fflush(stdout);
    return scripted.kind == orva::sim::tools::Scripted::Status ? scripted.value : status;
}
