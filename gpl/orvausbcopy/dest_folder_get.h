// The USB-copy destination as the other modules read it.
#pragma once

#include <string>

#include "base/status.h"

namespace orva::usbcopy {

// The destination folder as read for a buffer of size bytes (USBCopyGetDestFolder), the default
// put in its place first when it is unset or names no share; a value that does not fit the buffer
// is the reader's failure.
Result<std::string> getDestination(int size);
// The same into a caller's buffer of size bytes, written only on success.
Status copyDestination(char *buffer, int size);

} // namespace orva::usbcopy
