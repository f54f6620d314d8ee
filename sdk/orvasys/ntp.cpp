// Time synchronisation: the switch and the time servers in "/etc/orvainfo.conf" and the crontab
// job that runs ntpdate daily, weekly or monthly.
#include "sdk/orvasys/ntp.h"

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/sys.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"

namespace orva::sys {
namespace {

constexpr unsigned kInfoExclusive = 0x806; // lock_orvainfo, exclusive
constexpr char kNtpdate[] = "/usr/sbin/ntpdate";
constexpr char kRunKey[] = "run_ntpdate";
constexpr char kPeriodKey[] = "ntpdate_period";
constexpr char kServerKey[] = "ntpdate_server";
constexpr char kBackupKey[] = "ntpdate_server_backup";
constexpr char kLineFormat[] = "%s=\"%s\"\n";
// The crontab writer looks the job's line up in 128 bytes.
constexpr size_t kLineMax = 127;

std::atomic<int> g_lockSeconds{5};

template <size_t N> std::optional<std::string_view> field(const char (&text)[N]) {
    const void *end = std::memchr(text, '\0', N);
    if (end == nullptr) return std::nullopt;
    return std::string_view(text, static_cast<const char *>(end) - text);
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A host name (letters, digits and inner hyphens in dot-separated labels) or a dotted-decimal IPv4
// address: nothing else may stand in the root crontab line.
bool isServer(std::string_view text) {
    std::vector<std::string_view> labels;
    for (size_t start = 0;;) {
        const size_t dot = text.find('.', start);
        labels.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    bool numeric = true;
    for (std::string_view label : labels) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        numeric = numeric && isDigits(label);
    }
    if (!numeric) return true;
    if (labels.size() != 4) return false;
    for (std::string_view label : labels)
        if (label.size() > 3 || std::stoi(std::string(label)) > 255) return false;
    return true;
}

// What the settings file may hold: terminated inside their fields, a known-safe period text, and
// servers that are host names or addresses (a server may be empty while synchronisation is off).
bool isStorable(const ORVANTPCONF &conf) {
    const auto period = field(conf.szPeriod);
    const auto server = field(conf.szServer);
    const auto backup = field(conf.szServerBackup);
    if (!period || !server || !backup) return false;
    for (char c : *period)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    if (!server->empty() && !isServer(*server)) return false;
    return backup->empty() || isServer(*backup);
}

const char *schedulePrefix(const char *period) {
    if (std::strcmp(period, "weekly") == 0) return "0\t0\t*\t*\t0";
    if (std::strcmp(period, "monthly") == 0) return "0\t0\t1\t*\t*";
    return "0\t0\t*\t*\t*";
}

template <size_t N> bool readText(const char *key, char (&out)[N]) {
    auto read = keyfile::readValue(hostPath(SZF_ORVAINFO), key, static_cast<int>(N));
    if (!read) return false;
    std::memcpy(out, read->value.data(), read->value.size());
    out[read->value.size()] = '\0';
    return true;
}

} // namespace

Status ntpConfGet(ORVANTPCONF &conf) {
    LockGuard lock(kInfoExclusive, g_lockSeconds.load());
    if (!lock.held()) return err::LockFailed;
    ORVANTPCONF read{};
    auto run = keyfile::readValue(hostPath(SZF_ORVAINFO), kRunKey, sizeof "yes");
    read.blRun = run && run->found && ::strcasecmp(run->value.c_str(), "yes") == 0 ? 1 : 0;
    // The settings file's readers report their failure through the library error code.
    if (!readText(kPeriodKey, read.szPeriod) || !readText(kServerKey, read.szServer) ||
        !readText(kBackupKey, read.szServerBackup) || !lock.release().ok())
        return storedFailure();
    conf = read;
    return Status::Ok();
}

Status ntpConfSet(const ORVANTPCONF *given, int *failureResult) {
    int ignored = 0;
    int &result = failureResult != nullptr ? *failureResult : ignored;
    result = -1;
    const ORVANTPCONF off{};
    const ORVANTPCONF &conf = given != nullptr ? *given : off;
    if (!isSettableNtpConf(conf)) return err::BadArgument;
    std::optional<std::string> line;
    if (conf.blRun == 1) line = ntpLine(conf);
    LockGuard lock(kInfoExclusive, g_lockSeconds.load());
    if (!lock.held()) {
        result = -4;
        return err::LockFailed;
    }
    const HostPath info = hostPath(SZF_ORVAINFO);
    // The crontab is changed through its exported function, which also answers an exception of
    // its own as that function does; the code it stores is handed on.
    if (line) {
        if (ORVACrontabSetLine(kNtpdate, line->c_str()) != 0) return storedFailure();
        (void)orva::setKeyValueChecked(info, kRunKey, "yes", kLineFormat);
    } else {
        if (ORVACrontabSetLine(kNtpdate, nullptr) != 0) {
            result = -3;
            return storedFailure();
        }
        (void)orva::setKeyValueChecked(info, kRunKey, "no", kLineFormat);
    }
    (void)orva::setKeyValueChecked(info, kPeriodKey, conf.szPeriod, kLineFormat);
    (void)orva::setKeyValueChecked(info, kServerKey, conf.szServer, kLineFormat);
    (void)orva::setKeyValueChecked(info, kBackupKey, conf.szServerBackup, kLineFormat);
    return Status::Ok();
}

std::optional<std::string> ntpLine(const ORVANTPCONF &conf) {
    if (!isStorable(conf) || conf.szServer[0] == '\0') return std::nullopt;
    std::string line = std::string(schedulePrefix(conf.szPeriod)) + "\troot\t" + kNtpdate + " -b " +
                       conf.szServer + " " + conf.szServerBackup;
    // A cut line would run ntpdate against a server nobody named.
    if (line.size() > kLineMax) return std::nullopt;
    return line;
}

bool isSettableNtpConf(const ORVANTPCONF &conf) {
    return isStorable(conf) && (conf.blRun != 1 || ntpLine(conf).has_value());
}

void setNtpLockSeconds(int seconds) {
    g_lockSeconds.store(seconds);
}

} // namespace orva::sys

extern "C" {

ORVA_API int ORVANTPConfGet(PORVANTPCONF conf) {
    if (conf == nullptr) return orva::fail(orva::err::BadArgument);
    return ORVA_C_EDGE(-1, [&] {
        const orva::Status read = orva::sys::ntpConfGet(*conf);
        return read.ok() ? 1 : orva::fail(read);
    }());
}

ORVA_API int ORVANTPConfSet(PORVANTPCONF conf) {
    return ORVA_C_EDGE(-1, [&] {
        int failureResult = -1;
        const orva::Status set = orva::sys::ntpConfSet(conf, &failureResult);
        if (set.ok()) return 1;
        orva::setErrorCode(set.code());
        return failureResult;
    }());
}

} // extern "C"
