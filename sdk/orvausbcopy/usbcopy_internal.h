// What the USB-copy functions of sdk/ and gpl/ share.
#pragma once

#include <orva/disk.h>

#include <string>

namespace orva::usbcopy {

// The size of a share name as the destination is kept and passed around.
inline constexpr int kFolderSize = 492;

// A model default of "/etc.defaults/orvainfo.conf" read into size bytes; false when it cannot be
// read (a value that does not fit included). Leaves the library error code as it was.
bool modelDefault(const char *key, int size, std::string &value);

// The bodies of SetUSBCopyFolderToDefault and USBCopyResetShareFolder (sdk/orvausbcopy) and of
// USBCopyGetDestFolder (gpl/orvausbcopy): their results and error codes.
int setDefault();
int resetShareFolder(const char *current, const char *deleted);
int getDestination(char *buffer, int size);
// The bodies of USBCOPYIsDeviceAtFrontPort, USBCOPYCancelTask and USBCOPYINotifyEventDaemon: their
// results and error codes.
int frontPort(const ORVAUSBDEVINFO *info);
int cancelTask();
int notifyEventDaemon(int signalNumber);

// Stores the USB-copy destination folder (USBCopySetDestFolder): 0, or -1 with the code set.
int setDestination(const char *folder);

} // namespace orva::usbcopy
