// The configuration-backup categories of the appliance's devices and service switches: the disk
// standby time, the USB-backup schedule, the photo service, power recovery, the users' web server,
// the disk write cache, the download manager and the database switch. Each parse step reads and
// checks its whole body without touching anything; its apply step compares with what the appliance
// has and changes it through the owning module's setter.
#include <orva/disk.h>
#include <orva/download.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/netserv.h>
#include <orva/sys.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "base/root.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/disk_internal.h"
#include "sdk/orvafetchbay/download_info.h"
#include "sdk/orvanetserv/switches.h"
#include "sdk/orvasys/crontab.h"
#include "sdk/orvasys/hardware.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"

namespace orva::sysbkp {
namespace {

// Carries eight groups of settings between the appliance and the records of a backup, each with an
// export, a parser and an import function. An export gets the current value first and then writes
// one record under its id. A parser returns a lambda that owns copies of the checked values, so
// the descriptor can take the next body before anything is applied. An empty step means a refused
// body, which is why a category switched off on this model returns a step that does nothing
// instead. The import functions run parser and step back to back through importWith.
constexpr long kHDSleepId = 0x400;
// The ids are distinct single bits, so several fit in one mask: 0x9000 is the schedule's 0x1000
// together with the photo service's 0x8000.
constexpr long kScheduleId = 0x1000;
constexpr long kPhotoId = 0x8000;
constexpr long kWebId = 0x10000;
constexpr long kRCPowerId = 0x40000;
constexpr long kDCacheId = 0x200000;
constexpr long kFetchbayId = 0x400000;
constexpr long kMySQLId = 0x800000;

// The two failure events of one category, kept together so that a function passes one object and
// the helper it calls picks the export or the import side.
struct Events {
    unsigned exportFailed;
    unsigned importFailed;
};
constexpr Events kHDSleepEvents{ORVA_EVENT_SYSBKP_HDSLEEP_EXPORT_FAILED,
                                ORVA_EVENT_SYSBKP_HDSLEEP_IMPORT_FAILED};
constexpr Events kScheduleEvents{ORVA_EVENT_SYSBKP_USBBKP_SCHEDULE_EXPORT_FAILED,
                                 ORVA_EVENT_SYSBKP_USBBKP_SCHEDULE_IMPORT_FAILED};
constexpr Events kPhotoEvents{ORVA_EVENT_SYSBKP_PHOTO_EXPORT_FAILED, ORVA_EVENT_SYSBKP_PHOTO_IMPORT_FAILED};
constexpr Events kWebEvents{ORVA_EVENT_SYSBKP_WEB_EXPORT_FAILED, ORVA_EVENT_SYSBKP_WEB_IMPORT_FAILED};
constexpr Events kRCPowerEvents{ORVA_EVENT_SYSBKP_RCPOWER_EXPORT_FAILED,
                                ORVA_EVENT_SYSBKP_RCPOWER_IMPORT_FAILED};
constexpr Events kDCacheEvents{ORVA_EVENT_SYSBKP_DCACHE_EXPORT_FAILED,
                               ORVA_EVENT_SYSBKP_DCACHE_IMPORT_FAILED};
constexpr Events kFetchbayEvents{ORVA_EVENT_SYSBKP_FETCHBAY_EXPORT_FAILED,
                                 ORVA_EVENT_SYSBKP_FETCHBAY_IMPORT_FAILED};
constexpr Events kMySQLEvents{ORVA_EVENT_SYSBKP_MYSQL_EXPORT_FAILED, ORVA_EVENT_SYSBKP_MYSQL_IMPORT_FAILED};

constexpr char kUsbBackupCommand[] = "/usr/orva/bin/orvausbbkp";
constexpr int kSwitchSize = 32;
// The power-recovery text travels in a field of 12 bytes.
constexpr int kRCPowerSize = 12;
// One byte of the field goes to the terminating NUL, which leaves 12 - 1 = 11 characters of text.
constexpr size_t kRCPowerMax = kRCPowerSize - 1;

// Logs the event and hands back the -1 that the caller returns, so a failing path ends in one
// statement. It sets no error code itself; a caller that holds a failed Status stores its code
// first.
int exportFailed(const Events &events) {
    logCategoryEvent(events.exportFailed);
    return -1;
}

int importFailed(const Events &events) {
    logCategoryEvent(events.importFailed);
    return -1;
}

// The empty step is what both the driver and importWith test for. In the driver a single one ends
// the parsing, before the apply step of any record has run.
ApplyStep refused(const Events &events) {
    logCategoryEvent(events.importFailed);
    return {};
}

// Whether the body holds nothing after the values read; a message naming the category otherwise.
bool bodyEnds(int fd, const char *function) {
    // The scratch file ends where the record's length says, so bytes remaining here belong to the
    // record but not to the layout this parser knows. Refusing them keeps a longer layout from
    // being applied in part.
    if (atBodyEnd(fd)) return true;
    ORVA_SYSLOG_ERR("%s(%d): values left over after the last one", function, __LINE__);
    return false;
}

// A key of "/etc/orvainfo.conf" ("" when absent); none when the file cannot be read or the value
// does not fit size bytes.
std::optional<std::string> infoValue(const char *key, int size) {
    const auto read = keyfile::readValue(hostPath(SZF_ORVAINFO), key, size);
    if (!read) return std::nullopt;
    return read->value;
}

// A switch of "/etc/orvainfo.conf": on when "yes" in any letter case, as the services' own getters
// read it; an absent key is off.
std::optional<bool> infoSwitch(const char *key) {
    const auto value = infoValue(key, kSwitchSize);
    // An unreadable value stays apart from off: turned into false it would be exported as a
    // service that is switched off, and an import would compare against a state nobody read.
    if (!value) return std::nullopt;
    return ::strcasecmp(value->c_str(), "yes") == 0;
}

// A record of one Long: the export of a switch-like category.
bool writeOneLong(int fd, long id, long value) {
    return writeRecord(fd, id, [&] { return ORVASysbkpIWriteLong(fd, value) == 0; });
}

// The values of the USB-backup schedule in file order: present, then the five fields of its line
// (each -1 when there is no line).
struct UsbSchedule {
    // The members are long because that is what the record reader and writer handle; record()
    // narrows them to the int fields of the schedule.
    long present = 0;
    long minute = -1;
    long firstHour = -1;
    long lastHour = -1;
    long weekdays = -1;
    long interval = -1;

