// Power and cache of the internal IDE disk "/dev/hda" through ATA commands, the stored settings
// "standbytimer", "diskcache" and "enableRCPower", and the remote-control power switch.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva::disk {
namespace {

constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6u;
constexpr char kLineFormat[] = "%s=\"%s\"\n";
constexpr int kSettingSize = 32;

constexpr unsigned char kSetStandby = 0xE3;
constexpr unsigned char kFlushCache = 0xE7;
constexpr unsigned char kSleep = 0xE6;
constexpr unsigned char kSleepOld = 0x99;
constexpr unsigned char kSetFeatures = 0xEF;
constexpr unsigned char kCacheOn = 0x02;
constexpr unsigned char kCacheOff = 0x82;
constexpr unsigned char kIdentify = 0xEC;
constexpr unsigned char kIdentifyPacket = 0xA1;
constexpr size_t kWord85 = 85 * 2;

// The internal disk opened for ATA commands: read-only, non-blocking, with a major that takes them.
// One that is not usable holds why.
class AtaDisk {
  public:
    explicit AtaDisk(const char *appliancePath) : device_(appliancePath, O_RDONLY | O_NONBLOCK) {
        if (!device_.ok()) {
            status_ = OLIB_ERR_DISK_OPEN;
            return;
        }
        struct stat status {};
        if (!platform::deviceStat(appliancePath, status)) {
            status_ = err::StatFailed;
            return;
        }
        if (!isAtaMajor(major(status.st_rdev))) status_ = OLIB_ERR_NOT_A_DISK;
    }
    bool ok() const { return status_.ok(); }
    Status status() const { return status_; }
    int command(unsigned char cmd, unsigned char value, unsigned char feature, unsigned char count,
                unsigned char *out = nullptr) const {
        const unsigned char args[kAtaArgs] = {cmd, value, feature, count};
        return driveCommand(device_.get(), args, out);
    }
    int reset() const { return platform::deviceIoctl(device_.get(), HDIO_DRIVE_RESET, 0) == 0 ? 0 : -1; }
    int dmaOn() const { return platform::deviceIoctl(device_.get(), HDIO_SET_DMA, 1) == 0 ? 0 : -1; }

  private:
    platform::Device device_;
    Status status_;
};

// Stores a setting of "/etc/orvainfo.conf" when what is stored differs, reading and writing under
// lock_orvainfo like every other writer of the file. The drive already took the change, so nothing
// here is reported.
template <class Same> void storeUnlessSame(const char *key, const char *value, Same &&same) {
    LockGuard lock(kInfoExclusive, lockSeconds());
    if (!lock.held()) return;
    const HostPath path = hostPath(SZF_ORVAINFO);
    const auto stored = keyfile::readValue(path, key, kSettingSize);
    if (stored && same(*stored)) return;
    (void)setKeyValueChecked(path, key, value, kLineFormat);
}

// The stored standby minutes: the value read as a decimal number, 0 when missing or unreadable.
int storedMinutes(const keyfile::ValueRead &read) {
    return read.found ? std::atoi(read.value.c_str()) : 0;
}

} // namespace

Status sleepTimeSet(int minutes) {
    const auto code = standbyCode(minutes);
    if (!code) return err::BadArgument;
    AtaDisk disk(SZF_INTERNAL_DISK);
    if (!disk.ok()) return disk.status();
    // A refused request stores no code of its own.
    if (disk.command(kSetStandby, static_cast<unsigned char>(*code), 0, 0) != 0) return storedFailure();
    storeUnlessSame(SZK_STANDBY_TIMER, std::to_string(minutes).c_str(),
                    [&](const keyfile::ValueRead &read) { return storedMinutes(read) == minutes; });
    return Status::Ok();
}

int sleepTimeGet() {
    ErrorStateKeeper keep;
    const auto read = keyfile::readValue(hostPath(SZF_ORVAINFO), SZK_STANDBY_TIMER, kSettingSize);
    return read ? storedMinutes(*read) : 0;
}

