// The front-port test and the signals of USB copy: the event daemon learns of a front-port disk
// and of the destination, the copy task is cancelled. Both are processes outside this library,
// named by their pid files.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/service.h>
#include <orva/usbcopy.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/pid_file.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "platform/syslog.h"
#include "sdk/orvausbcopy/usbcopy_internal.h"

namespace orva::usbcopy {

bool modelDefault(const char *key, int size, std::string &value) {
    ErrorStateKeeper keep;
    auto read = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), key, size);
    if (!read) return false;
    value = read->value;
    return true;
}

namespace {

constexpr const char *kSource = "sdk/orvausbcopy";
constexpr int kSwitchSize = 8;

// The process a pid file names, or 0 for none that may be signalled: a file without a number, or a
// number that would reach a process group, init, this process or its parent.
pid_t daemonPid(const char *appliancePath) {
    ErrorStateKeeper keep;
    const int pid = orva::fileNumber(hostPath(appliancePath));
    return isDaemonPid(pid) ? pid : 0;
}

} // namespace

Result<bool> frontPort(const ORVAUSBDEVINFO *info) {
    if (info == nullptr) {
        ORVA_SYSLOG_ERR("%s:%d(%s) Null parameter porvausb", kSource, __LINE__, "USBCOPYIsDeviceAtFrontPort");
        return Status(err::BadArgument);
    }
    std::string copy;
    if (modelDefault(SZK_USB_COPY, kSwitchSize, copy) && copy == "no") return false;
    return info->iPort == ORVA_USB_FRONT_PORT;
}

namespace {

int taskRunning() {
    const pid_t pid = daemonPid(SZF_USB_COPY_PID);
    if (pid <= 0) return -1;
    return platform::processExists(pid) ? 1 : 0;
}

} // namespace

Status cancelTask() {
    const pid_t pid = daemonPid(SZF_USB_COPY_PID);
    ORVA_SYSLOG_ERR("%s:%d(%s) Sending SIGUSR2(pid=%d)", kSource, __LINE__, "USBCOPYCancelTask",
                    static_cast<int>(pid));
    if (pid <= 0 || !platform::processExists(pid)) return Status::Ok();
    if (platform::sendSignal(pid, SIGUSR2) != 0) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s:%d(%s) failed to send SIGUSR2(err=%d)", kSource, __LINE__, "USBCOPYCancelTask",
                        error);
        return err::SystemCallFailed;
    }
    return Status::Ok();
}

Status notifyEventDaemon(int signalNumber) {
    if (signalNumber != SIGUSR1 && signalNumber != SIGUSR2) return err::BadArgument;
    std::string copy;
    if (!modelDefault(SZK_USB_COPY, kSwitchSize, copy) || copy != "yes") return Status::Ok();
    const pid_t pid = daemonPid(SZF_EVENT_DAEMON_PID);
    if (pid <= 0) return Status::Ok();
    return platform::sendSignal(pid, signalNumber) == 0 ? Status::Ok() : Status(err::SystemCallFailed);
}

} // namespace orva::usbcopy

extern "C" {

ORVA_API int USBCOPYIsDeviceAtFrontPort(const ORVAUSBDEVINFO *info) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::Result<bool> front = orva::usbcopy::frontPort(info);
        return front ? (*front ? 1 : 0) : orva::fail(front.status());
    }());
}

ORVA_API int USBCOPYIsTaskRunning(void) {
    return ORVA_C_EDGE(-1, orva::usbcopy::taskRunning());
}

ORVA_API int USBCOPYCancelTask(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbcopy::cancelTask()));
}

ORVA_API int USBCOPYINotifyEventDaemon(int signalNumber) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbcopy::notifyEventDaemon(signalNumber)));
}

} // extern "C"
