// The backup categories of the appliance's own system settings: time and time zone, host name, code
// page, notification mail, PPPoE, MTU and the web server's port. Each import's parse step checks every
// value against what the value's setter takes, so a body a setter would refuse is malformed before
// anything is applied; the apply step changes a setting only as the overwrite flag allows.
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/mail.h>
#include <orva/net.h>
#include <orva/netserv.h>
#include <orva/sys.h>
#include <orva/zone.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/syslog.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvanet1/net1_internal.h"
#include "sdk/orvanetserv/pppoe.h"
#include "sdk/orvanetserv/switches.h"
#include "sdk/orvasys/datetime.h"
#include "sdk/orvasys/ntp.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvazone/zone_internal.h"

namespace orva::sysbkp {
namespace {

// Each category has one number for a failed export and one for a failed import. Refusing a body
// while parsing and failing to apply it later both log the import number, so the system log
// message written just before the event is what tells the two apart.
constexpr unsigned kTimeExportFailed = ORVA_EVENT_SYSBKP_TIME_EXPORT_FAILED;
constexpr unsigned kTimeImportFailed = ORVA_EVENT_SYSBKP_TIME_IMPORT_FAILED;
constexpr unsigned kHostExportFailed = ORVA_EVENT_SYSBKP_HOSTNAME_EXPORT_FAILED;
constexpr unsigned kHostImportFailed = ORVA_EVENT_SYSBKP_HOSTNAME_IMPORT_FAILED;
constexpr unsigned kLangExportFailed = ORVA_EVENT_SYSBKP_LANGUAGE_EXPORT_FAILED;
constexpr unsigned kLangImportFailed = ORVA_EVENT_SYSBKP_LANGUAGE_IMPORT_FAILED;
constexpr unsigned kMailExportFailed = ORVA_EVENT_SYSBKP_MAIL_EXPORT_FAILED;
constexpr unsigned kMailImportFailed = ORVA_EVENT_SYSBKP_MAIL_IMPORT_FAILED;
constexpr unsigned kPppoeExportFailed = ORVA_EVENT_SYSBKP_PPPOE_EXPORT_FAILED;
constexpr unsigned kPppoeImportFailed = ORVA_EVENT_SYSBKP_PPPOE_IMPORT_FAILED;
constexpr unsigned kMtuExportFailed = ORVA_EVENT_SYSBKP_MTU_EXPORT_FAILED;
constexpr unsigned kMtuImportFailed = ORVA_EVENT_SYSBKP_MTU_IMPORT_FAILED;
constexpr unsigned kHttpExportFailed = ORVA_EVENT_SYSBKP_HTTPPORT_EXPORT_FAILED;
constexpr unsigned kHttpImportFailed = ORVA_EVENT_SYSBKP_HTTPPORT_IMPORT_FAILED;

// Each id is a single bit, so a mask can select any set of categories, and the bits used here all
// lie in kExportAllMask. The ids go to writeRecord with each record, so changing one would cut
// existing backup files off from their category.
constexpr long kTimeId = 0x1;
constexpr long kHostId = 0x2;
constexpr long kLangId = 0x8;
constexpr long kMailId = 0x10;
constexpr long kPppoeId = 0x2000;
constexpr long kMtuId = 0x20000;
constexpr long kHttpId = 0x100000;

// The highest index parseLangBody accepts, itself included: 0 to 14 pass, 15 is refused.
constexpr int kLastCodepage = 14;
constexpr int kCurrentMailRoom = 256;
constexpr int kHttpValueRoom = 32;
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
constexpr int kInfoLockSeconds = 5;
// One byte of each field is kept back for the NUL. parsePPPoEBody cuts credentials to these
// lengths, which is why its later copies into the fields always fit.
constexpr size_t kPppoeUserRoom = sizeof(ORVAPPPOECONF::szUser) - 1;
constexpr size_t kPppoePassRoom = sizeof(ORVAPPPOECONF::szPass) - 1;

// A category's failure: the reason in the system log, then its event; -1 or an empty apply step.
#define FAIL_WITH(event, ...)                                                                                \
    do {                                                                                                     \
        ORVA_SYSLOG_ERR(__VA_ARGS__);                                                                        \
        logCategoryEvent(event);                                                                             \
        return {};                                                                                           \
    } while (0)

// Returns -1 so that a caller can log the event and leave in one statement. It does not touch the
// error code: a caller that holds a failed Status stores the code with setErrorCode first.
int failed(unsigned event) {
    logCategoryEvent(event);
    return -1;
}

// The bool result lets a record's values be chained with &&, so the first value that cannot be
// written stops the ones after it. The text goes out as a C string, which means it ends at its
// first NUL.
bool writeText(int fd, const std::string &text) {
    return ORVASysbkpIWriteString(fd, text.c_str()) == 0;
}

// A flag the body stores as a Long: only 0 and 1 mean anything to the setters that take it.
bool isFlag(long value) {
    return value == 0 || value == 1;
}

// Copies text into a fixed field; false when it does not fit with its NUL.
template <size_t N> bool copyField(char (&field)[N], const std::string &text) {
    // The comparison is >= because the NUL needs a byte too: a field of 8 takes 7 characters and
    // refuses 8. A refused text leaves the field as it was.
    if (text.size() >= N) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// One key of the settings file; none when the reader fails (an absent key reads as not found).
std::optional<keyfile::ValueRead> infoValue(const char *key, int room) {
    // Callers must tell two cases apart: an empty optional is a failed read, while an absent key
    // is a successful read with found false. The HTTP port import insists on found; the mail
    // import and the HTTP port export use the value as it comes.
    return keyfile::readValue(hostPath(SZF_ORVAINFO), key, room);
}

// The zone name as ORVAZoneGet gives it, size first; none after the export's messages.
std::optional<std::string> currentZone(const char *function) {
    // The first call passes no buffer and only learns the size. A size of zero or less is turned
    // away before the cast to size_t, where a negative number would become a huge allocation.
    int needed = 0;
    if (zeroOrFail(zone::zoneGet(nullptr, 0, &needed)) != 0 || needed <= 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get zone size", function, __LINE__);
        return std::nullopt;
    }
    std::vector<char> zone(static_cast<size_t>(needed));
    if (zeroOrFail(zone::zoneGet(zone.data(), needed, &needed)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get zone ", function, __LINE__);
        return std::nullopt;
    }
    // The string stops at the first NUL, so a terminator counted in the size does not become part
    // of the name. applyTime relies on that when it compares this name with the one from the
    // backup.
    return std::string(zone.data());
}

// ---- time and time zone ----

struct TimeBody {
    // The checked form of a time record. The record's date and time have no place here because
    // they are read and dropped. utc holds the number that isDayLightSaving reports and zoneSet
    // takes back, and it is the last value of the record.
    ORVANTPCONF ntp{};
    std::string zone;
    int utc = 0;
};

// Compares the texts up to their NULs instead of the raw structures, since the bytes behind a
// terminator may differ between two equal settings. A difference in any one of the four fields
// makes the settings unequal.
bool sameNtp(const ORVANTPCONF &a, const ORVANTPCONF &b) {
    return a.blRun == b.blRun && std::strcmp(a.szPeriod, b.szPeriod) == 0 &&
           std::strcmp(a.szServer, b.szServer) == 0 && std::strcmp(a.szServerBackup, b.szServerBackup) == 0;
}

// Applies two settings under different rules. NTP that is switched off here counts as unset and is
// filled in even without the overwrite flag, whereas the time zone always has a value and so is
// replaced only with the flag.
int applyTime(const TimeBody &body, int fOverConfig) {
    static constexpr char kFn[] = "ORVASysbkpTimeImport";
    ORVANTPCONF current{};
    if (Status s = sys::ntpConfGet(current); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): fail to get current NTP setting", kFn, __LINE__);
        return failed(kTimeImportFailed);
    }
    // With fOverConfig 0 and NTP running here, the backup's NTP setting is left out. With
    // fOverConfig 0 and blRun 0 it is applied. With fOverConfig 1 and NTP running it is applied
    // only if sameNtp finds a difference, which spares a needless set.
    if (current.blRun == 0 || (fOverConfig != 0 && !sameNtp(body.ntp, current))) {
        // The setter takes a pointer it could write through, and body is const, so it is given a
        // copy.
        ORVANTPCONF wanted = body.ntp;
        if (const Status set = sys::ntpConfSet(&wanted); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s(%d): fail to set NTP", kFn, __LINE__);
            return failed(kTimeImportFailed);
        }
    }
    // The zone and the flag are read whatever fOverConfig says, so an appliance that cannot report
    // them fails the import even when neither would have been replaced.
    const auto zone = currentZone(kFn);
    if (!zone) return failed(kTimeImportFailed);
    int utc = 0;
    if (zeroOrFail(zone::isDayLightSaving(utc)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get day light setting", kFn, __LINE__);
        return failed(kTimeImportFailed);
    }
    // The zone name and the flag are set together by one call, so a difference in either sends
    // both. The same zone with utc 0 here and 1 in the backup is still a change.
    if (fOverConfig != 0 && (*zone != body.zone || utc != body.utc)) {
        if (zeroOrFail(zone::zoneSet(body.zone.c_str(), body.utc)) < 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to set timezone", kFn, __LINE__);
            return failed(kTimeImportFailed);
        }
    }
    return 0;
}

// ---- mail ----

struct MailBody {
    // The fields stand in the order of the record, which BKPIGetMail and ORVASysbkpMailExport must
    // both follow.
    std::string smtp;
    std::string mail1;
    std::string mail2;
    long test = 0;
};

// The four mail values in file order; false after the message of the first that cannot be read.
bool BKPIGetMail(int fd, MailBody &mail) {
    static constexpr char kFn[] = "ORVASysbkpMailImport";
    auto smtp = readStringValue(fd);
    if (!smtp) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read mail smtp info", kFn, __LINE__);
        return false;
    }
    auto mail1 = readStringValue(fd);
    if (!mail1) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read mail szMail1 info", kFn, __LINE__);
        return false;
    }
    auto mail2 = readStringValue(fd);
    if (!mail2) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read mail szMail2 info", kFn, __LINE__);
        return false;
    }
    auto test = readLongValue(fd);
    if (!test) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read mail blTest", kFn, __LINE__);
        return false;
    }
    // Filled only after all four reads have succeeded, so the caller's MailBody is untouched when
    // the function returns false.
    mail = MailBody{std::move(*smtp), std::move(*mail1), std::move(*mail2), *test};
    return true;
}

