// Reading one entry of a disk's partition table through the appliance's partitioning tool.
#include <orva/disk.h>
#include <orva/error.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "sdk/orvablock/partition_listing.h"

namespace orva::disk {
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

long long partGetInfo(int n, const char *device, unsigned long long *start, unsigned int *type) {
    const Result<std::optional<ListingEntry>> listed = partitionEntry(n, device);
    if (!listed) return fail(listed.status());
    const std::optional<ListingEntry> &entry = *listed;
    if (!entry) return -1;
    if (start != nullptr) *start = entry->start;
    if (type != nullptr) *type = entry->type;
    return entry->size;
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

Result<std::optional<ListingEntry>> partitionEntry(int n, const char *disk) {
    const std::optional<std::string> name = disk != nullptr ? kernelDeviceName(disk) : std::nullopt;
    if (n <= 0 || !name) return Status(err::BadArgument);
    const std::string command = shellQuote(hostPath("/sbin/sfdisk").str()) + " -l -uS -N" +
                                std::to_string(n) + " " + shellQuote(hostPath("/dev/" + *name).str());
    const ShellOutput listing = captureShell(command);
    // A tool killed while it listed may have printed half a table: nothing it said counts.
    if (!listing.started || listing.status == -1 || endedBySignal(listing.status))
        return std::optional<ListingEntry>();
    return parseListingLine(listing.output);
}

} // namespace orva::disk

extern "C" ORVA_API long long ORVAIPartGetInfo(int partition, const char *device, unsigned long long *start,
                                               unsigned int *type) {
    return ORVA_C_EDGE(-1LL, orva::disk::partGetInfo(partition, device, start, type));
}
