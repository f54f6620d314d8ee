// Placeholders of the USB-backup hot plug, until backup disks are built: a model
// where no backup disk is ever online. A backup disk that is plugged in is recorded and numbered like
// any USB disk, so it keeps its number, but it is neither mounted nor brought online; pulling one out
// is the plain USB pull-out.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/usbbkp.h>

#include <optional>
#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "sdk/orvadisk/usb_numbers.h"

namespace orva::usbbkp {

namespace {

using disk::usb::kPairFormat;

int hotPlugIn(const char *device, const char *busPath, const char *guid, int forcedNumber) {
    auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    const std::string path = busPath != nullptr ? storableDeviceText(busPath, disk::usb::kBusPathBytes) : "";
    const std::string id = guid != nullptr ? storableDeviceText(guid, disk::usb::kGuidBytes) : "";
    if (!name || path.empty() || id.empty() || forcedNumber > ORVA_USB_MAX_NUMBER)
        return fail(err::BadArgument);
    LockGuard lock(disk::usb::kUsbIdMapExclusive, disk::usb::kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    if (OLIBFileSetOrAddKeyValue(hostPath(SZF_USBTAB).c_str(), name->c_str(), path.c_str(), kPairFormat) !=
            1 ||
        OLIBFileSetOrAddKeyValue(hostPath(SZF_USBGUIDTAB).c_str(), name->c_str(), id.c_str(), kPairFormat) !=
            1)
        return -1;
    if (ORVAUSBRegisterPostFixNumberEx(name->c_str(), nullptr, nullptr, 0, forcedNumber) != 0) return -1;
    if (!lock.release()) return fail(err::UnlockFailed);
    return 0;
}

} // namespace

} // namespace orva::usbbkp

extern "C" {

// Records the disk in the device tables and numbers it (forcedNumber when above 0): 0, or -1 with
// BAD_ARGUMENT, LOCK or a code of the tables and the registration. The sector and file-system type
// are not used: the disk stays offline.
ORVA_API int USBBKPHotPlugIn(const char *device, const char *busPath, const char *guid, const unsigned char *,
                             int, int forcedNumber) {
    return ORVA_C_EDGE(-1, orva::usbbkp::hotPlugIn(device, busPath, guid, forcedNumber));
}

// The USB pull-out, ORVAUSBUnMount (also for the eSATA flag, which no disk here carries).
ORVA_API int USBBKPHotPullOutEx(const char *device, int) {
    return ORVA_C_EDGE(-1, ORVAUSBUnMount(device));
}

ORVA_API int USBBKPHotPullOut(const char *device) {
    return ORVA_C_EDGE(-1, ORVAUSBUnMount(device));
}

} // extern "C"
