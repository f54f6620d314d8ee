// Devices and vendor calls of the appliance's kernel: MTD flash devices, the DiskOnChip driver, the
// vendor system calls and the machine facts the updater asks. On the appliance (ORVA_ROOT unset) each
// function is the real Linux call on the real path. In a simulated appliance the flash devices named
// by the flash model are served by the model (platform/sim/), any other path is the file under the
// root, and the vendor calls and machine facts come from files under "<root>/.platform/".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include "base/root.h"
#include "platform/flash_requests.h"

namespace orva::platform {

// ---- Device access: open, read, write, seek, request, close ----
// Opens an appliance path. Returns a handle (>= 0) or -1 with errno. Handles are only good for the
// functions below. Disk nodes in a simulated appliance (platform/sim/disk_model.h): a disk without an
// image fails with ENOENT, a partition that its table lacks with ENXIO; creating and truncating flags
// are ignored. A printer node "/dev/usb/<name>" is served by platform/sim/printer_model.h.
int deviceOpen(const std::string &appliancePath, int openFlags, mode_t mode = 0);
ssize_t deviceRead(int handle, void *buffer, size_t size);
ssize_t deviceWrite(int handle, const void *buffer, size_t size);
off_t deviceSeek(int handle, off_t offset, int whence);
// A request; arg is a pointer to the request's record, or for kMsysFormat the unit count itself.
int deviceIoctl(int handle, unsigned long request, uintptr_t arg);
int deviceClose(int handle);

// stat() of an appliance path: true, or false with errno. In a simulated appliance a disk node whose
// image exists answers as the appliance's block device: S_IFBLK, the device numbers of
// platform/sim/disk_model.h (sd: major 8, minor 16 x disk + partition; hd: major 3), size 0; a partition
// node answers whether the table holds its entry or not, as a node of a static /dev does (opening it
// then fails with ENXIO). Any other path is the stat() of its file under the root.
bool deviceStat(const std::string &appliancePath, struct stat &info);

// An open device of the door, closed on every path without disturbing the errno a failure left.
class Device {
  public:
    Device(const std::string &appliancePath, int openFlags, mode_t mode = 0)
        : handle_(deviceOpen(appliancePath, openFlags, mode)) {}
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool ok() const { return handle_ >= 0; }
    int get() const { return handle_; }
    bool seek(off_t offset) const { return deviceSeek(handle_, offset, SEEK_SET) == offset; }
    // A request: 0, or -1 with errno.
    template <class T> int request(unsigned long code, T *arg) const {
        return deviceIoctl(handle_, code, reinterpret_cast<uintptr_t>(arg)) == 0 ? 0 : -1;
    }
    // Reads until size bytes have come or the end is reached: the bytes read, or -1 on a read error.
    ssize_t readFully(void *buffer, size_t size) const;
    // Writes every byte; a write that fails or makes no progress (ENOSPC) is a failure.
    bool writeFully(const void *data, size_t size) const;

  private:
    int handle_;
};

// ---- Vendor system calls ----
inline constexpr long kSysDriverBuffer = 0x900195; // arg 1 reserves, 0 releases
inline constexpr long kSysHwOption = 0x900191;     // arg: uint32_t* hardware option word
inline constexpr long kSysHwOptionOld = 0x900107;  // the same under its older number
// Returns the call's answer, or -1 with errno (ENOSYS for a kernel without the call).
long vendorSyscall(long number, uintptr_t arg);

// ---- Machine facts ----
// Seconds since boot (sysinfo); false when it cannot be had.
bool uptimeSeconds(long &seconds);
// Free bytes for an unprivileged writer of the file system holding a path (statfs: f_bsize *
// f_bavail); false when statfs fails. In a simulated appliance the path is an appliance path or a
// host path under the root; it is answered by the nearest "<root>/.platform/free<dir>" or
// "<root>/.platform/statfs<dir>" above its appliance path, else (a host path under the root) by the
// real statfs, else it fails (ENOENT).
bool freeBytes(const std::string &path, uint64_t &bytes);
// statfs() of the file system holding an appliance path; false with errno when it fails. In a
// simulated appliance the nearest "<root>/.platform/statfs<dir>" above the path answers (block size,
// blocks and available blocks; the record's other fields are 0), else it fails (ENOENT): the host's
// own file systems never answer for the appliance's.
bool fileSystemStats(const std::string &appliancePath, struct statfs &stats);
// fchdir() and chdir(), through the door so a test can make them fail.
int changeDirectory(int directoryFd);
int changeDirectory(const HostPath &path);

} // namespace orva::platform
