// What the hot plug of removable devices does to the subsystems above the disks: the reactions the
// disk module's functions are handed by the exported functions here.
#pragma once

#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvadisk/usb_batch.h"

namespace orva::cross {

// A printer of the batch mount enabled for sharing with its AppleTalk print server started.
disk::usb::PrinterReaction batchPrinterReaction();

// A removable disk's share made, dropped and given its valid users through the share module, and
// USB copy told of a front-port disk and of one that goes.
disk::RemovableHooks removableHooks();

} // namespace orva::cross
