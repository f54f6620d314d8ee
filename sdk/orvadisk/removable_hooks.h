// Mounting, unmounting, formatting and exporting removable disks, and their hot plug, with what
// they need from the subsystems above the disks: the shares a disk is exported as and USB copy. The
// callers hand those down; the disk functions never name them.
#pragma once

#include <orva/disk.h>
#include <orva/share.h>
#include <orva/strhash.h>

#include <functional>

namespace orva::disk {

// Each returns what the exported function it stands for returns, with the library error code.
struct ShareReactions {
    // Creates the share of a removable disk (ORVAShareSet, level 1, no old name): 1 when made.
    std::function<int(PORVASHARE share)> create;
    // Drops shares from smb.conf and keeps their folders, which lie on the disks (ORVAIShareDelete,
    // type 1): the number dropped, or -1.
    std::function<int(char **names, int count)> dropKeepingFolders;
    // The names of a comma list that are still valid accounts, into out (SHAREIGetValidUserList).
    std::function<int(const char *list, char *out)> validUserList;
};

struct UsbCopyHooks {
    // 1 when the device sits on the front port and USB copy is on (USBCOPYIsDeviceAtFrontPort).
    std::function<int(const ORVAUSBDEVINFO *info)> atFrontPort;
    // The destination share's name (USBCopyGetDestFolder): 0, or -1.
    std::function<int(char *buffer, int size)> destinationFolder;
    // Signals the event daemon (USBCOPYINotifyEventDaemon): SIGUSR1 a disk to copy, SIGUSR2 stop.
    std::function<int(int signalNumber)> notifyEventDaemon;
    // Cancels a running copy (USBCOPYCancelTask).
    std::function<int()> cancelTask;
};

struct RemovableHooks {
    ShareReactions shares;
    UsbCopyHooks usbCopy;
};

// The bodies of the exported functions of the same name (ORVA... / USBBKP...), their results and
// error codes; every step they take that reaches the shares or USB copy goes through hooks.
int usbShareRightGet(const char *device, const char *shareName, POLIBSZHASH *hash, int esata,
                     const RemovableHooks &hooks);
int usbVolExport(const char *device, const char *shareName, const char *sharePath, int esata,
                 const RemovableHooks &hooks);
int usbVolExportEx(const char *device, const char *shareName, const char *sharePath, int usersRight,
                   const char *writeList, const char *readList, const char *invalidUsers, const char *comment,
                   const RemovableHooks &hooks);
int usbShareDeleteAll(const RemovableHooks &hooks);

int usbVolMountEx(const char *device, const char *fileSystem, int exportShare, int *number, int forcedNumber,
                  const RemovableHooks &hooks);
int usbBackupVolMount(const char *device, const char *fileSystem, int exportShare, int *number,
                      int forcedNumber, const RemovableHooks &hooks);
int usbVolUnMount(const char *device, int removeMetadata, const RemovableHooks &hooks);

int usbVolInit(const char *device, const RemovableHooks &hooks);
int usbVolInitFat(const char *device, const RemovableHooks &hooks);
int usbBackupVolInit(const char *device, int fsType, const RemovableHooks &hooks);

int sataVolInit(const char *device, int fsType, int kind, const RemovableHooks &hooks);
int sataVolMount(const char *device, int fsType, int kind, int exportShare, const RemovableHooks &hooks);
int sataVolUnMount(const char *device, int removeMetadata, const RemovableHooks &hooks);

int usbMountEx(const char *device, const char *busPath, const char *guid, int forcedNumber,
               const RemovableHooks &hooks);
int usbUnMount(const char *device, const RemovableHooks &hooks);
int usbCleanRemovedDev(const RemovableHooks &hooks);

int sataDiskMount(const char *device, const RemovableHooks &hooks);
int sataHotPlugIn(const char *device, const unsigned char *sector, int fsType, const RemovableHooks &hooks);
int sataDiskUnMount(const char *device, const RemovableHooks &hooks);

} // namespace orva::disk

namespace orva::usbbkp {

// The bodies of USBBKPHotPlugIn, USBBKPHotPullOutEx, USBBKPSetAlternativeBkpDisk, USBBKPChangeStatus
// and USBBKPCleanStatus.
int hotPlugIn(const char *device, const char *busPath, const char *guid, const unsigned char *sector,
              int fsType, int forcedNumber, const disk::RemovableHooks &hooks);
int hotPullOut(const char *device, int esata, const disk::RemovableHooks &hooks);
int setAlternative(const char *device, const disk::RemovableHooks &hooks);
int changeStatus(const char *device, int online, const disk::RemovableHooks &hooks);
int cleanStatus(const char *device, const disk::RemovableHooks &hooks);

} // namespace orva::usbbkp
