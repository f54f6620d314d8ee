#include "platform/bios.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {
namespace {

constexpr char kDevice[] = "/dev/orvabios";

HostPath standIn(const char *name) {
    return hostPath("/.platform/bios/") + name;
}

std::string hex(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

std::string outcome(int result, int error, bool injected) {
    if (result == 0) return " = 0";
    return " = -1 " + simulator::errnoName(error) + (injected ? " injected" : "");
}

// A stand-in request: a fault armed at the point, else the append of the record to its file.
int standInRequest(const char *point, const std::string &call, const char *file, const void *data,
                   size_t size) {
    int error = 0;
    bool injected = false;
    // A fault takes the place of the append, so the file gets no record of a call that was made to
    // fail. A fault without an errno counts as EIO.
    if (auto fault = simulator::takeFault(rootDir(), {"ioctl", std::string("ioctl:") + point})) {
        error = fault->error != 0 ? fault->error : EIO;
        injected = true;
    } else if (file != nullptr) {
        // A short write leaves errno alone, so it is cleared first; a value still 0 after the
        // failure becomes EIO.
        errno = 0;
        const UniqueFd fd(::open(standIn(file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!fd || ::write(fd.get(), data, size) != static_cast<ssize_t>(size))
            error = errno != 0 ? errno : EIO;
    }
    trace(call + outcome(error == 0 ? 0 : -1, error, injected));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

Bios::Bios() {
    if (!inSandbox()) {
        fd_.reset(::open(kDevice, O_RDWR | O_CLOEXEC));
        return;
    }
    const std::string call = std::string("open ") + kDevice + " rw";
    if (auto fault = simulator::takeFault(rootDir(), {"open", std::string("open:") + kDevice})) {
        const int error = fault->error != 0 ? fault->error : EIO;
        trace(call + outcome(-1, error, true));
        errno = error;
        return;
    }
    // Read-write, so the stand-in itself keeps a writer on the FIFO and poll() reports only events.
    fd_.reset(::open(standIn("events").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    const int error = errno;
    trace(call + outcome(fd_.ok() ? 0 : -1, error, false));
    errno = error;
}

int Bios::control(const BiosControlRecord &record) const {
    if (!inSandbox()) return ::ioctl(fd_.get(), kBiosControl, &record) < 0 ? -1 : 0;
    return standInRequest("BIOSCONTROL", "bios control " + hex(record.code), "control", &record,
                          sizeof record);
}

// The reference to an array keeps the length in the type, so sizeof record is 8; a plain pointer
// parameter would give the pointer's size.
int Bios::setClock(const uint8_t (&record)[8]) const {
    if (!inSandbox()) return ::ioctl(fd_.get(), kBiosSetClock, record) < 0 ? -1 : 0;
    return standInRequest("BIOSCLOCK", "bios clock", "clock", record, sizeof record);
}

int Bios::waitReadable(int seconds) const {
    // poll() skips a negative descriptor, so without this check an unopened driver would look like
    // a time-out, or hang when there is no limit.
    if (!fd_.ok()) {
        errno = EBADF;
        return -1;
    }
    // poll() rather than select(): a descriptor past FD_SETSIZE must not overrun an fd_set.
    pollfd watched{fd_.get(), POLLIN, 0};
    // The milliseconds must fit an int: 2147483 s gives 2147483000, while 2147484 s would overflow
    // and is cut to INT_MAX.
    const int limit = seconds < 0 ? -1 : seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
    const int ready = ::poll(&watched, 1, limit);
    if (ready < 0) return -1;
    return ready > 0 ? 1 : 0;
}

int Bios::takeEvent(int &code) const {
    if (!inSandbox()) return ::ioctl(fd_.get(), kBiosWaitEvent, &code) < 0 ? -1 : 0;
    int32_t value = 0;
    int error = 0;
    bool injected = false;
    if (auto fault = simulator::takeFault(rootDir(), {"ioctl", "ioctl:BIOSEVENT"})) {
        error = fault->error != 0 ? fault->error : EIO;
        injected = true;
    } else {
        // The FIFO is open non-blocking, so with no event pending this fails with EAGAIN at once;
        // a short read is reported the same way.
        const ssize_t got = ::read(fd_.get(), &value, sizeof value);
        if (got != static_cast<ssize_t>(sizeof value)) error = got < 0 ? errno : EAGAIN;
    }
    trace("bios event" + (error == 0 ? " " + hex(value) : std::string()) +
          outcome(error == 0 ? 0 : -1, error, injected));
    if (error != 0) {
        errno = error;
        return -1;
    }
    code = value;
    return 0;
}

} // namespace orva::platform
