/*
 * Emulates flash devices on top of two files, a chip image and a text layout that gives each
 * device its window. A device call loads the layout, finds the window for the device path, checks
 * the call against that window and turns it into a chip offset for the bytes it moves. Helpers
 * return 0 or a positive errno, which the device calls negate and the whole-image calls pass on as
 * it is. No state stays in memory between calls, so a change to a window counts only once
 * saveFlash has stored it.
 */
#include "platform/sim/flash_model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <strings.h>
#include <unistd.h>

#include "base/big_endian.h"
#include "base/fd.h"
#include "platform/flash_requests.h"
#include "platform/sim/state_file.h"

namespace orva::sim {

namespace {

constexpr std::string_view kDevicePaths[] = {"/dev/mtd0",        "/dev/mtd1",      "/dev/mtd2", "/dev/mtd3",
                                             "/dev/mtd4",        "/dev/mtd5",      "/dev/mtd6", "/dev/mtd7",
                                             "/dev/mtd_orvacfg", "/dev/mtd_vender"};

// The named devices are the windows of these partitions.
struct Alias {
    std::string_view device;
    // Matched without regard to case against Window::name. The device path spells it "vender" and
    // the partition "vendor", so neither string can be derived from the other.
    std::string_view partition;
};
constexpr Alias kAliases[] = {{"/dev/mtd_orvacfg", "orvacfg"}, {"/dev/mtd_vender", "vendor"}};

// The lengths are compared first, so strncasecmp is never asked for more bytes than either view
// holds. The views need not end in a NUL.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Takes decimal, or hex after a lowercase "0x": "16" and "0x10" both give 16, and "010" gives 10
// because base 8 is never chosen. value may be overwritten even when the result is false.
bool parseNumber(const std::string &text, uint64_t &value) {
    if (text.empty()) return false;
    bool isHex = text.rfind("0x", 0) == 0;
    char *end = nullptr;
    // strtoull reports overflow only through errno and leaves it alone on success, so an old error
    // would otherwise make a good number look bad.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, isHex ? 16 : 10);
    // The digit test refuses what strtoull would let through, a leading blank or a sign: "-1"
    // would otherwise become a huge value. The test on *end refuses trailing text such as "12k".
    return errno == 0 && *end == '\0' && std::isdigit(static_cast<unsigned char>(text.front())) &&
           end != text.c_str() + (isHex ? 2 : 0);
}

// The directory's fields are big-endian; its entries are held as char.
void putBig32(char *out, uint32_t value) {
    bigendian::put32(reinterpret_cast<unsigned char *>(out), value);
}

uint32_t getBig32(const char *in) {
    return bigendian::get32(reinterpret_cast<const unsigned char *>(in));
}

// Owner of the chip image's descriptor.
class Chip {
  public:
    // Opened without O_CREAT, so a missing image is an error and not a new empty chip. Callers
    // test ok() straight after construction and return errno, so nothing that may change errno
    // belongs between the two.
    explicit Chip(const std::string &root, bool write)
        : fd_(::open(chipPath(root).c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC)) {}
    bool ok() const { return fd_.ok(); }

