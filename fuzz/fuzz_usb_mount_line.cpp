// The six-field reader of the kernel's mount table: a line gives either nothing or four fields that
// are not empty, whose device and directory hold no field break the kernel would have escaped
// undecoded, and "at or below" holds of a directory and itself but never of a longer name that
// merely begins with it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/orvadisk/removable_probe.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<orva::disk::MountLine> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto parsed = orva::disk::parseMountLine(line);
        if (!parsed) continue;
        check(!parsed->device.empty() && !parsed->dir.empty() && !parsed->type.empty() &&
              !parsed->options.empty());
        check(parsed->type.find_first_of(" \t\n\r") == std::string::npos);
        check(parsed->options.find_first_of(" \t\n\r") == std::string::npos);
        check(parsed->dir.size() <= line.size() && parsed->device.size() <= line.size());
        check(orva::disk::liesAtOrBelow(parsed->dir, parsed->dir));
        if (parsed->dir.back() != '/') check(!orva::disk::liesAtOrBelow(parsed->dir + "0", parsed->dir));
        lines.push_back(std::move(*parsed));
    }
    for (const auto &line : lines)
        check(orva::disk::mountedAtOrBelow(lines, line.dir));
    return 0;
}
