// The appliance's time zone: the zone file copied to "/etc/localtime", the name in the settings, the
// short rule in "/etc/TZ", the clock file and the kernel's offset.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/zone.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "platform/timezone.h"
#include "sdk/orvazone/zone_internal.h"

namespace orva::zone {
namespace {

constexpr unsigned kInfoShared = OLIB_LOCK_ORVAINFO | 0x5;    // without blocking
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6; // without blocking
constexpr int kZoneValueSize = 256;
constexpr int kRuleSize = 80;
constexpr int kUtcSize = 64;
constexpr size_t kZonePathSize = 256;

int g_lockSeconds = 5;

} // namespace

Status zoneGet(char *buffer, int size, int *needed) {
    LockGuard lock(kInfoShared, g_lockSeconds);
    if (!lock.held()) return err::LockFailed;
    if (needed == nullptr || (buffer == nullptr && size != 0) || size < 0) return err::BadArgument;
    auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), SZK_TIMEZONE, kZoneValueSize);
    if (!value || !value->found) return storedFailure();
    const int length = static_cast<int>(value->value.size()) + 1;
    *needed = length;
    if (buffer != nullptr || size != 0) {
        if (Status s = text::copyToBuffer(value->value, buffer, size, text::Overflow::Refuse); !s.ok())
            return s;
    }
    return lock.release();
}

Status isDayLightSaving(int &utc) {
    utc = 0;
    auto value = keyfile::readValue(hostPath(SZF_CLOCK), "UTC", kUtcSize);
    if (!value || !value->found) {
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s: fail to get UTC", __func__);
        return failure;
    }
    utc = ::strcasecmp(value->value.c_str(), "true") == 0 ? 1 : 0;
    return Status::Ok();
}

namespace {

// The zone file's bytes, read through a descriptor that names the regular file itself: a link put
// in its place after the check is not followed.
bool readZoneFile(const HostPath &path, std::string &content) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    content.clear();
    char chunk[4096];
    for (;;) {
        ssize_t got = io::readFully(fd.get(), chunk, sizeof chunk);
        if (got < 0) return false;
        content.append(chunk, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof chunk) return true;
    }
}

// Replaces a file by the content through a temporary copy, so that a link at the path is replaced
// rather than written through and the file is never seen half-written.
Status replaceFile(const HostPath &hostFile, std::string_view content) {
    io::SafeRewrite out;
    if (Status s = out.open(hostFile); !s.ok()) return s;
    if (Status s = out.write(content); !s.ok()) return s;
    return out.commit();
}

void writeShortRule(const char *zone) {
    const HostPath tzlist = hostPath(SZF_TZLIST);
    auto rule = keyfile::readValue(tzlist, zone, kRuleSize);
    if (!rule || !rule->found) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to get the short zone [%s] from [%s]", __func__, __LINE__, zone,
                        SZF_TZLIST);
        return;
    }
    if (!replaceFile(hostPath(SZF_TZ), rule->value + "\n").ok())
        ORVA_SYSLOG_ERR("%s(%d): write [%s] failed", __func__, __LINE__, SZF_TZ);
}

// "/etc/sysconfig/clock" through its known temporary name; a copy left there by a run that died is
// removed first (the lock keeps writers of this function apart).
Status writeClockFile(const char *zone, int utc) {
    const HostPath temp = hostPath(SZF_CLOCK_TMP);
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return err::OpenFailed;
    io::SafeRewrite out;
    if (Status s = out.openAt(hostPath(SZF_CLOCK), temp); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fopen SZF_CLOCK_TMP failed", __func__, __LINE__);
        return s;
    }
    const std::string text =
        std::string("ZONE=Timezone/") + zone + (utc == 1 ? "\nUTC=true\n" : "\nUTC=false\n") + "ARC=false\n";
    if (Status s = out.write(text); !s.ok()) return s;
    if (Status s = out.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): write [%s] failed", __func__, __LINE__, SZF_CLOCK_TMP);
        return s;
    }
    return out.commit();
}

} // namespace

Status zoneSet(const char *zone, int utc) {
    LockGuard lock(kInfoExclusive, g_lockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): lock file failed", __func__, __LINE__);
        return lock.status();
    }
    if (zone == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): szZone input null", __func__, __LINE__);
        return err::BadArgument;
    }
    if (!isSettableZoneName(zone)) {
        ORVA_SYSLOG_ERR("%s(%d): bad zone name", __func__, __LINE__);
        return err::BadArgument;
    }
    const std::string appliancePath = std::string(SZF_ZONEINFO_DIR) + zone;
    const HostPath zoneFile = hostPath(appliancePath);
    struct stat st;
    if (::lstat(zoneFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ORVA_SYSLOG_ERR("%s(%d): stat [%s] failed", __func__, __LINE__, appliancePath.c_str());
        return err::BadArgument;
    }

    std::string content;
    if (!readZoneFile(zoneFile, content) || !replaceFile(hostPath(SZF_LOCALTIME), content).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): copy [%s] to [%s] failed", __func__, __LINE__, appliancePath.c_str(),
                        SZF_LOCALTIME);
        return err::ConversionFailed;
    }

    if (orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), SZK_TIMEZONE, zone, "%s=\"%s\"\n") < 0)
        ORVA_SYSLOG_ERR("%s(%d): set key value failed for timezone [%s]", __func__, __LINE__, zone);

    writeShortRule(zone);

    if (Status s = writeClockFile(zone, utc); !s.ok()) return s;

    const long secondsWest = platform::reloadZoneRules();
    if (!platform::setKernelTimeZone(static_cast<int>(secondsWest / 60), 0))
        ORVA_SYSLOG_ERR("%s(%d): settimeofday failed", __func__, __LINE__);
    return lock.release();
}

bool isSafeZoneName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '-') return false;
    // The clock file holds the name unquoted for the scripts that source it: only characters the
    // shell takes as they are.
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '_' || c == '+' || c == '-' || c == '.';
        if (!plain) return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

bool isSettableZoneName(std::string_view name) {
    return isSafeZoneName(name) && sizeof SZF_ZONEINFO_DIR - 1 + name.size() < kZonePathSize;
}

void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

int lockSeconds() {
    return g_lockSeconds;
}

} // namespace orva::zone

extern "C" {

ORVA_API int ORVAZoneGet(char *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::zone::zoneGet(buffer, size, needed)));
}

ORVA_API int ORVAZoneIsDayLightSaving(int *utc) {
    return ORVA_C_EDGE(-1, [&] {
        // A missing argument fails without a code of its own.
        if (utc == nullptr) {
            ORVA_SYSLOG_ERR("%s: parameter error", "isDayLightSaving");
            return -1;
        }
        return orva::zeroOrFail(orva::zone::isDayLightSaving(*utc));
    }());
}

ORVA_API int ORVAZoneSet(const char *zone, int utc) {
    return ORVA_C_EDGE(-1, orva::oneOrFail(orva::zone::zoneSet(zone, utc)));
}

} // extern "C"
