// The hot plug of removable devices with its reactions on the printer.
#include "sdk/orvacross/disk_reactions.h"

#include <orva/disk.h>

#include "platform/c_edge.h"
#include "sdk/orvaprint/printer_internal.h"

namespace orva::cross {

// Each step is an edge of its own, as the exported functions it stands for were.
disk::usb::PrinterReaction batchPrinterReaction() {
    return [](const char *device, const char *value) {
        const int enabled = ORVA_C_EDGE(-1, printer::enableExt(1, device, value));
        (void)ORVA_C_EDGE(-1, printer::startupPapd(device));
        return enabled;
    };
}

} // namespace orva::cross

extern "C" ORVA_API int ORVAUSBBatchMount(void) {
    return ORVA_C_EDGE(-1, orva::disk::usb::batchMount(orva::cross::batchPrinterReaction()));
}
