// Mounting and unmounting USB disks: a share disk on "/volumeUSB<n>" (or its "usbshare" folder), a
// backup disk on the same paths with "usbbackup", each registered under its number first and given
// its number back when the mount fails.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/netserv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/removable_probe.h"
#include "sdk/orvadisk/usb_numbers.h"
#include "sdk/orvadisk/usb_volume.h"
#include "sdk/orvanetserv/net_service.h"

namespace orva::disk {
namespace {

// Builds and runs the shell commands that mount and unmount a removable disk, and keeps its
// number, share and folders in step with them. A mount first undoes an earlier mount of the same
// disk, registers a number, derives paths and command from that number, prepares an empty folder,
// mounts, and shares the disk if asked. An unmount goes the other way: it stops a USB copy from
// the disk, drops the share, frees the number, unmounts and removes the folder. Since folders are
// deleted with rm -rf, both directions first ask directoryIsFree. Shares and USB copy are reached
// through the hooks the caller passes in.
constexpr const char *kVfatOptions = "-o utf8,umask=000,shortname=mixed";
constexpr size_t kGuidBuffer = 64;

std::string q(std::string_view appliancePath) {
    return quotedHost(appliancePath);
}

// The type number of a name: 0 reiserfs, 1 vfat, 2 ext3; -1 for any other.
int typeNumberOf(std::string_view fileSystem) {
    // Asks fileSystemName for each number, so both directions share one list of names.
    for (int number : {ORVA_FS_REISERFS, ORVA_FS_VFAT, ORVA_FS_EXT3})
        if (fileSystemName(number) == fileSystem) return number;
    return -1;
}

int defaultTypeNumber() {
    // Any configured default other than "ext3", even "vfat", counts as reiserfs here.
    return defaultFileSystem() == "ext3" ? ORVA_FS_EXT3 : ORVA_FS_REISERFS;
}

// Gives a failed mount's number back; the code of the failure stays. Two disks with one GUID share
// a number: while the other one is mounted under it, the number stays in use.
void rollBack(const char *function, int number, const char *previousGuid) {
    ErrorStateKeeper keep;
    if (ORVAUSBRollBackPostFixNumberMap(number, previousGuid) != 0)
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBRollBackPostFixNumberMap(%d, %s) failed", function, __LINE__, number,
                        previousGuid);
    // Has to follow the roll-back, which has just taken the number off the used list. A mount
    // table that cannot be read counts as not mounted.
    if (mountedAtOrBelow(usbVolumePath(number)).value_or(false) && ORVAIModifyUSBUsedList(number, 0) != 0)
        ORVA_SYSLOG_ERR("%d:ORVAIModifyUSBUsedList add %d failed. ", __LINE__, number);
}

// Where a disk goes and what it becomes.
struct MountPlan {
    // Either the share's folder itself or its parent, the disk's volume folder.
    std::string mountPoint;
    // The folder that is shared: "/volumeUSB3/usbshare" for a share disk with number 3.
    std::string sharePath;
    // Carries the number for a share disk, as in "usbshare3"; backup disks all use the bare word.
    std::string shareName;
    std::string command; // the mount, quoted
    bool logCommand = false;
};

MountPlan sharePlan(const std::string &disk, const std::string &fileSystem, int number) {
    MountPlan plan;
    plan.sharePath = usbSharePath(number, ORVA_USB_SHARE_WORD);
    plan.shareName = ORVA_USB_SHARE_WORD + std::to_string(number);
    if (fileSystem == "vfat") {
        plan.mountPoint = plan.sharePath;
        // A FAT file system may fill the disk without a partition table. Partition 0 then makes
        // devicePath name the disk itself, otherwise partition 1 is mounted.
        const bool whole = ORVAIIsWholeDiskFat(disk.c_str()) == 1;
        plan.command = q("/bin/mount") + " " + kVfatOptions + " -t vfat " +
                       q(devicePath(disk, whole ? 0 : 1)) + " " + q(plan.mountPoint);
        return plan;
    }
    // The appliance's own disk layout keeps its data in partition 3 and is only read.
    const bool systemLayout = BlORVAIIsSysDiskLayout(disk.c_str()) == 1;
    // A read-only disk is mounted right on the share folder, vfat likewise. Any other disk is
    // mounted on "/volumeUSB<n>", so its share is the "usbshare" folder on the disk.
    plan.mountPoint = systemLayout ? plan.sharePath : usbVolumePath(number);
    plan.command = q("/bin/mount") + " -t " + shellQuote(fileSystem) + (systemLayout ? " -o ro " : " ") +
                   q(devicePath(disk, systemLayout ? 3 : 1)) + " " + q(plan.mountPoint);
    plan.logCommand = true;
    return plan;
}

// With number 3, vfat is mounted on "/volumeUSB3/usbbackup" and the other types on "/volumeUSB3".
// Partition 1 is used in each case: there is no test for a whole-disk FAT or for the appliance's
// own layout.
MountPlan backupPlan(const std::string &disk, const std::string &fileSystem, int number) {
    MountPlan plan;
    plan.sharePath = usbSharePath(number, ORVA_USB_BACKUP_WORD);
    plan.shareName = ORVA_USB_BACKUP_WORD;
    const bool vfat = fileSystem == "vfat";
    plan.mountPoint = vfat ? plan.sharePath : usbVolumePath(number);
    plan.command = q("/bin/mount") + " " + (vfat ? std::string(kVfatOptions) + " " : "") + "-t " +
                   shellQuote(fileSystem) + " " + q(devicePath(disk, 1)) + " " + q(plan.mountPoint);
    return plan;
}

enum class Use { Share, Backup };

// The steps that fail through a function that still stores its code, or through a tool that stores
// none, report the code stored.
Status mountDisk(const char *function, const char *device, const char *fileSystem, int exportShare,
                 int *number, int forcedNumber, Use use, const RemovableHooks &hooks) {
    const auto disk = wholeDiskName(device);
    const int typeNumber = fileSystem == nullptr ? -1 : typeNumberOf(fileSystem);
    if (!disk || typeNumber < 0) return err::BadArgument;
    // The type handed to ORVAIMacRemoveDb at the end. A share disk that is not vfat gets the
    // default type, whatever it is mounted as: a reiserfs disk is noted as ext3 when ext3 is the
    // default.
    const int noted = use == Use::Backup || typeNumber == ORVA_FS_VFAT ? typeNumber : defaultTypeNumber();

    // A disk that is not mounted fails here, which is the normal case for a new one, so the result
    // does not stop the mount. It must come before the registration, because unmounting takes the
    // disk's number off the used list.
    leaveStored(ORVA_DISK_STEP(usbVolUnMount(disk->c_str(), 0, hooks)));

    char previousGuid[kGuidBuffer] = {};
    int registered = 0;
    if (ORVAUSBRegisterPostFixNumberEx(disk->c_str(), &registered, previousGuid, sizeof previousGuid,
                                       forcedNumber) != 0) {
        ORVA_SYSLOG_ERR("%s(%d):ORVAUSBRegisterPostFixNumber failed. (0X%X)", function, __LINE__,
                        errorCode());
        return storedFailure();
    }
    // Written as soon as the number is registered, so after a later failure it can hold a number
    // that was given back.
    if (number != nullptr) *number = registered;
    // Every failure from here up to the mount itself has to return through this, or the number
    // would stay registered for a disk that is not mounted.
    auto failed = [&](Status failure) {
        rollBack(function, registered, previousGuid);
        return failure;
    };

    const MountPlan plan = use == Use::Share ? sharePlan(*disk, fileSystem, registered)
                                             : backupPlan(*disk, fileSystem, registered);
    if (ORVAIIsPathMounted(plan.mountPoint.c_str()) != 0) {
        ORVA_SYSLOG_ERR("(%d)Failed: The Path cannot be mounted: %s", __LINE__, plan.mountPoint.c_str());
        return failed(storedFailure());
    }
    // The folder is wiped before the mount: never while another disk is mounted in it or it lies on
    // one (two disks with one GUID share a number).
    if (!directoryIsFree(plan.mountPoint)) {
        ORVA_SYSLOG_ERR("(%d)Failed: The Path cannot be mounted: %s", __LINE__, plan.mountPoint.c_str());
        return failed(storedFailure());
    }
    (void)runTool(q("/bin/rm") + " -rf " + q(plan.mountPoint), function, __LINE__, true);
    // With -p the parent "/volumeUSB<n>" is made too, which a plan that mounts on the share folder
    // needs.
    if (!runTool(q("/bin/mkdir") + " -m 777 -p " + q(plan.mountPoint), function, __LINE__))
        return failed(storedFailure());
    if (plan.logCommand) ORVA_SYSLOG_ERR("%s(%d): %s", function, __LINE__, plan.command.c_str());
    // The mount tool stores no code of its own, so a fixed one is reported.
    if (!runTool(plan.command, function, __LINE__)) return failed(OLIB_ERR_MOUNT);

    if (exportShare != 0) {
        const Status exported =
            use == Use::Share
                ? ORVA_DISK_STEP(
                      usbVolExport(disk->c_str(), plan.shareName.c_str(), plan.sharePath.c_str(), 0, hooks))
                : ORVA_DISK_STEP(usbVolExportEx(disk->c_str(), plan.shareName.c_str(), plan.sharePath.c_str(),
                                                2, nullptr, "admin", nullptr, nullptr, hooks));
        // The number is not given back here: the disk is mounted by now and still uses it.
        // usbVolUnMount takes it off the used list later.
        if (!exported.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): %s failed", function, __LINE__,
                            use == Use::Share ? "ORVAIUSBVolExport" : "ORVAIUSBVolExportEx");
            return exported;
        }
    }
    (void)ORVAIMacRemoveDb(plan.sharePath.c_str(), noted, 0);
    return Status::Ok();
}

