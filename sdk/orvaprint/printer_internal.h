// What the printer functions share: the IEEE 1284 device ID as the printer driver hands it over and
// the command-set search; the printer node is opened as the printer reset opens it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "sdk/orvaprint/printer_device.h"

namespace orva::printer {

// The driver fills a zero-filled buffer of this size; the text after the two length bytes is at
// most 4093 characters.
inline constexpr std::size_t kIdBufferSize = 4095;
inline constexpr std::size_t kMaxIdText = kIdBufferSize - 2;
inline constexpr int kIdAttempts = 8;
inline constexpr char kSource[] = "sdk/orvaprint";

struct DeviceId {
    // The length the two bytes announce, most significant first; it counts the two bytes.
    unsigned declaredLength = 0;
    // The text after them, up to the first zero byte or the end of the buffer.
    std::string_view text;
};

// Reads an ID buffer as the driver left it; a buffer shorter than the two length bytes announces 0
// and holds no text.
DeviceId parseDeviceId(std::string_view buffer);

// The command-set field of an ID text: from "CMD:" up to its first ';' (or the text's end), none
// when the text has no "CMD:".
std::optional<std::string_view> commandSet(std::string_view idText);

// Whether a command set names PostScript: "POSTSCRIPT", upper case, anywhere in it.
bool namesPostScript(std::string_view commands);

// The device ID of an open printer: the whole zero-filled buffer the driver filled, asking up to
// kIdAttempts times a second apart; none when every request failed (each failure logged).
std::optional<std::string> readDeviceIdBuffer(int handle, const char *function);

// What ORVAPrinterEnableExt and ORVAStartupPapd do, for the modules above: enableExt gives 1, or 0
// when the table or smb.conf changed nothing; a failure carries the library error code (for a
// marker or a papd that failed without one, the code an earlier step left, else 0x8000).
Result<int> enableExt(int enable, const char *key, const char *device);
Status startupPapd(const char *name);

// The ID text of a printer for the caller's buffer, as ORVAPrinterGetID gives it: the ID's length
// when it exceeds size, else 0; -1 when the node cannot be opened or the ID read.
int readDeviceId(const char *name, char *buffer, int size);

} // namespace orva::printer
