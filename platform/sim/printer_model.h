// The simulated appliance's USB printers: what the printer driver's requests reach on a printer node
// "/dev/usb/<name>" ("/dev/usb/lp0"). A stand-in for a printer, written from the requests the system
// sends; the printer "<name>" lives in "<root>/.platform/printer/<name>/":
//
//   id      the IEEE 1284 device ID as the printer holds it, byte for byte: a two-byte length, most
//           significant byte first, that counts its own two bytes, then the text; its presence
//           makes the printer present (missing: opening the node fails with ENODEV)
//   busy    how many of the next opens fail with EBUSY, decimal; each such open uses one up
//   idfail  how many of the next device-ID requests fail with EIO, decimal; each uses one up
//   log     one line per request: "device_id 4095 = 0" (the length asked), "device_id 4095 = -1 EIO",
//           "soft_reset = 0", "vendor 0x40005007 = 0"; and "open = -1 EBUSY" for a busy open
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orva::sim {

// The printer driver's requests: the device ID into a buffer whose length stands in bits 16-29 of
// the request (0x8FFF5001 asks for 4095 bytes), the soft reset, and the vendor requests 7 and 8.
inline constexpr unsigned long kLpGetDeviceIdBase = 0x80005001UL;
inline constexpr unsigned long kLpSoftReset = 0x5009UL;
inline constexpr unsigned long kLpVendorOn = 0x40005007UL;
inline constexpr unsigned long kLpVendorOff = 0x40005008UL;

// The device-ID request for a buffer of length bytes (at most 0x3FFF).
constexpr unsigned long lpGetDeviceIdRequest(unsigned length) {
    return kLpGetDeviceIdBase | (static_cast<unsigned long>(length & 0x3FFFU) << 16);
}
// The buffer length a device-ID request asks for, or none for another request.
std::optional<unsigned> lpDeviceIdLength(unsigned long request);

// The printer named by an appliance path "/dev/usb/<name>" (letters, then digits: "lp0"), or none.
std::optional<std::string> printerNode(std::string_view appliancePath);

// The folder of a printer: "<root>/.platform/printer/<name>".
std::string printerFolder(const std::string &root, const std::string &name);

// An ID blob as a printer holds it: the two length bytes, then the text. The declared length is
// the text's plus 2 unless given (a printer may announce more than it sends).
std::string deviceIdBlob(std::string_view text, std::optional<uint16_t> declaredLength = std::nullopt);

// An open of a printer node: 0, ENODEV when the printer is absent, EBUSY when a busy open is
// scripted (and used up).
int printerOpen(const std::string &root, const std::string &name);

// Serves one request on an open printer: 0 or -errno. The device-ID request copies the blob, cut to
// the length asked, to arg (the rest of the caller's buffer is not touched, as the driver copies
// only what it has); the soft reset and the vendor requests only log. Anything else is -EINVAL.
int printerRequest(const std::string &root, const std::string &name, unsigned long request, uintptr_t arg);

} // namespace orva::sim