// A setting the mail setter stores and its reader can read back whole.
bool isMailSetting(const std::string &text) {
    return mail::isStorableSetting(text) && text.size() < static_cast<size_t>(mail::kSettingSize);
}

// Works in two stages: the mail setter stores the server and addresses, then the test switch is
// written to the settings file on its own, under the lock. All decisions are made before the first
// stage, so a return at the comparison has changed nothing.
int applyMail(const MailBody &body, int fOverConfig) {
    static constexpr char kFn[] = "ORVASysbkpMailImport";
    const auto smtp = infoValue("eventsmtp", kCurrentMailRoom);
    if (!smtp) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get event_smtp", kFn, __LINE__);
        return failed(kMailImportFailed);
    }
    const auto mail1 = infoValue("eventmail1", kCurrentMailRoom);
    if (!mail1) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get event_email1", kFn, __LINE__);
        return failed(kMailImportFailed);
    }
    // Mail counts as unset only when both the server and the first address are empty; then the
    // backup is applied even with fOverConfig 0. If either holds a value, the overwrite flag is
    // needed, and these same two values are compared with the backup's.
    const bool unset = smtp->value.empty() && mail1->value.empty();
    if (!unset && (fOverConfig == 0 || (smtp->value == body.smtp && mail1->value == body.mail1))) return 0;

    // No test mail is sent from a restore, and the SMTP login is never carried: with a NULL user and
    // password and no authentication the setter turns "eventauth" off and leaves the login as it is.
    ORVAMAIL settings{};
    // ORVAMAIL holds writable pointers and body is const, so the texts are copied into local
    // strings. Those strings must stay alive and unchanged until mailSet has returned, because
    // settings only points into them.
    std::string smtpText = body.smtp, mail1Text = body.mail1, mail2Text = body.mail2;
    settings.szSmtp = smtpText.data();
    settings.szMail1 = mail1Text.data();
    settings.szMail2 = mail2Text.data();
    if (Status s = mail::mailSet(1, &settings); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): call ORVAMailSet fail", kFn, __LINE__);
        return failed(kMailImportFailed);
    }
    // The lock covers the direct write of the test switch, which does not go through the mail
    // setter. If it is not obtained in time, the import fails although the server and addresses
    // are already stored.
    LockGuard lock(kInfoExclusive, kInfoLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to lock orvainfo", kFn, __LINE__);
        return failed(kMailImportFailed);
    }
    // The switch is written here because settings.blTest was left at 0 for the setter. The parse
    // step puts no limit on this number, so any value but 0 becomes "on": 1 and 2 both do.
    if (orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), "eventtest", body.test != 0 ? "on" : "off",
                                 "%s=\"%s\"\n") < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to set eventtest", kFn, __LINE__);
        return failed(kMailImportFailed);
    }
    (void)lock.release();
    return 0;
}

