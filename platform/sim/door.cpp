// The models behind the door's seam (platform/simulator.h).
#include "platform/simulator.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sim/ata_model.h"
#include "platform/sim/disk_model.h"
#include "platform/sim/faults.h"
#include "platform/sim/flash_model.h"
#include "platform/sim/printer_model.h"
#include "platform/sim/state_file.h"

namespace orva::platform::simulator {

// The models and the seam declare these constants separately, while offsets, sizes and request
// numbers pass between them unconverted. A mismatch therefore has to stop the build rather than
// shift data at run time.
static_assert(kSectorSize == sim::kSectorSize);
static_assert(kLpSoftReset == sim::kLpSoftReset);

namespace {

// The seam's window and the model's are distinct types with the same fields. The copy holds the
// same descriptor number, not a duplicate, so it must not be closed: the caller's window still
// uses it.
sim::DiskWindow modelWindow(const DiskWindow &window) {
    sim::DiskWindow model;
    model.fd = window.fd;
    model.start = window.start;
    model.length = window.length;
    return model;
}

} // namespace

// Asking is also counting: a call raises the stored count of the faults that match, so ask once
// per simulated operation. Only the error and the signal cross the seam; a dd kill's block count
// stays behind.
std::optional<Fault> takeFault(const std::string &root, const std::vector<std::string> &points) {
    auto fault = sim::takeFault(root, points);
    if (!fault) return std::nullopt;
    return Fault{fault->error, fault->signal};
}

std::string errnoName(int error) {
    return sim::errnoName(error);
}

int parseErrno(std::string_view text) {
    return sim::parseErrno(text);
}

std::string signalName(int signal) {
    return sim::signalName(signal);
}

int readWholeFile(const HostPath &path, std::string &content) {
    return sim::readWholeFile(path.str(), content);
}

int replaceFile(const HostPath &path, std::string_view content) {
    return sim::replaceFile(path.str(), content);
}

bool makeDirectories(const HostPath &path) {
    return sim::makeDirectories(path.str());
}

std::optional<DiskNode> diskNode(std::string_view appliancePath) {
    auto node = sim::diskNode(appliancePath);
    if (!node) return std::nullopt;
    return DiskNode{node->disk, node->partition, node->major, node->minor};
}

// The window is overwritten on failure too, so one that still holds an open descriptor must be
// closed before it is passed in.
int openDiskWindow(const std::string &root, const DiskNode &node, int openFlags, DiskWindow &window) {
    const sim::DiskNode modelNode{node.disk, node.partition, node.major, node.minor};
    sim::DiskWindow opened;
    const int error = sim::openDiskWindow(root, modelNode, openFlags, opened);
    window.fd = opened.fd;
    window.start = opened.start;
    window.length = opened.length;
    return error;
}

ssize_t windowRead(const DiskWindow &window, uint64_t offset, void *buffer, size_t size) {
    return sim::windowRead(modelWindow(window), offset, buffer, size);
}

ssize_t windowWrite(const DiskWindow &window, uint64_t offset, const void *data, size_t size) {
    return sim::windowWrite(modelWindow(window), offset, data, size);
}

// Judges the path alone, with no root at hand, so true does not mean that the appliance has such a
// device. openFlashDevice settles that against the loaded state.
bool isFlashDevice(std::string_view appliancePath) {
    return sim::isDevicePath(appliancePath);
}

// The model returns error numbers, while callers here expect the manner of open(2): -1 with errno
// set. A flash state that loads but has no window for the device gives ENOENT.
int openFlashDevice(const std::string &root, std::string_view device) {
    sim::FlashState state;
    int error = sim::loadFlash(root, state);
    if (error == 0 && sim::findWindow(state, device) == nullptr) error = ENOENT;
    if (error != 0) {
        errno = error;
        return -1;
    }
    // The descriptor is only a handle on the layout file. flashRead and flashWrite find the data
    // by root and device name, and flashRequest is told by its own argument whether the node is
    // writable, so read-only is enough here.
    return ::open(sim::layoutPath(root).c_str(), O_RDONLY | O_CLOEXEC);
}

ssize_t flashRead(const std::string &root, std::string_view device, uint64_t offset, void *buffer,
                  size_t size) {
    return sim::flashRead(root, device, offset, buffer, size);
}

ssize_t flashWrite(const std::string &root, std::string_view device, uint64_t offset, const void *data,
                   size_t size) {
    return sim::flashWrite(root, device, offset, data, size);
}

int flashRequest(const std::string &root, std::string_view device, unsigned long request, uintptr_t arg,
                 bool writable) {
    return sim::flashRequest(root, device, request, arg, writable);
}

int64_t flashWindowSize(const std::string &root, std::string_view device) {
    return sim::flashWindowSize(root, device);
}

std::optional<unsigned> lpDeviceIdLength(unsigned long request) {
    return sim::lpDeviceIdLength(request);
}

std::optional<std::string> printerNode(std::string_view appliancePath) {
    return sim::printerNode(appliancePath);
}

// As with flash, the model's check comes first and its error becomes errno. The descriptor on the
// printer's id file merely stands for the open node, since printerRequest works by root and name.
int openPrinter(const std::string &root, const std::string &name) {
    if (const int error = sim::printerOpen(root, name); error != 0) {
        errno = error;
        return -1;
    }
    return ::open((sim::printerFolder(root, name) + "/id").c_str(), O_RDONLY | O_CLOEXEC);
}

int printerRequest(const std::string &root, const std::string &name, unsigned long request, uintptr_t arg) {
    return sim::printerRequest(root, name, request, arg);
}

int ataRequest(const std::string &root, const std::string &disk, unsigned long request, uintptr_t arg) {
    return sim::ataRequest(root, disk, request, arg);
}

} // namespace orva::platform::simulator
