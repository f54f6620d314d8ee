// Partitioning and formatting a USB disk as a share disk (the default file system or FAT32) or as a
// backup disk, then mounting and exporting it under the number it had or the lowest free one.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/strlist.h>
#include <orva/usbbkp.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/removable_probe.h"
#include "sdk/orvadisk/status_record.h"
#include "sdk/orvadisk/usb_numbers.h"
#include "sdk/orvadisk/usb_volume.h"

namespace orva::disk {
namespace {

constexpr const char *kMdstat = "/proc/mdstat";
// A backup disk's file system starts right after its identification sector 16064.
constexpr int kBackupStart = 16065;

// Share takes the default file system, Fat is always vfat, and Backup takes the file system named
// by the caller's type number; only Backup also gets an identification mark and a shifted
// partition start.
enum class Kind { Share, Fat, Backup };

// True when a line of "/proc/mdstat" names an array with a member on the disk ("sda3[0]").
bool arrayUsesDisk(std::string_view line, std::string_view disk) {
    // Only lines that begin with "md" describe an array; headings and indented detail lines are
    // passed over.
    if (!line.starts_with("md")) return false;
    for (size_t at = line.find(disk); at != std::string_view::npos; at = line.find(disk, at + 1)) {
        // A match counts only at the start of a word, so a disk name buried in a longer one is
        // skipped.
        if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '\t') continue;
        size_t end = at + disk.size();
        // Partition digits are stepped over and '[' must follow: for "sda", both "sda[0]" and
        // "sda3[0]" match, while "sdaa1[0]" stops at the second 'a' and does not.
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            ++end;
        if (end < line.size() && line[end] == '[') return true;
    }
    return false;
}

// Formatting is for a USB disk the hot-plug program listed and that nothing else uses.
bool mayFormat(const std::string &disk) {
    const HostPath usbtab = hostPath(SZF_USBTAB);
    const auto listed = keyfile::readValue(usbtab, disk.c_str());
    // A table that cannot be read refuses the disk just as a missing entry does.
    if (!listed || !listed->found) return false;
    return diskIsFreeToFormat(disk);
}

bool runOrLog(const char *function, const std::string &command) {
    return runTool(command, function, __LINE__);
}

// Everything up to the lock only checks and reads, so a refusal there leaves the disk mounted and
// unchanged. Then come unmounting, registering the number, partitioning, mounting and, for Share
// and Backup, the export.
Status formatDisk(const char *function, const char *device, Kind kind, int backupType,
                  const RemovableHooks &hooks) {
    std::string fileSystem;
    if (kind == Kind::Share) {
        fileSystem = defaultFileSystem();
        // Other names must stop here, because partitionAndFormat makes ext3 of any name that is
        // neither vfat nor reiserfs.
        if (fileSystem != "reiserfs" && fileSystem != "ext3") {
            ORVA_SYSLOG_ERR("%s:%d(%s) UNKNOWN FSTYPE, not reiserfs, ext3.", "sdk/orvadisk", __LINE__,
                            function);
            // A failure that stores no code of its own.
            return storedFailure();
        }
    } else if (kind == Kind::Fat) {
        fileSystem = "vfat";
    }
    const auto disk = wholeDiskName(device);
    if (!disk) return err::BadArgument;

    bool otherOnline = false;
    if (kind == Kind::Backup) {
        const auto name = fileSystemName(backupType);
        if (!name) return err::BadArgument;
        fileSystem = *name;
    }
    if (!mayFormat(*disk)) {
        ORVA_SYSLOG_ERR("%s(%d): %s is no USB disk that may be formatted", function, __LINE__, disk->c_str());
        return err::BadArgument;
    }

    if (kind == Kind::Backup) {
        ORVAUSBBKPINFO backup;
        if (Status read = usbbkp::readRecord(backup); !read.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAUSBGetBackupInfo failed", function, __LINE__);
            return read;
        }
        // True when the record shows a backup disk online under another device name. The new disk
        // is then prepared but not mounted.
        otherOnline = (backup.ulStatus & USB_BKP_STATUS_ONLINE) != 0 &&
                      std::strncmp(backup.szDevName, disk->c_str(), sizeof backup.szDevName) != 0;
    }
    int number = 0;
    bool mounted = false;
    ORVADISKVOLINFO info{};
    // When this lookup fails, number stays 0 and mounted stays false, so the disk is handled as
    // one without a number or a mount.
    if (ORVADiskUSBDevGetVolInfo(disk->c_str(), &info) == 0) {
        number = numberOfDescription(info.szDescription);
        mounted = info.szMountPoint[0] != '\0';
    }
    const bool reRegister = number > 0 || (kind == Kind::Backup && otherOnline);
    {
        // The lock is held across both the unmount and the registration, so no other holder of it
        // comes between them. The block ends before the slow formatting starts.
        std::optional<LockGuard> lock;
        if (mounted || (kind == Kind::Backup && otherOnline)) {
            lock.emplace(usb::kUsbIdMapExclusive, usb::kLockSeconds);
            if (!lock->held()) {
                ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", function, __LINE__);
                return err::LockFailed;
            }
        }
        if (mounted) {
            if (const Status unmounted = ORVA_DISK_STEP(usbVolUnMount(disk->c_str(), 0, hooks));
                !unmounted.ok())
                return unmounted;
        }
        if (reRegister && ORVAUSBRegisterPostFixNumberEx(disk->c_str(), &number, nullptr, 0, number) != 0)
            return storedFailure();
        // Released by hand so that a failed unlock is reported to the caller before the disk is
        // partitioned.
        if (lock && !lock->release().ok()) return err::UnlockFailed;
    }
    // From here a failure before the mount gives the number back, unless a disk sharing it is mounted.
    auto failed = [&](Status failure) {
        ErrorStateKeeper keep;
        // A mount check that gives no answer counts as not mounted, so the number is given back. A
        // disk that registered no number above has nothing to give back.
        if (reRegister && number > 0 && !mountedAtOrBelow(usbVolumePath(number)).value_or(false))
            (void)ORVAIModifyUSBUsedList(number, 1);
        return failure;
    };

    // Fat clears entries 1 to 4, the others 2 to 4; entry 1 is written anew in either case.
    if (!partitionAndFormat(function, *disk, kind == Kind::Fat ? 1 : 2, kind == Kind::Backup, fileSystem))
        return failed(storedFailure());

    if (kind == Kind::Backup) {
        // The mark goes on after partitioning and before the mount; the file system starts one
        // sector behind it, at 16065.
        if (USBBKPIMakeUBDI(disk->c_str()) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): Init usbbackup mark failed", function, __LINE__);
            return failed(storedFailure());
        }
        if (otherOnline) return Status::Ok();
        int mountedAs = 0;
        if (const Status mountedNow = ORVA_DISK_STEP(
                usbBackupVolMount(disk->c_str(), fileSystem.c_str(), 0, &mountedAs, number, hooks));
            !mountedNow.ok()) {
            ORVA_SYSLOG_ERR("(%d)Failed to mount the device: %s", __LINE__, disk->c_str());
            return failed(mountedNow);
        }
        // The path is built from the number the mount reports, not from the one asked for.
        const std::string path = usbSharePath(mountedAs, ORVA_USB_BACKUP_WORD);
        // The null comment makes the export use the vendor name, or "USB Disk" without one. A
        // failed export returns directly, so the disk stays mounted and keeps its number.
        if (const Status exported =
                ORVA_DISK_STEP(usbVolExportEx(disk->c_str(), ORVA_USB_BACKUP_WORD, path.c_str(), 2, nullptr,
                                              "admin", nullptr, nullptr, hooks));
            !exported.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAIUSBVolExportEx failed", function, __LINE__);
            return exported;
        }
        return Status::Ok();
    }
    if (kind == Kind::Fat) {
        // This branch makes no export call of its own and asks for no number back, unlike the
        // Share branch below.
        if (const Status mountedNow =
                ORVA_DISK_STEP(usbVolMountEx(disk->c_str(), "vfat", 1, nullptr, number, hooks));
            !mountedNow.ok()) {
            ORVA_SYSLOG_ERR("(%d)ORVAUSBVolMount(%s, \"vfat\")failed. (0X%X)", __LINE__, disk->c_str(),
                            mountedNow.code());
            return failed(mountedNow);
        }
        return Status::Ok();
    }
    int mountedAs = 0;
    if (const Status mountedNow =
            ORVA_DISK_STEP(usbVolMountEx(disk->c_str(), fileSystem.c_str(), 0, &mountedAs, number, hooks));
        !mountedNow.ok()) {
        ORVA_SYSLOG_ERR("(%d)Failed to mount the device: %s", __LINE__, disk->c_str());
        return failed(mountedNow);
    }
    // Name and folder use the same mounted number. Remembered rights are looked up by share name
    // as well as GUID, so a disk given another number would not find its old section.
    const std::string shareName = ORVA_USB_SHARE_WORD + std::to_string(mountedAs);
    const std::string sharePath = usbSharePath(mountedAs, ORVA_USB_SHARE_WORD);
    if (const Status exported =
            ORVA_DISK_STEP(usbVolExport(disk->c_str(), shareName.c_str(), sharePath.c_str(), 0, hooks));
        !exported.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAIUSBVolExport failed", function, __LINE__);
        return exported;
    }
    return Status::Ok();
}

} // namespace

