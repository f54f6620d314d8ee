/*
 * Converts FIS directory entries between their big-endian bytes and host-order structs, and issues
 * requests and raw writes to flash devices. The two codec functions mirror each other and touch no
 * device. The other functions each open the device for themselves, so they share no state and need
 * no set-up call. Those for the DiskOnChip work on one fixed device and answer 0 or -1, while
 * writeDevice takes any device path and answers a Status.
 */
#include "sdk/orvamanutil/flash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "base/big_endian.h"
#include "base/status.h"
#include "platform/device.h"
#include "platform/syslog.h"

namespace orva::flash {

namespace {
constexpr const char *kChipDevice = "/dev/mtd0";
} // namespace

// Needs 256 readable bytes. The name fills bytes 0 to 15, five words follow up to 35, the pad runs
// from 36 to 247 and the checksums take the last 8. A name that uses all 16 bytes has no NUL, and
// the checksums are not verified.
void decodeFisEntry(const unsigned char *raw, FISENTRY &entry) {
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.szName, raw, sizeof entry.szName);
    entry.ulFlashBase = bigendian::get32(raw + 16);
    entry.ulMemBase = bigendian::get32(raw + 20);
    entry.ulSize = bigendian::get32(raw + 24);
    entry.ulEntryPoint = bigendian::get32(raw + 28);
    entry.ulDataLength = bigendian::get32(raw + 32);
    std::memcpy(entry.rgbPad, raw + 36, sizeof entry.rgbPad);
    entry.ulDescCksum = bigendian::get32(raw + 248);
    entry.ulFileCksum = bigendian::get32(raw + 252);
}

// The offsets must stay equal to those in decodeFisEntry. Checksums are written as they stand in
// the entry, so the caller has to set them beforehand.
void encodeFisEntry(const FISENTRY &entry, unsigned char *raw) {
    std::memcpy(raw, entry.szName, sizeof entry.szName);
    bigendian::put32(raw + 16, entry.ulFlashBase);
    bigendian::put32(raw + 20, entry.ulMemBase);
    bigendian::put32(raw + 24, entry.ulSize);
    bigendian::put32(raw + 28, entry.ulEntryPoint);
    bigendian::put32(raw + 32, entry.ulDataLength);
    std::memcpy(raw + 36, entry.rgbPad, sizeof entry.rgbPad);
    bigendian::put32(raw + 248, entry.ulDescCksum);
    bigendian::put32(raw + 252, entry.ulFileCksum);
}

int msysReadTable(const char *caller, platform::MsysTable &table) {
    platform::Device chip(kChipDevice, O_RDWR, 0777);
    if (!chip.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open /dev/mtd0, errno = %d", caller, __LINE__, errno);
        return -1;
    }
    // Read into a local first, so a failed request leaves the caller's table untouched.
    platform::MsysTable read{};
    if (chip.request(platform::kMsysGetTable, &read) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get partition information, errno = %d", caller, __LINE__, errno);
        return -1;
    }
    table = read;
    return 0;
}

int msysFormat(const char *caller, const uint32_t (&units)[kMsysPartitions]) {
    uint32_t counts[kMsysPartitions];
    // The request is given a writable copy, which keeps the caller's constant array out of the
    // driver's reach.
    std::memcpy(counts, units, sizeof counts);
    platform::Device chip(kChipDevice, O_RDWR, 0777);
    if (!chip.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): failed to open /dev/mtd0, errno = %d", caller, __LINE__, errno);
        return -1;
    }
    if (platform::deviceIoctl(chip.get(), platform::kMsysFormat, kMsysChipUnits) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): failed to format, errno = %d", caller, __LINE__, errno);
        return -1;
    }
    // By now the chip is formatted, so a -1 from here on does not mean that nothing changed.
    if (chip.request(platform::kMsysPartition, counts) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): failed to partition, errno = %d", caller, __LINE__, errno);
        return -1;
    }
    return 0;
}

Status writeDevice(const char *source, const char *caller, const char *device, const void *data,
                   size_t size) {
    platform::Device mtd(device, O_WRONLY);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s:%d(%s) open(%s) fail", source, __LINE__, caller, device);
        return err::OpenFailed;
    }
    // A write that makes no progress would never finish: it fails like one that errs.
    if (!mtd.writeFully(data, size)) {
        ORVA_SYSLOG_ERR("%s:%d(%s) write(%s) fail", source, __LINE__, caller, device);
        // The code this system gives a failed write of the directory.
        return err::ReadFailed;
    }
    return Status::Ok();
}

} // namespace orva::flash
