// The disk on the eSATA port: formatting, mounting and unmounting it as a share disk ("satashare")
// or a backup disk ("satabackup") under the fixed folder "/volumeSATA". There is only one, so it
// takes no number; everything else is the USB disks' way, through their helpers.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/netserv.h>
#include <orva/usbbkp.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/removable_probe.h"
#include "sdk/orvadisk/status_record.h"
#include "sdk/orvadisk/usb_volume.h"
#include "sdk/orvanetserv/net_service.h"

namespace orva::disk {
namespace {

constexpr int kBackupDisk = 0;
constexpr int kShareDisk = 1;
constexpr const char *kVfatOptions = "-o utf8,umask=000,shortname=mixed";

std::string q(std::string_view appliancePath) {
    return quotedHost(appliancePath);
}

std::string esataSharePath(int kind) {
    return std::string(ORVA_SATA_VOLUME) + "/" +
           (kind == kBackupDisk ? ORVA_SATA_BACKUP_WORD : ORVA_SATA_SHARE_WORD);
}

// The disk and file system of valid arguments; BAD_ARGUMENT otherwise.
struct Target {
    std::string disk;
    std::string fileSystem;
};
Result<Target> target(const char *device, int typeNumber, int kind) {
    const auto disk = wholeDiskName(device);
    const auto fileSystem = fileSystemName(typeNumber);
    if (!disk || !fileSystem || (kind != kBackupDisk && kind != kShareDisk)) return Status(err::BadArgument);
    return Target{*disk, *fileSystem};
}

} // namespace

std::optional<std::string> esataDiskName() {
    ErrorStateKeeper keep;
    const auto name = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), SZK_ESATA_DISK_NAME, 4);
    if (!name || name->value.empty()) return std::nullopt;
    return name->value;
}

namespace {

Status sataMount(const char *device, int typeNumber, int kind, int exportShare, const RemovableHooks &hooks) {
    const auto t = target(device, typeNumber, kind);
    if (!t) return t.status();
    const char *function = "ORVASATAVolMount";
    std::string sharePath = esataSharePath(kind);
    std::string mountPoint, command;
    if (typeNumber == ORVA_FS_VFAT) {
        mountPoint = sharePath;
        const bool whole = ORVAIIsWholeDiskFat(t->disk.c_str()) == 1;
        command = q("/bin/mount") + " " + kVfatOptions + " -t vfat " + q(devicePath(t->disk, whole ? 0 : 1)) +
                  " " + q(mountPoint);
    } else {
        // The appliance's own layout keeps its data in partition 3 and is only read.
        const bool systemLayout = BlORVAIIsSysDiskLayout(t->disk.c_str()) == 1;
        mountPoint = systemLayout ? esataSharePath(kShareDisk) : std::string(ORVA_SATA_VOLUME);
        // The share must lie on the disk: a backup disk of this layout is shared where it is mounted.
        if (systemLayout) sharePath = mountPoint;
        command = q("/bin/mount") + " -t " + shellQuote(t->fileSystem) + (systemLayout ? " -o ro " : " ") +
                  q(devicePath(t->disk, systemLayout ? 3 : 1)) + " " + q(mountPoint);
    }

    leaveStored(ORVA_DISK_STEP(sataVolUnMount(t->disk.c_str(), 0, hooks)));

    // A path still mounted stores no code of its own; a table that cannot be read stores one.
    if (ORVAIIsPathMounted(mountPoint.c_str()) != 0) {
        ORVA_SYSLOG_ERR("%s(%d)Failed: The Path cannot be mounted: %s", function, __LINE__,
                        mountPoint.c_str());
        return storedFailure();
    }
    // The unmount before may have failed unnoticed: the folder is wiped only when nothing is
    // mounted at or below it, or it would take the files of the disk still there.
    if (!directoryIsFree(mountPoint)) {
        ORVA_SYSLOG_ERR("%s(%d)Failed: The Path cannot be mounted: %s", function, __LINE__,
                        mountPoint.c_str());
        return OLIB_ERR_MOUNT;
    }
    (void)runTool(q("/bin/rm") + " -rf " + q(mountPoint), function, __LINE__, true);
    // A tool that fails stores no code.
    if (!runTool(q("/bin/mkdir") + " -m 777 -p " + q(mountPoint), function, __LINE__)) return storedFailure();
    if (!runTool(command, function, __LINE__)) return OLIB_ERR_MOUNT;

    if (exportShare != 0) {
        if (kind == kShareDisk) {
            if (const Status exported = ORVA_DISK_STEP(
                    usbVolExport(t->disk.c_str(), ORVA_SATA_SHARE_WORD, sharePath.c_str(), 1, hooks));
                !exported.ok()) {
                ORVA_SYSLOG_ERR("%s(%d): ORVAIUSBVolExport failed", function, __LINE__);
                return exported;
            }
        } else if (const Status exported = ORVA_DISK_STEP(
                       usbVolExportEx(t->disk.c_str(), ORVA_SATA_BACKUP_WORD, sharePath.c_str(),
                                      ORVA_SHARE_RW, nullptr, "admin", nullptr, "SATA Backup Disk", hooks));
                   !exported.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAIUSBVolExportEx failed", function, __LINE__);
            return exported;
        }
    }
    (void)ORVAIMacRemoveDb(sharePath.c_str(), typeNumber, 1);
    return Status::Ok();
}

Status sataUnmount(const char *device, int removeMetadata, const RemovableHooks &hooks) {
    const char *function = "ORVASATAVolUnMount";
    int typeNumber = defaultFileSystem() == "ext3" ? ORVA_FS_EXT3 : ORVA_FS_REISERFS;
    const auto disk = wholeDiskName(device);
    if (!disk) return err::BadArgument;

    ORVADISKVOLINFO info{};
    const bool esata = esataDiskName() == *disk;
    if (removableVolumeRecord(disk->c_str(), &info, esata) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVASATAGetVolInfo(%s) failed. (0x%X)", function, __LINE__, disk->c_str(),
                        errorCode());
        return storedFailure();
    }
    if (info.szMountPoint[0] == '\0') return Status::Ok();
    if (removeMetadata == 1 && std::strcmp(info.szFSType, "vfat") == 0) typeNumber = ORVA_FS_VFAT;

