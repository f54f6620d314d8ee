// The batch mount after start-up, inside the library: what it does to a printer it finds is the
// caller's.
#pragma once

#include <functional>

#include "sdk/orvadisk/removable_hooks.h"

namespace orva::disk::usb {

// Enables the printer of the device list's entry (kernel name, value) and starts its AppleTalk
// server: 1 when the printer was enabled, else the enabling's result with the library error code.
using PrinterReaction = std::function<int(const char *device, const char *value)>;

// Applies every device of "/tmp/usbinfoall" under lock_usbidmap (what ORVAUSBBatchMount does); the
// first printer that printerFound enables is the one the AppleTalk print server serves. Disks are
// mounted and exported with hooks. LOCK_FAILED, UNLOCK_FAILED, or the code the device list's reader
// stored.
Status batchMount(const PrinterReaction &printerFound, const RemovableHooks &hooks);

} // namespace orva::disk::usb
