// The USB-copy task as the USB disk plug-in and unmount reach it. Placeholder until USB copy is
// built: a model without USB copy, where no disk is at the copy port and no copy task runs.
#pragma once

#include <orva/disk.h>

namespace orva::usbcopy {

// 1 when the device is plugged into the front copy port, 0 when not, -1 without a record (0 here).
int USBCOPYIsDeviceAtFrontPort(const ORVAUSBDEVINFO *info);
// Sends SIGUSR1 or SIGUSR2 to the event daemon when USB copy is on: 0, nothing sent here.
int USBCOPYINotifyEventDaemon(int signalNumber);
// Cancels a running copy task: 0, none runs here.
int USBCOPYCancelTask();

} // namespace orva::usbcopy
