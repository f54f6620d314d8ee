// The installation's zone table "tztable": one value per zone name, and the list of the names.
#include <orva/error.h>
#include <orva/zone.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "sdk/orvazone/zone_internal.h"

namespace orva::zone {
namespace {

// Looks up one zone's value in the table and lists the zone names, taking no lock of its own. Both
// queries size alike: the needed size is stored first, a null buffer then ends the call with 0,
// and a buffer too small is refused with that size already known to the caller. The lookup goes
// through the key-file reader, while the listing walks the lines itself and keeps those for which
// tableLineName finds a name.
constexpr int kTableValueSize = 1024;

int tableGet(const char *zone, char *buffer, int size, int *needed) {
    if (zone == nullptr || needed == nullptr || (buffer == nullptr && size != 0) || size < 0)
        return fail(err::BadArgument);
    auto value = keyfile::readValue(hostPath(SZF_TZTABLE), zone, kTableValueSize);
    // No code is set here, so whatever the reader left stands.
    if (!value || !value->found) return -1;
    // The terminating NUL counts: a value of 5 bytes needs 6.
    const int length = static_cast<int>(value->value.size()) + 1;
    *needed = length;
    if (buffer == nullptr) return 0;
    if (Status s = text::copyToBuffer(value->value, buffer, size, text::Overflow::Refuse); !s.ok())
        return fail(s);
    return 1;
}

int zoneEnum(char **buffer, int size, int *needed) {
    if (needed == nullptr || (buffer == nullptr && size != 0) || size < 0) return fail(err::BadArgument);
    io::File file;
    if (io::openExisting(hostPath(SZF_TZTABLE), "r", file) != io::Opened::Yes) return fail(err::OpenFailed);
    // Whole lines: a value may be longer than any fixed piece, and a piece of it must not pass for
    // a name.
    std::vector<std::string> names;
    io::LineReader reader(file.get());
    std::string_view line;
    while (reader.read(line)) {
        // Names are copied because packing starts only after the last line is read; a name on two
        // lines is listed twice.
        if (auto name = tableLineName(keyfile::lineText(line))) names.emplace_back(*name);
    }
    // A read error also ends the loop, and without this check a partial list would pass for the
    // whole table.
    if (reader.failed()) return fail(err::ReadFailed);

    // A first pass without a buffer only measures, so nothing is written unless the whole list
    // fits.
    NameListPacker count(nullptr, 0);
    for (const auto &name : names)
        count.add(name);
    *needed = static_cast<int>(count.needed());
    if (buffer == nullptr) return 0;
    if (count.needed() > static_cast<size_t>(size)) return fail(err::BufferTooSmall);
    NameListPacker packer(buffer, static_cast<size_t>(size));
    for (const auto &name : names)
        packer.add(name);
    return static_cast<int>(packer.count());
}

} // namespace

std::optional<std::string_view> tableLineName(std::string_view line) {
    const auto cut = keyfile::cutAtEquals(line);
    if (!cut) return std::nullopt;
    const std::string_view key = cut->before;
    size_t start = 0;
    while (start < key.size() && text::isBlank(key[start]))
        ++start;
    // Only the first word counts: "  Asia/Tokyo x=1" has start 2 and end 12, giving "Asia/Tokyo".
    size_t end = start;
    while (end < key.size() && !text::isBlank(key[end]))
        ++end;
    if (end == start) return std::nullopt;
    return key.substr(start, end - start);
}

} // namespace orva::zone

extern "C" {

ORVA_API int ORVAZoneTableGet(const char *zone, char *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, orva::zone::tableGet(zone, buffer, size, needed));
}

ORVA_API int ORVAZoneEnum(char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, orva::zone::zoneEnum(buffer, size, needed));
}

} // extern "C"
