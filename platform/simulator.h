// The door's way to the simulated hardware: the calls of the models (platform/sim/) that the door's
// stand-ins make for a simulated appliance, and nothing more. A build with the simulator (the CMake
// option ORVA_SIMULATOR, on by default) serves them from the models (platform/sim/door.cpp). An
// appliance build leaves the models out and links platform/no_simulator.cpp, whose answers refuse
// every request; the door never asks there, since such a build refuses ORVA_ROOT before anything
// uses the root (base/root.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/root.h"

namespace orva::platform::simulator {

// ---- Faults a test armed (platform/sim/faults.h) ----
struct Fault {
    int error = 0;  // errno the call fails with
    int signal = 0; // signal the process kills itself with ("step" only)
};
// Counts one call at these points; the fault whose nth call this is, if any.
std::optional<Fault> takeFault(const std::string &root, const std::vector<std::string> &points);
// "EIO" for 5; the number when the name is unknown.
std::string errnoName(int error);
// errno of a name or a decimal number; 0 when neither.
int parseErrno(std::string_view text);
std::string signalName(int signal);

// ---- The stand-ins' state files under "<root>/.platform/" (platform/sim/state_file.h) ----
// 0, or the errno of the failure (ENOENT for a missing file).
int readWholeFile(const HostPath &path, std::string &content);
// Replaces a file whole (mode 0644); 0 or an errno.
int replaceFile(const HostPath &path, std::string_view content);
// True when the directory exists afterwards.
bool makeDirectories(const HostPath &path);

// ---- Disk nodes (platform/sim/disk_model.h) ----
inline constexpr uint64_t kSectorSize = 512;
struct DiskNode {
    std::string disk; // "/dev/sda"
    int partition = 0;
    unsigned major = 0;
    unsigned minor = 0;
};
// The disk or partition node an appliance path names, or none.
std::optional<DiskNode> diskNode(std::string_view appliancePath);
// An open node: a descriptor of the disk image and the window's bytes on it.
struct DiskWindow {
    int fd = -1;
    uint64_t start = 0;
    uint64_t length = 0;
};
// 0 or an errno.
int openDiskWindow(const std::string &root, const DiskNode &node, int openFlags, DiskWindow &window);
// The bytes moved within the window, or -errno.
ssize_t windowRead(const DiskWindow &window, uint64_t offset, void *buffer, size_t size);
ssize_t windowWrite(const DiskWindow &window, uint64_t offset, const void *data, size_t size);

// ---- Flash devices (platform/sim/flash_model.h) ----
// True for the appliance paths that name flash devices.
bool isFlashDevice(std::string_view appliancePath);
// Opens a device of the root's chip: a descriptor that only reserves the number, or -1 with errno
// (ENOENT: no flash model, or no such device on this chip).
int openFlashDevice(const std::string &root, std::string_view device);
// A result >= 0, or -errno.
ssize_t flashRead(const std::string &root, std::string_view device, uint64_t offset, void *buffer,
                  size_t size);
ssize_t flashWrite(const std::string &root, std::string_view device, uint64_t offset, const void *data,
                   size_t size);
int flashRequest(const std::string &root, std::string_view device, unsigned long request, uintptr_t arg,
                 bool writable);
int64_t flashWindowSize(const std::string &root, std::string_view device);

// ---- USB printers (platform/sim/printer_model.h) ----
// The printer driver's soft reset request.
inline constexpr unsigned long kLpSoftReset = 0x5009UL;
// The buffer length a device-ID request asks for, or none for another request.
std::optional<unsigned> lpDeviceIdLength(unsigned long request);
// The printer a node "/dev/usb/<name>" names, or none.
std::optional<std::string> printerNode(std::string_view appliancePath);
// Opens a printer: a descriptor that only reserves the number, or -1 with errno (ENODEV: absent).
int openPrinter(const std::string &root, const std::string &name);
// 0 or -errno.
int printerRequest(const std::string &root, const std::string &name, unsigned long request, uintptr_t arg);

// ---- ATA drives (platform/sim/ata_model.h) ----
// 0 or -errno.
int ataRequest(const std::string &root, const std::string &disk, unsigned long request, uintptr_t arg);

} // namespace orva::platform::simulator
