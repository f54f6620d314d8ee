// The partition layout: reading one entry of a disk's table through the partitioning tool, and the
// check that a disk carries the system and data partitions.
#include <orva/raiddisk.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"

namespace orva::raiddisk {
namespace {

// The tool's line is read into a buffer of 64 bytes: 63 characters and the terminator.
constexpr std::size_t kListingLineMax = 63;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

template <class T> bool readNumber(std::string_view field, int base, T &value) {
    const char *end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

// A disk name that stays a device name under "/dev/": no path of its own, no way up.
bool plainDeviceName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

long long partGet(int n, const char *disk, unsigned long *start, unsigned long *type) {
    if (n <= 0 || disk == nullptr) return -1;
    std::string_view name(disk);
    if (name.starts_with("/dev/")) name.remove_prefix(5);
    if (!plainDeviceName(name)) return -1;
    const std::string command = shellQuote(hostPath("/sbin/sfdisk")) + " -l -uS -N" + std::to_string(n) +
                                " " + shellQuote(hostPath("/dev/" + std::string(name)));
    const ShellOutput listing = captureShell(command);
    // A tool killed while it listed may have printed half a table: nothing it said counts.
    if (!listing.started || listing.status == -1 || endedBySignal(listing.status)) return -1;
    const std::optional<ListingEntry> entry = parseListingLine(listing.output);
    if (!entry) return -1;
    if (start != nullptr) *start = entry->start;
    if (type != nullptr) *type = entry->type;
    return entry->size;
}

struct Expected {
    int number;
    unsigned long start; // 0: not examined
    unsigned long size;
};

int checkPartitions(const char *disk) {
    if (disk == nullptr) return 0;
    static constexpr Expected kLayout[] = {
        {1, kSystemStart, kSystemSize},
        {2, kSwapStart, kSwapSize},
        {3, 0, 0},
    };
    for (const Expected &want : kLayout) {
        unsigned long start = 0;
        unsigned long type = 0;
        const long long size = partGet(want.number, disk, &start, &type);
        if (size < 0) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s: dont contain partition [%d]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number);
            return 0;
        }
        if (type != kRaidType) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s%d: ulFsType=[0x%lX] not match [0x%X]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number, type,
                            static_cast<unsigned>(kRaidType));
            return 0;
        }
        if (want.start == 0) continue;
        if (start != want.start) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s%d: ulStartOffset=[%lu] not match [%ul]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number, start,
                            static_cast<unsigned>(want.start));
            return 0;
        }
        if (static_cast<unsigned long>(size) != want.size) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s%d: ulSize=[%lu] not match [%ul]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number,
                            static_cast<unsigned long>(size), static_cast<unsigned>(want.size));
            return 0;
        }
    }
    return 1;
}

} // namespace

std::optional<ListingEntry> parseListingLine(std::string_view output) {
    std::string_view line = output.substr(0, output.find('\n'));
    line = line.substr(0, kListingLineMax);
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (fields.size() < 5) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at == line.size()) return std::nullopt;
        std::size_t end = at;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    // The type field must end in a blank: a line cut inside the type would give a wrong one.
    if (at == line.size()) return std::nullopt;
    ListingEntry entry;
    if (!readNumber(fields[1], 10, entry.start) || !readNumber(fields[3], 10, entry.size) ||
        !readNumber(fields[4], 16, entry.type) || entry.size < 0)
        return std::nullopt;
    return entry;
}

} // namespace orva::raiddisk

extern "C" ORVA_API long long ORVARaidDiskPartGet(int n, const char *disk, unsigned long *start,
                                                  unsigned long *type) {
    return ORVA_RAIDDISK_EDGE(-1LL, orva::raiddisk::partGet(n, disk, start, type));
}

extern "C" ORVA_API int BlORVARaidDiskCheckPartitions(const char *disk) {
    return ORVA_RAIDDISK_EDGE(0, orva::raiddisk::checkPartitions(disk));
}