    // The command is left out of the comparison, since the line compared with was looked up by
    // kUsbBackupCommand and record() fills in the same one.
    bool sameLine(const ORVASCHEDULE &s) const {
        return minute == s.nMinute && firstHour == s.nFirstHour && lastHour == s.nLastHour &&
               weekdays == s.nWeekdays && interval == s.nInterval;
    }
    // Both the parser's range check and the later set take their argument from here, so the line
    // that was checked is the line that gets stored. Clearing the struct first gives the bytes
    // that no field assignment reaches a defined value.
    ORVASCHEDULE record() const {
        ORVASCHEDULE s;
        std::memset(&s, 0, sizeof s);
        s.nMinute = static_cast<int>(minute);
        s.nFirstHour = static_cast<int>(firstHour);
        s.nLastHour = static_cast<int>(lastHour);
        s.nWeekdays = static_cast<int>(weekdays);
        s.nInterval = static_cast<int>(interval);
        std::snprintf(s.szCommand, sizeof s.szCommand, "%s", kUsbBackupCommand);
        return s;
    }
};

} // namespace

// ---- Disk standby ----

int ORVASysbkpHDSleepTimeExport(int fd) {
    const int minutes = disk::sleepTimeGet();
    // Only a negative answer is a failure; 0 is a value like any other and goes into the record.
    if (minutes < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get hd idle time", __func__, __LINE__);
        return exportFailed(kHDSleepEvents);
    }
    if (!writeOneLong(fd, kHDSleepId, minutes)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write hd sleep time", __func__, __LINE__);
        return exportFailed(kHDSleepEvents);
    }
    return 0;
}

// The version parameter has no name because it is not used: the body is read as one Long whatever
// version the record header carries.
ApplyStep parseHDSleepTimeBody(int fd, int) {
    // The messages name the import function, although the code runs in the parser or in the
    // lambda, where __func__ would give the parser's name or operator().
    constexpr const char *kFn = "ORVASysbkpHDSleepTimeImport";
    const std::optional<long> minutes = readLongValue(fd);
    if (!minutes) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read hd sleep time", kFn, __LINE__);
        return refused(kHDSleepEvents);
    }
    if (!bodyEnds(fd, kFn)) return refused(kHDSleepEvents);
    // A time the drive cannot take would only fail later, after other categories were applied.
    if (!disk::standbyCode(static_cast<int>(*minutes))) {
        ORVA_SYSLOG_ERR("%s(%d): hd sleep time %ld is not one the disk takes", kFn, __LINE__, *minutes);
        return refused(kHDSleepEvents);
    }
    const int backedUp = static_cast<int>(*minutes);
    return [backedUp](int fOverConfig) {
        const int current = disk::sleepTimeGet();
        if (current < 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get old hd idle time", kFn, __LINE__);
            return importFailed(kHDSleepEvents);
        }
        // The current time is read before fOverConfig is looked at, so a disk time that cannot be
        // read fails the step even when existing settings are kept. With 10 current and 20 backed
        // up, fOverConfig 0 leaves 10 and any other value sets 20.
        if (current == backedUp || fOverConfig == 0) return 0;
        if (const Status set = disk::sleepTimeSet(backedUp); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s(%d): fail to set hd sleep time", kFn, __LINE__);
            return importFailed(kHDSleepEvents);
        }
        return 0;
    };
}