// "usbcopydev" names the disk USB copy reads from: a copy from the disk is cancelled before it goes.
void cancelCopyFrom(const std::string &disk, const UsbCopyHooks &usbCopy) {
    LockGuard lock(usb::kUsbIdMapExclusive, usb::kLockSeconds);
    // Without the lock the copy is left alone, and the unmount goes on regardless.
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAUSBVolUnMount", __LINE__);
        return;
    }
    const HostPath applying = hostPath(SZF_USBDISKAPPLYING);
    const auto copyDevice = keyfile::readValue(applying, SZK_USB_COPY_DEV, 64);
    if (!copyDevice || !copyDevice->found || disk != copyDevice->value) return;
    ORVA_SYSLOG_ERR("%s:%d(%s) Calling USBCOPYCancelTask()", "sdk/orvadisk", __LINE__, "ORVAUSBVolUnMount");
    // The plug-in offers a disk to the same daemon with SIGUSR1. The key is emptied only after
    // both calls, so that a further unmount of this disk finds no match and cancels nothing.
    leaveStored(usbCopy.notifyEventDaemon(SIGUSR2));
    leaveStored(usbCopy.cancelTask());
    (void)setKeyValueChecked(applying, SZK_USB_COPY_DEV, "", usb::kPairFormat);
}

