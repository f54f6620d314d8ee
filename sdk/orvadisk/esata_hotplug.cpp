// What the eSATA hot-plug program calls when the disk on the port comes and goes: a share disk is
// recorded in "/tmp/satatab" and mounted with the first file system that fits, a backup disk may
// take over as the online backup disk, and a pulled disk is unmounted and forgotten. The tables
// change under lock_usbidmap, as every removable-disk table does; the mounts run outside it.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/usbbkp.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/backup_internal.h"
#include "sdk/orvadisk/disk_internal.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/status_record.h"
#include "sdk/orvadisk/usb_numbers.h"
#include "sdk/orvadisk/usb_volume.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::disk {
namespace {

constexpr unsigned kEventMounted = ORVA_EVENT_DISK_MOUNTED;
constexpr unsigned kEventRemoved = ORVA_EVENT_DISK_REMOVED;
constexpr unsigned kEventNotUnmounted = ORVA_EVENT_DISK_NOT_UNMOUNTED;
constexpr int kPullOutLockSeconds = 510;
constexpr unsigned kOfflineBits = USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_INITIATING;

void logEvent(unsigned id, const char *arg1) {
    (void)eventlog::logSet(1, 1, id, ORVA_SATA_DESCRIPTION, arg1, "", "");
}

// One change of a removable-disk table under lock_usbidmap: the key=value writer's result (1 when
// written), or -1 with the lock's code when the lock was not taken.
int setUnderLock(const char *table, const std::string &key, const char *value,
                 int seconds = usb::kLockSeconds) {
    if (!usb::takeUsbIdMap(seconds)) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", kSource, __LINE__);
        return fail(err::LockFailed);
    }
    const int result = value != nullptr
                           ? setKeyValueChecked(hostPath(table), key.c_str(), value, usb::kPairFormat)
                           : removeKey(hostPath(table), key.c_str());
    ErrorStateKeeper keep;
    (void)releaseLocks(OLIB_LOCK_USBIDMAP);
    return result;
}

// "init" in "/tmp/usbdiskapplying" and the device in "/tmp/satatab", in one hold of the lock so
// that no USB plug-in's change of the same files is lost in between. The satatab writer's result.
int recordPlugIn(const std::string &disk) {
    if (!usb::takeUsbIdMap(usb::kLockSeconds)) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", kSource, __LINE__);
        return fail(err::LockFailed);
    }
    (void)setKeyValueChecked(hostPath(SZF_USBDISKAPPLYING), disk.c_str(), "init", usb::kPairFormat);
    const int set = setKeyValueChecked(hostPath(SZF_SATATAB), disk.c_str(), "", usb::kPairFormat);
    if (set != 1)
        ORVA_SYSLOG_ERR("%s(%d): set %s [%s=%s] failed(0X%X).", kSource, __LINE__, SZF_SATATAB, disk.c_str(),
                        "", errorCode());
    ErrorStateKeeper keep;
    (void)releaseLocks(OLIB_LOCK_USBIDMAP);
    return set;
}

// Whoever waits for the plug-in to finish reads "success", whatever came of it.
void finishPlugIn(const std::string &disk) {
    ErrorStateKeeper keep;
    (void)setUnderLock(SZF_USBDISKAPPLYING, disk, "success");
}

Status sharePlugIn(const char *device, const RemovableHooks &hooks) {
    const auto disk = wholeDiskName(device);
    if (!disk) return err::BadArgument;
    if (recordPlugIn(*disk) != 1) {
        finishPlugIn(*disk);
        return storedFailure();
    }
    bool mounted = false;
    for (int typeNumber : {ORVA_FS_EXT3, ORVA_FS_REISERFS, ORVA_FS_VFAT}) {
        const Status tried = ORVA_DISK_STEP(sataVolMount(disk->c_str(), typeNumber, 1, 1, hooks));
        if (tried.ok()) {
            mounted = true;
            break;
        }
        // The plug-in succeeds all the same, with the last failure's code stored.
        leaveStored(tried);
    }
    if (mounted)
        logEvent(kEventMounted, ORVA_SATA_SHARE_WORD);
    else
        ORVA_SYSLOG_ERR("%s:#%d: mount SATA disk %s failed. (0X%X)", kSource, __LINE__, disk->c_str(),
                        errorCode());
    finishPlugIn(*disk);
    return Status::Ok();
}

Status pullOut(const char *device, const RemovableHooks &hooks) {
    const auto disk = wholeDiskName(device);
    if (!disk) {
        ORVA_SYSLOG_ERR("ORVASATAUnMount: Bad Parameters.");
        return err::BadArgument;
    }
    const Status result = ORVA_DISK_STEP(sataVolUnMount(disk->c_str(), 1, hooks));
    if (!result.ok()) {
        logEvent(kEventNotUnmounted, "");
        ORVA_SYSLOG_ERR("%s:#%d: unmount usb disk %s failed. (0X%X)", kSource, __LINE__, disk->c_str(),
                        result.code());
    } else {
        logEvent(kEventRemoved, "");
    }
    // A pull-out waits long for the lock: a disk that is gone must not stay listed.
    if (setUnderLock(SZF_SATATAB, *disk, nullptr, kPullOutLockSeconds) != 1) {
        ORVA_SYSLOG_ERR("Remove %s [%s] failed. (0x%X)", SZF_SATATAB, disk->c_str(), errorCode());
        return storedFailure();
    }
    return result;
}