namespace {

int sleepNow(int sleep) {
    AtaDisk disk(SZF_INTERNAL_DISK);
    if (!disk.ok()) return fail(disk.status());
    if (sleep != 0) {
        (void)disk.command(kFlushCache, 0, 0, 0);
        if (disk.command(kSleep, 0, 0, 0) == 0) return 0;
        return disk.command(kSleepOld, 0, 0, 0);
    }
    int result = disk.reset();
    platform::sleepSeconds(kResetSettleSeconds);
    result |= disk.dmaOn();
    return result;
}

} // namespace

Status cacheEnableWrite(int on) {
    AtaDisk disk(SZF_INTERNAL_DISK);
    if (!disk.ok()) return disk.status();
    // A refused request stores no code of its own.
    if (disk.command(kSetFeatures, 0, on != 0 ? kCacheOn : kCacheOff, 0) != 0) return storedFailure();
    storeUnlessSame(SZK_DISK_CACHE, on != 0 ? "on" : "off", [&](const keyfile::ValueRead &read) {
        const bool storedOn = read.found && read.value != "off";
        return storedOn == (on != 0);
    });
    return Status::Ok();
}

Result<bool> cacheIsWriteEnabled() {
    AtaDisk disk(SZF_INTERNAL_DISK);
    if (!disk.ok()) return disk.status();
    unsigned char identify[kAtaSectorBytes] = {};
    if (disk.command(kIdentify, 0, 0, 1, identify) != 0 &&
        disk.command(kIdentifyPacket, 0, 0, 1, identify) != 0) {
        ORVA_SYSLOG_ERR("%s HDIO_DRIVE_CMD(identify) failed", SZF_INTERNAL_DISK);
        return false;
    }
    return writeCacheEnabled(identify);
}

Status setRcPowerConfig(int index) {
    if (index < 0 || index > 1) {
        ORVA_SYSLOG_ERR("%s(%d): ORVASetRCPower error param.", "ORVASetRCPowerConfig", __LINE__);
        return err::BadArgument;
    }
    // The lock, the writer and the release store their code when they fail.
    LockGuard lock(kInfoExclusive, lockSeconds());
    if (!lock.held()) return lock.status();
    if (setKeyValueChecked(hostPath(SZF_ORVAINFO), SZK_RC_POWER, index == 1 ? "yes" : "no", kLineFormat) < 0)
        return storedFailure();
    return lock.release();
}

std::optional<int> standbyCode(int minutes) {
    if (minutes >= 0 && minutes <= 20) return minutes * 12;
    if (minutes == 21) return 252;
    if (minutes >= 30 && minutes <= 330 && minutes % 30 == 0) return 240 + minutes / 30;
    if (minutes == 480) return 253;
    return std::nullopt;
}

bool writeCacheEnabled(const unsigned char *identify) {
    // The driver delivers the block as 16-bit words in the host's order.
    uint16_t word85 = 0;
    std::memcpy(&word85, identify + kWord85, sizeof word85);
    return (word85 & 0x20u) != 0;
}

} // namespace orva::disk

extern "C" {

ORVA_API int ORVAHDSleepTimeSet(int minutes) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::sleepTimeSet(minutes)));
}

ORVA_API int ORVAHDSleepTimeGet(int *minutes) {
    return ORVA_C_EDGE(-1, [&] {
        const int stored = orva::disk::sleepTimeGet();
        if (minutes != nullptr) *minutes = stored;
        return stored < 0 ? -1 : 0;
    }());
}

ORVA_API int ORVAHDSleepNow(int sleep) {
    return ORVA_C_EDGE(-1, orva::disk::sleepNow(sleep));
}

ORVA_API int ORVADCacheEnableWrite(int on) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::cacheEnableWrite(on)));
}

ORVA_API int BlORVADCacheIsWriteEnabled(void) {
    return ORVA_C_EDGE(0, [] {
        const orva::Result<bool> enabled = orva::disk::cacheIsWriteEnabled();
        if (!enabled) orva::setErrorCode(enabled.status().code());
        return enabled.ok() && *enabled ? 1 : 0;
    }());
}

ORVA_API int ORVASetRCPowerConfig(int index) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::disk::setRcPowerConfig(index)));
}

} // extern "C"
