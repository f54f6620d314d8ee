// A string, whatever its text, reaches no function that opens, rewrites or runs a file, and a host
// path is never mapped through the root a second time. The build fails here when one of those holds
// no more.

#include <string>
#include <string_view>
#include <type_traits>

#include "base/fileio.h"
#include "base/root.h"
#include "lib/orvafile/change.h"
#include "lib/orvafile/files.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/device.h"

namespace orva {
namespace {

static_assert(!std::is_convertible_v<std::string, HostPath>);
static_assert(!std::is_constructible_v<HostPath, std::string>);
static_assert(!std::is_convertible_v<HostPath, std::string>);
static_assert(!std::is_convertible_v<HostPath, const std::string &>);
static_assert(!std::is_convertible_v<HostPath, std::string_view>);
static_assert(!std::is_convertible_v<PathArgument::Host, const char *>);

template <class Path>
concept Opens = requires(const Path &path, io::File &file) {
    io::openExisting(path, "r", file);
};
template <class Path>
concept Rewrites = requires(const Path &path, io::SafeRewrite &rewrite) {
    rewrite.open(path);
};
template <class Path>
concept ReadsAValue = requires(const Path &path, char *buffer) {
    getKeyValue(path, "key", buffer, 1, 0);
};
template <class Path>
concept Runs = requires(const Path &path) {
    tool::execWait(path, {});
};
template <class Path>
concept Measures = requires(const Path &path) {
    dirSize(path);
};
template <class Path>
concept Moves = requires(const Path &path, change::Change &made) {
    made.moveFolder(path, path);
};
template <class Path>
concept EntersIt = requires(const Path &path) {
    platform::changeDirectory(path);
};
template <class Path>
concept MapsIt = requires(const Path &path) {
    hostPath(path);
};

static_assert(Opens<HostPath> && !Opens<std::string> && !Opens<const char *>);
static_assert(Rewrites<HostPath> && !Rewrites<std::string>);
static_assert(ReadsAValue<HostPath> && !ReadsAValue<const char *>);
static_assert(Runs<HostPath> && !Runs<const char *>);
static_assert(Measures<HostPath> && !Measures<const char *>);
static_assert(Moves<HostPath> && !Moves<std::string>);
static_assert(EntersIt<HostPath> && !EntersIt<std::string>);
static_assert(MapsIt<std::string> && !MapsIt<HostPath>);

} // namespace
} // namespace orva