// The steps that fail through a function that still stores its code, or through a tool that stores
// none, report the code stored.
Status unmountDisk(const char *device, int removeMetadata, const RemovableHooks &hooks) {
    const auto disk = wholeDiskName(device);
    if (!disk) return err::BadArgument;
    int typeNumber = defaultTypeNumber();

    cancelCopyFrom(*disk, hooks.usbCopy);

    ORVADISKVOLINFO info{};
    // The eSATA disk is unmounted by this function too, but its volume data comes from another
    // reader.
    const int read = esataDiskName() == *disk ? ORVASATAGetVolInfo(disk->c_str(), &info)
                                              : ORVADiskUSBDevGetVolInfo(disk->c_str(), &info);
    if (read != 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVADiskUSBDevGetVolInfo(%s) failed. (0x%X)", "ORVAUSBVolUnMount", __LINE__,
                        disk->c_str(), errorCode());
        return storedFailure();
    }
    // A disk not mounted is a failure that stores no code.
    if (info.szMountPoint[0] == '\0') return storedFailure();
    // The default type is never vfat, so the metadata removal further down runs only for a vfat
    // disk whose caller passed 1.
    if (removeMetadata == 1 && std::strcmp(info.szFSType, "vfat") == 0) typeNumber = ORVA_FS_VFAT;

    if (info.szShareName[0] != '\0') {
        char *names[] = {info.szShareName};
        // Bit 0: the folder lies on the removable disk and goes with the unmount below.
        const Result<int> dropped = hooks.shares.dropKeepingFolders(names, 1);
        leaveStored(dropped);
        // A failed drop does not stop the unmount, but a failed HUP does, with the disk still
        // mounted and its number still in use.
        if (dropped.ok() && *dropped == 1) {
            const Status hup = ORVA_DISK_STEP(netserv::serviceHup().status());
            if (!hup.ok()) {
                ORVA_SYSLOG_ERR("%s(%d): ErrServiceHup failed", "ORVAUSBVolUnMount", __LINE__);
                return hup;
            }
        }
    }
    if (removeMetadata == 1 && typeNumber == ORVA_FS_VFAT) (void)ORVAIMacRemoveDb(info.szSharePath, 1, 0);

    // "USB Disk 3" gives 3. A description without that prefix gives 0, and the used list is left
    // alone.
    const int number = numberOfDescription(info.szDescription);
    if (number > 0 && ORVAIModifyUSBUsedList(number, 1) != 0) {
        ORVA_SYSLOG_ERR("%d:ORVAIModifyUSBUsedList remove %d failed. ", __LINE__, number);
        return storedFailure();
    }

    // Has to name the partition that sharePlan mounted: 3 for the appliance's own layout, 1
    // otherwise.
    const int partition = BlORVAIIsSysDiskLayout(disk->c_str()) == 1 ? 3 : 1;
    const std::string partitionUnmount = q("/bin/umount") + " -f " + q(devicePath(*disk, partition));
    // Quiet because failure is expected for a FAT that fills the whole disk: it was mounted as the
    // disk itself, not as partition 1. The second command covers that case.
    if (!runTool(partitionUnmount, "ORVAUSBVolUnMount", __LINE__, true)) {
        ORVA_SYSLOG_ERR("%s(%d): %s failed(Error Code:%s) will try to unmount the whole disk later.",
                        "ORVAUSBVolUnMount", __LINE__, partitionUnmount.c_str(), std::strerror(errno));
        if (!runTool(q("/bin/umount") + " -f " + q(devicePath(*disk)), "ORVAUSBVolUnMount", __LINE__))
            return storedFailure();
    }

    // The share's folder is removed only when no other disk is mounted at or below it.
    if (info.szSharePath[0] != '\0') {
        if (directoryIsFree(info.szSharePath))
            (void)runTool(q("/bin/rm") + " -rf " + q(info.szSharePath), "ORVAUSBVolUnMount", __LINE__);
        else
            ORVA_SYSLOG_ERR("%s(%d): %s is kept: another disk is mounted there", "ORVAUSBVolUnMount",
                            __LINE__, info.szSharePath);
    }
    return Status::Ok();
}

} // namespace

