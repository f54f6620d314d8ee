// Devices and vendor calls of the appliance's kernel: MTD flash devices, the DiskOnChip driver, the
// vendor system calls and the machine facts the updater asks. On the appliance (ORVA_ROOT unset) each
// function is the real Linux call on the real path. In a simulated appliance the flash devices named
// by the flash model are served by the model (platform/sim/), any other path is the file under the
// root, and the vendor calls and machine facts come from files under "<root>/.platform/".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace orva::platform {

// ---- Requests on an MTD device (Linux MTD interface and the appliance's driver) ----
inline constexpr unsigned long kMemGetInfo = 0x80204d01;      // MtdInfoUser
inline constexpr unsigned long kMemErase = 0x40084d02;        // EraseInfoUser
inline constexpr unsigned long kMemLock = 0x40084d05;         // EraseInfoUser
inline constexpr unsigned long kMemUnlock = 0x40084d06;       // EraseInfoUser
inline constexpr unsigned long kSetPartGeometry = 0x40084d16; // MtdPartGeometry
inline constexpr unsigned long kSetFisEntry = 0x401c4d17;     // MtdFisUpdate
inline constexpr unsigned long kMsysGetTable = 0x80044d1a;    // MsysTable (64 bytes)
inline constexpr unsigned long kMsysFormat = 0x40044d18;      // argument is the unit count itself
inline constexpr unsigned long kMsysPartition = 0x40044d19;   // uint32_t[8] unit counts

// The kernel's mtd_info_user (32 bytes).
struct MtdInfoUser {
    uint8_t type;
    uint32_t flags;
    uint32_t size;
    uint32_t erasesize;
    uint32_t oobblock;
    uint32_t oobsize;
    uint32_t ecctype;
    uint32_t eccsize;
};
static_assert(sizeof(MtdInfoUser) == 32);

struct EraseInfoUser {
    uint32_t start;
    uint32_t length;
};

// Vendor request: the new flash address and size of the partition the request is sent to.
struct MtdPartGeometry {
    uint32_t offset;
    uint32_t size;
};

// Vendor request: the FIS directory entry of this name gets these values.
struct MtdFisUpdate {
    char name[16]; // NUL-padded, at most 15 characters
    uint32_t flashAddress;
    uint32_t size;
    uint32_t dataLength;
};
static_assert(sizeof(MtdFisUpdate) == 28);

// DiskOnChip partition table: size and data length of each of the 8 partitions.
struct MsysTable {
    uint32_t entry[8][2];
};
static_assert(sizeof(MsysTable) == 64);

// ---- Device access: open, read, write, seek, request, close ----
// Opens an appliance path. Returns a handle (>= 0) or -1 with errno. Handles are only good for the
// functions below.
int deviceOpen(const std::string &appliancePath, int openFlags, mode_t mode = 0);
ssize_t deviceRead(int handle, void *buffer, size_t size);
ssize_t deviceWrite(int handle, const void *buffer, size_t size);
off_t deviceSeek(int handle, off_t offset, int whence);
// A request; arg is a pointer to the request's record, or for kMsysFormat the unit count itself.
int deviceIoctl(int handle, unsigned long request, uintptr_t arg);
int deviceClose(int handle);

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
// Free bytes for an unprivileged writer of the file system holding the appliance path (statfs:
// f_bsize * f_bavail); false when statfs fails.
bool freeBytes(const std::string &appliancePath, uint64_t &bytes);
// fchdir(), through the door so a test can make it fail.
int changeDirectory(int directoryFd);

} // namespace orva::platform
