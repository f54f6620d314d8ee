// The simulated flash chip behind the devices "/dev/mtd0".."/dev/mtd7", "/dev/mtd_orvacfg" and
// "/dev/mtd_vender". Its state is two files under "<root>/.platform/flash/": the chip image and a
// text layout (kind, base address, erase block, and each device's window). Every operation loads
// the state afresh, so the updater and the dd runs it starts see one chip.
//
// RedBoot (NOR) rules: erase sets whole erase blocks to 0xFF; a write through "/dev/mtdN" can only
// clear bits (the new data is ANDed into the chip); writing or erasing past a window's end fails with
// ENOSPC; a locked window refuses both with EACCES. The named devices "/dev/mtd_orvacfg" and
// "/dev/mtd_vender" are the vendor driver's: a write through them rewrites the bytes in place. DiskOnChip
// rules: writes overwrite, the driver keeps a table of 8 partitions laid out one after another in units of
// 16384 bytes, with a data length per partition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orva::sim {

enum class FlashKind { RedBoot, Msys };

inline constexpr uint32_t kMsysUnit = 16384;
inline constexpr uint32_t kMsysUnits = 967;
inline constexpr int kMsysPartitions = 8;
inline constexpr size_t kFisEntrySize = 256;

// One device's view of the chip.
struct Window {
    std::string device;      // "/dev/mtd3"
    std::string name;        // the partition's name ("AllLib.tgz"), which also gives the aliases
    uint64_t address = 0;    // flash address (base + offset into the chip)
    uint64_t size = 0;       // bytes
    bool locked = false;     // RedBoot only
    uint32_t dataLength = 0; // DiskOnChip only: length of the last image written by dd
};

struct FlashState {
    FlashKind kind = FlashKind::RedBoot;
    uint64_t base = 0;
    uint64_t chipSize = 0;
    uint32_t eraseSize = 0;
    std::vector<Window> windows; // in device order
};

std::string flashDir(const std::string &root);
std::string layoutPath(const std::string &root);
std::string chipPath(const std::string &root);

// True for the appliance paths that name flash devices, whether or not this chip has them.
bool isDevicePath(std::string_view appliancePath);

// Loads the layout. 0, ENOENT when the root has no flash model, EIO when the layout is unreadable.
int loadFlash(const std::string &root, FlashState &state);
// Saves the layout atomically; 0 or an errno.
int saveFlash(const std::string &root, const FlashState &state);
std::string formatLayout(const FlashState &state);

// The window a device path names (aliases resolved); nullptr when the chip has no such device.
const Window *findWindow(const FlashState &state, std::string_view device);
Window *findWindow(FlashState &state, std::string_view device);

// ---- Device operations: a result >= 0, or -errno ----
// Bytes of the window from offset on (0 at its end).
ssize_t flashRead(const std::string &root, std::string_view device, uint64_t offset, void *buffer,
                  size_t size);
// Writes at offset with the chip's rules. A write that reaches the window's end is cut there; one
// that starts at the end fails with ENOSPC (the MTD character device's behaviour).
ssize_t flashWrite(const std::string &root, std::string_view device, uint64_t offset, const void *data,
                   size_t size);
// A device request; writable tells whether the device was opened for writing.
int flashRequest(const std::string &root, std::string_view device, unsigned long request, uintptr_t arg,
                 bool writable);
// Size of a device's window, or -errno.
int64_t flashWindowSize(const std::string &root, std::string_view device);

// ---- Whole images, as dd moves them ----
// The whole window; 0 or an errno.
int readImage(const std::string &root, std::string_view device, std::string &image);
// Writes an image from the window's start. written is what reached the chip: on a window too small
// the part that fits is written and ENOSPC returned. On a DiskOnChip partition the data length
// becomes the bytes written.
int writeImage(const std::string &root, std::string_view device, std::string_view image, size_t &written);

// ---- The chip as a whole ----
// 0 or an errno.
int readChip(const std::string &root, std::string &chip);

// RedBoot FIS directory entry fields (big-endian on the chip).
struct FisRecord {
    std::string name;
    uint32_t flashAddress = 0;
    uint32_t memAddress = 0;
    uint32_t size = 0;
    uint32_t entryPoint = 0;
    uint32_t dataLength = 0;
};
std::string encodeFisEntry(const FisRecord &record);
// Entries of a directory image up to the first entry whose first byte is 0xFF.
std::vector<FisRecord> decodeFisDirectory(std::string_view directory);

} // namespace orva::sim