// Parses and applies a single body in one call, without the driver's stage in which the other
// chosen bodies are parsed first. A refused body gives -1.
int ORVASysbkpHDSleepTimeImport(int fd, int version, int fOverConfig) {
    return importWith(parseHDSleepTimeBody, fd, version, fOverConfig);
}

// ---- USB-backup schedule ----

int ORVASysbkpUSBBkpScheduleExport(int fd) {
    ORVASCHEDULE current;
    std::memset(&current, 0, sizeof current);
    const Result<bool> found = sys::scheduleGet(kUsbBackupCommand, &current);
    // The result has two layers: an empty one is a lookup that failed, while false inside it is a
    // lookup that worked and found no line. Only the first ends the export.
    if (!found) {
        setErrorCode(found.status().code());
        ORVA_SYSLOG_ERR("%s(%d): failed to get usb backup schedule.", __func__, __LINE__);
        return exportFailed(kScheduleEvents);
    }
    // No line leaves ORVAScheduleGet's NOT_FOUND, as it always has.
    if (!*found) setErrorCode(err::NotFound);
    // Without a line the defaults are written as they stand: 0, -1, -1, -1, -1, -1. The record has
    // six values either way, which is the number the parser reads.
    UsbSchedule values;
    if (*found) {
        values.present = 1;
        values.minute = current.nMinute;
        values.firstHour = current.nFirstHour;
        values.lastHour = current.nLastHour;
        values.weekdays = current.nWeekdays;
        values.interval = current.nInterval;
    }
    const bool written = writeRecord(fd, kScheduleId, [&] {
        // This order is the layout of the body. The fields table of the parser lists the same six
        // in the same sequence, so a change here has to be made there as well.
        for (long value : {values.present, values.minute, values.firstHour, values.lastHour, values.weekdays,
                           values.interval})
            if (ORVASysbkpIWriteLong(fd, value) != 0) return false;
        return true;
    });
    if (!written) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write USB backup schedule", __func__, __LINE__);
        return exportFailed(kScheduleEvents);
    }
    return 0;
}

ApplyStep parseUSBBkpScheduleBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpUSBBkpScheduleImport";
    UsbSchedule backedUp;
    // Ties the place of each value to the words its error message uses, in file order. The
    // pointers lead into backedUp, so the loop fills it directly and stops at the first value that
    // cannot be read.
    const struct {
        long *value;
        const char *what;
    } fields[] = {
        {&backedUp.present, "enable/disable"}, {&backedUp.minute, "min"},
        {&backedUp.firstHour, "Start hour"},   {&backedUp.lastHour, "Last hour"},
        {&backedUp.weekdays, "day of week"},   {&backedUp.interval, "Interval"},
    };
    for (const auto &field : fields) {
        const std::optional<long> value = readLongValue(fd);
        if (!value) {
            ORVA_SYSLOG_ERR("%s(%d): fail to read USB backup schedule setting (%s)", kFn, __LINE__,
                            field.what);
            return refused(kScheduleEvents);
        }
        *field.value = *value;
    }
    if (!bodyEnds(fd, kFn)) return refused(kScheduleEvents);
    // The flag says which of the two setters runs; with no line the five values are not used, so
    // any of them is accepted there. A line the schedule setter would refuse is refused here.
    if (backedUp.present != 0 && backedUp.present != 1) {
        ORVA_SYSLOG_ERR("%s(%d): USB backup schedule flag %ld is neither 0 nor 1", kFn, __LINE__,
                        backedUp.present);
        return refused(kScheduleEvents);
    }
    // The flag is tested first, so the -1 fields that an export writes for a missing line never
    // reach the range check.
    if (backedUp.present == 1 && !sys::scheduleLine(backedUp.record())) {
        ORVA_SYSLOG_ERR("%s(%d): USB backup schedule %ld %ld-%ld/%ld days 0x%lx is out of range", kFn,
                        __LINE__, backedUp.minute, backedUp.firstHour, backedUp.lastHour, backedUp.interval,
                        static_cast<unsigned long>(backedUp.weekdays));
        return refused(kScheduleEvents);
    }
    return [backedUp](int fOverConfig) {
        ORVASCHEDULE current;
        std::memset(&current, 0, sizeof current);
        const Result<bool> found = sys::scheduleGet(kUsbBackupCommand, &current);
        if (!found) {
            setErrorCode(found.status().code());
            ORVA_SYSLOG_ERR("%s(%d): check USB backup schedule setting failed", kFn, __LINE__);
            return importFailed(kScheduleEvents);
        }
        // The code is stored on paths that go on to return 0 as well, so after this step the
        // return value tells success from failure, not the stored code.
        if (!*found) setErrorCode(err::NotFound);
        if (fOverConfig == 0) return 0;
        const long present = *found ? 1 : 0;
        // Two cases need no work: no line on either side, or a line on both with equal fields. If
        // both flags are 1 but the minute is 0 here and 30 in the file, sameLine is false and the
        // line is set again.
        if (present == backedUp.present && (backedUp.present == 0 || backedUp.sameLine(current))) return 0;
        if (backedUp.present == 1) {
            ORVASCHEDULE line = backedUp.record();
            if (Status s = sys::scheduleSet(&line); !s.ok()) {
                setErrorCode(s.code());
                ORVA_SYSLOG_ERR("%s(%d): call ORVAScheduleSet() to enable USB backup schedule failed", kFn,
                                __LINE__);
                return importFailed(kScheduleEvents);
            }
            return 0;
        }
        // The parser let only 0 and 1 through, and equal flags of 0 have already returned. What is
        // left is a line on this appliance that the backup did not have, so it is removed.
        if (Status s = sys::scheduleRemove(kUsbBackupCommand); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): call ORVAScheduleRemove() to disable USB backup schedule failed", kFn,
                            __LINE__);
            return importFailed(kScheduleEvents);
        }
        return 0;
    };
}