// ---- PPPoE ----

struct PppoeBody {
    // connected is the state the backup asks for, 0 or 1 once parsed. It is compared with
    // pppoeStatus and handed to pppoeService as the state to reach.
    int connected = 0;
    ORVAPPPOECONF conf{};
};

// Reads the present credentials and connection state first, then takes one of three ways: leave
// everything alone, take a running connection down and store the backup's credentials, or store
// the credentials and bring the service to the backup's state. The order of service and
// credentials differs between the last two.
int applyPppoe(const PppoeBody &body, int fOverConfig) {
    static constexpr char kFn[] = "ORVASysbkpPPPoEImport";
    ORVAPPPOECONF current{};
    if (zeroOrFail(netserv::pppoeConfGet(&current)) != 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to get old PPPoE setting", kFn, __LINE__);
        return failed(kPppoeImportFailed);
    }
    // The status is kept as a number and not treated as yes or no: negative is a failure, and 1 is
    // the value that means connected in the tests below.
    const int connected = valueOrFail(netserv::pppoeStatus());
    if (connected < 0) {
        ORVA_SYSLOG_ERR("%s(%d): Failed to check PPPoE status.", kFn, __LINE__);
        return failed(kPppoeImportFailed);
    }
    // A live connection or a single stored credential is enough to count as configured, so a user
    // name without a password is also protected when fOverConfig is 0.
    const bool configured = connected == 1 || current.szUser[0] != '\0' || current.szPass[0] != '\0';
    const bool same = body.connected == connected && std::strcmp(body.conf.szUser, current.szUser) == 0 &&
                      std::strcmp(body.conf.szPass, current.szPass) == 0;
    // A skip is a success, although its message goes out at error level. With fOverConfig 1, equal
    // credentials, a stopped connection here and connected 1 in the backup, same is false and the
    // import goes on to start the service.
    if (configured && (fOverConfig == 0 || same)) {
        ORVA_SYSLOG_ERR("%s (%d)Skip restore PPPoE", kFn, __LINE__);
        return 0;
    }
    // Reached while connected only if overwriting is allowed and something differs, since the test
    // above has already returned in the other cases.
    if (connected == 1) {
        // A running connection keeps its credentials unless the backup says it should be down.
        if (body.connected == 1) return 0;
        // The connection goes down before its credentials are replaced, so they do not change
        // under a running session. If it cannot be stopped, the stored credentials stay as they
        // were.
        if (valueOrFail(netserv::pppoeService(0)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): Failed to disable PPPoE", kFn, __LINE__);
            return failed(kPppoeImportFailed);
        }
        if (zeroOrFail(netserv::pppoeConfSet(body.conf)) != 0) {
            ORVA_SYSLOG_ERR("%s (%d) Failed to set new PPPoE config", kFn, __LINE__);
            return failed(kPppoeImportFailed);
        }
        return 0;
    }
    // Nothing is running here, so the credentials are stored first and the service call after it
    // starts with them already in place.
    if (zeroOrFail(netserv::pppoeConfSet(body.conf)) != 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to set new PPPoE config", kFn, __LINE__);
        return failed(kPppoeImportFailed);
    }
    // Called for both states: a backup with connected 0 sends an explicit stop. If the call fails,
    // the credentials read at the start are written back, and the import reports failure whether
    // or not that worked.
    if (valueOrFail(netserv::pppoeService(body.connected)) != 0) {
        if (zeroOrFail(netserv::pppoeConfSet(current)) != 0)
            ORVA_SYSLOG_ERR("%s (%d) Failed to put the old PPPoE config back", kFn, __LINE__);
        if (body.connected == 1)
            ORVA_SYSLOG_ERR("%s(%d): Failed to enable PPPoE", kFn, __LINE__);
        else
            ORVA_SYSLOG_ERR("%s(%d): Failed to disable PPPoE", kFn, __LINE__);
        return failed(kPppoeImportFailed);
    }
    return 0;
}

} // namespace