    // 0 or an errno; a short chip image is an I/O error.
    int read(uint64_t offset, void *buffer, size_t size) const {
        auto *out = static_cast<char *>(buffer);
        while (size > 0) {
            ssize_t got = ::pread(fd_.get(), out, size, static_cast<off_t>(offset));
            // A signal that arrives before any byte has moved is no failure; the same range is
            // asked for again.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got < 0 ? errno : EIO;
            out += got;
            offset += static_cast<uint64_t>(got);
            size -= static_cast<size_t>(got);
        }
        return 0;
    }
    int write(uint64_t offset, const void *buffer, size_t size) const {
        const auto *in = static_cast<const char *>(buffer);
        while (size > 0) {
            ssize_t put = ::pwrite(fd_.get(), in, size, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? errno : EIO;
            in += put;
            offset += static_cast<uint64_t>(put);
            size -= static_cast<size_t>(put);
        }
        return 0;
    }

  private:
    UniqueFd fd_;
};

// Tells which write rule applies. It looks at the path the caller used and not at the window,
// since a numbered path can reach the same window.
bool isNamedDevice(std::string_view device) {
    for (const auto &alias : kAliases)
        if (alias.device == device) return true;
    return false;
}

// Stores bytes at a chip offset. On the raw NOR devices a write can only clear bits. The named
// devices are the vendor driver's: it erases and reprograms the blocks a write touches, which is
// why the system rewrites the configuration area and the MAC block through them without an erase.
// The DiskOnChip overwrites.
int program(const std::string &root, const FlashState &state, std::string_view device, uint64_t chipOffset,
            const char *data, size_t size) {
    Chip chip(root, true);
    if (!chip.ok()) return errno;
    if (state.kind == FlashKind::Msys || isNamedDevice(device)) return chip.write(chipOffset, data, size);
    // The AND needs the bytes now on the chip, so they are read first and the merged result goes
    // back to the same place. For example, 0xF0 on the chip and 0x3C as new data leave 0x30; only
    // a byte of 0xFF takes any new value unchanged.
    std::string merged(size, '\0');
    if (int error = chip.read(chipOffset, merged.data(), size)) return error;
    for (size_t i = 0; i < size; ++i)
        merged[i] = static_cast<char>(merged[i] & data[i]);
    return chip.write(chipOffset, merged.data(), size);
}

// Sets a range to 0xFF, the erased state. The buffer is capped at 1 MiB, so 2.5 MiB goes out as 1,
// 1 and 0.5 MiB. An error midway leaves the earlier steps erased.
int fill(const std::string &root, uint64_t chipOffset, uint64_t size) {
    Chip chip(root, true);
    if (!chip.ok()) return errno;
    std::string erased(std::min<uint64_t>(size, 1u << 20), '\xFF');
    while (size > 0) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(size, erased.size()));
        if (int error = chip.write(chipOffset, erased.data(), step)) return error;
        chipOffset += step;
        size -= step;
    }
    return 0;
}

// Windows hold flash addresses, while the image file starts at offset 0. With base 0x1000000, a
// window at 0x1040000 begins at chip offset 0x40000. The unsigned subtraction relies on no window
// lying below the base.
uint64_t chipOffset(const FlashState &state, const Window &window) {
    return window.address - state.base;
}

int eraseRange(const std::string &root, const FlashState &state, const Window &window, uintptr_t arg) {
    if (state.kind != FlashKind::RedBoot) return ENOTTY;
    const auto *erase = reinterpret_cast<const platform::EraseInfoUser *>(arg);
    uint64_t start = erase->start, length = erase->length;
    // The start must fall on an erase block of the chip, not of the window, because setGeometry
    // can put a window anywhere. With blocks of 0x10000 and a window at chip offset 0x8000, start
    // 0x8000 passes and start 0 is EINVAL.
    if (length == 0 || (chipOffset(state, window) + start) % state.eraseSize != 0 ||
        length % state.eraseSize != 0)
        return EINVAL;
    if (start + length > window.size) return ENOSPC;
    if (window.locked) return EACCES;
    return fill(root, chipOffset(state, window) + start, length);
}

// Locks or unlocks the window as a whole: the range in the request is only checked against the
// window's size, and one flag covers every byte. The flag goes to the layout, so later calls from
// other processes see it too.
int setLock(const std::string &root, FlashState &state, Window &window, uintptr_t arg, bool lock) {
    if (state.kind != FlashKind::RedBoot) return ENOTTY;
    const auto *range = reinterpret_cast<const platform::EraseInfoUser *>(arg);
    // The cast makes the sum 64 bits wide, whatever the width of the request's fields.
    if (static_cast<uint64_t>(range->start) + range->length > window.size) return EINVAL;
    window.locked = lock;
    return saveFlash(root, state);
}

// ulOffset is a flash address that includes the base, not an offset into the chip. With base
// 0x1000000 and a chip of 0x800000 bytes, the window must lie within 0x1000000 to 0x1800000. Its
// device, name and lock stay as they were, and the chip's bytes are not touched.
int setGeometry(const std::string &root, FlashState &state, Window &window, uintptr_t arg) {
    if (state.kind != FlashKind::RedBoot) return ENOTTY;
    const auto *geometry = reinterpret_cast<const MTDPARTGEOMETRY *>(arg);
    uint64_t offset = geometry->ulOffset, size = geometry->ulSize;
    if (offset < state.base || offset + size > state.base + state.chipSize) return EINVAL;
    // The driver moves the window and nothing else: windows that now overlap stay overlapping.
    window.address = offset;
    window.size = size;
    return saveFlash(root, state);
}

// The driver rewrites the entry in place whatever the window's lock says.
int setFisEntry(const std::string &root, const FlashState &state, const Window &window, uintptr_t arg) {
    if (state.kind != FlashKind::RedBoot) return ENOTTY;
    const auto *update = reinterpret_cast<const MTDFISUPDATE *>(arg);
    size_t nameLength = ::strnlen(update->szName, sizeof update->szName);
    // A name that fills the whole field has no terminating NUL and is refused, like an empty one.
    if (nameLength == 0 || nameLength == sizeof update->szName) return EINVAL;
    std::string_view name(update->szName, nameLength);
    Chip chip(root, true);
    if (!chip.ok()) return errno;
    char entry[kFisEntrySize];
    // Walks the window as a directory of 256-byte entries; a remainder shorter than one entry is
    // not looked at.
    for (uint64_t at = 0; at + kFisEntrySize <= window.size; at += kFisEntrySize) {
        uint64_t offset = chipOffset(state, window) + at;
        if (int error = chip.read(offset, entry, sizeof entry)) return error;
        // An erased first byte marks the end of the directory, so the search stops there and the
        // name counts as not found.
        if (static_cast<unsigned char>(entry[0]) == 0xFF) break;
        if (!sameName(std::string_view(entry, ::strnlen(entry, 16)), name)) continue;
        // Only the three fields at 16, 24 and 32 change. The memory address at 20 and the entry
        // point at 28 go back as they were read. The entry is stored with Chip::write and not
        // program(), whose AND could not turn a 0 bit into a 1.
        putBig32(entry + 16, update->ulFlashBase);
        putBig32(entry + 24, update->ulSize);
        putBig32(entry + 32, update->ulDataLength);
        return chip.write(offset, entry, sizeof entry);
    }
    return EINVAL;
}

// Reports sizes in bytes, although msysPartition takes units: a partition made with 3 units reads
// back as 49152. Slots without a window stay zero from the memset.
int msysTable(const FlashState &state, uintptr_t arg) {
    auto *table = reinterpret_cast<platform::MsysTable *>(arg);
    std::memset(table, 0, sizeof *table);
    for (size_t i = 0; i < state.windows.size() && i < kMsysPartitions; ++i) {
        table->entry[i][0] = static_cast<uint32_t>(state.windows[i].size);
        table->entry[i][1] = state.windows[i].dataLength;
    }
    return 0;
}

int msysFormat(const std::string &root, FlashState &state, uintptr_t units) {
    // Here the request's argument is the number itself and not a pointer, and only the full unit
    // count is accepted.
    if (units != kMsysUnits) return EINVAL;
    // The chip is erased before the layout is changed, so a failed erase leaves the partitions as
    // they were.
    if (int error = fill(root, 0, state.chipSize)) return error;
    // A freshly formatted chip has no partitions until it is partitioned.
    for (auto &window : state.windows)
        window.address = window.size = window.dataLength = 0;
    return saveFlash(root, state);
}

// Lays the partitions out one after another from address 0. Units 3, 0, 5 give addresses 0, 49152
// and 49152 with sizes 49152, 0 and 81920, and the fourth starts at 131072. Data lengths return to
// 0, while the chip's contents stay.
int msysPartition(const std::string &root, FlashState &state, uintptr_t arg) {
    const auto *units = reinterpret_cast<const uint32_t *>(arg);
    // Summed in 64 bits so that large 32-bit counts cannot wrap round to a total that passes the
    // limit.
    uint64_t total = 0;
    for (int i = 0; i < kMsysPartitions; ++i)
        total += units[i];
    if (total > kMsysUnits || state.windows.size() != kMsysPartitions) return EINVAL;
    uint64_t address = 0;
    for (int i = 0; i < kMsysPartitions; ++i) {
        state.windows[i].address = address;
        state.windows[i].size = static_cast<uint64_t>(units[i]) * kMsysUnit;
        state.windows[i].dataLength = 0;
        address += state.windows[i].size;
    }
    return saveFlash(root, state);
}

// Clears the whole structure first, so fields that are not set here reach the caller as 0.
int describe(const FlashState &state, const Window &window, uintptr_t arg) {
    auto *info = reinterpret_cast<platform::MtdInfoUser *>(arg);
    std::memset(info, 0, sizeof *info);
    bool nor = state.kind == FlashKind::RedBoot;
    info->type = nor ? 3 : 4;          // MTD_NORFLASH, MTD_NANDFLASH
    info->flags = nor ? 0xC00 : 0x400; // MTD_CAP_NORFLASH, MTD_CAP_NANDFLASH
    info->size = static_cast<uint32_t>(window.size);
    info->erasesize = state.eraseSize;
    return 0;
}

} // namespace

