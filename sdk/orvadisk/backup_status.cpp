// The backup-disk side of the status record: which disk is online, whether a backup runs on it or it
// is being formatted, and the backup task's cancellation.
#include <orva/error.h>
#include <orva/usbbkp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvamisc/device_name.h"
#include "lib/orvamisc/pid_file.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/backup_internal.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/status_record.h"

namespace orva::usbbkp {

namespace {

// Answers questions about the online backup disk from one read of the status record and changes
// that record for the other backup-disk functions. Where a change depends on the present state,
// the test and the edit sit together in the callback given to updateRecord, which returns false
// when nothing is to change; a separate read beforehand could be outdated by the time of the
// write. Taking the online disk out of the record leads on to setAlternative. cancelTask reaches
// the backup task through its pid file and clears the running bit itself when no such process is
// left.
constexpr char kTaskPidFile[] = "/var/run/orvausbbkp.pid";

std::string recordName(const ORVAUSBBKPINFO &info) {
    // The length is bounded by the field because a name that fills it has no NUL.
    return std::string(info.szDevName, strnlen(info.szDevName, sizeof info.szDevName));
}

int devPath(char *buffer, int size) {
    static constexpr char kFunction[] = "USBBKPIGetDevPath";
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    ORVAUSBBKPINFO info;
    if (Status read = readRecord(info); !read.ok()) {
        ORVA_SYSLOG_ERR("%s: ORVAUSBGetBackupInfo() failed", kFunction);
        return fail(read);
    }
    const std::string name = recordName(info);
    // The name counts only while the online bit is set, and it is checked before it becomes part
    // of a path, so a damaged record yields NotFound.
    if ((info.ulStatus & USB_BKP_STATUS_ONLINE) == 0 || !isKernelDeviceName(name)) {
        ORVA_SYSLOG_ERR("%s: The disk [%s] is not on-line", kFunction, name.c_str());
        return fail(err::NotFound);
    }
    const int written = std::snprintf(buffer, static_cast<size_t>(size), "/dev/%s", name.c_str());
    // snprintf returns the length it needed without the NUL, so equality already means a cut path:
    // "/dev/sdq" has 8 characters and needs a size of 9.
    if (written < 0 || written >= size) return fail(err::BufferTooSmall);
    return 0;
}
} // namespace

Status onlineSector(unsigned char *sector, bool write) {
    if (sector == nullptr) return err::BadArgument;
    // Ample for "/dev/", a name of at most 7 characters and the NUL, 13 bytes together.
    char path[32];
    const int done = devPath(path, sizeof path) != 0
                         ? -1
                         : (write ? USBBKPSetUBDIToDev(path, sector) : USBBKPGetUBDIFromDev(path, sector));
    if (done == 0) return Status::Ok();
    // The step that failed stored its code.
    return storedFailure(err::ReadFailed);
}

namespace {

// Takes the disk offline when the record names it online: the online and running bits and the name
// go in one hold, other bits stay. Whether it was the online disk in *was.
Status recordOffline(const std::string &device, bool &was) {
    // Set before the update, so it is false as well when the record cannot be read and the
    // callback does not run.
    was = false;
    return updateRecord([&](ORVAUSBBKPINFO &info) {
        if (!isOnlineDisk(info, device)) return false;
        was = true;
        info.ulStatus &= ~static_cast<unsigned>(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING);
        std::memset(info.szDevName, 0, sizeof info.szDevName);
        return true;
    });
}

} // namespace

Status cleanStatus(const char *device, const disk::RemovableHooks &hooks) {
    const auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name) return err::BadArgument;
    bool was = false;
    if (Status offline = recordOffline(*name, was); !offline.ok()) return offline;
    // A successor is sought just when this disk held the place; otherwise the search could
    // displace another disk that is online. Finding none leaves the result Ok.
    if (was) {
        const Status alternative = ORVA_DISK_STEP(setAlternative(name->c_str(), hooks));
        disk::leaveStored(alternative);
        if (!alternative.ok())
            ORVA_SYSLOG_ERR("%s: failed to set alternative backup disk.", "USBBKPChangeStatus");
    }
    return Status::Ok();
}