// ---- time and time zone ----

int ORVASysbkpTimeExport(int fd) {
    // Gathers every value before writeRecord is called, so a setting that cannot be read fails the
    // export before any part of this record reaches the file.
    static constexpr char kFn[] = "ORVASysbkpTimeExport";
    ORVADATETIME now{};
    if (Status s = sys::timeGet(now); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): fail to get time", kFn, __LINE__);
        return failed(kTimeExportFailed);
    }
    // Month, day and the clock fields are padded to two digits, so nMonth 3 and nDay 7 give
    // "03/07". The import reads this text only to get past it, so its form matters to a reader of
    // the file and not to a restore.
    char time[64];
    std::snprintf(time, sizeof time, "%4d/%02d/%02d %02d:%02d:%02d", now.nYear, now.nMonth, now.nDay,
                  now.nHour, now.nMin, now.nSec);
    ORVANTPCONF ntp{};
    if (Status s = sys::ntpConfGet(ntp); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): fail to get NTP setting", kFn, __LINE__);
        return failed(kTimeExportFailed);
    }
    const auto zone = currentZone(kFn);
    if (!zone) return failed(kTimeExportFailed);
    int utc = 0;
    if (zeroOrFail(zone::isDayLightSaving(utc)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get day light setting", kFn, __LINE__);
        return failed(kTimeExportFailed);
    }
    // Seven values whose order is the format itself: they carry no names, and parseTimeBody reads
    // them by position. A change of order or type here must be made there as well.
    const bool written = writeRecord(fd, kTimeId, [&] {
        return writeText(fd, time) && ORVASysbkpIWriteLong(fd, ntp.blRun) == 0 &&
               writeText(fd, ntp.szPeriod) && writeText(fd, ntp.szServer) &&
               writeText(fd, ntp.szServerBackup) && writeText(fd, *zone) &&
               ORVASysbkpIWriteLong(fd, utc) == 0;
    });
    return written ? 0 : failed(kTimeExportFailed);
}

