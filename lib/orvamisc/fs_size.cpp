// Free and used space of a file system.
#include <orva/service.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/tool_text.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"

namespace orva {
namespace {

constexpr const char *kSource = "lib/orvamisc/fs_size.cpp";

// A NULL path, as the size functions answer it.
long long nullPathSize() {
    ORVA_SYSLOG_ERR("%s(%d)bad parameter", kSource, __LINE__);
    return 0;
}

} // namespace

long long freeSize(const HostPath &path) {
    uint64_t bytes = 0;
    if (!platform::freeBytes(path.str(), bytes)) return 0;
    return bytes > static_cast<uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(bytes);
}

long long dirSize(const HostPath &path) {
    // A relative path may begin with '-': after "--" it is never an option.
    const std::string command =
        shellQuote(hostPath("/usr/bin/du").str()) + " -sk -- " + shellQuote(path.str());
    const ShellOutput du = captureShell(command);
    if (!du.started) {
        ORVA_SYSLOG_ERR("Cannot allocate memory for 'popen'");
        return 0;
    }
    if (du.status == -1) ORVA_SYSLOG_ERR("Cannot close file stream");
    return parseDuBytes(du.output);
}

long long parseDuBytes(std::string_view output) {
    // strtoll needs the text to end; only the first line counts.
    const std::string first(output.substr(0, output.find('\n')));
    errno = 0;
    const long long kib = std::strtoll(first.c_str(), nullptr, 10);
    if (errno == ERANGE || kib <= 0 || kib > LLONG_MAX / 1024) return 0;
    return kib * 1024;
}

} // namespace orva

extern "C" {

ORVA_API long long OLIBFsGetFreeSize(const char *path) {
    return ORVA_C_EDGE(0LL, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? 0LL : !file.host() ? orva::nullPathSize() : orva::freeSize(*file.host());
    }());
}

ORVA_API long long OLIBFsGetDirSize(const char *path) {
    return ORVA_C_EDGE(0LL, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? 0LL : !file.host() ? orva::nullPathSize() : orva::dirSize(*file.host());
    }());
}

} // extern "C"