// The plug-in of a backup disk, past the table write: it becomes the online backup disk when none is
// online, or when the online one carries the local id in its sector and no backup runs to it. A disk
// kept offline is left as it is: the eSATA disk needs no number to be listed.
// The steps that fail here through a function that still stores its code report that code.
Status backupPlugInSteps(const std::string &disk, const unsigned char *sector, int typeNumber,
                         const RemovableHooks &hooks) {
    static constexpr char kFunction[] = "ORVASATAHotPlugIn";
    ORVAUSBBKPINFO record;
    if (Status read = usbbkp::readRecord(record); !read.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBGetBackupInfo() error", kFunction, __LINE__);
        return read;
    }
    std::optional<std::string> previous;
    if ((record.ulStatus & USB_BKP_STATUS_ONLINE) != 0) {
        char local[usbbkp::kIdBytes] = {};
        if (Status id = usbbkp::idFromLocal(local, usbbkp::kIdBytes); !id.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): USBBKPGetBkpIDFromLocal() error", kFunction, __LINE__);
            return id;
        }
        const bool sameId =
            local[0] != '\0' && std::memcmp(local, sector + usbbkp::kIdOffset, usbbkp::kIdBytes) == 0;
        if (!sameId) return Status::Ok();
        if ((record.ulStatus & USB_BKP_STATUS_RUNNING) != 0) {
            usbbkp::forgetId(disk);
            return Status::Ok();
        }
        previous = std::string(record.szDevName, strnlen(record.szDevName, sizeof record.szDevName));
    }
    if (Status online = usbbkp::recordOnline(disk); !online.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBSetBackupInfoEx() error", kFunction, __LINE__);
        return online;
    }
    if (previous && *previous != disk && usbbkp::releasePrevious(*previous, hooks) != 0)
        ORVA_SYSLOG_ERR("%s: failed to unmount the previous backup disk %s.", kFunction, previous->c_str());
    if (const Status mounted = ORVA_DISK_STEP(sataVolMount(disk.c_str(), typeNumber, 0, 1, hooks));
        !mounted.ok()) {
        ORVA_SYSLOG_ERR("%s: failed to ORVASATAVolMount. Set %s off-line.", kFunction, disk.c_str());
        {
            ErrorStateKeeper keep;
            (void)usbbkp::changeStatusBits(0, kOfflineBits);
        }
        if (!previous) return mounted;
        // What the alternative disk's search stores replaces the mount's code, as it always did.
        leaveStored(mounted);
        leaveStored(ORVA_DISK_STEP(usbbkp::setAlternative(disk.c_str(), hooks)));
        return storedFailure();
    }
    if (Status changed = usbbkp::changeStatusBits(0, USB_BKP_STATUS_INITIATING); !changed.ok()) {
        ORVA_SYSLOG_ERR(
            "%s: failed to ORVAUSBSetBackupInfoStatus. clear the USB_BKP_STATUS_INITIATING bit of %s.",
            kFunction, disk.c_str());
        return changed;
    }
    return Status::Ok();
}

Status backupPlugIn(const char *device, const unsigned char *sector, int typeNumber,
                    const RemovableHooks &hooks) {
    // The record's name field holds seven characters.
    const auto disk = wholeDiskName(device);
    if (!disk || !usbbkp::recordableName(disk->c_str()) || sector == nullptr || !fileSystemName(typeNumber)) {
        ORVA_SYSLOG_ERR("%s: parameter error", "ORVASATAHotPlugIn");
        return err::BadArgument;
    }
    // A table that cannot be written stores its code.
    const Status result =
        recordPlugIn(*disk) == 1 ? backupPlugInSteps(*disk, sector, typeNumber, hooks) : storedFailure();
    finishPlugIn(*disk);
    return result;
}

} // namespace

// The eSATA disk would take over as the backup disk when the port reports one present; the port
// has no presence test in this system, so it never does.
Status sataSetAlternative() {
    (void)BlORVASATAIsPresent();
    return Status::Ok();
}

Status sataDiskMount(const char *device, const RemovableHooks &hooks) {
    return sharePlugIn(device, hooks);
}

Status sataHotPlugIn(const char *device, const unsigned char *sector, int fsType,
                     const RemovableHooks &hooks) {
    return backupPlugIn(device, sector, fsType, hooks);
}

Status sataDiskUnMount(const char *device, const RemovableHooks &hooks) {
    return pullOut(device, hooks);
}

} // namespace orva::disk

extern "C" {

ORVA_API int ORVASATASetAlternativeBkpDisk(const char *device) {
    return ORVA_C_EDGE(-1, (static_cast<void>(device), orva::zeroOrFail(orva::disk::sataSetAlternative())));
}

} // extern "C"
