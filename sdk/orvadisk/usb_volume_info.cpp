// The volume record of a USB disk: where its data partition is mounted, with which file system,
// how full it is, the share that lies on it and the disk's description.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/share.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/statfs.h>

#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvablock/mount_table.h"
#include "sdk/orvadisk/removable_probe.h"
#include "sdk/orvadisk/usb_volume.h"

namespace orva::disk {
namespace {

constexpr int kStatusNormal = 0;
constexpr int kStatusCorrupt = 1;
constexpr int kStatusError = 2;
constexpr uint64_t kMiBShift = 20;
constexpr uint64_t kMiBMask = (uint64_t{1} << kMiBShift) - 1;

// blocks x blockSize bytes in MiB, a partial MiB counted whole; an answer past the 64-bit signed
// range (only a broken file system reports one) is cut to it.
long long mebibytes(uint64_t blocks, uint64_t blockSize) {
    uint64_t whole = 0;
    if (__builtin_mul_overflow(blocks >> kMiBShift, blockSize, &whole))
        return std::numeric_limits<long long>::max();
    uint64_t rest = 0;
    if (__builtin_mul_overflow(blocks & kMiBMask, blockSize, &rest))
        return std::numeric_limits<long long>::max();
    uint64_t total = 0;
    if (__builtin_add_overflow(whole, (rest >> kMiBShift) + ((rest & kMiBMask) != 0 ? 1 : 0), &total) ||
        total > static_cast<uint64_t>(std::numeric_limits<long long>::max()))
        return std::numeric_limits<long long>::max();
    return static_cast<long long>(total);
}

void describe(PORVADISKVOLINFO info, int number) {
    std::snprintf(info->szDescription, sizeof info->szDescription, "%s%d", ORVA_USB_DISK_DESCRIPTION, number);
}

// The number in a mount point "/volumeUSB<n>..."; none for a mount point of another form.
std::optional<int> numberOfMountPoint(std::string_view mountPoint) {
    constexpr std::string_view kPrefix = ORVA_USB_VOLUME_PREFIX;
    if (mountPoint.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    int number = 0;
    std::size_t at = kPrefix.size();
    if (at == mountPoint.size() || mountPoint[at] < '0' || mountPoint[at] > '9') return std::nullopt;
    for (; at < mountPoint.size() && mountPoint[at] >= '0' && mountPoint[at] <= '9'; ++at) {
        if (number > 99999) return std::nullopt;
        number = number * 10 + (mountPoint[at] - '0');
    }
    return number;
}

// The first share, in the order the share list gives them, whose path is the mount point or lies
// below it; for the eSATA disk only the eSATA shares count. smb.conf is read once, under the shared
// smb lock; a share that a share query could not read is passed over as that query's failure would
// be. Nothing is set when smb.conf cannot be read.
void findShare(PORVADISKVOLINFO info, bool esata) {
    LockGuard lock(share::kSmbShared, share::lockSeconds());
    if (!lock.held()) return;
    share::SmbConf conf;
    if (!conf.read().ok()) return;
    for (const share::SmbConf::Section &listed : conf.sections()) {
        const int kind = share::shareKind(listed.name);
        if (kind == 0 || (esata && kind != ORVA_SHARE_KIND_SATA)) continue;
        // A name listed twice is read as its first section, as the share query reads it.
        const share::SmbConf::Section *section = conf.find(listed.name);
        const std::optional<std::string_view> path = section->value("path");
        if (!path || !liesAtOrBelow(*path, info->szMountPoint)) continue;
        share::ShareRecord record;
        if (Status s = share::readShare(section, listed.name, record); !s.ok()) {
            ORVA_SYSLOG_ERR("%d:ORVAShareGet(%.*s) failed.(%X)", __LINE__,
                            static_cast<int>(listed.name.size()), listed.name.data(),
                            static_cast<unsigned>(s.code()));
            continue;
        }
        volume::copyField(info->szShareName, listed.name);
        volume::copyField(info->szSharePath, *path);
        return;
    }
}

} // namespace

int removableVolumeRecord(const char *device, PORVADISKVOLINFO info, bool esata) {
    const char *function = esata ? "ORVASATAGetVolInfo" : "ORVADiskUSBDevGetVolInfo";
    const std::optional<std::string> name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || info == nullptr) return fail(err::BadArgument);
    std::memset(info, 0, sizeof *info);
    if (esata) volume::copyField(info->szDescription, ORVA_SATA_DESCRIPTION);

