// The small flash areas that survive updates: the install options and the stress record in the flash
// configuration area, the MAC addresses and version text of the vendor partition; the junior-model
// probe; the manufacturing utility's configuration file.
#include <orva/manutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <orva/keyvalue.h>
#include <orva/mtd.h>
#include <orva/strutil.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvamanutil/flash.h"

namespace orva::flash {

// Codes of the install-options block functions.
constexpr int kOptionsNullBlock = 1;
constexpr int kOptionsOpenFailed = 3;
constexpr int kOptionsReadFailed = 5;
constexpr int kOptionsWriteFailed = 6;

namespace {

constexpr const char *kSource = "sdk/orvamanutil";
constexpr const char *kStressFile = "/var/log/stress.data";
constexpr mode_t kStressFileMode = 0644;
constexpr const char *kVendorDevice = "/dev/mtd_vender";
constexpr const char *kJuniorMacDevice = "/dev/mtd3";
constexpr off_t kVendorVersionOffset = 0x12000;
constexpr size_t kVendorVersionLength = 39;
constexpr int kVendorVersionBuffer = 40;
constexpr char kMsysVendorVersion[] = "M-Sys Ver 1.1";
constexpr const char *kHardwareVersionFile = "/proc/sys/kernel/orva_hw_version";
constexpr const char *kManutilConf = "/usr/orva/etc/manutil.conf";
constexpr uint8_t kMtdNorFlash = 3;

const char *configAreaDevice() {
    return BlORVAMTDIsMSys() ? "/dev/mtd5" : "/dev/mtd_orvacfg";
}

enum class Failure { None, Open, Seek, Read, Write };

// Reads up to size bytes at offset into out (whole or up to the end); got is what came.
Failure readAt(const char *path, int flags, mode_t mode, off_t offset, void *out, size_t size, size_t &got) {
    platform::Device device(path, flags, mode);
    if (!device.ok()) return Failure::Open;
    if (!device.seek(offset)) return Failure::Seek;
    ssize_t read = device.readFully(out, size);
    if (read < 0) return Failure::Read;
    got = static_cast<size_t>(read);
    return Failure::None;
}

// NOR flash only clears bits when written. When the new bytes need a bit set, the erase blocks they
// touch are read, erased and written back whole with the new bytes in place; otherwise they are
// written where they go. What lands on the flash is read back and compared, so a write that the chip
// could not take is reported instead of leaving other bytes than the caller's.
Failure writeNor(const platform::Device &device, const char *path, const platform::MtdInfoUser &info,
                 off_t offset, std::string_view data) {
    const uint64_t blockSize = info.erasesize;
    const uint64_t begin = static_cast<uint64_t>(offset);
    const uint64_t end = begin + data.size();
    if (end > info.size) {
        errno = ENOSPC;
        return Failure::Write;
    }
    const uint64_t first = begin / blockSize * blockSize;
    const uint64_t last = std::min<uint64_t>((end + blockSize - 1) / blockSize * blockSize, info.size);
    std::string blocks(static_cast<size_t>(last - first), '\0');
    if (!device.seek(static_cast<off_t>(first)) ||
        device.readFully(blocks.data(), blocks.size()) != static_cast<ssize_t>(blocks.size()))
        return Failure::Write;

    bool needsErase = false;
    for (size_t i = 0; i < data.size(); ++i) {
        auto now = static_cast<unsigned char>(blocks[begin - first + i]);
        auto wanted = static_cast<unsigned char>(data[i]);
        if ((now & wanted) != wanted) needsErase = true;
    }
    if (needsErase) {
        blocks.replace(static_cast<size_t>(begin - first), data.size(), data);
        platform::EraseInfoUser range{static_cast<uint32_t>(first), static_cast<uint32_t>(last - first)};
        if (platform::deviceIoctl(device.get(), platform::kMemErase, reinterpret_cast<uintptr_t>(&range)) !=
            0) {
            ORVA_SYSLOG_ERR("%s:%d: fail to erase %s, errno = %d", kSource, __LINE__, path, errno);
            return Failure::Write;
        }
        if (!device.seek(static_cast<off_t>(first)) || !device.writeFully(blocks.data(), blocks.size()))
            return Failure::Write;
    } else if (!device.seek(offset) || !device.writeFully(data.data(), data.size())) {
        return Failure::Write;
    }

    std::string check(data.size(), '\0');
    if (!device.seek(offset) ||
        device.readFully(check.data(), check.size()) != static_cast<ssize_t>(check.size()))
        return Failure::Write;
    if (check != data) {
        errno = EIO;
        return Failure::Write;
    }
    return Failure::None;
}

// Writes data at offset of a flash device or file; a flash that says it is NOR gets its rules.
Failure writeAt(const char *path, int extraFlags, mode_t mode, off_t offset, std::string_view data) {
    platform::Device device(path, O_RDWR | extraFlags, mode);
    if (!device.ok()) return Failure::Open;
    platform::MtdInfoUser info{};
    bool nor =
        platform::deviceIoctl(device.get(), platform::kMemGetInfo, reinterpret_cast<uintptr_t>(&info)) == 0 &&
        info.type == kMtdNorFlash && info.erasesize != 0;
    if (nor) return writeNor(device, path, info, offset, data);
    if (!device.seek(offset)) return Failure::Seek;
    return device.writeFully(data.data(), data.size()) ? Failure::None : Failure::Write;
}

int failWith(Failure failure, int openCode, int seekCode, int readCode, int writeCode) {
    switch (failure) {
    case Failure::None:
        return 0;
    case Failure::Open:
        return fail(openCode);
    case Failure::Seek:
        return fail(seekCode);
    case Failure::Read:
        return fail(readCode);
    case Failure::Write:
        return fail(writeCode);
    }
    return fail(writeCode);
}

int readOptions(ORVAINSTOPTIONS *block) {
    if (block == nullptr) return kOptionsNullBlock;
    platform::Device device(configAreaDevice(), O_RDONLY);
    if (!device.ok()) return kOptionsOpenFailed;
    // A part of the block is no block: the caller would write back bytes it never read.
    ORVAINSTOPTIONS read;
    if (device.readFully(read.rgb, sizeof read.rgb) != static_cast<ssize_t>(sizeof read.rgb))
        return kOptionsReadFailed;
    *block = read;
    return 0;
}

int writeOptions(const ORVAINSTOPTIONS *block) {
    if (block == nullptr) return kOptionsNullBlock;
    std::string_view bytes(reinterpret_cast<const char *>(block->rgb), sizeof block->rgb);
    switch (writeAt(configAreaDevice(), 0, 0, 0, bytes)) {
    case Failure::None:
        return 0;
    case Failure::Open:
        return kOptionsOpenFailed;
    default:
        return kOptionsWriteFailed;
    }
}

} // namespace

bool isJuniorModel() {
    const auto unique = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "unique", 100);
    if (unique && unique->value.ends_with("_junior")) return true;
    io::File file(io::openStream(hostPath(kHardwareVersionFile), "r"));
    if (!file) return false;
    char line[100] = {};
    if (std::fgets(line, sizeof line, file.get()) == nullptr) return false;
    std::string_view version(line);
    // Only the line end goes: a file without one keeps its last character.
    if (!version.empty() && version.back() == '\n') version.remove_suffix(1);
    return version.size() >= 2 && version.substr(version.size() - 2) == "-j";
}

