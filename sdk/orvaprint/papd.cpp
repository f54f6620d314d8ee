// The AppleTalk print server papd for a PostScript printer: started at once when AppleTalk runs and
// has finished starting, else left to whoever finds the marker file "/tmp/start_papd".
#include <orva/error.h>
#include <orva/print.h>
#include <orva/service.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvamisc/checks.h"
#include "platform/c_edge.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/syslog.h"
#include "sdk/orvaprint/printer_internal.h"

namespace orva::printer {

namespace {

constexpr char kFunction[] = "ORVAStartupPapd";
// The AppleTalk start leaves "/var/tmp/startapple" while it runs. A stale one must not hold the
// caller (the batch mount holds lock_usbidmap, and every plug-in waits behind it) for ever.
constexpr int kStartAppleWaitSeconds = 60;

bool atalkdRunning() {
    const int pid = orva::fileNumber(hostPath(SZF_ATALKD_PID));
    if (pid <= 0) return false;
    errno = 0;
    if (platform::processExists(pid)) {
        // The process is there but not ours to signal: running all the same.
        if (errno == EPERM)
            ORVA_SYSLOG_ERR("%s:%d(%s) kill atalkd returns %d", kSource, __LINE__, kFunction, EPERM);
        return true;
    }
    return false;
}

// Makes the empty marker: 0 (close's result), or -1. Never through a link planted at the path (a
// link to any file would have it created or truncated), and never anything but a regular file: a
// marker a previous call left is accepted as it stands.
int makeStartMarker() {
    const HostPath marker = hostPath(SZF_START_PAPD);
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        // O_NONBLOCK: a FIFO at the path must not hold the call until a reader comes.
        fd = ::open(marker.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(fd);
            errno = EEXIST;
            fd = -1;
        }
    }
    if (fd < 0) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s:%d(%s) create %s failed:(%d) %s", kSource, __LINE__, kFunction, SZF_START_PAPD,
                        error, std::strerror(error));
        return -1;
    }
    return ::close(fd);
}

// The marker made; a failure stores no code of its own, so it hands on the code an earlier step
// left (0x8000 when none).
Status markerMade() {
    return makeStartMarker() == 0 ? Status::Ok() : storedFailure();
}

bool startAppleInProgress() {
    struct stat status {};
    return ::lstat(hostPath(SZF_START_APPLE).c_str(), &status) == 0;
}

} // namespace

Status startupPapd(const char *name) {
    if (!printerPath(name)) {
        ORVA_SYSLOG_ERR("%s:%d(%s) bad parameter", kSource, __LINE__, kFunction);
        return err::BadArgument;
    }
    if (ORVAPrinterSupportPostScript(name) == 0) return Status::Ok();
    if (!atalkdRunning()) return markerMade();
    for (int waited = 0; startAppleInProgress(); ++waited) {
        if (waited == kStartAppleWaitSeconds) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s still there after %d seconds", kSource, __LINE__, kFunction,
                            SZF_START_APPLE, kStartAppleWaitSeconds);
            return markerMade();
        }
        platform::sleepSeconds(1);
    }
    const std::string command = shellQuote(hostPath("/usr/orva/sbin/papd").str()) + " -f " +
                                shellQuote(hostPath("/usr/orva/etc/papd.conf").str()) + " -p " +
                                shellQuote(hostPath("/usr/orva/etc/printcap").str());
    // A papd that a signal ended, or that exited with any other status, did not start.
    return runShell(command) ? Status::Ok() : storedFailure();
}

} // namespace orva::printer

extern "C" ORVA_API int ORVAStartupPapd(const char *device) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::printer::startupPapd(device)));
}
