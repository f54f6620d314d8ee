// The updater's thin layer over the flash (MTD) devices: geometry, the RedBoot FIS directory, erase,
// lock, the two vendor requests that move a partition and rewrite a FIS entry, and the flash-kind
// probe. Every function opens its device, issues its requests and closes it again.
#include <orva/mtd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvamanutil/flash.h"

namespace orva::flash {
namespace {

// Both the smallest buffer getDeviceInfo accepts and the number of bytes it copies out, so callers
// depend on the size of this kernel record.
constexpr size_t kMtdInfoSize = sizeof(platform::MtdInfoUser);

// Selects the request code and the log text in wholeDeviceRequest. Both places treat the last case
// as a plain else, so a new value needs its own branch in each, or it would be sent as an unlock.
enum class WholeDevice { Erase, Lock, Unlock };

// Lock, unlock and erase all cover the whole device, whose size only MEMGETINFO knows.
int wholeDeviceRequest(const char *function, const char *device, WholeDevice what) {
    // The function argument is the exported name to show in the log. The three operations share
    // this body, so __func__ could not tell them apart.
    if (device == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", function, __LINE__);
        return -1;
    }
    platform::Device mtd(device, O_RDWR);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open mtd device %s, errno = %d", function, __LINE__, device, errno);
        return -1;
    }
    // The size is asked for on each call, through the same open descriptor that takes the request
    // below. If this fails, nothing has been erased, locked or unlocked yet.
    platform::MtdInfoUser info{};
    if (mtd.request(platform::kMemGetInfo, &info) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): Could not get MTD device info for %s, errno = %d", function, __LINE__,
                        device, errno);
        return -1;
    }
    // Filled by position: start 0, then the length. A device of 0x40000 bytes gives the range 0 to
    // 0x3FFFF, all of it in one request.
    platform::EraseInfoUser range{0, info.size};
    unsigned long code = what == WholeDevice::Erase  ? platform::kMemErase
                         : what == WholeDevice::Lock ? platform::kMemLock
                                                     : platform::kMemUnlock;
    if (mtd.request(code, &range) != 0) {
        if (what == WholeDevice::Erase)
            ORVA_SYSLOG_ERR("Could not erase MTD device: %s, errno = %d\n", device, errno);
        else
            ORVA_SYSLOG_ERR("Could not lock/unlock MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

} // namespace

// Needs room for the whole kernel record; a larger buffer is allowed, and its bytes past the
// record come back as zero. A rejected argument leaves the buffer untouched, while a failed open
// or request leaves it all zero.
int getDeviceInfo(const char *device, void *buffer, int size) {
    static const char *const fn = "ORVAMTDGetDeviceInfo";
    if (device == nullptr || buffer == nullptr || size < static_cast<int>(kMtdInfoSize)) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    // Clears all size bytes before the device is opened, so a failure further down cannot leave
    // old contents that look like an answer.
    std::memset(buffer, 0, static_cast<size_t>(size));
    platform::Device mtd(device, O_RDONLY);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open mtd device, errno = %d", fn, __LINE__, errno);
        return -1;
    }
    // The caller's buffer may be unaligned: the request fills an aligned record, copied whole.
    platform::MtdInfoUser info{};
    if (mtd.request(platform::kMemGetInfo, &info) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get mtd size, errno = %d", fn, __LINE__, errno);
        return -1;
    }
    std::memcpy(buffer, &info, kMtdInfoSize);
    return 0;
}

// Walks the directory one raw entry at a time until the end marker. It returns the number of
// entries and stores their size in bytes in *needed, so a caller can first pass no buffer,
// allocate *needed bytes and call again. On failure *needed is not written, though entries decoded
// before the failure stay in the buffer.
int getPartitionInfo(const char *device, FISENTRY *buffer, int size, int *needed) {
    static const char *const fn = "ORVAMTDGetPartitionInfo";
    // Without a buffer the call only counts the entries, whatever size says.
    if (device == nullptr || needed == nullptr || (buffer != nullptr && size <= 0)) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    platform::Device mtd(device, O_RDONLY);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open mtd device, errno = %d", fn, __LINE__, errno);
        return -1;
    }
    unsigned char raw[flash::kFisEntrySize];
    // Held as long long so that the byte count computed from it is compared with the limit before
    // it is narrowed to int.
    long long count = 0;
    for (;;) {
        std::memset(raw, 0, sizeof raw);
        // Each read continues where the last one ended, so the loop depends on whole entries being
        // read. Anything but a full entry is a failure, the end of the device included.
        ssize_t got = platform::deviceRead(mtd.get(), raw, sizeof raw);
        if (got != static_cast<ssize_t>(sizeof raw)) {
            // A short read (the device ends without an end marker) has no errno of its own: 0.
            ORVA_SYSLOG_ERR("%s(%d): failed to read from %s(errno = %d)", fn, __LINE__, device,
                            got < 0 ? errno : 0);
            return -1;
        }
        // Erased flash reads as 0xFF, so an entry starting with that byte ends the list. The test
        // comes before the room check: a buffer for exactly three records succeeds with three
        // entries, because the marker needs no room. A fourth entry would fail.
        if (raw[0] == 0xFF) break;
        // Counting is bounded too: *needed is an int.
        if ((count + 1) * static_cast<long long>(sizeof(FISENTRY)) > (buffer != nullptr ? size : INT32_MAX)) {
            ORVA_SYSLOG_ERR("%s(%d): not enough memory", fn, __LINE__);
            return -1;
        }
        // The room check above used count + 1, so index count is inside the buffer here. A
        // counting call skips the decoding but advances in the same way.
        if (buffer != nullptr) flash::decodeFisEntry(raw, buffer[count]);
        ++count;
    }
    *needed = static_cast<int>(count * static_cast<long long>(sizeof(FISENTRY)));
    return static_cast<int>(count);
}

