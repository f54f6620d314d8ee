// What the hot-plug program calls when a USB disk comes and goes: the plug-in records the disk in
// the device tables, mounts and shares it (or at least numbers it), the pull-out unmounts it and
// forgets it, and disks the kernel no longer lists are pulled out before a new one is applied.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/usbbkp.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/statfs.h>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/disk_internal.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/usb_numbers.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::disk::usb {

namespace {

constexpr unsigned kEventMounted = ORVA_EVENT_DISK_MOUNTED;
constexpr unsigned kEventRemoved = ORVA_EVENT_DISK_REMOVED;
constexpr unsigned kEventNotUnmounted = ORVA_EVENT_DISK_NOT_UNMOUNTED;
constexpr unsigned kEventNoCopyFolder = ORVA_EVENT_USBCOPY_NO_FOLDER;
constexpr unsigned kEventCopyShareUnreadable = ORVA_EVENT_USBCOPY_SHARE_UNREADABLE;
constexpr unsigned kEventNoCopySpace = ORVA_EVENT_USBCOPY_NO_SPACE;
constexpr int kLockAttempts = 101;
constexpr int kPullOutLockSeconds = 510;
// A disk that cannot be removed from the table would be "removed" again on every round.
constexpr int kCleanRounds = 16;
constexpr int kDestFolderSize = 492;
constexpr long long kMiB = 1048576;

// lock_usbidmap once taken by the waits below: released when it goes, unless released before.
class HeldUsbIdMap {
  public:
    HeldUsbIdMap() = default;
    HeldUsbIdMap(const HeldUsbIdMap &) = delete;
    HeldUsbIdMap &operator=(const HeldUsbIdMap &) = delete;
    ~HeldUsbIdMap() {
        if (!held_) return;
        ErrorStateKeeper keep;
        (void)releaseLocks(OLIB_LOCK_USBIDMAP);
    }
    void adopt() { held_ = true; }
    bool release() {
        held_ = false;
        return zeroOrFail(releaseLocks(OLIB_LOCK_USBIDMAP)) == 0;
    }

