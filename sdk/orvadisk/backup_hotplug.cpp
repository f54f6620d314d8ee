// Backup disks coming and going: a plugged backup disk that carries this appliance's id becomes the
// online backup disk (mounted, shared as "usbbackup") unless a backup runs on the one online now;
// pulling the online disk out cancels the task and lets the next attached backup disk take over.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/usbbkp.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/backup_disks.h"
#include "sdk/orvadisk/backup_internal.h"
#include "sdk/orvadisk/disk_internal.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/status_record.h"
#include "sdk/orvadisk/usb_numbers.h"
#include "sdk/orvadisk/usb_volume.h"

namespace orva::usbbkp {

namespace {

using disk::usb::kPairFormat;

// Keeps the device tables, the status record and the mounts in step when a backup disk arrives or
// leaves. An arrival is entered in the tables under the USB id-map lock, then applyPlugIn either
// brings the disk online or leaves it offline with a number. A departure cancels the task,
// unmounts, clears the status bits and then looks for a successor through setAlternative. Both
// ways of bringing a disk online call recordOnline before mountOnline, because mountOnline
// finishes that record or takes it back. Many steps report through the stored error code, so code
// that runs after a failure must not overwrite it.
constexpr char kApplyingInit[] = "init";
constexpr char kApplyingDone[] = "success";

bool isEsataDisk(const std::string &device) {
    return disk::esataDiskName() == device;
}

bool setTable(const char *function, const char *file, const std::string &key, const std::string &value) {
    if (setKeyValueChecked(hostPath(file), key.c_str(), value.c_str(), kPairFormat) == 1) return true;
    ORVA_SYSLOG_ERR("%s(%d): set %s [%s=%s] failed(0X%X).", function, __LINE__, file, key.c_str(),
                    value.c_str(), errorCode());
    return false;
}

// The plugged disk stays offline with a number, so it is listed and keeps its number.
int keepOffline(const std::string &device, int forcedNumber) {
    ORVADISKVOLINFO volume{};
    // A disk whose volume information can be read is left as it is; registering is for one that
    // has none yet.
    if (ORVADiskUSBDevGetVolInfo(device.c_str(), &volume) == 0) return 0;
    if (ORVAUSBRegisterPostFixNumberEx(device.c_str(), nullptr, nullptr, 0, forcedNumber) != 0) {
        ORVA_SYSLOG_ERR("%s: failed to ORVAUSBRegisterPostFixNumberEx for %s.", "USBBKPHotPlugIn",
                        device.c_str());
        return -1;
    }
    return 0;
}

// With lock_usbidmap held: the disk online or offline, 0 / -1.
int applyPlugIn(const std::string &device, const unsigned char *sector, int fsType, int forcedNumber,
                const disk::RemovableHooks &hooks) {
    static constexpr char kFunction[] = "USBBKPHotPlugIn";
    ORVAUSBBKPINFO info;
    if (Status read = readRecord(info); !read.ok()) {
        ORVA_SYSLOG_ERR("%s: ORVAUSBGetBackupInfo() failed", kFunction);
        return fail(read);
    }
    std::optional<std::string> previous;
    // With no disk online the ids are not compared at all, and the plugged disk goes online
    // whatever id it carries.
    if ((info.ulStatus & USB_BKP_STATUS_ONLINE) != 0) {
        char local[kIdBytes] = {};
        if (Status id = idFromLocal(local, kIdBytes); !id.ok()) return fail(id);
        // An appliance without an id must match nothing; without the first test its empty id would
        // equal the empty id of a fresh disk. The comparison is bounded by 28 bytes because the
        // field on the disk may lack a NUL.
        const bool sameId =
            local[0] != '\0' &&
            std::strncmp(local, reinterpret_cast<const char *>(sector + kIdOffset), kIdBytes) == 0;
        // Three outcomes while a disk is online: the same id with no backup running takes over;
        // the same id during a backup is emptied on the new disk, which stays offline; a different
        // id stays offline and is kept.
        if (sameId && (info.ulStatus & USB_BKP_STATUS_RUNNING) == 0) {
            previous = std::string(info.szDevName, strnlen(info.szDevName, sizeof info.szDevName));
        } else {
            if (sameId) forgetId(device);
            return keepOffline(device, forcedNumber);
        }
    }
    // This replaces the status and name in the record, so the former disk is known from here on
    // through previous alone.
    if (Status online = recordOnline(device); !online.ok()) return fail(online);
    // A disk plugged again under its old name is its own predecessor and must not be released. A
    // failed release is logged and the new disk is mounted all the same.
    if (previous && *previous != device && releasePrevious(*previous, hooks) != 0)
        ORVA_SYSLOG_ERR("%s: failed to unmount the previous backup disk %s.", kFunction, previous->c_str());
    if (mountOnline(kFunction, device, fsType, forcedNumber, hooks) != 0) {
        // The former disk has already given up its place, so a successor is sought, and that may
        // be the former disk itself, since the search skips just the one that failed. The plug-in
        // still counts as failed.
        if (previous) disk::leaveStored(ORVA_DISK_STEP(setAlternative(device.c_str(), hooks)));
        return -1;
    }
    return 0;
}

} // namespace

// The steps fail through functions that still store their code: a failure reports the code stored.
Status hotPlugIn(const char *device, const char *busPath, const char *guid, const unsigned char *sector,
                 int fsType, int forcedNumber, const disk::RemovableHooks &hooks) {
    static constexpr char kFunction[] = "USBBKPHotPlugIn";
    const auto name = recordableName(device);
    if (!name || busPath == nullptr || guid == nullptr || sector == nullptr || fsType < ORVA_FS_REISERFS ||
        fsType > ORVA_FS_EXT3 || forcedNumber < 0 || forcedNumber > ORVA_USB_MAX_NUMBER) {
        ORVA_SYSLOG_ERR("%s: parameter error", kFunction);
        return err::BadArgument;
    }
    const std::string path = storableDeviceText(busPath, disk::usb::kBusPathBytes);
    const std::string id = storableDeviceText(guid, disk::usb::kGuidBytes);
    // Held across the table entries and the decision in applyPlugIn, so that two arrivals cannot
    // both judge the same record.
    LockGuard lock(disk::usb::kUsbIdMapExclusive, disk::usb::kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", kFunction, __LINE__);
        return err::LockFailed;
    }
    int result = -1;
    // The first entry that cannot be written ends the chain, and the disk is then not applied;
    // result keeps its -1.
    if (setTable(kFunction, SZF_USBDISKAPPLYING, *name, kApplyingInit) &&
        setTable(kFunction, SZF_USBTAB, *name, path) && setTable(kFunction, SZF_USBGUIDTAB, *name, id))
        result = applyPlugIn(*name, sector, fsType, forcedNumber, hooks);
    {
        // Written after a failure too, so the value marks the end of the handling and not its
        // outcome. The keeper holds the earlier error code over this write, as storedFailure below
        // reports it.
        ErrorStateKeeper keep;
        (void)setTable(kFunction, SZF_USBDISKAPPLYING, *name, kApplyingDone);
    }
    // Released by hand so that a failed unlock can be reported; it takes precedence over the
    // result of the plug-in.
    if (!lock.release().ok()) return err::UnlockFailed;
    return result == 0 ? Status::Ok() : storedFailure();
}

// The steps fail through functions that still store their code: a failure reports the code stored.
Status hotPullOut(const char *device, int esata, const disk::RemovableHooks &hooks) {
    static constexpr char kFunction[] = "USBBKPHotPullOutEx";
    // The length limit of recordableName is not applied here: a disk whose name is too long for
    // the record can still be unmounted.
    const auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name) {
        ORVA_SYSLOG_ERR("%s: parameter error", kFunction);
        return err::BadArgument;
    }
    ORVAUSBBKPINFO info;
    bool backupDisk = false;
    // An unreadable record does not stop the unmount; the disk is then treated as an ordinary one,
    // with no cancelling and no successor.
    if (Status read = readRecord(info); !read.ok()) {
        ORVA_SYSLOG_ERR("%s: ORVAUSBGetBackupInfo() failed", kFunction);
        disk::leaveStored(read);
    } else {
        backupDisk = isOnlineDisk(info, *name);
    }
    // The task is told before its file system goes away. The call does not wait for the task to
    // end, and its result does not hold up the unmount.
    if (backupDisk && (info.ulStatus & USB_BKP_STATUS_RUNNING) != 0) (void)USBBKPCancelTask(1);