std::string flashDir(const std::string &root) {
    return root + "/.platform/flash";
}
std::string layoutPath(const std::string &root) {
    return flashDir(root) + "/layout";
}
std::string chipPath(const std::string &root) {
    return flashDir(root) + "/chip";
}

bool isDevicePath(std::string_view appliancePath) {
    return std::find(std::begin(kDevicePaths), std::end(kDevicePaths), appliancePath) !=
           std::end(kDevicePaths);
}

std::string formatLayout(const FlashState &state) {
    std::ostringstream out;
    out << "kind " << (state.kind == FlashKind::RedBoot ? "redboot" : "msys") << "\n"
        << "base " << hex(state.base) << "\n"
        << "chipsize " << hex(state.chipSize) << "\n"
        << "erasesize " << hex(state.eraseSize) << "\n";
    // The name comes last because it may contain spaces: loadFlash splits the other fields at
    // blanks and takes the rest of the line as the name. A new field must go before it, in both
    // functions.
    for (const auto &w : state.windows)
        out << "window " << w.device << " " << hex(w.address) << " " << hex(w.size) << " "
            << (w.locked ? "locked" : "unlocked") << " " << hex(w.dataLength) << " " << w.name << "\n";
    return out.str();
}

int loadFlash(const std::string &root, FlashState &state) {
    // An empty root would turn the layout path into "/.platform/flash/layout" on the host itself.
    if (root.empty()) return ENOENT;
    std::string content;
    if (int error = readWholeFile(layoutPath(root), content)) return error == ENOENT ? ENOENT : EIO;
    // Parsed into a local, so the caller's state is untouched when any line is refused.
    FlashState loaded;
    std::istringstream in(content);
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key, value;
        fields >> key;
        if (key.empty() || key.front() == '#') continue;
        if (key == "window") {
            Window w;
            std::string address, size, lock, length;
            uint64_t number;
            if (!(fields >> w.device >> address >> size >> lock >> length)) return EIO;
            if (!parseNumber(address, w.address) || !parseNumber(size, w.size)) return EIO;
            if (!parseNumber(length, number) || number > UINT32_MAX) return EIO;
            if (lock != "locked" && lock != "unlocked") return EIO;
            w.dataLength = static_cast<uint32_t>(number);
            w.locked = lock == "locked";
            // Skips the blank after the length, then takes the rest of the line, spaces included.
            // A line that ends at the length gives an empty name.
            std::getline(fields >> std::ws, w.name);
            loaded.windows.push_back(std::move(w));
            continue;
        }
        fields >> value;
        uint64_t number = 0;
        // Handled ahead of the other keys because its value is a word, which parseNumber would
        // refuse.
        if (key == "kind") {
            if (value != "redboot" && value != "msys") return EIO;
            loaded.kind = value == "redboot" ? FlashKind::RedBoot : FlashKind::Msys;
        } else if (!parseNumber(value, number)) {
            return EIO;
        } else if (key == "base") {
            loaded.base = number;
        } else if (key == "chipsize") {
            loaded.chipSize = number;
        } else if (key == "erasesize") {
            // eraseRange divides by this value, so 0 must not get in, and a larger number would
            // lose bits in the 32-bit field.
            if (number == 0 || number > UINT32_MAX) return EIO;
            loaded.eraseSize = static_cast<uint32_t>(number);
        } else {
            return EIO;
        }
        ++seen;
    }
    // Window lines leave through the continue above and are not counted, so an empty file or one
    // with windows alone ends here.
    if (seen != 4) return EIO;
    // Each window must lie inside the chip, which chipOffset and the reads and writes built on it
    // take for granted.
    for (const auto &w : loaded.windows)
        if (w.address < loaded.base || w.address + w.size > loaded.base + loaded.chipSize) return EIO;
    state = std::move(loaded);
    return 0;
}

