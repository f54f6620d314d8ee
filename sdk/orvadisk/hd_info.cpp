// The internal disk's summary (model, space of the mounted data volumes, temperature) and the check
// whether a directory fits the free space of a file system.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/raiddisk.h>
#include <orva/service.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/statfs.h>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvamisc/checks.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "sdk/orvablock/mount_table.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva::disk {
namespace {

constexpr int kModelSize = 40;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr uint64_t kMiB = 1024 * 1024;

// The character after "/volume" has to be a digit, so "/volume1" passes while "/volume" and
// "/volumeSATA" do not. Only that one character is tested, so a path below a volume, such as
// "/volume1/x", passes as well. The length test comes first because it keeps the index inside the
// view.
bool isDataVolumeMount(std::string_view dir) {
    constexpr std::string_view kVolume = "/volume";
    return dir.size() > kVolume.size() && dir.substr(0, kVolume.size()) == kVolume &&
           std::isdigit(static_cast<unsigned char>(dir[kVolume.size()])) != 0;
}

// The capacity of the internal disks, for a summary without a mounted volume; a disk that cannot be
// measured counts nothing.
uint64_t internalDisksBytes() {
    unsigned int *devices = nullptr;
    // A count of zero or less skips the loop, and the release at the end then gets a null pointer,
    // which does nothing.
    const int count = ORVAHDEnum(1, &devices);
    uint64_t mib = 0;
    for (int i = 0; i < count; ++i) {
        PORVAHDDEV dev = nullptr;
        if (ORVAHDDevGet(1, devices[i], &dev) != 0) continue;
        mib += dev->sizeMB;
        std::free(dev);
    }
    std::free(count > 0 ? devices : nullptr);
    return mib * kMiB;
}

// The caller fills in szDevice, terminated within its array; the other fields are results. With no
// measurable data volume the call still fills them in, from the raw disk capacity, but fails with
// NotFound.
int hdInfoGet(PORVAHDINFO info) {
    if (info == nullptr || info->szDevice[0] == '\0' ||
        std::memchr(info->szDevice, '\0', sizeof info->szDevice) == nullptr) {
        ORVA_SYSLOG_ERR("%s (%d) Bad parameters.", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    char model[kModelSize] = {};
    // The disk module's own code is stored as ORVARaidDiskModelGet stores it; the library code stays.
    const Status modelRead = ORVA_RAIDDISK_EDGE(Status(raiddisk::kModelUnread),
                                                raiddisk::modelOfPath(info->szDevice, model, kModelSize));
    if (!modelRead.ok()) {
        if (modelRead.code() != raiddisk::kModelUnread) (void)raiddisk::fail(modelRead.code());
        ORVA_SYSLOG_ERR("%s (%d) Failed to get disk model.", kSource, __LINE__);
        return -1;
    }
    model[kModelSize - 1] = '\0';
    volume::copyField(info->szModel, model);

    std::vector<volume::MountEntry> mounts;
    if (!volume::readMountTable(mounts).ok()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to setmntent().", kSource, __LINE__);
        return -1;
    }
    uint64_t total = 0;
    uint64_t free = 0;
    int volumes = 0;
    for (const volume::MountEntry &mount : mounts) {
        if (!isDataVolumeMount(mount.dir)) continue;
        struct statfs stats {};
        // A volume that cannot be measured is left out of the count too, so if none can be read
        // the summary falls back to the raw disks.
        if (!platform::fileSystemStats(mount.dir, stats)) continue;
        // Widening before the multiplication matters: 4096-byte blocks times 2,000,000 is
        // 8,192,000,000, beyond 32 bits.
        const auto blockSize = static_cast<uint64_t>(stats.f_bsize);
        total += blockSize * static_cast<uint64_t>(stats.f_blocks);
        // f_bavail leaves out the blocks reserved for root, so these count as used: of 1000 blocks
        // with 100 free and 50 of them reserved, 950 are used.
        free += blockSize * static_cast<uint64_t>(stats.f_bavail);
        ++volumes;
    }
    if (volumes == 0) {
        total = internalDisksBytes();
        // With nothing free, used comes out equal to total.
        free = 0;
    }
    info->total = static_cast<float>(static_cast<double>(total) / kGiB);
    // The sums are unsigned: without the min, a free sum above the total would wrap round to a
    // huge used value.
    info->used = static_cast<float>(static_cast<double>(total - std::min(free, total)) / kGiB);
    info->temperature = ORVADiskTemperatureGet(info->szDevice);
    return volumes > 0 ? 0 : fail(err::NotFound);
}

int dirTooLargeForFs(const char *directory, const char *path) {
    if (directory == nullptr || path == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)bad parameter", kSource, __LINE__);
        return -1;
    }
    const PathArgument dir(hostPath(directory).c_str()), fs(hostPath(path).c_str());
    const auto size = static_cast<uint64_t>(dir.refused() ? 0LL : dirSize(*dir.host()));
    const auto free = static_cast<uint64_t>(fs.refused() ? 0LL : freeSize(*fs.host()));
    // A directory exactly as large as the free space still fits.
    return size > free ? 1 : 0;
}

} // namespace
} // namespace orva::disk

extern "C" {

ORVA_API int ORVAHDInfoGet(PORVAHDINFO info) {
    return ORVA_C_EDGE(-1, orva::disk::hdInfoGet(info));
}

ORVA_API int BlORVADirTooLargeForFs(const char *directory, const char *path) {
    // The result has three values, and a plain truth test would take the -1 of a refused path for
    // "too large". The lambda keeps both path objects alive until the check returns.
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument folder(directory);
        const orva::PathArgument fileSystem(path);
        return folder.refused() || fileSystem.refused()
                   ? -1
                   : orva::disk::dirTooLargeForFs(folder.appliance(), fileSystem.appliance());
    }());
}

} // extern "C"