    const Status unmount = esata != 0 ? ORVA_DISK_STEP(disk::sataDiskUnMount(name->c_str(), hooks))
                                      : ORVA_DISK_STEP(disk::usbUnMount(name->c_str(), hooks));
    disk::leaveStored(unmount);
    if (!backupDisk) {
        syslogf(LOG_INFO, "USB disk is polled out.");
        return unmount;
    }
    syslogf(LOG_INFO, "USB backup disk is polled out.");
    const unsigned lost = USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_FORMATTING |
                          USB_BKP_STATUS_INITIATING;
    // Must come before setAlternative, which sets the online and initiating bits for the
    // successor; clearing them afterwards would take that disk offline again. It is done even when
    // the unmount failed.
    if (Status changed = changeStatusBits(0, lost); !changed.ok()) return changed;
    const Status alternative = ORVA_DISK_STEP(setAlternative(name->c_str(), hooks));
    disk::leaveStored(alternative);
    if (!alternative.ok()) ORVA_SYSLOG_ERR("%s: failed to set alternative backup disk.", kFunction);
    // Finding no successor is logged but does not make the pull-out fail; the unmount decides.
    return unmount.ok() ? Status::Ok() : storedFailure();
}

namespace {

// The attached disks other than the old one, as the USB device table lists them.
bool listedDisks(std::vector<std::string> &disks) {
    static constexpr char kFunction[] = "USBBKPSetAlternativeBkpDisk";
    std::vector<std::string> names;
    if (Status s = disk::listedNames(ORVA_USB_TYPE_DISK, names); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s: failed to ORVAUSBDevEnum(0X%X)[1].", kFunction, errorCode());
        return false;
    }
    // The old disk is still among these names if the table lists it; setAlternative skips it.
    disks.insert(disks.end(), names.begin(), names.end());
    return true;
}

} // namespace

