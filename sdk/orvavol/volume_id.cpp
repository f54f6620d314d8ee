// Which data volumes this model has, and which volume an appliance path lies on.
#include <orva/keyvalue.h>
#include <orva/volume.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "sdk/orvablock/volume_limits.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::volume {
namespace {

// Works on path text and model limits alone and opens no file. Path lookup first refuses text that
// is null, too short, too long or holds a dot component, then parses the number that follows the
// prefix. The volume check is separate: the parsed number is returned as written, so a caller that
// needs a volume this model has must ask isValid as well.
constexpr std::string_view kVolumePrefix = "/volume";
constexpr std::size_t kMaxPathLength = 485;

} // namespace

bool hasDotComponent(std::string_view path) {
    std::size_t start = 0;
    // Equality is let in so that the empty part after a final '/' is handled like the others; the
    // next start then lies past the end and stops the loop. Only whole parts count: "/a/..b"
    // passes, "/a/.." does not.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

bool isValid(int volume) {
    if (block::supportRaid()) return volume >= 1 && volume <= block::maxVolumeNumber();
    return volume == 1;
}

Result<int> idByPath(const char *path) {
    if (path == nullptr) return Status(err::BadArgument);
    const std::string_view text(path);
    // The first test also guarantees that a character follows the prefix, which the digit check
    // below reads.
    if (text.size() <= kVolumePrefix.size() || !text.starts_with(kVolumePrefix) ||
        text.size() > kMaxPathLength)
        return Status(err::BadArgument);
    // "/volume1/../etc" names no place on volume 1.
    if (hasDotComponent(text)) return Status(err::BadArgument);
    // The number must follow "/volume" directly: sscanf alone would also take "/volume -1/x".
    if (!std::isdigit(static_cast<unsigned char>(text[kVolumePrefix.size()])))
        return Status(OLIB_ERR_BAD_VOLUME_PATH);
    int number = 0;
    char rest[kMaxPathLength + 1];
    // Both conversions must succeed, so something must follow the second slash: "/volume2/photo"
    // gives 2, while "/volume2" and "/volume2/" fail.
    if (std::sscanf(path, "/volume%d/%485s", &number, rest) != 2) return Status(OLIB_ERR_BAD_VOLUME_PATH);
    return number;
}

} // namespace orva::volume

extern "C" ORVA_API int BlORVAVolIsValid(int volume) {
    return ORVA_C_EDGE(0, orva::volume::isValid(volume) ? 1 : 0);
}

extern "C" ORVA_API int ORVAVolGetIDByPath(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        if (file.refused()) return -1;
        const orva::Result<int> volume = orva::volume::idByPath(file.appliance());
        return volume ? *volume : orva::fail(volume.status());
    }());
}