// The path is mapped to the host before it is quoted, so the result can go straight into a
// command. Words that are no paths, such as a file system type, need shellQuote alone.
std::string quotedHost(std::string_view appliancePath) {
    return shellQuote(hostPath(appliancePath).str());
}

// "sdq" with partition 1 gives "/dev/sdq1"; with 0 or less it gives "/dev/sdq".
std::string devicePath(std::string_view disk, int partition) {
    return "/dev/" + std::string(disk) + (partition > 0 ? std::to_string(partition) : "");
}

std::optional<std::string> wholeDiskName(const char *device) {
    if (device == nullptr) return std::nullopt;
    auto name = kernelDeviceName(device);
    // A name ending in a digit, such as "sdq1", is a partition and is refused, since callers
    // append the partition number themselves. The cast keeps isdigit defined for bytes above 127.
    if (!name || std::isdigit(static_cast<unsigned char>(name->back()))) return std::nullopt;
    return name;
}

std::optional<std::string> fileSystemName(int typeNumber) {
    switch (typeNumber) {
    case ORVA_FS_REISERFS:
        return "reiserfs";
    case ORVA_FS_VFAT:
        return "vfat";
    case ORVA_FS_EXT3:
        return "ext3";
    default:
        return std::nullopt;
    }
}

// A missing setting means reiserfs, and looking it up leaves the stored error code alone. The
// configured text is returned unchecked.
std::string defaultFileSystem() {
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), SZK_DEFAULT_FS, 64);
    if (value && value->found) return value->value;
    return "reiserfs";
}

