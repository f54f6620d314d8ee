/*
 * Turns a printer's kernel name into its device node and opens that node, repeating the open only
 * while the driver reports EBUSY. Callers build the path first and stop when there is none, since
 * the open takes whatever path it is given.
 */
#include "sdk/orvaprint/printer_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "lib/orvamisc/device_name.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/syslog.h"

namespace orva::printer {

std::optional<std::string> printerPath(const char *name) {
    if (name == nullptr || !isKernelDeviceName(name)) return std::nullopt;
    return "/dev/usb/" + std::string(name);
}

int openPrinter(const std::string &path, const char *source, const char *function, bool &busyToTheEnd) {
    busyToTheEnd = false;
    for (int attempt = 1;; ++attempt) {
        const int handle = platform::deviceOpen(path, O_RDONLY);
        if (handle >= 0) return handle;
        const int error = errno;
        if (error != EBUSY) {
            ORVA_SYSLOG_ERR("%s:%d(%s) open device [%s] error:(%d) %s", source, __LINE__, function,
                            path.c_str(), error, std::strerror(error));
            // Logging may change errno, so the open's own error is put back for the caller.
            errno = error;
            return -1;
        }
        // Tested before the sleep, so nine busy opens cost eight one-second waits and the ninth
        // returns at once.
        if (attempt == kOpenAttempts) {
            busyToTheEnd = true;
            errno = EBUSY;
            return -1;
        }
        ORVA_SYSLOG_ERR("%s:%d(%s) %s device busy, retring...", source, __LINE__, function, path.c_str());
        platform::sleepSeconds(1);
    }
}

} // namespace orva::printer
