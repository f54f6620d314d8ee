// What the USB-copy functions of sdk/ and gpl/ share.
#pragma once

#include <orva/disk.h>

#include <string>

#include "base/status.h"

namespace orva::usbcopy {

// The size of a share name as the destination is kept and passed around.
inline constexpr int kFolderSize = 492;

// A model default of "/etc.defaults/orvainfo.conf" read into size bytes; false when it cannot be
// read (a value that does not fit included). Leaves the library error code as it was.
bool modelDefault(const char *key, int size, std::string &value);

// The bodies of SetUSBCopyFolderToDefault and USBCopyResetShareFolder: the destination set to the
// default; and reset when the deleted share was the destination (1 reset, 0 not the destination).
Status setDefault();
Result<int> resetShareFolder(const char *current, const char *deleted);
// The body of USBCopyGetDestFolder (gpl/orvausbcopy): the destination as read for a buffer of size
// bytes; and the same copied into the caller's buffer, written only on success.
Result<std::string> getDestination(int size);
Status copyDestination(char *buffer, int size);
// The bodies of USBCOPYIsDeviceAtFrontPort (true when the device sits on the front port and USB
// copy is on), USBCOPYCancelTask and USBCOPYINotifyEventDaemon.
Result<bool> frontPort(const ORVAUSBDEVINFO *info);
Status cancelTask();
Status notifyEventDaemon(int signalNumber);

// Stores the USB-copy destination folder (USBCopySetDestFolder).
Status setDestination(const char *folder);

} // namespace orva::usbcopy
