// The board controller: control requests through "/dev/orvabios" or, on junior models, one command
// byte each to the microcontroller on "/dev/ttyS1"; hardware events; power off and reboot.
#include "sdk/orvasys/hardware.h"

#include <orva/error.h>
#include <orva/manutil.h>
#include <orva/mtd.h>
#include <orva/sys.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/bios.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/serial.h"
#include "platform/syslog.h"
#include "sdk/orvamanutil/flash.h"

namespace orva::sys {
namespace {

constexpr char kSerialPort[] = "/dev/ttyS1";
constexpr char kVendorDevice[] = "/dev/mtd_vender";
constexpr off_t kRebootMarkOffset = 0x10000;
// Caps how much of a caller's text ORVAHWIControl copies into the control record, however large
// the stated length is.
constexpr size_t kTextMax = 127;
// sysShutdown sends this code; on a junior model serialCommandByte turns it into the byte 0x35.
constexpr int kShutdownNotice = 0x4003;

// Returns 0 once the byte is sent, otherwise fail() with a code that tells a port that did not
// open from a write that failed.
int sendSerialByte(unsigned char byte) {
    switch (platform::sendSerialByte(kSerialPort, byte)) {
    case platform::SerialResult::Sent:
        return 0;
    case platform::SerialResult::OpenFailed: {
        // errno is copied before anything else runs, since the logging calls may overwrite it.
        const int error = errno;
        ORVA_SYSLOG_ERR("open uart2 error, error=(%d)%s", error, std::strerror(error));
        return fail(err::OpenFailed);
    }
    case platform::SerialResult::WriteFailed:
        break;
    }
    const int error = errno;
    ORVA_SYSLOG_ERR("write to uart2 error, error=(%d)%s", error, std::strerror(error));
    return fail(err::WriteFailed);
}

// The reboot mark of the vendor partition, which the boot code reads. A failure only leaves its
// code: the shutdown goes on.
void markVendorForReboot() {
    platform::Device vendor(kVendorDevice, O_RDWR);
    if (!vendor.ok()) {
        setErrorCode(err::OpenFailed);
        return;
    }
    // The seek must come before the write: without it the four bytes would land at the start of
    // the partition.
    if (!vendor.seek(kRebootMarkOffset)) {
        setErrorCode(err::SeekFailed);
        return;
    }
    static constexpr unsigned char kMark[4] = {1, 1, 1, 1};
    if (!vendor.writeFully(kMark, sizeof kMark)) setErrorCode(err::WriteFailed);
}

// Builds a command that reads the device through in 16 KiB blocks and discards the data, so only
// the reading itself has an effect. Both paths are quoted for the shell.
std::string readThroughCommand(const char *device) {
    // The null device is the same in both views; only the flash device is the appliance's.
    return shellQuote(hostPath("/bin/dd").str()) + " if=" + shellQuote(hostPath(device).str()) +
           " of=/dev/null bs=16384 > /dev/null 2>&1";
}

} // namespace

// Maps a control code to the microcontroller's single command byte. Exact codes are tried first,
// then whole families by their second-lowest byte; a code in neither gives 0x00, which
// ORVAHWIControl sends like any other byte.
unsigned char serialCommandByte(int code) {
    switch (code) {
    case 0x4002:
        return 0x34;
    case kShutdownNotice:
        return 0x35;
    case 0x5100:
        return 0x42;
    case 0x5101:
        return 0x40;
    case 0x5102:
        return 0x41;
    case 0x5200:
        return 0x38;
    case 0x5201:
        return 0x3A;
    case 0x5202:
        return 0x3B;
    case 0x5301:
        return 0x33;
    case 0x5302:
        return 0x32;
    case 0x5400:
        return 0x31;
    case 0x5500:
        return 0x71;
    case 0x5600:
        return 0x70;
    default:
        break;
    }
    // The low byte is ignored here: 0x0812 and 0x1003 both give 0x38, and 0x1105 gives 0x3B.
    switch ((code >> 8) & 0xFF) {
    case 0x08:
    case 0x10:
        return 0x38;
    case 0x09:
    case 0x11:
        return 0x3B;
    default:
        return 0x00;
    }
}

// A negative argument is answered with 0 before any device is touched. On a junior model only the
// code reaches the controller; argument and text are dropped.
int ORVAHWIControl(int code, int argument, const char *text) {
    if (argument < 0) return 0;
    if (flash::isJuniorModel()) return sendSerialByte(serialCommandByte(code));
    platform::BiosControlRecord record{};
    record.code = code;
    record.argument = argument;
    if (text != nullptr) {
        // The argument doubles as the text's length. It is known not to be negative here, so the
        // cast cannot wrap: 5 copies at most five characters, 200 copies at most 127, while
        // record.argument keeps the full 200.
        const size_t count = std::min(static_cast<size_t>(argument), kTextMax);
        std::strncpy(record.text, text, count);
    }
    platform::Bios bios;
    if (!bios.ok()) return fail(err::OpenFailed);
    return bios.control(record) == 0 ? 0 : fail(err::SystemCallFailed);
}

int hwExternalControl(int code, int argument, const char *text) {
    // A missing text is accepted only with argument 0, the form sysShutdown uses.
    if (text == nullptr && argument != 0) return fail(err::BadArgument);
    return ORVAHWIControl(code, argument, text);
}

// Gives 0 with an event in *code, 1 when none was taken, or fail() for a null pointer or a driver
// that does not open.
int hwGetEvent(int *code, int seconds) {
    if (code == nullptr) return fail(err::BadArgument);
    platform::Bios bios;
    if (!bios.ok()) return fail(err::OpenFailed);
    if (bios.waitReadable(seconds) != 1) return 1;
    // The event goes into a local first, so the caller's *code is unchanged unless the read
    // succeeds.
    int value = 0;
    if (bios.takeEvent(value) != 0) {
        std::printf("ORVAHWGetEvent: (ERROR) ioctl error\n");
        std::fflush(stdout);
        return 1;
    }
    *code = value;
    return 0;
}

// The order matters: the controller notice, the reboot mark and the flash reads must all precede
// the command that takes the system down. The result is that last command's status alone.
int sysShutdown(int mode) {
    if (mode != 0 && mode != 1) return fail(err::BadArgument);
    {
        // The controller is told, but a shutdown does not fail or change the code for it.
        ErrorStateKeeper keep;
        (void)hwExternalControl(kShutdownNotice, 0, nullptr);
    }
    if (mode == 1 && flash::isMsys() == 0) markVendorForReboot();
    (void)runShellStatus(readThroughCommand("/dev/mtd4"));
    (void)runShellStatus(readThroughCommand("/dev/mtd5"));
    const char *command = mode == 1 ? "/sbin/reboot" : "/sbin/poweroff";
    return runShellStatus(shellQuote(hostPath(command).str()) + " > /dev/null 2>&1");
}

// Touching an existing file succeeds too, so repeated calls are harmless.
int sysMarkNoRoot() {
    const std::string command =
        shellQuote(hostPath("/bin/touch").str()) + " " + shellQuote(hostPath("/.noroot").str());
    if (!runShell(command)) return fail(err::CreateFailed);
    return 0;
}

} // namespace orva::sys

extern "C" {

ORVA_API int ORVAHWExternalControl(int code, int argument, const char *text) {
    return ORVA_C_EDGE(-1, orva::sys::hwExternalControl(code, argument, text));
}

ORVA_API int ORVAHWGetEvent(int *code, int seconds) {
    // The edge value is 1 here, not the -1 of the neighbouring functions, matching hwGetEvent's
    // answer when no event was taken.
    return ORVA_C_EDGE(1, orva::sys::hwGetEvent(code, seconds));
}

ORVA_API int ORVASysShutdown(int mode) {
    return ORVA_C_EDGE(-1, orva::sys::sysShutdown(mode));
}

ORVA_API int ORVASysMarkNoRoot(void) {
    return ORVA_C_EDGE(-1, orva::sys::sysMarkNoRoot());
}

} // extern "C"