// Reads the whole record first and judges the values afterwards. The order of the reads must match
// ORVASysbkpTimeExport. Every refusal returns an empty step through FAIL_WITH, which is how the
// caller learns that nothing may be applied.
ApplyStep parseTimeBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpTimeImport";
    // The date and time are read to reach the values after them; the clock is never set from a
    // backup, whose time is stale by the time it is restored.
    if (!readStringValue(fd)) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read szTime", kFn, __LINE__);
    const auto run = readLongValue(fd);
    if (!run) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read runNTP", kFn, __LINE__);
    const auto period = readStringValue(fd);
    if (!period) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read szPeriod", kFn, __LINE__);
    const auto server = readStringValue(fd);
    if (!server) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read szNTP1", kFn, __LINE__);
    const auto backup = readStringValue(fd);
    if (!backup) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read szNTP2", kFn, __LINE__);
    const auto zone = readStringValue(fd);
    if (!zone) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read szTimeZone", kFn, __LINE__);
    const auto utc = readLongValue(fd);
    if (!utc) FAIL_WITH(kTimeImportFailed, "%s(%d): fail to read daylight", kFn, __LINE__);
    // A value left over means the body is not laid out as this step expects, so it is refused even
    // though every value read so far was good.
    if (!atBodyEnd(fd)) FAIL_WITH(kTimeImportFailed, "%s(%d): values after daylight", kFn, __LINE__);

    TimeBody body;
    if (!isFlag(*run) || !isFlag(*utc))
        FAIL_WITH(kTimeImportFailed, "%s(%d): NTP switch or UTC flag neither 0 nor 1", kFn, __LINE__);
    // Both numbers are known to be 0 or 1 by now, so the narrowing to int loses nothing.
    body.ntp.blRun = static_cast<int>(*run);
    body.utc = static_cast<int>(*utc);
    // An export never writes texts longer than the settings' fields; cutting them would point the
    // appliance at a server nobody named.
    if (!copyField(body.ntp.szPeriod, *period) || !copyField(body.ntp.szServer, *server) ||
        !copyField(body.ntp.szServerBackup, *backup))
        FAIL_WITH(kTimeImportFailed, "%s(%d): NTP text longer than its field", kFn, __LINE__);
    // Judges the assembled structure, so it has to come after the switch and all three texts have
    // been copied in.
    if (!sys::isSettableNtpConf(body.ntp))
        FAIL_WITH(kTimeImportFailed, "%s(%d): NTP setting the appliance cannot take", kFn, __LINE__);
    if (!zone::isSettableZoneName(*zone))
        FAIL_WITH(kTimeImportFailed, "%s(%d): bad time zone name", kFn, __LINE__);
    body.zone = *zone;
    // The body is captured by value because the step runs after this function has returned, when
    // its locals are gone and the descriptor may stand at another record.
    return [body](int fOverConfig) { return applyTime(body, fOverConfig); };
}

// Uses the same parse step that the category table can call separately, so a body is held to the
// same checks by either way in.
int ORVASysbkpTimeImport(int fd, int version, int fOverConfig) {
    return importWith(parseTimeBody, fd, version, fOverConfig);
}

// ---- host name ----

int ORVASysbkpHostnameExport(int fd) {
    const Result<std::string> name = net1::getHostname();
    if (!name) {
        // Stored before the message is built, because the message prints errorCode().
        setErrorCode(name.status().code());
        ORVA_SYSLOG_ERR("%s(%d): ORVALnxGetHostname failed.(%X)", "ORVASysbkpHostnameExport", __LINE__,
                        errorCode());
        return failed(kHostExportFailed);
    }
    return writeRecord(fd, kHostId, [&] { return writeText(fd, *name); }) ? 0 : failed(kHostExportFailed);
}

