// The USB-copy destination as the other modules read it.
#pragma once

namespace orva::usbcopy {

// The destination folder copied into buffer of size bytes, the default put in its place first when
// it is unset or names no share (USBCopyGetDestFolder): 0, or -1 with the code set.
int getDestination(char *buffer, int size);

} // namespace orva::usbcopy