  private:
    bool held_ = false;
};

const char *orNull(const char *text) {
    return text != nullptr ? text : "NULL";
}

// The USB record of a bus path, parsed from a copy as long as the kernel lists the device.
bool deviceInKernel(const std::string &busPath, ORVAUSBDEVINFO &info) {
    std::array<char, kBusPathBytes + 1> copy{};
    std::memcpy(copy.data(), busPath.data(), std::min(busPath.size(), kBusPathBytes));
    info = ORVAUSBDEVINFO{};
    return ORVAUSBDevBusnoGetInfo(copy.data(), &info) == 0;
}

void logEvent(int logClass, unsigned id, const char *arg1, const char *arg2) {
    (void)eventlog::logSet(logClass, logClass == 1 ? 1 : 3, id, arg1, arg2, "", "");
}

// Hands a front-port disk to USB copy when its destination share has room for what the disk holds.
void offerToUsbCopy(const std::string &device, const ORVADISKVOLINFO &volume, const UsbCopyHooks &usbCopy) {
    (void)setKeyValueChecked(hostPath(SZF_USBDISKAPPLYING), SZK_USB_COPY_DEV, device.c_str(), kPairFormat);
    std::array<char, kDestFolderSize> folder{};
    if (const Status found = usbCopy.destinationFolder(folder.data(), kDestFolderSize); !found.ok()) {
        leaveStored(found);
        logEvent(6, kEventNoCopyFolder, "", "");
        return;
    }
    int needed = 0;
    if (ORVA_C_EDGE(-1, valueOrFail(share::get(1, folder.data(), nullptr, 0, &needed))) < 0 || needed <= 0) {
        logEvent(6, kEventCopyShareUnreadable, folder.data(), "");
        return;
    }
    std::vector<std::uint64_t> storage((static_cast<std::size_t>(needed) + 7) / 8);
    auto *share = reinterpret_cast<PORVASHARE>(storage.data());
    if (ORVA_C_EDGE(-1, valueOrFail(share::get(1, folder.data(), share, needed, &needed))) != 1 ||
        share->szPath == nullptr) {
        logEvent(6, kEventCopyShareUnreadable, folder.data(), "");
        return;
    }
    struct statfs stats {};
    if (!platform::fileSystemStats(share->szPath, stats)) return;
    const long long freeBytes =
        static_cast<long long>(stats.f_bavail) * static_cast<long long>(stats.f_bsize);
    if (freeBytes >= volume.llUsedMB * kMiB + kMiB)
        leaveStored(usbCopy.notifyEventDaemon(SIGUSR1));
    else
        logEvent(6, kEventNoCopySpace, "", "");
}

// Mounts and shares the disk, trying ext3, reiserfs and vfat; a disk none of them fits is at least
// numbered so that it is listed.
void mountDisk(const std::string &device, int forcedNumber, const ORVAUSBDEVINFO &usb,
               const RemovableHooks &hooks) {
    static constexpr const char *kOrder[] = {"ext3", "reiserfs", "vfat"};
    const char *mounted = nullptr;
    for (const char *fileSystem : kOrder) {
        int number = 0;
        const Status tried =
            ORVA_DISK_STEP(usbVolMountEx(device.c_str(), fileSystem, 1, &number, forcedNumber, hooks));
        if (tried.ok()) {
            mounted = fileSystem;
            break;
        }
        leaveStored(tried);
    }
    if (mounted == nullptr) {
        ORVA_SYSLOG_ERR("%s:#%d: mount usb disk %s failed. (0X%X)", kSource, __LINE__, device.c_str(),
                        errorCode());
        ORVAUSBDEVINFO info{};
        if (ORVAUSBDevGetInfo(device.c_str(), &info) != 0) {
            ORVA_SYSLOG_ERR("%s:#%d:ORVAUSBDevGetInfo(%s) failed. The device may be removed. (0X%X)", kSource,
                            __LINE__, device.c_str(), errorCode());
        } else if (ORVAUSBRegisterPostFixNumber(device.c_str(), nullptr, nullptr, 0) != 0) {
            ORVA_SYSLOG_ERR("%s:#%d: ORVAUSBRegisterPostFixNumber after cannot mount failed", kSource,
                            __LINE__);
        }
        return;
    }
    ORVADISKVOLINFO volume{};
    const bool read = ORVADiskUSBDevGetVolInfo(device.c_str(), &volume) == 0;
    if (std::strcmp(mounted, "vfat") != 0) {
        if (!read) {
            ORVA_SYSLOG_ERR("%s:#%d: ORVADiskUSBDevGetVolInfo after mounted %s failed. (0X%X)", kSource,
                            __LINE__, device.c_str(), errorCode());
            return;
        }
        logEvent(1, kEventMounted, volume.szDescription, volume.szShareName);
        return;
    }
    if (!read || volume.llTotalMB <= 0) {
        ORVA_SYSLOG_ERR("%s:#%d: ORVADiskUSBDevGetVolInfo after mounted %s failed.", kSource, __LINE__,
                        device.c_str());
        return;
    }
    logEvent(1, kEventMounted, volume.szDescription, volume.szShareName);
    const Result<bool> front = hooks.usbCopy.atFrontPort(&usb);
    leaveStored(front);
    if (front.ok() && *front) offerToUsbCopy(device, volume, hooks.usbCopy);
}

// Pulls out every disk of "/tmp/usbtab" that the kernel no longer lists: 1 when there was one.
Result<int> cleanRemoved(const RemovableHooks &hooks) {
    // One read of the table: a plug-in beside this one may add a line at any moment.
    std::vector<std::string> names;
    if (Status s = listedNames(ORVA_USB_TYPE_DISK, names); !s.ok()) return s;
    std::vector<std::string> gone;
    for (const std::string &name : names) {
        ORVAUSBDEVINFO info{};
        if (ORVAUSBDevGetInfo(name.c_str(), &info) != 0) gone.push_back(name);
    }
    for (const std::string &device : gone) {
        ORVA_SYSLOG_ERR("%s(%d) device %s is not in kernel.\n", kSource, __LINE__, device.c_str());
        leaveStored(ORVA_DISK_STEP(usbbkp::hotPullOut(device.c_str(), 0, hooks)));
    }
    return gone.empty() ? 0 : 1;
}

// Takes lock_usbidmap for the plug-in: 101 attempts of five seconds, each after checking that the
// disk is still there. 0, or the code to report.
int lockForPlugIn(const std::string &device, const std::string &busPath) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        ORVAUSBDEVINFO info{};
        if (!deviceInKernel(busPath, info)) {
            ORVA_SYSLOG_ERR("%s(%d) USB storage device %s is not in kernel.\n", kSource, __LINE__,
                            device.c_str());
            return OLIB_ERR_USB_NOT_IN_KERNEL;
        }
        const bool taken = attempt == 0 ? takeUsbIdMap(kLockSeconds) : retryUsbIdMapEachSecond(kLockSeconds);
        if (taken) return 0;
    }
    ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAUSBMountEx", __LINE__);
    return err::LockFailed;
}