bool partitionAndFormat(const char *function, const std::string &disk, int firstCleared, bool backupStart,
                        const std::string &fileSystem) {
    const std::string sfdisk = quotedHost("/sbin/sfdisk");
    const std::string whole = quotedHost(devicePath(disk));
    if (!runOrLog(function, sfdisk + " -M0 " + whole)) return false;
    // Results are ignored here: an entry that cannot be cleared does not stop the formatting.
    for (int entry = firstCleared; entry <= 4; ++entry)
        (void)runTool(sfdisk + " -N" + std::to_string(entry) + " -uS -q -f --no-reread -o0 -z0 -t0 -F " +
                          whole,
                      function, __LINE__, true);

    const bool vfat = fileSystem == "vfat";
    const std::string start = backupStart ? std::to_string(kBackupStart) : "0";
    // Type b marks a FAT32 partition and 83 a Linux one, so the entry agrees with the file system
    // made below.
    if (!runOrLog(function, sfdisk + " -N1 -uS -q -f --no-reread -o" + start + " -z-1 -t" +
                                (vfat ? "b" : "83") + " -F " + whole))
        return false;

    const std::string partition = quotedHost(devicePath(disk, 1));
    // The options force FAT32 whatever the size, keep reiserfs from asking for confirmation, and
    // reserve one percent of ext3 for root.
    std::string mkfs;
    if (vfat)
        mkfs = quotedHost("/sbin/mkfs.vfat") + " -F 32 " + partition;
    else if (fileSystem == "reiserfs")
        mkfs = quotedHost("/sbin/mkfs.reiserfs") + " -f " + partition;
    else
        mkfs = quotedHost("/sbin/mkfs.ext3") + " -m 1 " + partition;
    return runOrLog(function, mkfs);
}

