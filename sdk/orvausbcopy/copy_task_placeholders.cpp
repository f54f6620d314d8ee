// Placeholder of the USB-copy task (see copy_task.h): a model without USB copy.
#include "sdk/orvausbcopy/copy_task.h"

namespace orva::usbcopy {

int USBCOPYIsDeviceAtFrontPort(const ORVAUSBDEVINFO *info) {
    return info == nullptr ? -1 : 0;
}

int USBCOPYINotifyEventDaemon(int) {
    return 0;
}

int USBCOPYCancelTask() {
    return 0;
}

} // namespace orva::usbcopy
