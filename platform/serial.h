// The board's serial port, through which junior models send one command byte at a time to their
// microcontroller. The port is opened at its appliance path and set to 9600 baud, 8 data bits, no
// parity, one stop bit, raw, before the byte goes out. On the appliance that is the UART; in a
// simulated appliance the path under the root, where a test puts a pseudo-terminal it holds, so the
// same terminal calls run and the test reads the byte from the other side. Calls are traced.
#pragma once

#include <string>

namespace orva::platform {

enum class SerialResult { Sent, OpenFailed, WriteFailed };

// Sends one byte; on a failure errno tells why.
SerialResult sendSerialByte(const std::string &appliancePath, unsigned char byte);

} // namespace orva::platform