// The name is checked before anything changes, but it is compared with the present name only
// inside the step, so the comparison sees the appliance as it is when the step runs.
ApplyStep parseHostnameBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpHostnameImport";
    const auto name = readStringValue(fd);
    if (!name) FAIL_WITH(kHostImportFailed, "%s(%d): fail to read hostname", kFn, __LINE__);
    if (!atBodyEnd(fd)) FAIL_WITH(kHostImportFailed, "%s(%d): values after the host name", kFn, __LINE__);
    if (!net1::isHostName(*name)) FAIL_WITH(kHostImportFailed, "%s(%d): bad host name", kFn, __LINE__);
    // The step owns a copy of the name. It can use kFn without capturing it because kFn is static
    // and outlives the call.
    return [name = *name](int fOverConfig) {
        const Result<std::string> current = net1::getHostname();
        if (!current) {
            setErrorCode(current.status().code());
            ORVA_SYSLOG_ERR("%s(%d): ORVALnxGetHostname failed.(%X)", kFn, __LINE__, errorCode());
            return failed(kHostImportFailed);
        }
        // Reading the current name comes before this test, so a failed read fails the import even
        // with fOverConfig 0. The comparison is exact: "Nas" and "nas" differ, and the name is
        // set.
        if (fOverConfig == 0 || name == *current) return 0;
        const int rc = zeroOrFail(net1::setHostname(name.c_str()));
        if (rc < 0) {
            ORVA_SYSLOG_ERR("%s(%d): call ORVALnxSetHostname and fail and return %d, errno=0x%04X\n", kFn,
                            __LINE__, rc, errorCode());
            return failed(kHostImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpHostnameImport(int fd, int version, int fOverConfig) {
    return importWith(parseHostnameBody, fd, version, fOverConfig);
}

// ---- code page ----

int ORVASysbkpLangExport(int fd) {
    int index = 0;
    if (zeroOrFail(zone::codepageGet(ORVA_CODEPAGE_SMB, &index)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get codepage", "ORVASysbkpLangExport", __LINE__);
        return failed(kLangExportFailed);
    }
    return writeRecord(fd, kLangId, [&] { return ORVASysbkpIWriteLong(fd, index) == 0; })
               ? 0
               : failed(kLangExportFailed);
}

ApplyStep parseLangBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpLangImport";
    const auto index = readLongValue(fd);
    if (!index) FAIL_WITH(kLangImportFailed, "%s(%d): fail to read codepage", kFn, __LINE__);
    if (!atBodyEnd(fd)) FAIL_WITH(kLangImportFailed, "%s(%d): values after the codepage", kFn, __LINE__);
    // The range is tested on the long, before the step narrows it to int for the setter.
    if (*index < 0 || *index > kLastCodepage)
        FAIL_WITH(kLangImportFailed, "%s(%d): codepage %ld out of range", kFn, __LINE__, *index);
    return [index = static_cast<int>(*index)](int fOverConfig) {
        int current = 0;
        if (zeroOrFail(zone::codepageGet(ORVA_CODEPAGE_SMB, &current)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get codepage", kFn, __LINE__);
            return failed(kLangImportFailed);
        }
        // An index is always in force here, so there is no unset case: without the overwrite flag
        // the code page stays, and an equal index is not set again.
        if (fOverConfig == 0 || current == index) return 0;
        if (zeroOrFail(zone::codepageSet(ORVA_CODEPAGE_SMB, index)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to set code page", kFn, __LINE__);
            return failed(kLangImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpLangImport(int fd, int version, int fOverConfig) {
    return importWith(parseLangBody, fd, version, fOverConfig);
}

// ---- mail ----

int ORVASysbkpMailExport(int fd) {
    int needed = 0;
    // A size of zero or less with a good Status is a failure too, but it brings no code, so the
    // error code is left as it was in that case.
    if (Status s = mail::mailGet(1, nullptr, 0, &needed); !s.ok() || needed <= 0) {
        if (!s.ok()) setErrorCode(s.code());
        return failed(kMailExportFailed);
    }
    std::vector<char> block(static_cast<size_t>(needed), '\0');
    if (Status s = mail::mailGet(1, block.data(), needed, &needed); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): ORVAMailGet return -1", "ORVASysbkpMailExport", __LINE__);
        return failed(kMailExportFailed);
    }
    // The ORVAMAIL record lies at the start of the block, so block must live until writeRecord has
    // finished with the texts reached through this pointer.
    const auto *mail = reinterpret_cast<const ORVAMAIL *>(block.data());
    const bool written = writeRecord(fd, kMailId, [&] {
        return writeText(fd, mail->szSmtp) && writeText(fd, mail->szMail1) && writeText(fd, mail->szMail2) &&
               ORVASysbkpIWriteLong(fd, mail->blTest) == 0;
    });
    return written ? 0 : failed(kMailExportFailed);
}

ApplyStep parseMailBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpMailImport";
    // A negative descriptor gets a message but no import event, unlike the other refusals in this
    // function.
    if (fd < 0) {
        ORVA_SYSLOG_ERR("%s(%d): bad descriptor", kFn, __LINE__);
        return {};
    }
    MailBody body;
    // BKPIGetMail has already logged which value could not be read, so only the event is added
    // here; FAIL_WITH would log a second message.
    if (!BKPIGetMail(fd, body)) {
        logCategoryEvent(kMailImportFailed);
        return {};
    }
    if (!atBodyEnd(fd)) FAIL_WITH(kMailImportFailed, "%s(%d): values after blTest", kFn, __LINE__);
    // Only the three texts are checked. The test number needs no check because applyMail turns any
    // number into "on" or "off".
    if (!isMailSetting(body.smtp) || !isMailSetting(body.mail1) || !isMailSetting(body.mail2))
        FAIL_WITH(kMailImportFailed, "%s(%d): mail setting the appliance cannot store", kFn, __LINE__);
    return [body](int fOverConfig) { return applyMail(body, fOverConfig); };
}

int ORVASysbkpMailImport(int fd, int version, int fOverConfig) {
    return importWith(parseMailBody, fd, version, fOverConfig);
}

// ---- PPPoE ----

int ORVASysbkpPPPoEExport(int fd) {
    static constexpr char kFn[] = "ORVASysbkpPPPoEExport";
    ORVAPPPOECONF conf{};
    if (zeroOrFail(netserv::pppoeConfGet(&conf)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): check pppoe config failed", kFn, __LINE__);
        return failed(kPppoeExportFailed);
    }
    const int connected = valueOrFail(netserv::pppoeStatus());
    if (connected < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to get PPPoE Status", kFn, __LINE__);
        return failed(kPppoeExportFailed);
    }
    // The state comes first, then user and password, in the order parsePPPoEBody reads them.
    const bool written = writeRecord(fd, kPppoeId, [&] {
        return ORVASysbkpIWriteLong(fd, connected) == 0 && writeText(fd, conf.szUser) &&
               writeText(fd, conf.szPass);
    });
    return written ? 0 : failed(kPppoeExportFailed);
}

ApplyStep parsePPPoEBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpPPPoEImport";
    const auto connected = readLongValue(fd);
    if (!connected)
        FAIL_WITH(kPppoeImportFailed, "%s(%d): Failed to read PPPoE backup status", kFn, __LINE__);
    auto user = readStringValue(fd);
    if (!user) FAIL_WITH(kPppoeImportFailed, "%s(%d): Failed to read PPPoE backup user", kFn, __LINE__);
    auto pass = readStringValue(fd);
    if (!pass) FAIL_WITH(kPppoeImportFailed, "%s(%d): Failed to read PPPoE backup password", kFn, __LINE__);
    if (!atBodyEnd(fd)) FAIL_WITH(kPppoeImportFailed, "%s(%d): values after the password", kFn, __LINE__);
    if (!isFlag(*connected))
        FAIL_WITH(kPppoeImportFailed, "%s(%d): PPPoE state %ld neither 0 nor 1", kFn, __LINE__, *connected);
    // Over-long credentials are cut to the record's fields, as the dial-up settings hold them; what
    // is left must still be something the setter writes without breaking its files.
    user->resize(std::min(user->size(), kPppoeUserRoom));
    // The min matters for short texts: resize alone would lengthen them with NULs up to the room.
    // A password of 8 characters in a larger field keeps its 8.
    pass->resize(std::min(pass->size(), kPppoePassRoom));
    // Checked after the cut, because the shortened text is what will be stored; a fault in the
    // part cut away does not count.
    if (!netserv::isStorableUser(*user) || !netserv::isStorablePassword(*pass))
        FAIL_WITH(kPppoeImportFailed, "%s(%d): PPPoE user or password the appliance cannot store", kFn,
                  __LINE__);
    PppoeBody body;
    body.connected = static_cast<int>(*connected);
    // The results of both copies can be ignored, since the cut above left room for the NUL.
    copyField(body.conf.szUser, *user);
    copyField(body.conf.szPass, *pass);
    return [body](int fOverConfig) { return applyPppoe(body, fOverConfig); };
}

int ORVASysbkpPPPoEImport(int fd, int version, int fOverConfig) {
    return importWith(parsePPPoEBody, fd, version, fOverConfig);
}

// ---- MTU ----

int ORVASysbkpMTUExport(int fd) {
    // A model without MTU support succeeds without writing a record, so its backup files simply
    // lack this category.
    if (!modelFeatureOn("supportMTU")) return 0;
    const int mtu = net1::getMtu();
    if (mtu <= 0) {
        ORVA_SYSLOG_ERR("%s(%d): get MTU setting failed", "ORVASysbkpMTUExport", __LINE__);
        return failed(kMtuExportFailed);
    }
    // The MTU is written as decimal text and not as a Long, so 1500 goes out as "1500". The import
    // side works on that text throughout: isMtuText checks it and setMtuValue takes it.
    return writeRecord(fd, kMtuId, [&] { return writeText(fd, std::to_string(mtu)); })
               ? 0
               : failed(kMtuExportFailed);
}

ApplyStep parseMTUBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpMTUImport";
    // A backup from a model with MTU support may be restored on one without it. The body is then
    // passed over unread, and a step is returned because an empty one would count as a refusal and
    // stop the import.
    if (!modelFeatureOn("supportMTU")) return nothingToApply();
    const auto mtu = readStringValue(fd);
    if (!mtu) FAIL_WITH(kMtuImportFailed, "%s(%d): fail to read MTU value", kFn, __LINE__);
    if (!atBodyEnd(fd)) FAIL_WITH(kMtuImportFailed, "%s(%d): values after the MTU", kFn, __LINE__);
    if (!net1::isMtuText(mtu->c_str()))
        FAIL_WITH(kMtuImportFailed, "%s(%d): MTU value the appliance cannot take", kFn, __LINE__);
    return [mtu = *mtu](int fOverConfig) {
        const int current = net1::getMtu();
        if (current <= 0) {
            ORVA_SYSLOG_ERR("%s(%d): check MTU setting failed", kFn, __LINE__);
            return failed(kMtuImportFailed);
        }
        // Compared as texts: "01500" is not the current "1500" and is applied.
        if (fOverConfig == 0 || mtu == std::to_string(current)) return 0;
        if (zeroOrFail(net1::setMtuValue(mtu.c_str())) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): call ORVANetSetMTUValue to set MTU value failed", kFn, __LINE__);
            return failed(kMtuImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpMTUImport(int fd, int version, int fOverConfig) {
    return importWith(parseMTUBody, fd, version, fOverConfig);
}

// ---- HTTP port ----

int ORVASysbkpHttpPortExport(int fd) {
    // A key that is absent or cannot be read becomes an empty text and does not fail the export.
    // Only a failed write does.
    const auto port = infoValue("httpport", kHttpValueRoom);
    const auto add = infoValue("addport", kHttpValueRoom);
    const std::string portText = port ? port->value : "";
    const std::string addText = add ? add->value : "";
    // addport is written before httpport, the reverse of the order in which they are read above;
    // parseHttpPortBody depends on this order.
    return writeRecord(fd, kHttpId, [&] { return writeText(fd, addText) && writeText(fd, portText); })
               ? 0
               : failed(kHttpExportFailed);
}

// Only the port is checked. The first text may be anything, because the step reduces it to "yes"
// or not "yes".
ApplyStep parseHttpPortBody(int fd, int) {
    static constexpr char kFn[] = "ORVASysbkpHttpPortImport";
    const auto add = readStringValue(fd);
    if (!add) FAIL_WITH(kHttpImportFailed, "%s(%d): fail to read httpport config", kFn, __LINE__);
    const auto port = readStringValue(fd);
    if (!port) FAIL_WITH(kHttpImportFailed, "%s(%d): fail to read httpport", kFn, __LINE__);
    if (!atBodyEnd(fd)) FAIL_WITH(kHttpImportFailed, "%s(%d): values after httpport", kFn, __LINE__);
    // An appliance without the key exports an empty port: a sound file whose port cannot be applied.
    if (!port->empty() && !netserv::isPortText(*port))
        FAIL_WITH(kHttpImportFailed, "%s(%d): httpport is not a port", kFn, __LINE__);
    return [add = *add, port = *port](int fOverConfig) {
        const auto currentAdd = infoValue("addport", kHttpValueRoom);
        // The key must exist on this appliance, not merely be readable. This is tested before the
        // overwrite flag, so a missing key fails the import even when nothing would be replaced.
        if (!currentAdd || !currentAdd->found) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get current httpport config", kFn, __LINE__);
            return failed(kHttpImportFailed);
        }
        const auto currentPort = infoValue("httpport", kHttpValueRoom);
        if (!currentPort || !currentPort->found) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get current httpport", kFn, __LINE__);
            return failed(kHttpImportFailed);
        }
        // The two values are treated as a pair: if either differs, both setters are called,
        // including the one whose value already matches.
        if (fOverConfig == 0 || (currentAdd->value == add && currentPort->value == port)) return 0;
        // The port setter would refuse an empty port; nothing is written rather than half of the pair.
        if (port.empty()) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to call ORVAHttpPortSet to set httpport", kFn, __LINE__);
            return failed(kHttpImportFailed);
        }
        // Only the exact text "yes" switches the setting on; "no", "YES" and an empty text all
        // give 0.
        if (zeroOrFail(netserv::httpConfigSet(add == "yes" ? 1 : 0)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to call ORVAHttpConfigSet to set httpport config", kFn, __LINE__);
            return failed(kHttpImportFailed);
        }
        if (zeroOrFail(netserv::httpPortSet(port.c_str())) != 0) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to call ORVAHttpPortSet to set httpport", kFn, __LINE__);
            return failed(kHttpImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpHttpPortImport(int fd, int version, int fOverConfig) {
    return importWith(parseHttpPortBody, fd, version, fOverConfig);
}

#undef FAIL_WITH

} // namespace orva::sysbkp