// The steps fail through functions that still store their code: a failure reports the code stored.
Status setAlternative(const char *device, const disk::RemovableHooks &hooks) {
    static constexpr char kFunction[] = "USBBKPSetAlternativeBkpDisk";
    const auto old = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!old) return err::BadArgument;
    std::vector<std::string> disks;
    if (!listedDisks(disks)) return storedFailure();
    for (const std::string &disk : disks) {
        if (disk == *old || !recordableName(disk.c_str())) continue;
        Sector sector{};
        int fsType = 0;
        // The layout and the magic are enough here; the disk's id is not compared with the
        // appliance's.
        if (USBBKPIsDevBkpDisk(disk.c_str(), sector.data(), &fsType) != 0) continue;
        // The first disk that qualifies is the only USB disk tried. With sdq leaving and sdr and
        // sds attached, a failed mount of sdr ends the loop, and the search goes on with eSATA
        // without a look at sds.
        if (releasePrevious(*old, hooks) != 0) break;
        if (Status online = recordOnline(disk); !online.ok()) {
            disk::leaveStored(online);
            break;
        }
        if (mountOnline(kFunction, disk, fsType, 0, hooks) != 0) break;
        return Status::Ok();
    }
    // Reached when no USB disk qualified and also when bringing one online failed.
    return disk::sataSetAlternative();
}

