// Mounting, unmounting, formatting and exporting removable disks, and their hot plug, with what
// they need from the subsystems above the disks: the shares a disk is exported as and USB copy. The
// callers hand those down; the disk functions never name them.
#pragma once

#include <orva/disk.h>
#include <orva/share.h>
#include <orva/strhash.h>

#include <functional>

#include "base/status.h"
#include "platform/c_edge.h"

namespace orva::disk {

// The code an edge stands in for while it catches: the code it stored replaces it.
inline constexpr int kCaughtAtEdge = -1;
inline Status caughtAtEdge(Status status) {
    return status.code() == kCaughtAtEdge ? Status(errorCode()) : status;
}
template <class T> Result<T> caughtAtEdge(Result<T> result) {
    if (!result.ok() && result.status().code() == kCaughtAtEdge) return Status(errorCode());
    return result;
}

// A step that another exported function stands for keeps that function's edge: an exception it
// throws is logged and its code stored as that function stores it, and comes back as the failure.
// The step is a Status or a Result.
#define ORVA_DISK_STEP(...)                                                                                  \
    ::orva::disk::caughtAtEdge(                                                                              \
        ORVA_C_EDGE(decltype(__VA_ARGS__)(::orva::Status(::orva::disk::kCaughtAtEdge)), __VA_ARGS__))

// A failure passed over still leaves its code stored, as the exported function the step stands
// for left it: a later failure that stores none reports that code, as before.
inline void leaveStored(Status status) {
    if (!status.ok()) setErrorCode(status.code());
}
template <class T> void leaveStored(const Result<T> &result) {
    leaveStored(result.status());
}

// Each hands back what the exported function it stands for does, with the code that function
// stores as the failure; none stores the code itself but an exception's, as that function's edge.
struct ShareReactions {
    // Creates the share of a removable disk (ORVAShareSet, level 1, no old name).
    std::function<Status(PORVASHARE share)> create;
    // Drops shares from smb.conf and keeps their folders, which lie on the disks (ORVAIShareDelete,
    // type 1): the number dropped.
    std::function<Result<int>(char **names, int count)> dropKeepingFolders;
    // The names of a comma list that are still valid accounts, into out (SHAREIGetValidUserList).
    std::function<Status(const char *list, char *out)> validUserList;
};

struct UsbCopyHooks {
    // Whether the device sits on the front port and USB copy is on (USBCOPYIsDeviceAtFrontPort).
    std::function<Result<bool>(const ORVAUSBDEVINFO *info)> atFrontPort;
    // The destination share's name (USBCopyGetDestFolder).
    std::function<Status(char *buffer, int size)> destinationFolder;
    // Signals the event daemon (USBCOPYINotifyEventDaemon): SIGUSR1 a disk to copy, SIGUSR2 stop.
    std::function<Status(int signalNumber)> notifyEventDaemon;
    // Cancels a running copy (USBCOPYCancelTask).
    std::function<Status()> cancelTask;
};

struct RemovableHooks {
    ShareReactions shares;
    UsbCopyHooks usbCopy;
};

// The bodies of the exported functions of the same name (ORVA... / USBBKP...): the failure carries
// the error code the exported function stores, and only the exported function stores it. Where a
// step fails through a function that still stores its own code, or through a tool that stores none,
// the failure is the code stored then (storedFailure()); a step whose failure is passed over leaves
// its code stored, as before. Every step they take that reaches the shares or USB copy goes through
// hooks.
Status usbShareRightGet(const char *device, const char *shareName, POLIBSZHASH *hash, int esata,
                        const RemovableHooks &hooks);
// The share folder is read as an exported function reads a path argument (a refused one is
// BAD_ARGUMENT).
Status usbVolExport(const char *device, const char *shareName, const char *sharePath, int esata,
                    const RemovableHooks &hooks);
Status usbVolExportEx(const char *device, const char *shareName, const char *sharePath, int usersRight,
                      const char *writeList, const char *readList, const char *invalidUsers,
                      const char *comment, const RemovableHooks &hooks);
// The number of shares dropped.
Result<int> usbShareDeleteAll(const RemovableHooks &hooks);

Status usbVolMountEx(const char *device, const char *fileSystem, int exportShare, int *number,
                     int forcedNumber, const RemovableHooks &hooks);
Status usbBackupVolMount(const char *device, const char *fileSystem, int exportShare, int *number,
                         int forcedNumber, const RemovableHooks &hooks);
Status usbVolUnMount(const char *device, int removeMetadata, const RemovableHooks &hooks);

Status usbVolInit(const char *device, const RemovableHooks &hooks);
Status usbVolInitFat(const char *device, const RemovableHooks &hooks);
Status usbBackupVolInit(const char *device, int fsType, const RemovableHooks &hooks);

Status sataVolInit(const char *device, int fsType, int kind, const RemovableHooks &hooks);
Status sataVolMount(const char *device, int fsType, int kind, int exportShare, const RemovableHooks &hooks);
Status sataVolUnMount(const char *device, int removeMetadata, const RemovableHooks &hooks);

Status usbMountEx(const char *device, const char *busPath, const char *guid, int forcedNumber,
                  const RemovableHooks &hooks);
Status usbUnMount(const char *device, const RemovableHooks &hooks);
// 1 when a disk that was gone got pulled out, else 0.
Result<int> usbCleanRemovedDev(const RemovableHooks &hooks);

Status sataDiskMount(const char *device, const RemovableHooks &hooks);
Status sataHotPlugIn(const char *device, const unsigned char *sector, int fsType,
                     const RemovableHooks &hooks);
Status sataDiskUnMount(const char *device, const RemovableHooks &hooks);
// ORVASATASetAlternativeBkpDisk: the eSATA disk as the backup disk when no USB disk can be.
Status sataSetAlternative();

} // namespace orva::disk

namespace orva::usbbkp {

// The bodies of USBBKPHotPlugIn, USBBKPHotPullOutEx, USBBKPSetAlternativeBkpDisk, USBBKPChangeStatus
// and USBBKPCleanStatus, their failures as those of the disk functions above.
Status hotPlugIn(const char *device, const char *busPath, const char *guid, const unsigned char *sector,
                 int fsType, int forcedNumber, const disk::RemovableHooks &hooks);
Status hotPullOut(const char *device, int esata, const disk::RemovableHooks &hooks);
Status setAlternative(const char *device, const disk::RemovableHooks &hooks);
Status changeStatus(const char *device, int online, const disk::RemovableHooks &hooks);
Status cleanStatus(const char *device, const disk::RemovableHooks &hooks);

} // namespace orva::usbbkp
