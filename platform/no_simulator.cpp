// An appliance build without the simulator (ORVA_SIMULATOR off): the door's seam to the models
// (platform/simulator.h) answers every request with a refusal. The door does not get here, because
// such a build refuses ORVA_ROOT before anything uses the root (base/root.h); should it ever, no
// request reaches anything, simulated or real.
#include "platform/simulator.h"

#include <cerrno>

namespace orva::platform::simulator {

std::optional<Fault> takeFault(const std::string &, const std::vector<std::string> &) {
    return Fault{ENOSYS, 0};
}

std::string errnoName(int error) {
    return std::to_string(error);
}

int parseErrno(std::string_view) {
    return 0;
}

std::string signalName(int signal) {
    return std::to_string(signal);
}

int readWholeFile(const HostPath &, std::string &) {
    return ENOSYS;
}

int replaceFile(const HostPath &, std::string_view) {
    return ENOSYS;
}

bool makeDirectories(const HostPath &) {
    return false;
}

std::optional<DiskNode> diskNode(std::string_view) {
    return std::nullopt;
}

int openDiskWindow(const std::string &, const DiskNode &, int, DiskWindow &) {
    return ENOSYS;
}

ssize_t windowRead(const DiskWindow &, uint64_t, void *, size_t) {
    return -ENOSYS;
}

ssize_t windowWrite(const DiskWindow &, uint64_t, const void *, size_t) {
    return -ENOSYS;
}

bool isFlashDevice(std::string_view) {
    return false;
}

int openFlashDevice(const std::string &, std::string_view) {
    errno = ENOSYS;
    return -1;
}

ssize_t flashRead(const std::string &, std::string_view, uint64_t, void *, size_t) {
    return -ENOSYS;
}

ssize_t flashWrite(const std::string &, std::string_view, uint64_t, const void *, size_t) {
    return -ENOSYS;
}

int flashRequest(const std::string &, std::string_view, unsigned long, uintptr_t, bool) {
    return -ENOSYS;
}

int64_t flashWindowSize(const std::string &, std::string_view) {
    return -ENOSYS;
}

std::optional<unsigned> lpDeviceIdLength(unsigned long) {
    return std::nullopt;
}

std::optional<std::string> printerNode(std::string_view) {
    return std::nullopt;
}

int openPrinter(const std::string &, const std::string &) {
    errno = ENOSYS;
    return -1;
}

int printerRequest(const std::string &, const std::string &, unsigned long, uintptr_t) {
    return -ENOSYS;
}

int ataRequest(const std::string &, const std::string &, unsigned long, uintptr_t) {
    return -ENOSYS;
}

} // namespace orva::platform::simulator