int ORVASysbkpUSBBkpScheduleImport(int fd, int version, int fOverConfig) {
    return importWith(parseUSBBkpScheduleBody, fd, version, fOverConfig);
}

// ---- Photo service ----

int ORVASysbkpPhotoExport(int fd) {
    // Success without a record: on a model that lacks the feature the category is simply absent
    // from the backup, and the export of the other categories goes on.
    if (!modelFeatureOn("supportphoto")) return 0;
    const std::optional<bool> on = infoSwitch("runphoto");
    const std::optional<bool> publicAlbum = infoSwitch("albumdefpublic");
    if (!on || !publicAlbum) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get photo settings", __func__, __LINE__);
        return exportFailed(kPhotoEvents);
    }
    const bool written = writeRecord(fd, kPhotoId, [&] {
        return ORVASysbkpIWriteLong(fd, *on ? 1 : 0) == 0 &&
               ORVASysbkpIWriteLong(fd, *publicAlbum ? 1 : 0) == 0;
    });
    if (!written) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write photo settings", __func__, __LINE__);
        return exportFailed(kPhotoEvents);
    }
    return 0;
}

ApplyStep parsePhotoBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpPhotoImport";
    // Returned before the body is read, so its content cannot make the import fail here. The
    // unread values do not disturb the next record, because the driver has already copied the
    // whole body out of the input file.
    if (!modelFeatureOn("supportphoto")) return nothingToApply();
    const std::optional<long> on = readLongValue(fd);
    // The second value is read only after the first succeeded, so one failure does not cause
    // another read, and both cases share the check below.
    const std::optional<long> publicAlbum = on ? readLongValue(fd) : std::nullopt;
    if (!on || !publicAlbum) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read photo enable setting", kFn, __LINE__);
        return refused(kPhotoEvents);
    }
    if (!bodyEnds(fd, kFn)) return refused(kPhotoEvents);
    // Any value other than 0 counts as on, so a 2 in the file means the same as the 1 an export
    // writes.
    const bool wantOn = *on != 0;
    const bool wantPublic = *publicAlbum != 0;
    return [wantOn, wantPublic](int fOverConfig) {
        const std::optional<bool> currentOn = infoSwitch("runphoto");
        const std::optional<bool> currentPublic = infoSwitch("albumdefpublic");
        if (!currentOn || !currentPublic) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get current photo settings", kFn, __LINE__);
            return importFailed(kPhotoEvents);
        }
        // The two switches are compared as a pair. If runphoto already matches and only
        // albumdefpublic differs, both setters below run.
        if (fOverConfig == 0 || (*currentOn == wantOn && *currentPublic == wantPublic)) return 0;
        // The service switch goes first, and a failure returns before albumdefpublic is touched.
        if (zeroOrFail(netserv::setSwitch("runphoto", wantOn ? 1 : 0)) == -1) {
            ORVA_SYSLOG_ERR(wantOn ? "%s(%d): call ORVAPHOTOService to enable photo failed"
                                   : "%s(%d): call ORVAPhotoService to disable photo failed",
                            kFn, __LINE__);
            return importFailed(kPhotoEvents);
        }
        if (zeroOrFail(netserv::setSwitch("albumdefpublic", wantPublic ? 1 : 0)) == -1) {
            ORVA_SYSLOG_ERR("%s(%d): call ORVAAlbumDefRightSet to set public album failed", kFn, __LINE__);
            return importFailed(kPhotoEvents);
        }
        return 0;
    };
}

int ORVASysbkpPhotoImport(int fd, int version, int fOverConfig) {
    return importWith(parsePhotoBody, fd, version, fOverConfig);
}

// ---- Power recovery ----

