// The disk model: from the disk's IDENTIFY DEVICE answer, else from the kernel's model file.
#include <orva/raiddisk.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <optional>
#include <string>

#include "base/fileio.h"
#include "base/root.h"
#include "base/text.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/raid_disk.h"

namespace orva::raiddisk {
namespace {

constexpr std::size_t kIdentifySize = 512;
constexpr std::size_t kModelFirstWord = 27;
constexpr std::size_t kModelWords = 20;

// The model file gives one line, kept with its line feed, as fgets() reads it into the buffer. A file
// that cannot be read leaves the module's code as it was.
Status modelFromSysfs(const char *device, char *buffer, int size) {
    const char *slash = std::strrchr(device, '/');
    const std::string name = slash != nullptr ? slash + 1 : device;
    const std::string path = "/sys/block/" + name + "/device/model";
    const io::File file(io::openStream(hostPath(path), "r"));
    if (!file) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to open %s", kSource, __LINE__, path.c_str());
        return kModelUnread;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    const bool read = std::fgets(buffer, size, file.get()) != nullptr;
    if (!read) {
        ORVA_SYSLOG_ERR("%s (%d) Failed get disk model", kSource, __LINE__);
        return kModelUnread;
    }
    return Status::Ok();
}

} // namespace

Status modelGet(const char *device, char *buffer, int size) {
    if (device == nullptr || buffer == nullptr || size <= 0) {
        ORVA_SYSLOG_ERR("%s (%d) Bad parameters.", kSource, __LINE__);
        return ORVA_RAIDDISK_ERR_ARGUMENT;
    }
    const platform::Device disk(device, O_RDONLY);
    if (!disk.ok()) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d) Failed to open %s. %d (%s)", kSource, __LINE__, device, error,
                        std::strerror(error));
        return ORVA_RAIDDISK_ERR_MODEL;
    }
    // HDIO_DRIVE_CMD: command, sector number, feature, sector count, then the data block.
    unsigned char args[4 + kIdentifySize] = {WIN_IDENTIFY, 0, 0, 1};
    if (disk.request(HDIO_DRIVE_CMD, args) != 0) return modelFromSysfs(device, buffer, size);
    (void)text::copyToBuffer(decodeIdentifyModel(args + 4, kIdentifySize), buffer, size, text::Overflow::Cut);
    return Status::Ok();
}

std::string decodeIdentifyModel(const unsigned char *block, std::size_t size) {
    std::string model;
    bool first = true;
    for (std::size_t word = kModelFirstWord; word < kModelFirstWord + kModelWords; ++word) {
        if (2 * word + 1 >= size) break;
        std::uint16_t value = 0;
        std::memcpy(&value, block + 2 * word, sizeof value);
        const char high = static_cast<char>(value >> 8);
        const char low = static_cast<char>(value & 0xff);
        if (high == '\0' && low == '\0') break;
        if (first && high == ' ' && low == ' ') continue;
        if (first && high != ' ' && low == ' ') {
            model += high;
            first = false;
            continue;
        }
        first = false;
        model += high;
        model += low;
    }
    // A NUL inside a word ends the text as the caller's string sees it.
    return model.substr(0, model.find('\0'));
}

Status modelOfPath(const char *device, char *buffer, int size) {
    if (device == nullptr) return modelGet(nullptr, buffer, size);
    // A refused path is read as an exported function reads one; the module reports it as its own.
    const std::optional<CallerPath> node = callerPath(device);
    if (!node) return ORVA_RAIDDISK_ERR_ARGUMENT;
    return modelGet(node->appliance.c_str(), buffer, size);
}

namespace {

// ORVARaidDiskModelGet's result: 0, or -1 with the module's code stored.
int modelResult(Status model) {
    if (model.ok()) return 0;
    if (model.code() != kModelUnread) (void)fail(model.code());
    return -1;
}

} // namespace
} // namespace orva::raiddisk

extern "C" ORVA_API int ORVARaidDiskModelGet(const char *device, char *buffer, int size) {
    return ORVA_RAIDDISK_EDGE(-1,
                              orva::raiddisk::modelResult(orva::raiddisk::modelOfPath(device, buffer, size)));
}
