// Creating arrays with mdadm.
#include "raid/orvaraidvol/create.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>

#include "base/root.h"
#include "base/shell.h"
#include "raid/orvaraidvol/arrays.h"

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
    std::string command = "mdadm -C " + shellQuote(hostPath(arrayDevice(md))) + " -amd -R -l" +
                          std::to_string(level) + " " + (slots == 1 ? "-f" : "") + " -n" +
                          std::to_string(slots) + " ";
    for (const std::string &member : members)
        command += shellQuote(hostPath(member)) + " ";
    for (int filler = static_cast<int>(members.size()); filler < slots; ++filler)
        command += "missing ";
    // The size stands apart from the redirection: "-z 1048576> /dev/null" would make the shell take
    // the number for a file descriptor.
    if (limitKiB) command += " -z " + std::to_string(*limitKiB) + " ";
    return command + "> /dev/null";
}

} // namespace orva::raidvol