int ORVASysbkpRCPowerExport(int fd) {
    if (!modelFeatureOn("supportrcpower")) return 0;
    // The stored text is exported as it is, not folded to 0 or 1 as the switches are, so that the
    // import can compare it with the appliance's own text.
    const std::optional<std::string> text = infoValue(SZK_RC_POWER, kRCPowerSize);
    if (!text) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get RCPower config", __func__, __LINE__);
        return exportFailed(kRCPowerEvents);
    }
    if (!writeRecord(fd, kRCPowerId, [&] { return ORVASysbkpIWriteString(fd, text->c_str()) == 0; })) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write RCPower config", __func__, __LINE__);
        return exportFailed(kRCPowerEvents);
    }
    return 0;
}

ApplyStep parseRCPowerBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpRCPowerImport";
    if (!modelFeatureOn("supportrcpower")) return nothingToApply();
    std::optional<std::string> text = readStringValue(fd);
    if (!text) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read RCPower config", kFn, __LINE__);
        return refused(kRCPowerEvents);
    }
    if (!bodyEnds(fd, kFn)) return refused(kRCPowerEvents);
    // The setting never holds more: a longer text was not written by an export.
    if (text->size() > kRCPowerMax) {
        ORVA_SYSLOG_ERR("%s(%d): RCPower config of %zu characters is too long", kFn, __LINE__, text->size());
        return refused(kRCPowerEvents);
    }
    return [backedUp = std::move(*text)](int fOverConfig) {
        const std::optional<std::string> current = infoValue(SZK_RC_POWER, kRCPowerSize);
        if (!current) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get current RCPower config", kFn, __LINE__);
            return importFailed(kRCPowerEvents);
        }
        if (fOverConfig == 0 || *current == backedUp) return 0;
        // The text is reduced to on or off here, and only an exact lower-case yes is on. A
        // backed-up no and an empty text therefore both send 0x5600 and store 0.
        const bool on = backedUp == "yes";
        // The hardware is told before the setting is stored. If the command fails, the stored text
        // is still the old one, so a later import of the same file finds the difference again and
        // retries.
        if (sys::hwExternalControl(on ? 0x5500 : 0x5600, 0, nullptr) < 0) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to call ORVAHWExternalControl to set Power Recovery", kFn,
                            __LINE__);
            return importFailed(kRCPowerEvents);
        }
        if (const Status set = disk::setRcPowerConfig(on ? 1 : 0); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s(%d) Failed to call ORVASetRCPowerConfig to set Power Recovery Config", kFn,
                            __LINE__);
            return importFailed(kRCPowerEvents);
        }
        return 0;
    };
}

int ORVASysbkpRCPowerImport(int fd, int version, int fOverConfig) {
    return importWith(parseRCPowerBody, fd, version, fOverConfig);
}

// ---- Users' web server ----

int ORVASysbkpWebExport(int fd) {
    if (!modelFeatureOn("supportweb")) return 0;
    const std::optional<bool> on = infoSwitch("runweb");
    if (!on) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get web enable setting", __func__, __LINE__);
        return exportFailed(kWebEvents);
    }
    if (!writeOneLong(fd, kWebId, *on ? 1 : 0)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write web enable setting", __func__, __LINE__);
        return exportFailed(kWebEvents);
    }
    return 0;
}

ApplyStep parseWebBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpWebImport";
    if (!modelFeatureOn("supportweb")) return nothingToApply();
    const std::optional<long> on = readLongValue(fd);
    if (!on) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read web enable setting", kFn, __LINE__);
        return refused(kWebEvents);
    }
    // The single Long of the export has to be the whole body; a further value refuses the record
    // even though the first one was read well.
    if (!bodyEnds(fd, kFn)) return refused(kWebEvents);
    const bool wantOn = *on != 0;
    // The switch is written whenever existing settings are replaced, equal or not.
    return [wantOn](int fOverConfig) {
        if (fOverConfig == 0) return 0;
        if (zeroOrFail(netserv::setSwitch("runweb", wantOn ? 1 : 0)) == -1) {
            ORVA_SYSLOG_ERR(wantOn ? "%s(%d): call ORVAWebService to enable web failed"
                                   : "%s(%d): call ORVAWebService to disable web failed",
                            kFn, __LINE__);
            return importFailed(kWebEvents);
        }
        return 0;
    };
}

