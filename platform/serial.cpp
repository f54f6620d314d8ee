/*
 * Sends a single byte to a serial port: opens it, sets the line, writes, closes, and traces the
 * outcome. errno is saved right after the open or write, since tracing and closing may overwrite
 * it, and is put back before returning.
 */
#include "platform/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "base/root.h"
#include "platform/trace.h"

namespace orva::platform {

SerialResult sendSerialByte(const std::string &appliancePath, unsigned char byte) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "0x%02x", byte);
    const std::string call = "serial " + appliancePath + " " + shown;
    const int fd = ::open(hostPath(appliancePath).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        trace(call + " = -1 open " + std::strerror(error));
        errno = error;
        return SerialResult::OpenFailed;
    }
    termios settings{};
    // A path that is no terminal, such as a plain file under the root, has no settings to read;
    // zeros stand in and the write still goes ahead.
    if (::tcgetattr(fd, &settings) != 0) std::memset(&settings, 0, sizeof settings);
    // 9600 8N1, receiver on, modem lines and flow control off, raw local modes; the input and output
    // flags stay as the port had them.
    settings.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    settings.c_lflag = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    (void)::tcsetattr(fd, TCSANOW, &settings);
    const ssize_t written = ::write(fd, &byte, 1);
    const int error = errno;
    ::close(fd);
    trace(call + (written == 1 ? " = 0" : " = -1 write " + std::string(std::strerror(error))));
    errno = error;
    return written == 1 ? SerialResult::Sent : SerialResult::WriteFailed;
}

} // namespace orva::platform
