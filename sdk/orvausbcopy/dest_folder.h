// The USB-copy destination share as share deletion reaches it. Placeholder until USB copy is
// built: these answer as a model without USB copy does, with no destination share.
#pragma once

namespace orva::usbcopy {

// The destination share's name into buffer: 0 with "" here, a name no share has.
int USBCopyGetDestFolder(char *buffer, int size);
// Resets the destination when the deleted share was it: 1 reset, 0 not concerned (always here).
int USBCopyResetShareFolder(const char *current, const char *deleted);

} // namespace orva::usbcopy
