// What the device functions check of the names and texts they are handed: a device is a kernel
// name, so no "../" can lead a sector read, a format, a mount or a printer request anywhere else, and
// text that a device reports loses its control characters before it is stored in a line-oriented
// file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva {

inline constexpr std::size_t kMaxKernelName = 15;

// True for a kernel device name: one or more ASCII letters, then digits, at most 15 characters
// ("sdb", "sdb1", "lp0"; not "../sdb", "sd1b" or "/dev/sdb").
bool isKernelDeviceName(std::string_view name);
// The kernel name of a device given as "sdb1" or "/dev/sdb1", or none when it is not one.
std::optional<std::string> kernelDeviceName(std::string_view device);
// The text without control characters (bytes below 0x20 and 0x7F), cut to at most maxBytes bytes.
std::string storableDeviceText(std::string_view text, std::size_t maxBytes);

} // namespace orva