bool diskIsFreeToFormat(const std::string &disk) {
    strlist::List lines;
    if (!lines.allocate(0)) return false;
    const HostPath mdstat = hostPath(kMdstat);
    // A model without arrays has no "/proc/mdstat".
    if (listLines(mdstat, lines.address()) == 0)
        for (int i = 0; i < lines.get()->nItem; ++i)
            if (arrayUsesDisk(lines.get()->pszItem[i], disk)) return false;

    // Without a mount list nothing shows the disk to be unused, so it is refused.
    const auto mounts = readMountLines();
    if (!mounts) return false;
    for (const MountLine &line : *mounts) {
        if (!deviceBelongsToDisk(line.device, disk)) continue;
        const std::string_view mountPoint = line.dir;
        // Mounts on removable volumes are allowed because formatDisk unmounts the disk itself; a
        // partition mounted anywhere else, such as "/volume1", means the disk is in use.
        if (!mountPoint.starts_with(ORVA_USB_VOLUME_PREFIX) && !liesAtOrBelow(mountPoint, ORVA_SATA_VOLUME))
            return false;
    }
    return true;
}

Status usbVolInit(const char *device, const RemovableHooks &hooks) {
    return formatDisk("ORVAUSBVolInit", device, Kind::Share, 0, hooks);
}

Status usbVolInitFat(const char *device, const RemovableHooks &hooks) {
    return formatDisk("ORVAUSBVolInitFAT", device, Kind::Fat, 0, hooks);
}

// Here fsType selects the file system; the two calls above pass 0, which formatDisk reads only for
// Backup.
Status usbBackupVolInit(const char *device, int fsType, const RemovableHooks &hooks) {
    return formatDisk("ORVAUSBBackupVolInit", device, Kind::Backup, fsType, hooks);
}

} // namespace orva::disk