// A table that cannot be written reports the code its writer stored.
Status plugIn(const char *device, const char *busPath, const char *guid, int forcedNumber,
              const RemovableHooks &hooks) {
    auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    const std::string path = busPath != nullptr ? storableDeviceText(busPath, kBusPathBytes) : "";
    const std::string id = guid != nullptr ? storableDeviceText(guid, kGuidBytes) : "";
    if (!name || path.empty() || id.empty() || forcedNumber > ORVA_USB_MAX_NUMBER) {
        ORVA_SYSLOG_ERR("ORVAUSBMount: Bad Parameters: %s,%s,%s.", orNull(device), orNull(busPath),
                        orNull(guid));
        return err::BadArgument;
    }
    ORVAUSBDEVINFO usb{};
    if (!deviceInKernel(path, usb)) {
        ORVA_SYSLOG_ERR("%s(%d) USB storage device %s is not in kernel.\n", kSource, __LINE__, name->c_str());
        return OLIB_ERR_USB_NOT_IN_KERNEL;
    }
    for (int round = 0; round < kCleanRounds; ++round) {
        const Result<int> cleaned = cleanRemoved(hooks);
        if (!cleaned) return err::BufferTooSmall;
        if (*cleaned != 1) break;
        platform::sleepSeconds(1);
    }
    HeldUsbIdMap lock;
    if (int code = lockForPlugIn(*name, path); code != 0) return code;
    lock.adopt();

    const HostPath applying = hostPath(SZF_USBDISKAPPLYING);
    (void)setKeyValueChecked(applying, name->c_str(), "init", kPairFormat);
    bool tablesWritten = true;
    if (int set = setKeyValueChecked(hostPath(SZF_USBTAB), name->c_str(), path.c_str(), kPairFormat);
        set != 1) {
        ORVA_SYSLOG_ERR("%s(%d): set %s [%s=%s] failed(0X%X).", kSource, __LINE__, SZF_USBTAB, name->c_str(),
                        path.c_str(), errorCode());
        tablesWritten = false;
    } else if (int setGuid =
                   setKeyValueChecked(hostPath(SZF_USBGUIDTAB), name->c_str(), id.c_str(), kPairFormat);
               setGuid != 1) {
        ORVA_SYSLOG_ERR("CM: set %s [%s=%s] failed(0X%X).", SZF_USBGUIDTAB, name->c_str(), id.c_str(),
                        errorCode());
        tablesWritten = false;
    }
    if (tablesWritten) mountDisk(*name, forcedNumber, usb, hooks);
    // Whoever waits for the plug-in to finish reads "success", whatever came of it.
    (void)setKeyValueChecked(applying, name->c_str(), "success", kPairFormat);
    if (!lock.release()) return err::UnlockFailed;
    return tablesWritten ? Status::Ok() : storedFailure();
}

