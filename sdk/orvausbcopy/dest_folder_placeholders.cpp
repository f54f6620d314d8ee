// Placeholder of the USB-copy destination (see dest_folder.h): a model without USB copy.
#include "sdk/orvausbcopy/dest_folder.h"

namespace orva::usbcopy {

int USBCopyGetDestFolder(char *buffer, int size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
}

int USBCopyResetShareFolder(const char *, const char *) {
    return 0;
}

} // namespace orva::usbcopy