int ORVASysbkpWebImport(int fd, int version, int fOverConfig) {
    return importWith(parseWebBody, fd, version, fOverConfig);
}

// ---- Disk write cache ----

namespace {

// Whether the disk's write cache is on, as BlORVADCacheIsWriteEnabled answers: off, with the
// failure's code stored, for a disk that takes no ATA commands.
bool writeCacheOn() {
    const Result<bool> on = disk::cacheIsWriteEnabled();
    if (!on) setErrorCode(on.status().code());
    return on.ok() && *on;
}

} // namespace

int ORVASysbkpDCacheExport(int fd) {
    if (!modelFeatureOn("supportdcacheui")) return 0;
    // The cache state is fetched before the record is begun. A disk that cannot be asked is
    // written as 0, so this export reports failure only when the record cannot be written.
    if (!writeOneLong(fd, kDCacheId, writeCacheOn() ? 1 : 0)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write dcache config", __func__, __LINE__);
        return exportFailed(kDCacheEvents);
    }
    return 0;
}

ApplyStep parseDCacheBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpDCacheImport";
    if (!modelFeatureOn("supportdcacheui")) return nothingToApply();
    const std::optional<long> on = readLongValue(fd);
    if (!on) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read dcache config", kFn, __LINE__);
        return refused(kDCacheEvents);
    }
    if (!bodyEnds(fd, kFn)) return refused(kDCacheEvents);
    const bool wantOn = *on != 0;
    return [wantOn](int fOverConfig) {
        const bool currentOn = writeCacheOn();
        // For a disk that cannot be asked currentOn is false. A backed-up 0 then counts as already
        // met, while a backed-up 1 goes on to the setter when existing settings are replaced, and
        // a failure there is reported.
        if (fOverConfig == 0 || currentOn == wantOn) return 0;
        if (const Status set = disk::cacheEnableWrite(wantOn ? 1 : 0); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s(%d): call ORVADCacheEnableWrite to set dcache failed", kFn, __LINE__);
            return importFailed(kDCacheEvents);
        }
        return 0;
    };
}

int ORVASysbkpDCacheImport(int fd, int version, int fOverConfig) {
    return importWith(parseDCacheBody, fd, version, fOverConfig);
}

// ---- Download manager ----

int ORVASysbkpFetchbayExport(int fd) {
    // No model switch is consulted for this category, neither here nor in its parser, so the
    // download settings are exported and parsed on every model.
    ORVADOWNLOADINFO info;
    std::memset(&info, 0, sizeof info);
    if (const Status got = fetchbay::infoGet(&info); !got.ok()) {
        setErrorCode(got.code());
        ORVA_SYSLOG_ERR("%s (%d) Failed to ORVADownloadInfoGet().", __func__, __LINE__);
        return exportFailed(kFetchbayEvents);
    }
    // The field is written as a C string below, so its last byte is forced to NUL to make sure
    // that the string ends inside the field.
    info.szDLTime[sizeof info.szDLTime - 1] = '\0';
    const bool written = writeRecord(fd, kFetchbayId, [&] {
        return ORVASysbkpIWriteLong(fd, info.DLEnabled) == 0 &&
               ORVASysbkpIWriteString(fd, info.szDLTime) == 0 && ORVASysbkpIWriteLong(fd, info.DLOrder) == 0;
    });
    if (!written) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to write download settings.", __func__, __LINE__);
        return exportFailed(kFetchbayEvents);
    }
    return 0;
}