    const std::string whole = "/dev/" + *name;
    Sector sector0{};
    const bool sectorRead = readSector(name->c_str(), 0, sector0);
    const std::string data = whole + (sectorRead && isSystemLayout(sector0) ? "3" : "1");
    long long sizeMB = 0;
    if (ORVAIDevGetSize(name->c_str(), &sizeMB) != 0 || !sectorRead) info->iStatus = kStatusError;

    const std::optional<std::vector<MountLine>> lines = readMountLines();
    if (!lines) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d): Failed to open %s. (errno = %d)\n", function, __LINE__, SZF_PROC_MOUNTS,
                        error);
        return fail(err::OpenFailed);
    }
    const MountLine *mounted = nullptr;
    for (const MountLine &line : *lines) {
        if (line.device == data || line.device == whole) {
            mounted = &line;
            break;
        }
    }

    // The one eSATA disk needs no number: not mounted, it is described and done.
    if (mounted == nullptr && esata) return 0;
    if (mounted == nullptr) {
        int number = 0;
        if (ORVAIUSBDevGetPostfixNumber(name->c_str(), &number) != 0) {
            ORVA_SYSLOG_ERR("ORVAIUSBDevGetPostfixNumber(%s) failed.", name->c_str());
            return -1;
        }
        describe(info, number);
        return 0;
    }

    volume::copyField(info->szMountPoint, mounted->dir);
    volume::copyField(info->szFSType, mounted->type);
    // The mount point names the number; a disk mounted elsewhere keeps the one registered for it.
    std::optional<int> number = esata ? std::nullopt : numberOfMountPoint(info->szMountPoint);
    if (!number && !esata) {
        ErrorStateKeeper keep;
        int registered = 0;
        if (ORVAIUSBDevGetPostfixNumber(name->c_str(), &registered) == 0) number = registered;
    }
    if (number) describe(info, *number);

    findShare(info, esata);

    // A failed device keeps its error; "corrupt" only marks a volume that is otherwise well.
    if (info->iStatus == kStatusNormal && mounted->options.find("corrupt") != std::string::npos)
        info->iStatus = kStatusCorrupt;

    struct statfs stats {};
    if (!platform::fileSystemStats(info->szMountPoint, stats)) {
        info->iStatus = kStatusError;
        info->llTotalMB = 0;
        info->llUsedMB = 0;
        return 0;
    }
    const auto blockSize = static_cast<uint64_t>(stats.f_bsize);
    info->llTotalMB = mebibytes(static_cast<uint64_t>(stats.f_blocks), blockSize);
    const long long freeMB = mebibytes(static_cast<uint64_t>(stats.f_bavail), blockSize);
    info->llUsedMB = freeMB < info->llTotalMB ? info->llTotalMB - freeMB : 0;
    return 0;
}

} // namespace orva::disk

extern "C" ORVA_API int ORVADiskUSBDevGetVolInfo(const char *device, PORVADISKVOLINFO info) {
    return ORVA_C_EDGE(-1, orva::disk::removableVolumeRecord(device, info, false));
}

extern "C" ORVA_API int ORVASATAGetVolInfo(const char *device, PORVADISKVOLINFO info) {
    return ORVA_C_EDGE(-1, orva::disk::removableVolumeRecord(device, info, true));
}
