// The disk temperature from the drive's SMART data: SMART enabled, the data block read through
// HDIO_DRIVE_CMD and brought into the ATA standard's layout, attribute 194's raw value.
#include <orva/disk.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <utility>

#include "base/little_endian.h"
#include "base/root.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva::disk {
namespace {

// Attribute k starts at 2 + 12k with its id byte. Its two flag bytes follow at +1 and its raw
// value at +5, so entry 2 has its id at 26 and its raw value at 31.
constexpr size_t kAttributeStart = 2;
constexpr size_t kAttributeSize = 12;
constexpr size_t kRawOffset = 5;
constexpr size_t kOfflineTimeOffset = 364;
constexpr size_t kCapabilityOffset = 368;

constexpr unsigned char kSmart = 0xB0;
constexpr unsigned char kSmartEnable = 0xD8;
constexpr unsigned char kSmartReadData = 0xD0;

void swapPair(SmartBlock &block, size_t at) {
    std::swap(block[at], block[at + 1]);
}

// Request 0 enables SMART and ignores data, so null is fine there. Request 1 needs room for
// kAtaSectorBytes in data, which is written only after the ioctl has succeeded.
int ataCommandInterface(int fd, int request, char *data) {
    if (request != 0 && request != 1) return -1;
    const unsigned char enable[kAtaArgs] = {kSmart, 1, kSmartEnable, 0};
    const unsigned char read[kAtaArgs] = {kSmart, 0, kSmartReadData, 1};
    unsigned char sector[kAtaSectorBytes];
    const int result = request == 0 ? driveCommand(fd, enable, nullptr) : driveCommand(fd, read, sector);
    if (result != 0) {
        ORVA_SYSLOG_ERR("%s(%d) ioctl fail", "ata_command_interface", __LINE__);
        return -1;
    }
    if (request == 1) std::memcpy(data, sector, kAtaSectorBytes);
    return 0;
}

int temperatureGet(const char *device) {
    if (device == nullptr) {
        // A literal stands in for the null pointer, which must not reach %s.
        ORVA_SYSLOG_ERR("%s(%d) open device %s fail", "ORVADiskTemperatureGet", __LINE__, "(null)");
        return -1;
    }
    platform::Device disk(device, O_RDONLY | O_NONBLOCK);
    if (!disk.ok()) {
        ORVA_SYSLOG_ERR("%s(%d) open device %s fail", "ORVADiskTemperatureGet", __LINE__, device);
        return -1;
    }
    // Enabling comes first because a drive with SMART disabled rejects the read; it is left
    // enabled afterwards.
    if (ataCommandInterface(disk.get(), 0, nullptr) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) enable smart %s fail", "ORVADiskTemperatureGet", __LINE__, device);
        return -1;
    }
    SmartBlock block{};
    if (ataCommandInterface(disk.get(), 1, reinterpret_cast<char *>(block.data())) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) read value %s fail", "ORVADiskTemperatureGet", __LINE__, device);
        return -1;
    }
    if (hostIsBigEndian()) smartBlockToStandard(block);
    // A drive without the attribute also gives -1, but unlike the failures above it logs nothing.
    return smartTemperature(block).value_or(-1);
}

} // namespace

bool hostIsBigEndian() {
    // A big-endian host stores 0x0100 as 01 00, a little-endian one as 00 01, so the first byte
    // tells them apart.
    const uint16_t probe = 0x0100;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

void smartBlockToStandard(SmartBlock &block) {
    for (size_t at = 0; at + 1 < block.size(); at += 2)
        swapPair(block, at);
    // These three offsets are even, so the second swap puts each pair back as it arrived.
    swapPair(block, 0);
    swapPair(block, kOfflineTimeOffset);
    swapPair(block, kCapabilityOffset);
    // The flag pairs start at odd offsets and straddle two swapped words, so this is no undo: for
    // k = 0, bytes 3 and 4 end up with what arrived in 5 and 2.
    for (size_t k = 0; k < kSmartAttributes; ++k)
        swapPair(block, kAttributeStart + k * kAttributeSize + 1);
}

std::optional<int> smartTemperature(const SmartBlock &block) {
    for (size_t k = 0; k < kSmartAttributes; ++k) {
        const size_t at = kAttributeStart + k * kAttributeSize;
        if (block[at] != kTemperatureAttribute) continue;
        const size_t raw = at + kRawOffset;
        // The first matching entry wins, and only the low two raw bytes count: 25 00 in hex gives
        // 37.
        return littleendian::get16(block.data() + raw);
    }
    return std::nullopt;
}

int driveCommand(int handle, const unsigned char (&args)[kAtaArgs], unsigned char *out) {
    // The ioctl uses one buffer both ways: the arguments go in at the front, and the sector comes
    // back behind them.
    unsigned char buffer[kAtaArgs + kAtaSectorBytes] = {};
    std::memcpy(buffer, args, kAtaArgs);
    if (platform::deviceIoctl(handle, HDIO_DRIVE_CMD, reinterpret_cast<uintptr_t>(buffer)) != 0) return -1;
    if (out != nullptr) std::memcpy(out, buffer + kAtaArgs, kAtaSectorBytes);
    return 0;
}

} // namespace orva::disk

extern "C" {

ORVA_API int ORVADiskTemperatureGet(const char *device) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : orva::disk::temperatureGet(node.appliance());
    }());
}

ORVA_API int ata_command_interface(int fd, int request, char *data) {
    // Only a read writes through data, so null is refused for request 1 alone.
    if (request == 1 && data == nullptr) return -1;
    return ORVA_C_EDGE(-1, orva::disk::ataCommandInterface(fd, request, data));
}

} // extern "C"
