// Sharing the USB printer: the Samba section [printers] and the printer's entry in the removable-
// device table switched together, the printer's identity kept in usb.info, the Windows driver
// database cleared for a new printer, the vendor requests, and the spool emptied.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/print.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaprint/printer_internal.h"

namespace orva::printer {

namespace {

// [printers] is written under lock_smb as well, in the same request: the share writers rewrite
// smb.conf whole under lock_smb, and a section appended between their read and their rename was lost.
constexpr unsigned kTableAndSmbLock = OLIB_LOCK_USBIDMAP | OLIB_LOCK_SMB | 0x6u;
constexpr int kLockSeconds = 5;
constexpr char kTableFormat[] = "%s=\"%s\"\n";
constexpr char kSectionFormat[] = "\t%s = %s\n";
constexpr size_t kMaxTableText = 255;
constexpr unsigned long kVendorOn = 0x40005007UL;
constexpr unsigned long kVendorOff = 0x40005008UL;

struct Key {
    const char *name;
    const char *value;
};
// The placeholders are Samba's (printer, spool file, job) and stand as written.
constexpr Key kPrinterKeys[ORVA_PRINTER_KEYS] = {
    {"comment", "All Printers"},
    {"path", "/volume1/@spool"},
    {"browseable", "no"},
    {"public", "yes"},
    {"guest ok", "yes"},
    {"writable", "yes"},
    {"printable", "yes"},
    {"printer admin", "@users"},
    {"print command", "/usr/orva/bin/lpr -P%p %s"},
    {"lpq command", "/usr/orva/bin/lpq -P%p"},
    {"lprm command", "/usr/orva/bin/lprm -P%p %j"},
    {"lppause command", "/usr/orva/sbin/lpc hold %p %j"},
    {"lpresume command", "/usr/orva/sbin/lpc release %p %j"},
    {"queuepause command", "/usr/orva/sbin/lpc stop %p"},
    {"queueresume command", "/usr/orva/sbin/lpc start %p"},
};

// The ID of "lp0" as it is stored and compared: without control characters, or none when it
// cannot be read.
std::optional<std::string> currentPrinterId() {
    std::vector<char> buffer(kIdBufferSize);
    ErrorStateKeeper keep; // an unreadable ID is an answer here, not this call's failure
    if (readDeviceId("lp0", buffer.data(), static_cast<int>(buffer.size())) < 0) return std::nullopt;
    return storableDeviceText(buffer.data(), kMaxIdText);
}

// A new printer, or one that cannot be identified, may need other drivers: the Windows clients'
// driver database is cleared, once, and the ID remembered.
void notePrinterIdentity() {
    static constexpr char kFunction[] = "ORVAPrinterEnableExt";
    const HostPath info = hostPath(SZF_USB_INFO);
    const std::optional<std::string> id = currentPrinterId();
    if (id) {
        ErrorStateKeeper keep;
        const auto stored = keyfile::readValue(info, SZK_PRINTER_ID, 2 * kIdBufferSize);
        if (!stored) {
            ORVA_SYSLOG_ERR("%s:%s(%d) get previous printer id fail", kSource, kFunction, __LINE__);
        } else if (stored->found) {
            if (*id == stored->value) return;
            ORVA_SYSLOG_ERR("%s:%s(%d) printer id not match with previous", kSource, kFunction, __LINE__);
        }
    }
    {
        ErrorStateKeeper keep; // usb.info is a note: the sharing goes on without it
        if (orva::setKeyValueChecked(info, SZK_PRINTER_ID, id ? id->c_str() : "", kTableFormat) != 1)
            ORVA_SYSLOG_ERR("%s:%s(%d) set printer id fail.(%X)", kSource, kFunction, __LINE__, errorCode());
    }
    (void)ORVAPrinterClearDriverDb();
    ORVA_SYSLOG_ERR("printer driver infomation cleared.");
}

// Step on the removable-device table: 1, or the result that ends the call (0 when the table
// changed nothing).
Result<int> changeTable(bool enable, const char *key, const char *device) {
    static constexpr char kFunction[] = "ORVAPrinterEnableExt";
    const HostPath table = hostPath(SZF_USBTAB);
    // The key names a line of the table: a kernel name keeps it one line of its own.
    if (!isKernelDeviceName(key)) {
        ORVA_SYSLOG_ERR("%s(%d): %s bad parameter(key).", kFunction, __LINE__, SZF_USBTAB);
        return Status(err::BadArgument);
    }
    if (enable) {
        const std::string text = storableDeviceText(device != nullptr ? device : "", kMaxTableText);
        if (text.empty()) {
            ORVA_SYSLOG_ERR("%s(%d): %s bad parameter(szDevice).", kFunction, __LINE__, SZF_USBTAB);
            return Status(err::BadArgument);
        }
        const int result = orva::setKeyValueChecked(table, key, text.c_str(), kTableFormat);
        if (result != 1)
            ORVA_SYSLOG_ERR("%s(%d): %s Set entry %s=%s failed.(%X)", kFunction, __LINE__, SZF_USBTAB, key,
                            text.c_str(), errorCode());
        if (result < 0) return storedFailure();
        return result;
    }
    // Every line of the key goes; a table that held it twice is no failure.
    const int removed = orva::removeKey(table, key);
    if (removed < 1)
        ORVA_SYSLOG_ERR("%s(%d): %s Remove entry %s failed.(%X)", kFunction, __LINE__, SZF_USBTAB, key,
                        errorCode());
    if (removed < 0) return storedFailure();
    return removed < 1 ? removed : 1;
}

Result<int> changeSection(bool enable) {
    const HostPath smbConf = hostPath(SZF_SMB_CONF);
    account::OwnedHash owner;
    if (!owner.allocate()) return Status(err::NoMemory);
    if (enable) {
        (void)ORVAPrinterDevCtl(0);
        for (const Key &key : kPrinterKeys)
            if (strhash::setValue(owner.address(), key.name, key.value) < 0) return storedFailure();
        const int added = orva::addSection(smbConf, ORVA_PRINTER_SECTION, owner.get(), kSectionFormat);
        if (added < 0) {
            ORVA_SYSLOG_ERR("%d: ErrOLIBFileAddSection failed.(0x%X)", __LINE__, errorCode());
            return storedFailure();
        }
        if (added == 0) {
            ORVA_SYSLOG_ERR("%d: ErrOLIBFileAddSection failed.(section already exists.)", __LINE__);
            return 0;
        }
        return 1;
    }
    (void)ORVAPrinterDevCtl(1);
    const int removed = orva::modifySection(smbConf, ORVA_PRINTER_SECTION, nullptr, nullptr, 0, nullptr);
    if (removed < 0) {
        ORVA_SYSLOG_ERR("%d: ErrOLIBFileRemoveSection failed.(0x%X)", __LINE__, errorCode());
        return storedFailure();
    }
    if (removed == 0) {
        ORVA_SYSLOG_ERR("%d: ErrOLIBFileRemoveSection failed.(section can't remove.)", __LINE__);
        return 0;
    }
    return 1;
}

} // namespace

Result<int> enableExt(int enable, const char *key, const char *device) {
    static constexpr char kFunction[] = "ORVAPrinterEnableExt";
    if (!takeLocks(kTableAndSmbLock, kLockSeconds).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", kFunction, __LINE__);
        return Status(err::LockFailed);
    }
    Result<int> result = Status(err::BadArgument);
    if (key != nullptr) result = changeTable(enable != 0, key, device);
    if (key == nullptr || (result && *result == 1)) {
        if (enable) notePrinterIdentity();
        result = changeSection(enable != 0);
    }
    if (!orva::releaseLocks(kTableAndSmbLock & ~0xFu).ok()) return Status(err::UnlockFailed);
    return result;
}

namespace {

int sectionValid() {
    const HostPath smbConf = hostPath(SZF_SMB_CONF);
    SectionPairs pairs;
    const Status read = readSection(smbConf, ORVA_PRINTER_SECTION, pairs);
    if (!read.ok()) setErrorCode(read.code());
    const int count = read.ok() ? sectionKeyCount(pairs) : -1;
    if (count == ORVA_PRINTER_KEYS) return 1;
    if (count <= 0) {
        // No keys: say so only when the section stands there empty.
        std::vector<std::string> names;
        if (Status s = readSectionNames(smbConf, names); !s.ok()) setErrorCode(s.code());
        if (std::find(names.begin(), names.end(), ORVA_PRINTER_SECTION) == names.end()) return 0;
    }
    ORVA_SYSLOG_ERR("Section [Printers] should contain %d entries.[%d]", ORVA_PRINTER_KEYS,
                    count < 0 ? 0 : count);
    return 0;
}

int clearDriverDb() {
    (void)orva::sysSystem((shellQuote(hostPath("/usr/orva/bin/ORVAClearTdb").str()) + " " +
                           shellQuote(hostPath("/var/run/ntprinters.tdb").str()) + " > /dev/null 2>&1")
                              .c_str());
    return 0;
}

int devCtl(int flag) {
    platform::Device printer(SZF_PRINTER_DEVICE, O_RDONLY);
    if (!printer.ok()) return -1;
    return platform::deviceIoctl(printer.get(), flag != 0 ? kVendorOn : kVendorOff, 0);
}

int cleanSpool() {
    static constexpr char kFunction[] = "ORVAPrinterCleanSpool";
    static constexpr char kSpool[] = "/volume1/@spool";
    if (!runShell(shellQuote(hostPath("/usr/orva/bin/lprm").str()) + " all > /dev/null 2>&1"))
        ORVA_SYSLOG_ERR("%s(%d): lprm all failed.(strerror=%s)", kFunction, __LINE__, std::strerror(errno));
    // The pattern stays outside the quotes so that the shell expands it.
    if (!runShell(shellQuote(hostPath("/bin/rm").str()) + " -rf " + shellQuote(hostPath(kSpool).str()) +
                  "/*.* > /dev/null 2>&1")) {
        ORVA_SYSLOG_ERR("%s(%d): remove %s failed.(strerror=%s)", kFunction, __LINE__, kSpool,
                        std::strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

} // namespace orva::printer

extern "C" {

ORVA_API int ORVAPrinterEnableExt(int enable, const char *key, const char *szDevice) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::printer::enableExt(enable, key, szDevice)));
}

ORVA_API int ORVAPrinterEnable(int enable) {
    return ORVAPrinterEnableExt(enable, nullptr, nullptr);
}

ORVA_API int BlORVAPrinterSectionValid(void) {
    return ORVA_C_EDGE(0, orva::printer::sectionValid());
}

ORVA_API int ORVAPrinterClearDriverDb(void) {
    return ORVA_C_EDGE(0, orva::printer::clearDriverDb());
}

ORVA_API int ORVAPrinterDevCtl(int flag) {
    return ORVA_C_EDGE(-1, orva::printer::devCtl(flag));
}

ORVA_API int ORVAPrinterCleanSpool(void) {
    return ORVA_C_EDGE(-1, orva::printer::cleanSpool());
}

} // extern "C"