int saveFlash(const std::string &root, const FlashState &state) {
    return replaceFile(layoutPath(root), formatLayout(state));
}

const Window *findWindow(const FlashState &state, std::string_view device) {
    std::string_view partition;
    for (const auto &alias : kAliases)
        if (alias.device == device) partition = alias.partition;
    // An alias is looked up by partition name, without regard to case; any other path must equal
    // the window's device exactly. So a named device and a numbered one can give the same window.
    // The first match wins, and the pointer is valid only as long as state.windows is unchanged.
    for (const auto &window : state.windows)
        if (partition.empty() ? window.device == device : sameName(window.name, partition)) return &window;
    return nullptr;
}

Window *findWindow(FlashState &state, std::string_view device) {
    return const_cast<Window *>(findWindow(static_cast<const FlashState &>(state), device));
}

ssize_t flashRead(const std::string &root, std::string_view device, uint64_t offset, void *buffer,
                  size_t size) {
    FlashState state;
    if (int error = loadFlash(root, state)) return -error;
    const Window *window = findWindow(state, device);
    if (window == nullptr) return -ENODEV;
    // This test also keeps the subtraction below from wrapping. In a window of 0x100 bytes, a read
    // of 0x40 at 0xF0 returns 0x10, and the next one at 0x100 returns 0.
    if (offset >= window->size || size == 0) return 0;
    size_t count = static_cast<size_t>(std::min<uint64_t>(size, window->size - offset));
    Chip chip(root, false);
    if (!chip.ok()) return -errno;
    if (int error = chip.read(chipOffset(state, *window) + offset, buffer, count)) return -error;
    return static_cast<ssize_t>(count);
}