// Only a backup disk is named online here (formatting leaves one mounted but not yet named); any
// disk may be named offline, so that one that stopped looking like a backup disk can still leave.
Status changeStatus(const char *device, int online, const disk::RemovableHooks &hooks) {
    const auto name = device != nullptr ? recordableName(device) : std::nullopt;
    if (!name) return err::BadArgument;
    if (online == 0) return cleanStatus(name->c_str(), hooks);
    unsigned char sector[512];
    int fsType = 0;
    // A disk that is no backup disk stays as it is, whatever the check stored.
    if (USBBKPIsDevBkpDisk(name->c_str(), sector, &fsType) != 0) return Status::Ok();
    return updateRecord([&](ORVAUSBBKPINFO &info) {
        // An online disk keeps its place, and naming the same disk again changes nothing, so a
        // running backup does not lose its bit.
        if ((info.ulStatus & USB_BKP_STATUS_ONLINE) != 0) return false;
        // A running bit left in an offline record belongs to no backup on this disk; the other
        // bits are kept.
        info.ulStatus =
            (info.ulStatus | USB_BKP_STATUS_ONLINE) & ~static_cast<unsigned>(USB_BKP_STATUS_RUNNING);
        // The field is emptied first because the copy brings no NUL: "sdb" written over "sdaa"
        // would read "sdba". The copy fits since recordableName limits the name to 7 characters.
        std::memset(info.szDevName, 0, sizeof info.szDevName);
        std::memcpy(info.szDevName, name->c_str(), name->size());
        return true;
    });
}

namespace {

int isBackingUp(const char *device) {
    const auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name) return fail(err::BadArgument);
    ORVAUSBBKPINFO info;
    if (Status read = readRecord(info); !read.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBGetBackupInfo() failed. szDevName=[%s]", "USBBKPIsBackingUp",
                        __LINE__, name->c_str());
        return fail(read);
    }
    // A backup running on another disk gives 0 for this one.
    return isOnlineDisk(info, *name) && (info.ulStatus & USB_BKP_STATUS_RUNNING) != 0 ? 1 : 0;
}

int setFormatting(const char *device, int on) {
    static constexpr char kFunction[] = "USBBKPSetFormatting";
    const auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name) return fail(err::BadArgument);
    // The check and the change in one hold: a backup that starts meanwhile refuses the formatting.
    const Status result = updateRecord([&](ORVAUSBBKPINFO &info) {
        if (!isOnlineDisk(info, *name)) return false;
        // Ending the formatting is allowed whatever else is set; starting it is refused while a
        // backup runs.
        if (on == 0) {
            info.ulStatus &= ~static_cast<unsigned>(USB_BKP_STATUS_FORMATTING);
            return true;
        }
        if ((info.ulStatus & USB_BKP_STATUS_RUNNING) != 0) return false;
        info.ulStatus |= USB_BKP_STATUS_FORMATTING;
        return true;
    });
    if (!result.ok())
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBSetBackupInfoEx() failed. szDevName=[%s]", kFunction, __LINE__,
                        name->c_str());
    return zeroOrFail(result);
}

int anyOnline(char *buffer, int size) {
    static constexpr char kFunction[] = "USBBKPIsAnyBackupDiskOnLine";
    // Seven characters and the NUL need 8 bytes, so a size of 7 is refused whatever the length of
    // the actual name. This is what lets the copy below go without a check.
    if (buffer == nullptr || size <= static_cast<int>(kRecordNameChars)) {
        ORVA_SYSLOG_ERR("%s(%d): Wrong usage. len = %d", kFunction, __LINE__, size);
        return fail(err::BadArgument);
    }
    ORVAUSBBKPINFO info;
    if (!readRecord(info).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAUSBGetBackupInfo() failed.", kFunction, __LINE__);
        // Replaces the code the reader gave with a single one for this function.
        return fail(err::CommandFailed);
    }
    // The buffer is not touched when no disk is online.
    if ((info.ulStatus & USB_BKP_STATUS_ONLINE) == 0) return 0;
    const std::string name = recordName(info);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}

