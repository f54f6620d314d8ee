// The hot plug, mounting, formatting and export of removable devices with their reactions on the
// printer, the shares and USB copy.
#include "sdk/orvacross/disk_reactions.h"

#include <orva/disk.h>
#include <orva/usbbkp.h>

#include "gpl/orvausbcopy/dest_folder_get.h"
#include "platform/c_edge.h"
#include "sdk/orvaprint/printer_internal.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvausbcopy/usbcopy_internal.h"

namespace orva::cross {
namespace {

// A removable disk's share is made at level 1 as a new share, and dropped keeping its folder: the
// folder lies on the disk.
constexpr int kShareLevel = 1;
constexpr int kKeepFolders = 1;

} // namespace

// Each step is an edge of its own, as the exported functions it stands for were.
disk::usb::PrinterReaction batchPrinterReaction() {
    // The lambda captures nothing, so it stays valid after this function has returned.
    return [](const char *device, const char *value) {
        // The print server is started whatever enableExt answered, and its own result is dropped:
        // the batch mount learns only whether the printer was enabled.
        const int enabled = ORVA_C_EDGE(-1, valueOrFail(printer::enableExt(1, device, value)));
        (void)ORVA_C_EDGE(-1, zeroOrFail(printer::startupPapd(device)));
        return enabled;
    };
}

// Builds a fresh table on each call. Its lambdas capture nothing, so the exported functions below
// share no state through it and the disk code may keep a copy. The designated initializers must
// follow the order in which RemovableHooks declares its members, so a new hook has to be placed to
// match.
disk::RemovableHooks removableHooks() {
    return {
        .shares = {
            .create =
                [](PORVASHARE share) { return ORVA_DISK_STEP(share::setShare(kShareLevel, nullptr, share)); },
            .dropKeepingFolders =
                [](char **names, int count) {
                    // The flag is fixed here: the disk code passes only names and a count, and
                    // cannot ask through this hook for the folders to be deleted.
                    return ORVA_DISK_STEP(share::deleteShares(names, count, kKeepFolders));
                },
            .validUserList = [](const char *list,
                                char *out) { return ORVA_DISK_STEP(share::getValidUserList(list, out)); },
        },
        .usbCopy = {
            .atFrontPort =
                [](const ORVAUSBDEVINFO *info) { return ORVA_DISK_STEP(usbcopy::frontPort(info)); },
            .destinationFolder =
                [](char *buffer, int size) { return ORVA_DISK_STEP(usbcopy::copyDestination(buffer, size)); },
            .notifyEventDaemon =
                [](int signalNumber) { return ORVA_DISK_STEP(usbcopy::notifyEventDaemon(signalNumber)); },
            .cancelTask = [] { return ORVA_DISK_STEP(usbcopy::cancelTask()); },
        },
    };
}

} // namespace orva::cross

using orva::cross::removableHooks;

extern "C" {

// The one entry point here that hands down the printer reaction besides the removable hooks. As in
// the functions below that use zeroOrFail, success is 0 and the callee's status is turned into the
// C result inside the edge, whose fallback is -1.
ORVA_API int ORVAUSBBatchMount(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usb::batchMount(orva::cross::batchPrinterReaction(),
                                                                        removableHooks())));
}

ORVA_API int ORVAIUSBShareRightGet(const char *device, const char *shareName, POLIBSZHASH *hash, int esata) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(orva::disk::usbShareRightGet(device, shareName, hash, esata, removableHooks())));
}

ORVA_API int ORVAIUSBVolExport(const char *device, const char *shareName, const char *sharePath, int esata) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbVolExport(device, shareName, sharePath, esata,
                                                                     removableHooks())));
}

// The rights and user lists come from the caller here, while ORVAIUSBVolExport has no parameters
// for them and passes an esata flag instead.
ORVA_API int ORVAIUSBVolExportEx(const char *device, const char *shareName, const char *sharePath,
                                 int nUsersRight, const char *writeList, const char *readList,
                                 const char *invalidUsers, const char *comment) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(orva::disk::usbVolExportEx(device, shareName, sharePath, nUsersRight, writeList,
                                                        readList, invalidUsers, comment, removableHooks())));
}

// valueOrFail passes the callee's number on when it succeeds, so a caller has to test for a
// negative result and not for a nonzero one.
ORVA_API int ORVAUSBShareDeleteAll(void) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::disk::usbShareDeleteAll(removableHooks())));
}

ORVA_API int ORVAUSBVolMountEx(const char *device, const char *fileSystem, int exportShare, int *number,
                               int forcedNumber) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbVolMountEx(device, fileSystem, exportShare, number,
                                                                      forcedNumber, removableHooks())));
}

// Goes through the extended form with a forced number of 0. It needs no edge of its own, because
// ORVAUSBVolMountEx already has one around the disk call.
ORVA_API int ORVAUSBVolMount(const char *device, const char *fileSystem, int exportShare, int *number) {
    return ORVAUSBVolMountEx(device, fileSystem, exportShare, number, 0);
}