ssize_t flashWrite(const std::string &root, std::string_view device, uint64_t offset, const void *data,
                   size_t size) {
    FlashState state;
    if (int error = loadFlash(root, state)) return -error;
    const Window *window = findWindow(state, device);
    if (window == nullptr) return -ENODEV;
    // Tested before the lock and the end of the window, so an empty write succeeds even on a
    // locked window.
    if (size == 0) return 0;
    if (window->locked) return -EACCES;
    if (offset >= window->size) return -ENOSPC;
    size_t count = static_cast<size_t>(std::min<uint64_t>(size, window->size - offset));
    // The path goes along with the offset because program() picks its rule by it: the same bytes
    // are ANDed through a numbered NOR device and replaced through a named one.
    if (int error = program(root, state, device, chipOffset(state, *window) + offset,
                            static_cast<const char *>(data), count))
        return -error;
    return static_cast<ssize_t>(count);
}

int64_t flashWindowSize(const std::string &root, std::string_view device) {
    FlashState state;
    if (int error = loadFlash(root, state)) return -error;
    const Window *window = findWindow(state, device);
    return window == nullptr ? -ENODEV : static_cast<int64_t>(window->size);
}

int flashRequest(const std::string &root, std::string_view device, unsigned long request, uintptr_t arg,
                 bool writable) {
    FlashState state;
    if (int error = loadFlash(root, state)) return -error;
    Window *window = findWindow(state, device);
    if (window == nullptr) return -ENODEV;
    const unsigned long known[] = {
        platform::kMemGetInfo,   platform::kMemErase,        platform::kMemLock,
        platform::kMemUnlock,    platform::kSetPartGeometry, platform::kSetFisEntry,
        platform::kMsysGetTable, platform::kMsysFormat,      platform::kMsysPartition};
    // Unknown requests are sorted out first, so they give ENOTTY and not EPERM or EFAULT, even on
    // a read-only open or with a null argument.
    if (std::find(std::begin(known), std::end(known), request) == std::end(known)) return -ENOTTY;
    bool isMsysRequest = request == platform::kMsysGetTable || request == platform::kMsysFormat ||
                         request == platform::kMsysPartition;
    // These requests act on the whole chip, so they are served on its first device alone.
    if (isMsysRequest && (state.kind != FlashKind::Msys || window->device != "/dev/mtd0")) return -ENOTTY;
    // Locking and unlocking do not count as changes, so they also work on a device opened for
    // reading, though they rewrite the layout.
    bool changes = request != platform::kMemGetInfo && request != platform::kMsysGetTable &&
                   request != platform::kMemLock && request != platform::kMemUnlock;
    // The MTD character device refuses erasing (and the vendor's changes) on a read-only open.
    if (changes && !writable) return -EPERM;
    // The format request carries a count, so its 0 is not a null pointer; msysFormat answers it
    // with EINVAL.
    if (arg == 0 && request != platform::kMsysFormat) return -EFAULT;
    int error;
    switch (request) {
    case platform::kMemGetInfo:
        error = describe(state, *window, arg);
        break;
    case platform::kMemErase:
        error = eraseRange(root, state, *window, arg);
        break;
    case platform::kMemLock:
        error = setLock(root, state, *window, arg, true);
        break;
    case platform::kMemUnlock:
        error = setLock(root, state, *window, arg, false);
        break;
    case platform::kSetPartGeometry:
        error = setGeometry(root, state, *window, arg);
        break;
    case platform::kSetFisEntry:
        error = setFisEntry(root, state, *window, arg);
        break;
    case platform::kMsysGetTable:
        error = msysTable(state, arg);
        break;
    case platform::kMsysFormat:
        error = msysFormat(root, state, arg);
        break;
    case platform::kMsysPartition:
        error = msysPartition(root, state, arg);
        break;
    default:
        error = ENOTTY;
        break;
    }
    // The handlers return positive errno values; 0 stays 0.
    return -error;
}

