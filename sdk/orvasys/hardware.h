// The board controller: control requests through the hardware driver or, on junior models, command
// bytes on the second serial port; hardware events; power off and reboot.
#pragma once

namespace orva::sys {

// Sends a control request: 0 sent (or a negative argument: nothing to send); -1 when the device
// cannot be opened or written; else the driver's result.
int ORVAHWIControl(int code, int argument, const char *text);
// The microcontroller's command byte of an event code on junior models.
unsigned char serialCommandByte(int code);

// Sends a command to the board's controller (ORVAHWExternalControl): 0, or -1 with the code set.
int hwExternalControl(int code, int argument, const char *text);

} // namespace orva::sys
