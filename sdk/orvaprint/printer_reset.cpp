// Soft reset of a USB printer through its driver.
#include <orva/misc.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/scope.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvaprint/printer_device.h"

namespace orva::printer {

namespace {

// Passed to openPrinter too, so that the log lines of its retries carry the same source as those
// written here.
constexpr char kResetSource[] = "gpl/orvamisc";
constexpr char kFunction[] = "ORVAResetPrinter";
// LPIOC_SOFT_RESET: the driver's request 9 of type 'P', no data.
constexpr unsigned long kSoftReset = 0x5009UL;

// Accepts the same names and waits out a busy driver in the same way as the ID functions, but
// sends its request once: a failed reset is not repeated. A bad name stores BadArgument, while a
// failed open or request is only logged and gives -1.
int resetPrinter(const char *name) {
    auto path = printerPath(name);
    if (!path) {
        ORVA_SYSLOG_ERR("%s:%d(%s) bad parameter", kResetSource, __LINE__, kFunction);
        return fail(err::BadArgument);
    }
    bool busy = false;
    const int handle = openPrinter(*path, kResetSource, kFunction, busy);
    if (handle < 0) {
        if (busy)
            ORVA_SYSLOG_ERR("%s:%d(%s) %s open retry excessed.", kResetSource, __LINE__, kFunction,
                            path->c_str());
        return -1;
    }
    // Closes the node after success and failure alike, without letting the close change errno.
    ScopeExit close([handle] {
        ErrnoKeeper keep;
        platform::deviceClose(handle);
    });
    if (platform::deviceIoctl(handle, kSoftReset, 0) != 0) {
        // Saved first, because the arguments and the logging call could change errno before it is
        // printed.
        const int error = errno;
        ORVA_SYSLOG_ERR("%s:%d(%s) ioctl LPIOC_SOFT_RESET error:(%d) %s", kResetSource, __LINE__, kFunction,
                        error, std::strerror(error));
        return -1;
    }
    return 0;
}

} // namespace

} // namespace orva::printer

extern "C" ORVA_API int ORVAResetPrinter(const char *device) {
    return ORVA_C_EDGE(-1, orva::printer::resetPrinter(device));
}
