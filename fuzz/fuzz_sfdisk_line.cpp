// The partitioning tool's listing of one entry, as the disk module reads it: any bytes give either
// no entry or an entry whose fields read back from the first 63 characters of the first line.
#include <cstdint>
#include <string>
#include <string_view>

#include "raid/orvaraiddisk/raid_disk.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view output(reinterpret_cast<const char *>(data), size);
    const std::optional<orva::raiddisk::ListingEntry> entry = orva::raiddisk::parseListingLine(output);
    if (!entry) return 0;
    check(entry->size >= 0);
    // Only the window is read: what follows it, or a later line, never changes the entry.
    const std::string_view window = output.substr(0, output.find('\n')).substr(0, 63);
    const std::optional<orva::raiddisk::ListingEntry> again =
        orva::raiddisk::parseListingLine(std::string(window) + "\n/dev/sdz9 1 2 3 ff x\n");
    check(again && again->start == entry->start && again->size == entry->size && again->type == entry->type);
    check(window.find_first_of(" \t") != std::string_view::npos);
    return 0;
}