// The number in a description "USB Disk N".
std::optional<int> descriptionNumber(const char *description) {
    const std::string_view text(description);
    const std::string_view prefix = ORVA_USB_DISK_DESCRIPTION;
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    return diskNumber(text.substr(prefix.size()));
}

// The steps fail through functions that still store their code: a failure reports the code stored
// last, as the steps after the first failure still run.
Status pullOut(const char *device, const RemovableHooks &hooks) {
    auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name) {
        ORVA_SYSLOG_ERR("ORVAUSBUnMount: Bad Parameters.");
        return err::BadArgument;
    }
    HeldUsbIdMap lock;
    if (!takeUsbIdMap(kPullOutLockSeconds)) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAUSBUnMount", __LINE__);
        return err::LockFailed;
    }
    lock.adopt();
    int result = 0;
    bool unmountRan = false;
    ORVADISKVOLINFO volume{};
    if (ORVADiskUSBDevGetVolInfo(name->c_str(), &volume) != 0) {
        ORVA_SYSLOG_ERR("%s:#%d: ORVADiskUSBDevGetVolInfo %s failed. (0x%X)", kSource, __LINE__,
                        name->c_str(), errorCode());
        result = -1;
    } else if (volume.szMountPoint[0] != '\0') {
        unmountRan = true;
        if (const Status unmounted = ORVA_DISK_STEP(usbVolUnMount(name->c_str(), 1, hooks));
            !unmounted.ok()) {
            leaveStored(unmounted);
            logEvent(1, kEventNotUnmounted, volume.szDescription, "");
            ORVA_SYSLOG_ERR("%s:#%d: unmount usb disk %s failed. (0X%X)", kSource, __LINE__, name->c_str(),
                            unmounted.code());
            result = -1;
        } else {
            logEvent(1, kEventRemoved, volume.szDescription, "");
        }
    } else if (auto number = descriptionNumber(volume.szDescription)) {
        if (ORVAIModifyUSBUsedList(*number, 1) != 0) {
            ORVA_SYSLOG_ERR("%d:ORVAIModifyUSBUsedList remove %d failed. ", __LINE__, *number);
            result = -1;
        }
    }
    bool removed = true;
    if (removeKey(hostPath(SZF_USBTAB), name->c_str()) < 1) {
        ORVA_SYSLOG_ERR("Remove %s [%s] failed. (0x%X)", SZF_USBTAB, name->c_str(), errorCode());
        removed = false;
        result = -1;
    } else if (removeKey(hostPath(SZF_USBGUIDTAB), name->c_str()) < 1) {
        ORVA_SYSLOG_ERR("remove %s [%s] failed (0x%X).", SZF_USBGUIDTAB, name->c_str(), errorCode());
        removed = false;
        result = -1;
    }
    if (removed && !unmountRan) logEvent(1, kEventRemoved, volume.szDescription, "");
    if (!lock.release()) return err::UnlockFailed;
    return result == 0 ? Status::Ok() : storedFailure();
}

} // namespace

} // namespace orva::disk::usb

namespace orva::disk {

Status usbMountEx(const char *device, const char *busPath, const char *guid, int forcedNumber,
                  const RemovableHooks &hooks) {
    return usb::plugIn(device, busPath, guid, forcedNumber, hooks);
}

Status usbUnMount(const char *device, const RemovableHooks &hooks) {
    return usb::pullOut(device, hooks);
}

Result<int> usbCleanRemovedDev(const RemovableHooks &hooks) {
    return usb::cleanRemoved(hooks);
}

} // namespace orva::disk