// Offset and size go to the driver as given; the device pointer is the one argument checked here.
// Whether the geometry is acceptable is the driver's answer, reported as -1.
int modifyPartitionSize(const char *device, uint32_t offset, uint32_t size) {
    static const char *const fn = "ORVAMTDModifyPartitionSize";
    if (device == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    platform::Device mtd(device, O_RDWR);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open mtd device %s, errno = %d", fn, __LINE__, device, errno);
        return -1;
    }
    // Filled by position, offset first. Reordering the fields of MTDPARTGEOMETRY would compile and
    // send the two values swapped.
    MTDPARTGEOMETRY geometry{offset, size};
    if (mtd.request(platform::kSetPartGeometry, &geometry) != 0) {
        ORVA_SYSLOG_ERR("Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

int modifyFisEntry(const char *device, const MTDFISUPDATE *record) {
    static const char *const fn = "ORVAMTDModifyFISEntry";
    // The driver takes a NUL-terminated name of at most 15 characters; a name filling all 16 bytes
    // would be read past its end.
    size_t nameLength = record == nullptr ? 0 : ::strnlen(record->szName, sizeof record->szName);
    if (device == nullptr || record == nullptr || nameLength == sizeof record->szName) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    // The driver gets a copy whose name is padded with NULs, whatever the caller left after it.
    MTDFISUPDATE update{};
    std::memcpy(update.szName, record->szName, nameLength);
    update.ulFlashBase = record->ulFlashBase;
    update.ulSize = record->ulSize;
    update.ulDataLength = record->ulDataLength;
    platform::Device mtd(device, O_RDWR);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open mtd device %s, errno = %d", fn, __LINE__, device, errno);
        return -1;
    }
    if (mtd.request(platform::kSetFisEntry, &update) != 0) {
        ORVA_SYSLOG_ERR("%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", fn, device, errno);
        return -1;
    }
    return 0;
}

// Answers 1 or 0 and has no failure value: if neither system call works, the answer is 0.
int isMsys() {
    uint32_t word = 0;
    if (platform::vendorSyscall(platform::kSysHwOption, reinterpret_cast<uintptr_t>(&word)) != 0) {
        // ENOSYS means the kernel does not know this call number, which is the one case where the
        // older number is tried. With any other error the call exists but failed, so no second
        // attempt is made.
        if (errno != ENOSYS) return 0;
        if (platform::vendorSyscall(platform::kSysHwOptionOld, reinterpret_cast<uintptr_t>(&word)) != 0)
            return 0;
    }
    // Bit 0 alone decides: a word of 3 gives 1, a word of 2 gives 0.
    return (word & 1u) != 0 ? 1 : 0;
}

} // namespace orva::flash

using namespace orva::flash;

extern "C" {

// The exported functions share this shape: a refused path ends in -1 before any device is opened.
// The node must outlive the inner call, which uses the pointer taken from it.
int ORVAMTDGetDeviceInfo(const char *device, void *buffer, int size) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : getDeviceInfo(node.appliance(), buffer, size);
    }());
}

int ORVAMTDGetPartitionInfo(const char *device, FISENTRY *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : getPartitionInfo(node.appliance(), buffer, size, needed);
    }());
}

int ORVAMTDModifyPartitionSize(const char *device, uint32_t offset, uint32_t size) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : modifyPartitionSize(node.appliance(), offset, size);
    }());
}

int ORVAMTDModifyFISEntry(const char *device, const MTDFISUPDATE *record) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : modifyFisEntry(node.appliance(), record);
    }());
}

int ORVAMTDErasePartition(const char *device) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused()
                   ? -1
                   : wholeDeviceRequest("ORVAMTDErasePartition", node.appliance(), WholeDevice::Erase);
    }());
}

// Exactly 1 locks. Every other value unlocks, so 2 or -1 does not count as true here.
int ORVAMTDILock(const char *device, int lock) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1
                              : wholeDeviceRequest("ORVAMTDILock", node.appliance(),
                                                   lock == 1 ? WholeDevice::Lock : WholeDevice::Unlock);
    }());
}

int ORVAMTDLockPartition(const char *device) {
    return ORVAMTDILock(device, 1);
}

int ORVAMTDUnlockPartition(const char *device) {
    return ORVAMTDILock(device, 0);
}

// The value given to ORVA_C_EDGE is 0 rather than -1, in line with isMsys, where failure also
// reads as no.
int BlORVAMTDIsMSys(void) {
    return ORVA_C_EDGE(0, isMsys());
}

} // extern "C"