int cancelTask(int pulledOut) {
    static constexpr char kFunction[] = "USBBKPCancelTask";
    // Without a readable pid file there is no task to signal, and a running bit still set would
    // keep blocking a takeover and formatting, so it is cleared here.
    if (::access(hostPath(kTaskPidFile).c_str(), R_OK) != 0)
        return zeroOrFail(changeStatusBits(0, USB_BKP_STATUS_RUNNING));
    const auto pid = readPidFile(kTaskPidFile);
    if (!pid) {
        ORVA_SYSLOG_ERR("%s(%d): failed to open pid file(errno=%d)", kFunction, __LINE__, errno);
        return fail(err::ReadFailed);
    }
    // A "1", this process or its parent would be signalled in the task's stead.
    if (!isDaemonPid(*pid)) {
        ORVA_SYSLOG_ERR("%s(%d): pid <= 0!!", kFunction, __LINE__);
        return fail(err::BadArgument);
    }
    // The pid file outlived its process; this is handled like a missing file.
    if (!platform::processExists(*pid)) return zeroOrFail(changeStatusBits(0, USB_BKP_STATUS_RUNNING));
    // SIGUSR1 tells the task that the disk was pulled out, SIGUSR2 that it is cancelled with the
    // disk still there. A 0 afterwards means the signal was sent, not that the task has ended, and
    // the running bit is not touched here.
    if (platform::sendSignal(*pid, pulledOut != 0 ? SIGUSR1 : SIGUSR2) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): kill failed(errno=%d)", kFunction, __LINE__, errno);
        return fail(err::SystemCallFailed);
    }
    return 0;
}

} // namespace

std::optional<std::string> recordableName(const char *device) {
    if (device == nullptr) return std::nullopt;
    auto name = kernelDeviceName(device);
    // A longer name is refused and not cut: isOnlineDisk compares whole names, so a shortened one
    // would no longer match its disk and could match another.
    if (!name || name->size() > kRecordNameChars) return std::nullopt;
    return name;
}

bool isOnlineDisk(const ORVAUSBBKPINFO &info, const std::string &device) {
    // The bit is tested as well as the name, because a name can stay in the record after the disk
    // went offline.
    return (info.ulStatus & USB_BKP_STATUS_ONLINE) != 0 && recordName(info) == device;
}

Status changeStatusBits(unsigned set, unsigned clear) {
    if (set == 0) return changeStatus(clear, StatusChange::Clear);
    return updateRecord([&](ORVAUSBBKPINFO &info) {
        // Clearing comes before setting, so a bit in both masks ends up set. Status 0x41 with set
        // 0x02 and clear 0x40 becomes 0x01, then 0x03.
        info.ulStatus = (info.ulStatus & ~clear) | set;
        return true;
    });
}

Status recordOnline(const std::string &device) {
    // Starting from zero drops the former disk's running and formatting bits, which must not pass
    // to the new one.
    ORVAUSBBKPINFO info{};
    info.ulStatus = USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_INITIATING;
    // At most 7 bytes are copied, so the zero behind them ends the name.
    std::memcpy(info.szDevName, device.c_str(), std::min(device.size(), kRecordNameChars));
    return writeRecord(info, 0x3F);
}

} // namespace orva::usbbkp

using namespace orva::usbbkp;

extern "C" {

ORVA_API int USBBKPIGetDevPath(char *buffer, int size) {
    return ORVA_C_EDGE(-1, devPath(buffer, size));
}

ORVA_API int USBBKPGetUBDI(unsigned char *sector) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(onlineSector(sector, false)));
}

ORVA_API int USBBKPSetUBDI(const unsigned char *sector) {
    // The cast is there because onlineSector serves both directions; with write true it hands the
    // buffer on as const data.
    return ORVA_C_EDGE(-1, orva::zeroOrFail(onlineSector(const_cast<unsigned char *>(sector), true)));
}

ORVA_API int USBBKPIClearStatus(unsigned int bits) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(changeStatusBits(0, bits)));
}

ORVA_API int USBBKPIsBackingUp(const char *device) {
    return ORVA_C_EDGE(-1, isBackingUp(device));
}

ORVA_API int USBBKPSetFormatting(const char *device, int on) {
    return ORVA_C_EDGE(-1, setFormatting(device, on));
}

ORVA_API int USBBKPIsAnyBackupDiskOnLine(char *buffer, int size) {
    return ORVA_C_EDGE(-1, anyOnline(buffer, size));
}

ORVA_API int USBBKPCancelTask(int pulledOut) {
    return ORVA_C_EDGE(-1, cancelTask(pulledOut));
}

} // extern "C"