ApplyStep parseFetchbayBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpFetchbayImport";
    // Cleared because the apply step passes the whole struct to infoSet, and the record supplies
    // just three of its values.
    ORVADOWNLOADINFO info;
    std::memset(&info, 0, sizeof info);
    const std::optional<long> enabled = readLongValue(fd);
    if (!enabled) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to read Fetchbay DLEnabled.", kFn, __LINE__);
        return refused(kFetchbayEvents);
    }
    const std::optional<std::string> window = readStringValue(fd);
    if (!window) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read Fetchbay szDLTime.", kFn, __LINE__);
        return refused(kFetchbayEvents);
    }
    const std::optional<long> order = readLongValue(fd);
    if (!order) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to read Fetchbay DLOrder.", kFn, __LINE__);
        return refused(kFetchbayEvents);
    }
    if (!bodyEnds(fd, kFn)) return refused(kFetchbayEvents);
    info.DLEnabled = static_cast<int>(*enabled);
    std::snprintf(info.szDLTime, sizeof info.szDLTime, "%s", window->c_str()); // cut to its field
    info.DLOrder = static_cast<int>(*order);
    // Checked after the text was cut to its field, so the judgement falls on what would be stored
    // and not on characters that were dropped.
    if (!fetchbay::isStorableWindow(info)) {
        ORVA_SYSLOG_ERR("%s(%d): Fetchbay szDLTime holds a character the settings cannot store.", kFn,
                        __LINE__);
        return refused(kFetchbayEvents);
    }
    // Applied whatever fOverConfig says: the download settings always follow the file.
    return [info](int) {
        if (const Status set = fetchbay::infoSet(&info); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s (%d) Failed to ORVADownloadInfoSet().", kFn, __LINE__);
            return importFailed(kFetchbayEvents);
        }
        return 0;
    };
}

int ORVASysbkpFetchbayImport(int fd, int version, int fOverConfig) {
    return importWith(parseFetchbayBody, fd, version, fOverConfig);
}

// ---- Database switch ----

int ORVASysbkpMySQLExport(int fd) {
    if (!modelFeatureOn("supportmysql")) return 0;
    const std::optional<bool> on = infoSwitch("runmysql");
    if (!on) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get mysql enable setting", __func__, __LINE__);
        return exportFailed(kMySQLEvents);
    }
    if (!writeOneLong(fd, kMySQLId, *on ? 1 : 0)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write mysql enable setting", __func__, __LINE__);
        return exportFailed(kMySQLEvents);
    }
    return 0;
}

ApplyStep parseMySQLBody(int fd, int) {
    constexpr const char *kFn = "ORVASysbkpMySQLImport";
    if (!modelFeatureOn("supportmysql")) return nothingToApply();
    const std::optional<long> on = readLongValue(fd);
    if (!on) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read mysql enable setting", kFn, __LINE__);
        return refused(kMySQLEvents);
    }
    if (!bodyEnds(fd, kFn)) return refused(kMySQLEvents);
    const bool wantOn = *on != 0;
    // Only the stored switch changes: the database server is started or stopped by whoever reads it.
    return [wantOn](int fOverConfig) {
        const std::optional<bool> currentOn = infoSwitch("runmysql");
        // This test comes before the one on fOverConfig, so a switch that cannot be read fails the
        // step even when existing settings are kept.
        if (!currentOn) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get current mysql enable setting", kFn, __LINE__);
            return importFailed(kMySQLEvents);
        }
        if (fOverConfig == 0 || *currentOn == wantOn) return 0;
        // Sets the key directly instead of going through netserv::setSwitch as the photo and web
        // steps do. The texts are the ones infoSwitch understands, so importing the same file
        // again finds both sides equal and writes nothing.
        if (orva::infoSetKeyValue("runmysql", wantOn ? "yes" : "no") < 0) {
            ORVA_SYSLOG_ERR(wantOn ? "%s(%d): failed to set 'runmysql'=yes"
                                   : "%s(%d): failed to set 'runmysql'=no",
                            kFn, __LINE__);
            return importFailed(kMySQLEvents);
        }
        return 0;
    };
}

int ORVASysbkpMySQLImport(int fd, int version, int fOverConfig) {
    return importWith(parseMySQLBody, fd, version, fOverConfig);
}

} // namespace orva::sysbkp