void forgetId(const std::string &device) {
    Sector sector{};
    // A sector that cannot be read or lacks the magic is replaced by a fresh one, so what is
    // written back carries the magic in either case.
    if (USBBKPGetUBDIFromDev(device.c_str(), sector.data()) != 0) sector = freshUbdi();
    // One zero byte makes the id an empty string; bytes 17 to 43 stay as they were, which is
    // enough because the ids are compared as strings.
    sector[kIdOffset] = 0;
    if (USBBKPSetUBDIToDev(device.c_str(), sector.data()) != 0)
        ORVA_SYSLOG_ERR("%s: USBBKPSetUBDIToDev() failed for %s", "USBBKPHotPlugIn", device.c_str());
}

// An unknown number falls to "reiserfs", the same fallback that defaultFsType uses.
const char *fileSystemName(int fsType) {
    switch (fsType) {
    case ORVA_FS_VFAT:
        return "vfat";
    case ORVA_FS_EXT3:
        return "ext3";
    default:
        return "reiserfs";
    }
}

// The record must already name the device. The number the mount hands back is not passed on to the
// caller.
int mountOnline(const char *caller, const std::string &device, int fsType, int forcedNumber,
                const disk::RemovableHooks &hooks) {
    int number = 0;
    const Status mounted = ORVA_DISK_STEP(
        disk::usbBackupVolMount(device.c_str(), fileSystemName(fsType), 1, &number, forcedNumber, hooks));
    disk::leaveStored(mounted);
    if (!mounted.ok()) {
        ORVA_SYSLOG_ERR("%s: failed to ORVAUSBBackupVolMount. Set %s off-line.", caller, device.c_str());
        // Taking the record back may store a code of its own; the keeper preserves the one from
        // the failed mount, which the callers report.
        ErrorStateKeeper keep;
        (void)changeStatusBits(0, USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_INITIATING);
        return -1;
    }
    // From here the disk is online and no longer initiating. If this fails the result is -1
    // although the disk is mounted, and the online bit is not taken back.
    if (Status changed = changeStatusBits(0, USB_BKP_STATUS_INITIATING); !changed.ok()) {
        ORVA_SYSLOG_ERR(
            "%s: failed to ORVAUSBSetBackupInfoStatus. clear the USB_BKP_STATUS_INITIATING bit of %s.",
            caller, device.c_str());
        return fail(changed);
    }
    return 0;
}

// A disk that is not mounted, or whose volume information cannot be read, counts as released. The
// eSATA disk has its own unmount and no number to look after.
int releasePrevious(const std::string &device, const disk::RemovableHooks &hooks) {
    ORVADISKVOLINFO volume{};
    if (isEsataDisk(device)) {
        if (ORVASATAGetVolInfo(device.c_str(), &volume) == 0 && volume.szMountPoint[0] != '\0') {
            const Status unmounted = ORVA_DISK_STEP(disk::sataVolUnMount(device.c_str(), 0, hooks));
            disk::leaveStored(unmounted);
            return unmounted.ok() ? 0 : -1;
        }
        return 0;
    }
    if (ORVADiskUSBDevGetVolInfo(device.c_str(), &volume) != 0 || volume.szMountPoint[0] == '\0') return 0;
    const Status unmounted = ORVA_DISK_STEP(disk::usbVolUnMount(device.c_str(), 0, hooks));
    disk::leaveStored(unmounted);
    if (!unmounted.ok()) return -1;
    int number = 0;
    // Reached after a successful unmount; a disk without a number is passed over and still counts
    // as released.
    if (ORVAIUSBDevGetPostfixNumber(device.c_str(), &number) == 0) (void)ORVAIModifyUSBUsedList(number, 0);
    return 0;
}

} // namespace orva::usbbkp
