// The download manager's settings in "/etc/orvainfo.conf": whether it runs, its daily time window and
// its queue order, read into one record and written back from it.
#include "sdk/orvafetchbay/download_info.h"

#include <orva/download.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/process.h>

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/scheduler.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::fetchbay {
namespace {

constexpr char kSource[] = "sdk/orvafetchbay";
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6; // without blocking
constexpr int kSwitchSize = 16;
constexpr char kNoWindow[] = "00:00-00:00";
constexpr char kQuotedFormat[] = "%s=\"%s\"\n";

int g_lockSeconds = 5;

// Logs the failure at the line and gives the code that the failing reader, lock or writer stored.
Status failedAt(int line) {
    ORVA_SYSLOG_ERR("%s (%d) There is an error here.", kSource, line);
    return storedFailure();
}

} // namespace

Status infoGet(PORVADOWNLOADINFO info) {
    if (info == nullptr) return err::BadArgument;
    std::memset(info, 0, sizeof *info);
    const HostPath path = hostPath(SZF_ORVAINFO);

    auto enabled = keyfile::readValue(path, "download_enabled", kSwitchSize);
    if (!enabled) return failedAt(__LINE__);
    info->DLEnabled = enabled->value == "yes" ? 1 : 0;

    auto when = keyfile::readValue(path, "download_when", sizeof info->szDLTime);
    if (!when) return failedAt(__LINE__);
    const std::string window = when->value.empty() ? std::string(kNoWindow) : when->value;
    std::memcpy(info->szDLTime, window.c_str(), window.size() + 1);

    auto order = keyfile::readValue(path, "download_order", kSwitchSize);
    if (!order) return failedAt(__LINE__);
    info->DLOrder = order->value == "user" ? 1 : 0;
    return Status::Ok();
}

// The time window is stored between quotes on a line of its own: a quote or a control character
// would not read back as written, and a window without its NUL inside the field is no text.
bool isStorableWindow(const ORVADOWNLOADINFO &info) {
    const void *end = std::memchr(info.szDLTime, '\0', sizeof info.szDLTime);
    if (end == nullptr) return false;
    for (const char *c = info.szDLTime; c != end; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F || *c == '"') return false;
    return true;
}

Status infoSet(const ORVADOWNLOADINFO *info) {
    if (info == nullptr || !isStorableWindow(*info)) return err::BadArgument;
    LockGuard lock(kInfoExclusive, g_lockSeconds);
    if (!lock.held()) return failedAt(__LINE__);

    const HostPath path = hostPath(SZF_ORVAINFO);
    const std::pair<const char *, const char *> keys[] = {
        {"download_enabled", info->DLEnabled != 0 ? "yes" : "no"},
        {"download_order", info->DLOrder == 1 ? "user" : "request"},
        {"download_when", info->szDLTime},
    };
    for (const auto &[key, value] : keys) {
        if (orva::setKeyValueChecked(path, key, value, kQuotedFormat) < 0) return failedAt(__LINE__);
    }
    // A scheduler that does not run reads the settings when it starts.
    if (orva::signalScheduler(SIGHUP) != 0) (void)failedAt(__LINE__);
    return lock.release().ok() ? Status::Ok() : failedAt(__LINE__);
}

void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

} // namespace orva::fetchbay

extern "C" {

ORVA_API int ORVADownloadInfoGet(PORVADOWNLOADINFO info) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::fetchbay::infoGet(info)));
}

ORVA_API int ORVADownloadInfoSet(const ORVADOWNLOADINFO *info) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::fetchbay::infoSet(info)));
}

} // extern "C"