int readImage(const std::string &root, std::string_view device, std::string &image) {
    FlashState state;
    if (int error = loadFlash(root, state)) return error;
    const Window *window = findWindow(state, device);
    if (window == nullptr) return ENODEV;
    // Takes the window's full size, not dataLength, so the bytes after the last written image are
    // included. The caller's string is replaced only when the whole read has succeeded.
    std::string bytes(window->size, '\0');
    Chip chip(root, false);
    if (!chip.ok()) return errno;
    if (int error = chip.read(chipOffset(state, *window), bytes.data(), bytes.size())) return error;
    image = std::move(bytes);
    return 0;
}

int writeImage(const std::string &root, std::string_view device, std::string_view image, size_t &written) {
    written = 0;
    FlashState state;
    if (int error = loadFlash(root, state)) return error;
    Window *window = findWindow(state, device);
    if (window == nullptr) return ENODEV;
    if (window->locked) return EACCES;
    size_t count = static_cast<size_t>(std::min<uint64_t>(image.size(), window->size));
    if (int error = program(root, state, device, chipOffset(state, *window), image.data(), count))
        return error;
    written = count;
    // Records the bytes stored, not the image's size: 20000 bytes into a 16384-byte partition
    // leave a data length of 16384, and the call still ends with ENOSPC. msysTable reports this
    // length.
    if (state.kind == FlashKind::Msys) {
        window->dataLength = static_cast<uint32_t>(count);
        if (int error = saveFlash(root, state)) return error;
    }
    return count < image.size() ? ENOSPC : 0;
}

int readChip(const std::string &root, std::string &chip) {
    return readWholeFile(chipPath(root), chip);
}

// Cuts the name at 15 bytes so that the sixteenth stays NUL. Everything from offset 36 to the end
// of the entry is zero. The offsets must match those in decodeFisDirectory and setFisEntry.
std::string encodeFisEntry(const FisRecord &record) {
    std::string entry(kFisEntrySize, '\0');
    std::memcpy(entry.data(), record.name.data(), std::min<size_t>(record.name.size(), 15));
    putBig32(entry.data() + 16, record.flashAddress);
    putBig32(entry.data() + 20, record.memAddress);
    putBig32(entry.data() + 24, record.size);
    putBig32(entry.data() + 28, record.entryPoint);
    putBig32(entry.data() + 32, record.dataLength);
    return entry;
}

std::vector<FisRecord> decodeFisDirectory(std::string_view directory) {
    std::vector<FisRecord> records;
    // An incomplete entry at the end is ignored: 600 bytes hold at most two entries.
    for (size_t at = 0; at + kFisEntrySize <= directory.size(); at += kFisEntrySize) {
        const char *entry = directory.data() + at;
        if (static_cast<unsigned char>(entry[0]) == 0xFF) break;
        FisRecord record;
        // The bound of 16 matters for a name that fills its field without a NUL.
        record.name.assign(entry, ::strnlen(entry, 16));
        record.flashAddress = getBig32(entry + 16);
        record.memAddress = getBig32(entry + 20);
        record.size = getBig32(entry + 24);
        record.entryPoint = getBig32(entry + 28);
        record.dataLength = getBig32(entry + 32);
        records.push_back(record);
    }
    return records;
}

} // namespace orva::sim
