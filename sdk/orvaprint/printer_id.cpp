// The printer's IEEE 1284 device ID: read through the printer driver, copied for a caller, and
// searched for the PostScript command set.
#include <orva/error.h>
#include <orva/print.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

#include "base/big_endian.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvaprint/printer_internal.h"

namespace orva::printer {

namespace {

constexpr unsigned long kGetDeviceIdRequest = 0x8FFF5001UL; // LPIOC_GET_DEVICE_ID for 4095 bytes
// Bits 16 to 29 of a Linux ioctl number hold the transfer size: 0x8FFF & 0x3FFF is 4095. The
// buffer must be that long, or the driver could write past its end.
static_assert(((kGetDeviceIdRequest >> 16) & 0x3FFF) == kIdBufferSize);

// Keeps errno across the close, which runs on the way out of a function that may have just failed.
void closeHandle(int handle) {
    ErrnoKeeper keep;
    platform::deviceClose(handle);
}

} // namespace

// The text is a view into the buffer, so the buffer must outlive the DeviceId. For the bytes 0x00
// 0x10 followed by "MFG:A;CMD:PCL;" the declared length is 16 and the text has 14 characters. The
// two values are independent: the declared length does not limit the text.
DeviceId parseDeviceId(std::string_view buffer) {
    DeviceId id;
    if (buffer.size() < 2) return id;
    id.declaredLength = bigendian::get16(reinterpret_cast<const unsigned char *>(buffer.data()));
    const std::string_view text = buffer.substr(2);
    id.text = text.substr(0, text.find('\0'));
    return id;
}

// "MFG:A;CMD:PCL,POSTSCRIPT;MDL:B" gives "CMD:PCL,POSTSCRIPT", with the prefix kept and the ';'
// left out. Without a ';' the find gives npos and substr takes the rest. The result points into
// idText.
std::optional<std::string_view> commandSet(std::string_view idText) {
    const size_t at = idText.find("CMD:");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view commands = idText.substr(at);
    return commands.substr(0, commands.find(';'));
}

bool namesPostScript(std::string_view commands) {
    return commands.find("POSTSCRIPT") != std::string_view::npos;
}

std::optional<std::string> readDeviceIdBuffer(int handle, const char *function) {
    std::string buffer(kIdBufferSize, '\0');
    for (int attempt = 0;; ++attempt) {
        if (platform::deviceIoctl(handle, kGetDeviceIdRequest, reinterpret_cast<uintptr_t>(buffer.data())) ==
            0)
            return buffer;
        const int error = errno;
        // The attempt count starts at 0, so the eighth failure ends the loop without another
        // sleep; a printer that never answers costs seven seconds here, on top of any wait in
        // openPrinter.
        if (attempt + 1 == kIdAttempts) {
            ORVA_SYSLOG_ERR("%s:%d(%s) ioctl LPIOC_GET_DEVICE_ID error:(%d) %s", kSource, __LINE__, function,
                            error, std::strerror(error));
            return std::nullopt;
        }
        ORVA_SYSLOG_ERR("%s:%d(%s) ioctl LPIOC_GET_DEVICE_ID error:(%d) %s, retry: %d", kSource, __LINE__,
                        function, error, std::strerror(error), attempt);
        platform::sleepSeconds(1);
    }
}

int readDeviceId(const char *name, char *buffer, int size) {
    static constexpr char kFunction[] = "ORVAPrinterGetID";
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s:%d(%s) parameter is NULL", kSource, __LINE__, kFunction);
        return fail(err::BadArgument);
    }
    // A size below 1 leaves no room even for the terminating zero.
    auto path = printerPath(name);
    // This must come before the copy below, where size - 1 is converted to an unsigned type: a
    // size of 0 would turn into a huge limit.
    if (!path || buffer == nullptr || size < 1) {
        ORVA_SYSLOG_ERR("%s:%d(%s) bad parameter", kSource, __LINE__, kFunction);
        return fail(err::BadArgument);
    }
    bool busy = false;
    const int handle = openPrinter(*path, kSource, kFunction, busy);
    if (handle < 0) {
        // openPrinter logs other open errors itself but leaves the busy end to its caller.
        if (busy)
            ORVA_SYSLOG_ERR("%s:%s(%d) %s device open fail reach max, abort.", kSource, kFunction, __LINE__,
                            path->c_str());
        return -1;
    }
    // Registered only once the handle is valid; from here each return closes it.
    ScopeExit close([handle] { closeHandle(handle); });
    auto raw = readDeviceIdBuffer(handle, kFunction);
    if (!raw) return -1;
    const DeviceId id = parseDeviceId(*raw);
    // One byte is kept for the terminating zero. With size 10 and the 14-character text above, 9
    // characters are copied, "MFG:A;CMD", and the zero goes to index 9.
    const size_t copied = std::min(id.text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, id.text.data(), copied);
    buffer[copied] = '\0';
    // The announced length is compared, not the copied one: 16 against a size of 10 returns 16,
    // against 4095 it returns 0. It comes from two bytes, so it is at most 65535 and cannot be
    // mistaken for the -1 of a failure.
    return id.declaredLength > static_cast<unsigned>(size) ? static_cast<int>(id.declaredLength) : 0;
}

namespace {

// Gives 1 or 0 for an ID that was read and -1 for a failure. The difference matters to
// startupPapd, which stops only on 0 and goes on after -1.
int supportPostScript(const char *name) {
    static constexpr char kFunction[] = "ORVAPrinterSupportPostScript";
    auto path = printerPath(name);
    if (!path) {
        ORVA_SYSLOG_ERR("%s:%d(%s) bad parameter", kSource, __LINE__, kFunction);
        return fail(err::BadArgument);
    }
    bool busy = false;
    const int handle = openPrinter(*path, kSource, kFunction, busy);
    if (handle < 0) return -1;
    ScopeExit close([handle] { closeHandle(handle); });

    // Stays -1 when the ID cannot be read; an ID without a command set counts as an answer and
    // gives 0.
    int result = -1;
    std::string commands;
    if (auto raw = readDeviceIdBuffer(handle, kFunction)) {
        const DeviceId id = parseDeviceId(*raw);
        if (auto found = commandSet(id.text)) {
            // A copy for the log line below, because the views end with raw at the close of this
            // block. The search itself runs on the text as the printer sent it.
            commands = storableDeviceText(*found, kMaxIdText);
            result = namesPostScript(*found) ? 1 : 0;
        } else {
            ORVA_SYSLOG_ERR("%s:%d(%s) USB DEVICE_ID does not contain [%s]: [%s]", kSource, __LINE__,
                            kFunction, "CMD:", storableDeviceText(id.text, kMaxIdText).c_str());
            result = 0;
        }
    }
    ORVA_SYSLOG_ERR("%s:%d(%s) %s support commands: %s [%d]\n", kSource, __LINE__, kFunction, name,
                    commands.c_str(), result);
    return result;
}

} // namespace

} // namespace orva::printer

extern "C" {

ORVA_API int ORVAPrinterGetID(const char *device, char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::printer::readDeviceId(device, buffer, size));
}

ORVA_API int ORVAPrinterSupportPostScript(const char *device) {
    return ORVA_C_EDGE(-1, orva::printer::supportPostScript(device));
}

} // extern "C"
