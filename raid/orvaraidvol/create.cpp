// Creating arrays with mdadm.
#include "raid/orvaraidvol/create.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <orva/raiddisk.h>
#include <orva/raidvol.h>
#include <string_view>

#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "raid/orvaraiddisk/sizes.h"
#include "raid/orvaraidvol/arrays.h"
#include "raid/orvaraidvol/status.h"

namespace orva::raidvol {

std::optional<uint64_t> volumeLimitKiB() {
    DIR *dir = ::opendir(hostPath("/tmp").c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.starts_with("volume.")) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string_view number = std::string_view(name).substr(name.rfind('.') + 1);
        uint64_t gib = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), gib);
        // A number that does not fill the rest of the name, or whose KiB would not fit, is none.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
            gib > (UINT64_MAX >> 20))
            continue;
        return gib << 20;
    }
    return std::nullopt;
}

std::string createCommand(int md, int level, int slots, const std::vector<std::string> &members,
                          std::optional<uint64_t> limitKiB) {
    std::string command = "mdadm -C " + shellQuote(hostPath(arrayDevice(md)).str()) + " -amd -R -l" +
                          std::to_string(level) + " " + (slots == 1 ? "-f" : "") + " -n" +
                          std::to_string(slots) + " ";
    for (const std::string &member : members)
        command += shellQuote(hostPath(member).str()) + " ";
    for (int filler = static_cast<int>(members.size()); filler < slots; ++filler)
        command += "missing ";
    // The size stands apart from the redirection: "-z 1048576> /dev/null" would make the shell take
    // the number for a file descriptor.
    if (limitKiB) command += " -z " + std::to_string(*limitKiB) + " ";
    return command + "> /dev/null";
}

} // namespace orva::raidvol

namespace orva::raidvol {
namespace {

// The member list of the system's create command holds at most 511 characters.
constexpr size_t kMemberListMax = 511;
constexpr int kDataPartition = 2;

} // namespace

Status create(int mask, int part, int level, int slots, int *md) {
    if (mask < 1 || (level != 0 && level != 1 && level != 5) || md == nullptr || slots < 1)
        return ORVA_RAIDVOL_ERR_ARGUMENT;
    // Disks come from the fixed table only: a mask bit past sdd names no disk.
    if ((mask & ~0xF) != 0) return ORVA_RAIDVOL_ERR_ARGUMENT;
    std::vector<std::string> members;
    size_t listLength = 0;
    for (int disk = 0; disk < raiddisk::kDiskCount; ++disk) {
        if ((mask & (1 << disk)) == 0) continue;
        const char *device = raiddisk::partitionDevice(disk, part);
        if (device == nullptr) return ORVA_RAIDVOL_ERR_ARGUMENT;
        unsigned int sectors = 0;
        if (!diskStep(raiddisk::sizeGet(disk, part, &sectors)).ok()) return ORVA_RAIDVOL_ERR_SIZE_READ;
        members.push_back(device);
        listLength += members.back().size() + 1;
    }
    // A list the system would cut short names no array: refused rather than run half-written.
    if (static_cast<int>(members.size()) < slots &&
        (static_cast<size_t>(slots) - members.size()) * std::string_view("missing ").size() >
            kMemberListMax - std::min(listLength, kMemberListMax))
        return ORVA_RAIDVOL_ERR_ARGUMENT;

    int chosen = -1;
    for (int n = 0; n < kArrayCount && chosen < 0; ++n) {
        ORVARAIDSTATUS st{};
        if (statusGet(n, &st) != 0) chosen = n;
    }
    if (chosen < 0) return ORVA_RAIDVOL_ERR_NO_ARRAY_SLOT;

    const std::optional<uint64_t> limit = part == kDataPartition ? volumeLimitKiB() : std::nullopt;
    const int status = runShellStatus(createCommand(chosen, level, slots, members, limit));
    if (status == -1) return ORVA_RAIDVOL_ERR_COMMAND;
    if (!exitedWithZero(status)) {
        // A half-made array is stopped at once.
        (void)runShellStatus("mdadm -S " + shellQuote(hostPath(arrayDevice(chosen)).str()));
        return ORVA_RAIDVOL_ERR_COMMAND;
    }
    *md = chosen;
    return Status::Ok();
}

} // namespace orva::raidvol

namespace rv = orva::raidvol;

extern "C" {

ORVA_API int ORVARaidVolCreate(int diskMask, int part, int level, int slots, int *md) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode(
                              [&] { return rv::zeroOrOne(rv::create(diskMask, part, level, slots, md)); }));
}

ORVA_API int ORVARaidVolCreateData(int diskMask, int level, int slots, int *md) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] {
                           return rv::zeroOrOne(rv::create(diskMask, rv::kDataPartition, level, slots, md));
                       }));
}

} // extern "C"
