// A share record from its colon-separated parameter string, as the management tools and the network
// backup's restore hand shares over: name, comment, path, invalid users, write list, read list,
// right token, browseable.
#include <orva/share.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "platform/c_edge.h"

namespace orva::share {
namespace {

constexpr int kFields = 8;

// "<anything>_RW" read-write, "<anything>_RO" read-only (the suffix in any case); anything else,
// an empty token too, no access.
int rightOf(std::string_view token) {
    const size_t underscore = token.rfind('_');
    if (underscore == std::string_view::npos) return ORVA_SHARE_NA;
    const std::string_view suffix = token.substr(underscore + 1);
    if (equalsIgnoringCase(suffix, "RW")) return ORVA_SHARE_RW;
    if (equalsIgnoringCase(suffix, "RO")) return ORVA_SHARE_RO;
    return ORVA_SHARE_NA;
}

// The leading decimal number of the field as atoi() reads it, held to the range of an int.
int numberOf(std::string_view field) {
    const std::string text(field);
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

Result<int> parse(const char *text, PORVASHARE buffer, int size) {
    if (text == nullptr || buffer == nullptr || size < 1) return Status(err::BadArgument);
    std::string_view fields[kFields];
    std::string_view rest(text);
    bool more = true;
    for (std::string_view &field : fields) {
        // Fewer than eight fields: the record would lack its right or its browseable flag.
        if (!more) return Status(err::BadArgument);
        const size_t colon = rest.find(':');
        field = rest.substr(0, colon);
        more = colon != std::string_view::npos;
        if (more) rest.remove_prefix(colon + 1);
    }

    ShareRecord record;
    record.name = fields[0];
    auto optional = [](std::string_view field) {
        return field.empty() ? std::nullopt : std::optional<std::string>(std::string(field));
    };
    record.comment = optional(fields[1]);
    record.path = optional(fields[2]);
    record.invalidUsers = optional(fields[3]);
    record.writeList = optional(fields[4]);
    record.readList = optional(fields[5]);
    record.usersRight = rightOf(fields[6]);
    record.browseable = numberOf(fields[7]);
    // The caller's buffer is written only when the whole record fits.
    if (packedSize(record) > static_cast<size_t>(size)) return Status(err::BufferTooSmall);
    packShare(record, buffer, static_cast<size_t>(size));
    return 1;
}

} // namespace orva::share

extern "C" ORVA_API int ParseShareParam(const char *text, PORVASHARE buffer, int size) {
    // A text that is no parameter string at all is refused without a code, as it always was.
    if (text == nullptr || buffer == nullptr || size < 1 || std::strchr(text, ':') == nullptr) return -1;
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::share::parse(text, buffer, size)));
}