namespace {

// The stress record lives in a file on junior models, in the flash configuration area otherwise.
struct StressPlace {
    const char *path;
    int createFlag;
};
StressPlace stressPlace() {
    if (isJuniorModel()) return {kStressFile, O_CREAT};
    return {configAreaDevice(), 0};
}

int getStress(void *record) {
    if (record == nullptr) return fail(err::BadArgument);
    StressPlace place = stressPlace();
    unsigned char bytes[ORVA_STRESS_SIZE];
    size_t got = 0;
    Failure failure = readAt(place.path, O_RDONLY | place.createFlag, kStressFileMode, ORVA_STRESS_OFFSET,
                             bytes, sizeof bytes, got);
    if (failure != Failure::None)
        return failWith(failure, err::OpenFailed, err::SeekFailed, err::ReadFailed, err::ReadFailed);
    // A short file leaves the rest of the caller's record as it was.
    std::memcpy(record, bytes, got);
    return 0;
}

int setStress(void *record) {
    if (record == nullptr) return fail(err::BadArgument);
    StressPlace place = stressPlace();
    std::string_view bytes(static_cast<const char *>(record), ORVA_STRESS_SIZE);
    int result = failWith(writeAt(place.path, place.createFlag, kStressFileMode, ORVA_STRESS_OFFSET, bytes),
                          err::OpenFailed, err::SeekFailed, err::WriteFailed, err::WriteFailed);
    int code = errorCode();
    (void)getStress(record);
    if (result != 0) setErrorCode(code);
    return result;
}

uint8_t sum8(const unsigned char *bytes) {
    unsigned sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

int getMacAddr(MACADDRBLOCK *block) {
    if (block == nullptr) return fail(err::BadArgument);
    MACADDRBLOCK read = *block;
    size_t got = 0;
    const char *device = isJuniorModel() ? kJuniorMacDevice : kVendorDevice;
    Failure failure = readAt(device, O_RDONLY, 0, 0, &read, sizeof read, got);
    if (failure != Failure::None)
        return failWith(failure, err::OpenFailed, err::SeekFailed, err::ReadFailed, err::ReadFailed);
    if (read.bSum1 != sum8(read.rgbMac1)) std::memset(read.rgbMac1, 0, sizeof read.rgbMac1);
    if (read.bSum2 != sum8(read.rgbMac2)) std::memset(read.rgbMac2, 0, sizeof read.rgbMac2);
    *block = read;
    return 0;
}

int setMacAddr(const MACADDRBLOCK *block) {
    if (block == nullptr) return fail(err::BadArgument);
    const char *device = kVendorDevice;
    if (isJuniorModel()) {
        device = kJuniorMacDevice;
        if (ORVAMTDUnlockPartition(device) != 0) {
            ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDUnlockPartition(%s) fail", kSource, __LINE__,
                            "ORVAManutilSetMacAddr", device);
            return -1;
        }
    }
    // Only the erase block that holds the MAC block is erased, and its other bytes are written back:
    // the vendor version text and the power-control word share the partition.
    std::string_view bytes(reinterpret_cast<const char *>(block), sizeof *block);
    return failWith(writeAt(device, 0, 0, 0, bytes), err::OpenFailed, err::SeekFailed, err::ReadFailed,
                    err::ReadFailed);
}

int getVendorVersion(char *buffer, int size) {
    if (buffer == nullptr || size < kVendorVersionBuffer) return fail(err::BadArgument);
    if (BlORVAMTDIsMSys()) {
        std::memcpy(buffer, kMsysVendorVersion, sizeof kMsysVendorVersion);
        return 0;
    }
    char text[kVendorVersionLength + 1] = {};
    size_t got = 0;
    Failure failure =
        readAt(kVendorDevice, O_RDONLY, 0, kVendorVersionOffset, text, kVendorVersionLength, got);
    if (failure != Failure::None)
        return failWith(failure, err::OpenFailed, err::SeekFailed, err::ReadFailed, err::ReadFailed);
    text[got] = '\0';
    std::memcpy(buffer, text, got + 1);
    return 0;
}

int stress(void *record, int mode) {
    if (record == nullptr || (mode != 0 && mode != 1)) return fail(err::BadArgument);
    return mode == 1 ? getStress(record) : setStress(record);
}

// The items of the manufacturing configuration, one a line, blanks around them trimmed; empty lines
// and comments skipped. OPEN or READ (the items read before the error are kept).
Status readConf(std::vector<std::string> &items) {
    io::File file;
    if (io::openExisting(hostPath(kManutilConf), "r", file) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(file.get());
    std::string_view line;
    for (;;) {
        io::LineReader::Next next = reader.next(line);
        if (next == io::LineReader::Next::Error) return err::ReadFailed;
        if (next == io::LineReader::Next::End) break;
        if (line.empty() || line.front() == '\n' || line.front() == '#') continue;
        items.emplace_back(text::trimSpace(line.substr(0, line.find('\0'))));
    }
    return Status::Ok();
}

// The items go onto the list even when they cannot all be read; a list that cannot take them
// leaves its code but does not fail the call.
int getConf(POLIBSZLIST *list) {
    if (list == nullptr) return fail(err::BadArgument);
    std::vector<std::string> items;
    const Status read = readConf(items);
    if (read.code() == err::OpenFailed) return fail(read);
    if (!items.empty()) {
        if (Status st = strlist::append(list, items); !st.ok()) setErrorCode(st.code());
    }
    return zeroOrFail(read);
}

} // namespace
} // namespace orva::flash