// Takes the same arguments as ORVAUSBVolMountEx but leads to the backup mount of the disk module,
// so a change to one path does not reach the other.
ORVA_API int ORVAUSBBackupVolMount(const char *device, const char *fileSystem, int exportShare, int *number,
                                   int forcedNumber) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbBackupVolMount(
                               device, fileSystem, exportShare, number, forcedNumber, removableHooks())));
}

ORVA_API int ORVAUSBVolUnMount(const char *device, int removeMetadata) {
    return ORVA_C_EDGE(-1,
                       orva::zeroOrFail(orva::disk::usbVolUnMount(device, removeMetadata, removableHooks())));
}

ORVA_API int ORVAUSBVolInit(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbVolInit(device, removableHooks())));
}

ORVA_API int ORVAUSBVolInitFAT(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbVolInitFat(device, removableHooks())));
}

// Unlike the two initializers above, this one lets the caller choose the file system; the number
// is passed down without a check here.
ORVA_API int ORVAUSBBackupVolInit(const char *device, int fsType) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbBackupVolInit(device, fsType, removableHooks())));
}

ORVA_API int ORVASATAVolInit(const char *device, int fsType, int kind) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::sataVolInit(device, fsType, kind, removableHooks())));
}

ORVA_API int ORVASATAVolMount(const char *device, int fsType, int kind, int exportShare) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(orva::disk::sataVolMount(device, fsType, kind, exportShare, removableHooks())));
}

ORVA_API int ORVASATAVolUnMount(const char *device, int removeMetadata) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(orva::disk::sataVolUnMount(device, removeMetadata, removableHooks())));
}

ORVA_API int ORVAUSBMountEx(const char *device, const char *busPath, const char *guid, int forcedNumber) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(orva::disk::usbMountEx(device, busPath, guid, forcedNumber, removableHooks())));
}

// Calls the disk module directly with a forced number of 0 and not through ORVAUSBMountEx, so a
// change made to that wrapper has to be repeated here.
ORVA_API int ORVAUSBMount(const char *device, const char *busPath, const char *guid) {
    return ORVA_C_EDGE(-1,
                       orva::zeroOrFail(orva::disk::usbMountEx(device, busPath, guid, 0, removableHooks())));
}

ORVA_API int ORVAUSBUnMount(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::usbUnMount(device, removableHooks())));
}

// Answers with the callee's number on success, like ORVAUSBShareDeleteAll, and not with a plain 0.
ORVA_API int ORVAIUSBCleanRemovedDev(void) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::disk::usbCleanRemovedDev(removableHooks())));
}

ORVA_API int ORVASATAMount(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::sataDiskMount(device, removableHooks())));
}

// The sector travels as a bare pointer without a length, so the caller's buffer must be as long as
// sataHotPlugIn expects.
ORVA_API int ORVASATAHotPlugIn(const char *device, const unsigned char *sector, int fsType) {
    return ORVA_C_EDGE(-1,
                       orva::zeroOrFail(orva::disk::sataHotPlugIn(device, sector, fsType, removableHooks())));
}

ORVA_API int ORVASATAUnMount(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::sataDiskUnMount(device, removableHooks())));
}

// An eSATA pull-out is the USB backup pull-out with esata set to 1; that function's edge serves
// this one too. It is defined further down, so the call relies on its declaration in the public
// header.
ORVA_API int ORVASATAHotPullOut(const char *device) {
    return USBBKPHotPullOutEx(device, 1);
}

// Carries the arguments of both plug-in paths above: bus path, GUID and forced number as
// ORVAUSBMountEx takes them, sector and file system type as ORVASATAHotPlugIn does.
ORVA_API int USBBKPHotPlugIn(const char *device, const char *busPath, const char *guid,
                             const unsigned char *sector, int fsType, int forcedNumber) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::hotPlugIn(device, busPath, guid, sector, fsType,
                                                                    forcedNumber, removableHooks())));
}

ORVA_API int USBBKPHotPullOutEx(const char *device, int esata) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::hotPullOut(device, esata, removableHooks())));
}

// The same as USBBKPHotPullOutEx with esata 0, but written out with its own edge.
ORVA_API int USBBKPHotPullOut(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::hotPullOut(device, 0, removableHooks())));
}

ORVA_API int USBBKPSetAlternativeBkpDisk(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::setAlternative(device, removableHooks())));
}

// The status functions are handed the hooks as well, which gives the backup code a way to reach
// shares and USB copy from a mere status change. The online flag is passed on as it came.
ORVA_API int USBBKPChangeStatus(const char *device, int online) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::changeStatus(device, online, removableHooks())));
}

ORVA_API int USBBKPCleanStatus(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::cleanStatus(device, removableHooks())));
}

} // extern "C"
