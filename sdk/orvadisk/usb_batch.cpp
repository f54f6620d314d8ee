// The batch mount after start-up: every device that the hot-plug program found before the system was
// up, listed in "/tmp/usbinfoall", is applied at once under lock_usbidmap. Disks that have a number
// go first, with that number, so that newcomers cannot take it; the printer, UPS and camera helpers
// are started along the way.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/usbbkp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/usb_batch.h"
#include "sdk/orvadisk/usb_numbers.h"

namespace orva::disk::usb {

namespace {

constexpr char kFile[] = "sdk/orvadisk/usb_batch.cpp";
constexpr int kMostMountsBeforeLast = 20;
constexpr int kSectorSize = 512;
constexpr char kDebugFile[] = "/tmp/usbdebug";

struct Disk {
    std::string device;
    std::string busPath;
    std::string guid;
};

// A step of the batch as the exported function it stands for ends: 0, or -1 with its code stored
// (the batch logs it and goes on).
int endedAsExported(Status status) {
    leaveStored(status);
    return status.ok() ? 0 : -1;
}

// A USB disk of the batch, as a share disk or a backup disk: true when it was applied.
bool applyDisk(const Disk &disk, int number, const RemovableHooks &hooks) {
    std::array<unsigned char, kSectorSize> sector{};
    int fsType = 0;
    const bool backup = USBBKPIsDevBkpDisk(disk.device.c_str(), sector.data(), &fsType) == 0;
    int result = 0;
    if (number > 0) {
        if (backup) {
            syslogf(LOG_INFO, "USB backup disk is pluged in.(batch mount %d)", number);
            result = endedAsExported(
                ORVA_DISK_STEP(usbbkp::hotPlugIn(disk.device.c_str(), disk.busPath.c_str(), disk.guid.c_str(),
                                                 sector.data(), fsType, number, hooks)));
        } else {
            syslogf(LOG_INFO, "USB share disk is pluged in.(batch mount %d)", number);
            result = endedAsExported(ORVA_DISK_STEP(
                usbMountEx(disk.device.c_str(), disk.busPath.c_str(), disk.guid.c_str(), number, hooks)));
        }
        if (result != 0)
            ORVA_SYSLOG_ERR("%s(%d): ORVAUSBMountEx(%s, %s, %s, %d) failed. (Error Code: %d)", kFile,
                            __LINE__, disk.device.c_str(), disk.busPath.c_str(), disk.guid.c_str(), number,
                            errorCode());
        return result == 0;
    }
    if (backup) {
        syslogf(LOG_INFO, "USB backup disk is pluged in.(batch mount)");
        result = endedAsExported(ORVA_DISK_STEP(usbbkp::hotPlugIn(
            disk.device.c_str(), disk.busPath.c_str(), disk.guid.c_str(), sector.data(), fsType, 0, hooks)));
    } else {
        syslogf(LOG_INFO, "USB share disk is pluged in.(batch mount)");
        result = endedAsExported(ORVA_DISK_STEP(
            usbMountEx(disk.device.c_str(), disk.busPath.c_str(), disk.guid.c_str(), 0, hooks)));
    }
    if (result != 0)
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBMount(%s, %s, %s) failed. (Error Code: %d)", kFile, __LINE__,
                        disk.device.c_str(), disk.busPath.c_str(), disk.guid.c_str(), errorCode());
    return result == 0;
}

// A helper of the batch that failed is only logged, with its exit code.
void logHelperStatus(int status, const char *shown) {
    if (!exitedWithZero(status))
        ORVA_SYSLOG_ERR("%s:%d(%s): [%s] failed (ret=%d).", kFile, __LINE__, "ORVAUSBBatchMount", shown,
                        (status >> 8) & 0xFF);
}

// The camera detector's output goes to the end of the debug file. That file lies in "/tmp", where
// anybody may plant a link: the output comes through a pipe and is appended here, never through one.
void detectCamera() {
    const ShellOutput run =
        captureShell(shellQuote(hostPath("/usr/orva/bin/orvausbcam").str()) + " --detect 2>&1");
    if (!run.output.empty()) {
        UniqueFd log(::open(hostPath(kDebugFile).c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!log || !io::writeFully(log.get(), run.output.data(), run.output.size()))
            ORVA_SYSLOG_ERR("%s:%d(%s): cannot append to %s: %s", kFile, __LINE__, "ORVAUSBBatchMount",
                            kDebugFile, std::strerror(errno));
    }
    logHelperStatus(run.status, "/usr/orva/bin/orvausbcam --detect");
}

// The device list keyed by kernel name, in the order the hash enumerates it; -1 when it could not be
// read, 0 when there is nothing to do.
int readDeviceList(account::OwnedHash &hash, std::vector<std::string> &keys) {
    const HostPath path = hostPath(SZF_USBINFOALL);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (!hash.allocate()) return -1;
    const int read = keyfile::readKeys(path, hash.address());
    if (read <= 0) return read;
    return hashKeys(hash.get(), keys) ? 1 : -1;
}

} // namespace

Status batchMount(const PrinterReaction &printerFound, const RemovableHooks &hooks) {
    LockGuard lock(kUsbIdMapExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAUSBBatchMount", __LINE__);
        return err::LockFailed;
    }
    account::OwnedHash hash;
    std::vector<std::string> keys;
    const int listed = readDeviceList(hash, keys);
    if (listed <= 0) {
        // The reader of the list stored its code, if it stored one.
        const Status read = listed < 0 ? storedFailure() : Status::Ok();
        if (!lock.release().ok()) return err::UnlockFailed;
        return read;
    }
    int mounted = 0;
    bool printerEnabled = false;
    std::vector<Disk> unnumbered;
    for (const std::string &key : keys) {
        const char *found = strhash::valueOf(hash.get(), key.c_str());
        const std::string value = found != nullptr ? found : "";
        if (key.starts_with("sd")) {
            if (mounted > kMostMountsBeforeLast) continue;
            const std::size_t comma = value.find(',');
            if (comma == std::string::npos) continue;
            const std::size_t end = value.find(',', comma + 1);
            Disk disk{key, value.substr(0, comma),
                      value.substr(comma + 1, end == std::string::npos ? end : end - comma - 1)};
            int number = -1;
            if (ORVAIUSBGuidGetPostfixNumber(disk.guid.c_str(), &number) != 0) {
                unnumbered.push_back(std::move(disk));
                continue;
            }
            if (applyDisk(disk, number, hooks)) ++mounted;
        } else if (key.starts_with("lp")) {
            if (printerEnabled) continue;
            const int enabled = printerFound(key.c_str(), value.c_str());
            if (enabled == 1)
                printerEnabled = true;
            else
                ORVA_SYSLOG_ERR("%s(%d): ORVAPrinterEnableExt(%s) failed (0X%X).", kFile, __LINE__,
                                key.c_str(), errorCode());
        } else if (key.starts_with("hiddev")) {
            logHelperStatus(runShellStatus(shellQuote(hostPath("/usr/orva/bin/ups.sh").str()) +
                                           " restart >/dev/null 2>&1"),
                            "/usr/orva/bin/ups.sh restart");
        } else if (key.starts_with("usbcam")) {
            detectCamera();
        }
    }
    for (const Disk &disk : unnumbered) {
        if (mounted > kMostMountsBeforeLast) break;
        if (applyDisk(disk, 0, hooks)) ++mounted;
    }
    if (printerEnabled)
        (void)runShell(shellQuote(hostPath("/usr/orva/sbin/papd").str()) + " -f " +
                       shellQuote(hostPath("/usr/orva/etc/papd.conf").str()) + " -p " +
                       shellQuote(hostPath("/usr/orva/etc/printcap").str()));
    if (!lock.release().ok()) return err::UnlockFailed;
    return Status::Ok();
}

} // namespace orva::disk::usb