using namespace orva::flash;

extern "C" {

ORVA_API int ErrORVAInstIReadOptionss(ORVAINSTOPTIONS *block) {
    return ORVA_C_EDGE(kOptionsReadFailed, readOptions(block));
}

ORVA_API int ErrORVAInstIWriteOptionss(const ORVAINSTOPTIONS *block) {
    return ORVA_C_EDGE(kOptionsWriteFailed, writeOptions(block));
}

ORVA_API int BlORVAIsJuniorModel(void) {
    return ORVA_C_EDGE(0, isJuniorModel() ? 1 : 0);
}

ORVA_API int ORVAManutilStress(void *record, int mode) {
    return ORVA_C_EDGE(-1, stress(record, mode));
}

ORVA_API int ORVAManutilGetStress(void *record) {
    return ORVA_C_EDGE(-1, getStress(record));
}

ORVA_API int ORVAManutilSetStress(void *record) {
    return ORVA_C_EDGE(-1, setStress(record));
}

ORVA_API int ORVAManutilGetMacAddr(MACADDRBLOCK *block) {
    return ORVA_C_EDGE(-1, getMacAddr(block));
}

ORVA_API int ORVAManutilSetMacAddr(const MACADDRBLOCK *block) {
    return ORVA_C_EDGE(-1, setMacAddr(block));
}

ORVA_API int ORVAManutilGetVendorVersion(char *buffer, int size) {
    return ORVA_C_EDGE(-1, getVendorVersion(buffer, size));
}

ORVA_API int ORVAManutilGetConf(POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, getConf(list));
}

} // extern "C"