    if (info.szShareName[0] != '\0') {
        char *names[] = {info.szShareName};
        // Bit 0: the folder lies on the disk and goes with the unmount below.
        const Result<int> dropped = hooks.shares.dropKeepingFolders(names, 1);
        leaveStored(dropped);
        if (dropped.ok() && *dropped == 1) {
            if (const Status hup = ORVA_DISK_STEP(netserv::serviceHup().status()); !hup.ok()) {
                ORVA_SYSLOG_ERR("%s(%d): ErrServiceHup failed", function, __LINE__);
                return hup;
            }
        }
    }
    // A USB disk's metadata lies under its own volume's name, not the eSATA disk's.
    if (removeMetadata == 1 && typeNumber == ORVA_FS_VFAT)
        (void)ORVAIMacRemoveDb(info.szSharePath, 1, esata ? 1 : 0);

    const int partition = BlORVAIIsSysDiskLayout(disk->c_str()) == 1 ? 3 : 1;
    const std::string partitionUnmount = q("/bin/umount") + " -f " + q(devicePath(*disk, partition));
    if (!runTool(partitionUnmount, function, __LINE__, true)) {
        ORVA_SYSLOG_ERR("%s(%d): %s failed(Error Code:%s) will try to unmount the whole disk later.",
                        function, __LINE__, partitionUnmount.c_str(), std::strerror(errno));
        if (!runTool(q("/bin/umount") + " -f " + q(devicePath(*disk)), function, __LINE__))
            return storedFailure();
    }
    if (info.szSharePath[0] != '\0')
        (void)runTool(q("/bin/rmdir") + " " + q(info.szSharePath), function, __LINE__);
    return Status::Ok();
}

Status sataFormat(const char *device, int typeNumber, int kind, const RemovableHooks &hooks) {
    const char *function = "ORVASATAVolInit";
    const auto t = target(device, typeNumber, kind);
    if (!t) return t.status();
    // Only the disk on the port, and only while nothing else uses it: a wrong name would
    // repartition an internal disk.
    if (esataDiskName() != t->disk || !diskIsFreeToFormat(t->disk)) {
        ORVA_SYSLOG_ERR("%s(%d): %s is no eSATA disk that may be formatted", function, __LINE__,
                        t->disk.c_str());
        return err::BadArgument;
    }

    bool otherOnline = false;
    if (kind == kBackupDisk) {
        ORVAUSBBKPINFO backup;
        if (Status read = usbbkp::readRecord(backup); !read.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAUSBGetBackupInfo failed", function, __LINE__);
            return read;
        }
        otherOnline = (backup.ulStatus & USB_BKP_STATUS_ONLINE) != 0 &&
                      std::strncmp(backup.szDevName, t->disk.c_str(), sizeof backup.szDevName) != 0;
    }
    ORVADISKVOLINFO info{};
    if (ORVASATAGetVolInfo(t->disk.c_str(), &info) == 0 && info.szMountPoint[0] != '\0') {
        if (const Status unmounted = ORVA_DISK_STEP(sataVolUnMount(t->disk.c_str(), 0, hooks));
            !unmounted.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): ORVASATAVolUnMount failed", function, __LINE__);
            return unmounted;
        }
    }
    // A failed step stores its code, or none when a tool failed.
    if (!partitionAndFormat(function, t->disk, 2, kind == kBackupDisk, t->fileSystem)) return storedFailure();
    if (kind == kBackupDisk) {
        if (USBBKPIMakeUBDI(t->disk.c_str()) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): Init usbbackup mark failed", function, __LINE__);
            return storedFailure();
        }
        // Another disk serves as the backup disk: this one waits, marked and not mounted.
        if (otherOnline) return Status::Ok();
    }
    if (const Status mounted = ORVA_DISK_STEP(sataVolMount(t->disk.c_str(), typeNumber, kind, 1, hooks));
        !mounted.ok()) {
        ORVA_SYSLOG_ERR("(%d)Failed to mount the device: %s", __LINE__, t->disk.c_str());
        return mounted;
    }
    return Status::Ok();
}

} // namespace

Status sataVolInit(const char *device, int fsType, int kind, const RemovableHooks &hooks) {
    return sataFormat(device, fsType, kind, hooks);
}

Status sataVolMount(const char *device, int fsType, int kind, int exportShare, const RemovableHooks &hooks) {
    return sataMount(device, fsType, kind, exportShare, hooks);
}

Status sataVolUnMount(const char *device, int removeMetadata, const RemovableHooks &hooks) {
    return sataUnmount(device, removeMetadata, hooks);
}

namespace {

int checkSupport() {
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), SZK_SUPPORT_SATA, 8);
    return value && value->value == "yes" ? 0 : 1;
}

} // namespace
} // namespace orva::disk

extern "C" {

ORVA_API int ORVASATACheckSupport(void) {
    return ORVA_C_EDGE(1, orva::disk::checkSupport());
}

// The port has no presence test in this system: no eSATA disk ever takes over as the backup disk.
ORVA_API int BlORVASATAIsPresent(void) {
    return 0;
}

ORVA_API int ORVASATAIAlwaysZero(void) {
    return 0;
}

} // extern "C"