std::string usbVolumePath(int number) {
    return ORVA_USB_VOLUME_PREFIX + std::to_string(number);
}

std::string usbSharePath(int number, std::string_view word) {
    return usbVolumePath(number) + "/" + std::string(word);
}

// Reads digits up to the first other character; no digits give 0. The test inside the loop only
// prevents overflow and is no range check: "USB Disk 1234" stops at 123, as 12 is still within the
// limit and 123 is not.
int numberOfDescription(std::string_view description) {
    constexpr std::string_view prefix = ORVA_USB_DISK_DESCRIPTION;
    if (!description.starts_with(prefix)) return 0;
    int number = 0;
    for (char c : description.substr(prefix.size())) {
        if (c < '0' || c > '9' || number > ORVA_USB_MAX_NUMBER) break;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The command is shell text with a redirection appended, so callers must have quoted its paths.
// errno is cleared first so that the logged reason cannot come from an earlier call.
bool runTool(const std::string &command, const char *function, int line, bool quiet) {
    errno = 0;
    if (runShell(command + " > /dev/null 2>&1")) return true;
    if (!quiet)
        ORVA_SYSLOG_ERR("%s(%d): %s failed(Error Code:%s)", function, line, command.c_str(),
                        std::strerror(errno));
    return false;
}

bool directoryIsFree(std::string_view dir) {
    const auto lines = readMountLines();
    // A mount table that cannot be read counts as not free, because callers go on to delete the
    // folder.
    if (!lines || mountedAtOrBelow(*lines, dir)) return false;
    for (const MountLine &line : *lines) {
        // The opposite direction: "/volumeUSB3/usbshare" is not free while a disk is mounted on
        // "/volumeUSB3". Only removable volumes are compared, since every folder lies below the
        // root mount and none would ever be free.
        const bool removable = liesAtOrBelow(line.dir, "/volumeSATA") ||
                               std::string_view(line.dir).starts_with(ORVA_USB_VOLUME_PREFIX);
        if (removable && liesAtOrBelow(dir, line.dir)) return false;
    }
    return true;
}

// For "sda" this accepts "/dev/sda" and "/dev/sda1" but not "/dev/sdaa1", where the rest "a1" is
// not all digits.
bool deviceBelongsToDisk(std::string_view device, std::string_view disk) {
    const std::string whole = "/dev/" + std::string(disk);
    if (!device.starts_with(whole)) return false;
    const std::string_view rest = device.substr(whole.size());
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status usbVolMountEx(const char *device, const char *fileSystem, int exportShare, int *number,
                     int forcedNumber, const RemovableHooks &hooks) {
    return mountDisk("ORVAUSBVolMountEx", device, fileSystem, exportShare, number, forcedNumber, Use::Share,
                     hooks);
}

Status usbBackupVolMount(const char *device, const char *fileSystem, int exportShare, int *number,
                         int forcedNumber, const RemovableHooks &hooks) {
    return mountDisk("ORVAUSBBackupVolMount", device, fileSystem, exportShare, number, forcedNumber,
                     Use::Backup, hooks);
}

// Passing 1 for removeMetadata also clears the metadata of a vfat disk; the mount functions pass 0
// when they undo an earlier mount.
Status usbVolUnMount(const char *device, int removeMetadata, const RemovableHooks &hooks) {
    return unmountDisk(device, removeMetadata, hooks);
}

} // namespace orva::disk
