// Data volumes on md arrays: volume index i is "/volume(i+1)" on "/dev/md(i+2)".
#include "sdk/orvavol/md_volume.h"

#include <orva/volume.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "sdk/orvablock/mount_table.h"
#include "sdk/orvablock/volume_limits.h"

namespace orva::mdvolume {
namespace {

using block::kMaxVolumes;
int moduleError = 0;

std::string mountPointOf(int index) {
    return "/volume" + std::to_string(index + 1);
}

std::string deviceOf(int index) {
    return "/dev/md" + std::to_string(index + 2);
}

// The record of the volume at an index; its state says whether the expected array is mounted there
// (1), another device (2) or nothing (0). The sizes are filled for state 1 only.
int infoGet(int index, PORVAVOLINFO info) {
    if (!isValidIndex(index) || info == nullptr) return fail(ORVA_VOL_ERR_ARGUMENT);
    info->volume = index;
    volume::copyField(info->szMountPoint, mountPointOf(index));
    volume::copyField(info->szDevice, deviceOf(index));
    std::string line;
    if (!volume::grepMountTable(info->szMountPoint, line)) return fail(ORVA_VOL_ERR_COMMAND);
    const std::string device = volume::parseMountLine(line).device;
    info->state = device.empty() ? 0 : device == info->szDevice ? 1 : 2;
    if (info->state != 1) return 0;
    struct statfs stats;
    if (!platform::fileSystemStats(info->szMountPoint, stats)) {
        info->available = 0;
        info->total = 0;
        return fail(ORVA_VOL_ERR_STATFS);
    }
    volume::storeSizes(stats, *info);
    return 0;
}

int statfsOf(int index, struct statfs *buffer) {
    if (!isValidIndex(index) || buffer == nullptr) return fail(ORVA_VOL_ERR_ARGUMENT);
    ORVAVOLINFO info{};
    if (infoGet(index, &info) != 0) return 1;
    if (info.state == 0) return fail(ORVA_VOL_ERR_NOT_MOUNTED);
    struct statfs stats;
    if (!platform::fileSystemStats(info.szMountPoint, stats)) return fail(ORVA_VOL_ERR_STATFS);
    *buffer = stats;
    return 0;
}

// True when a line of the mount table names the device, wherever it is mounted: a volume's own
// mount point is not the only place its array can be in use.
bool deviceMounted(const std::string &device, bool &mounted) {
    std::vector<volume::MountEntry> table;
    if (!volume::readMountTable(table).ok()) return false;
    mounted = false;
    for (const volume::MountEntry &entry : table)
        if (entry.device == device) mounted = true;
    return true;
}

// The mount point exists afterwards, else the module error that says why not.
int makeMountPoint(const std::string &mountPoint) {
    const HostPath host = hostPath(mountPoint);
    struct stat st;
    if (::stat(host.c_str(), &st) == 0) return 0;
    if (errno != ENOENT) return ORVA_VOL_ERR_STAT;
    if (::mkdir(host.c_str(), 0777) == 0) return 0;
    return errno == ENOSPC ? ORVA_VOL_ERR_NO_SPACE : ORVA_VOL_ERR_MKDIR;
}

// The tool writes its progress by name, into "/tmp" where anybody may plant a link: whatever stands
// at the name goes, and the file is made afresh, exclusively and never through a link, so that the
// tool writes into this one.
bool freshProgressFile(const HostPath &hostFile) {
    if (::unlink(hostFile.c_str()) != 0 && errno != ENOENT) return false;
    return UniqueFd(::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644))
        .ok();
}

int makeFileSystem(int index, int type, const char *progressFile) {
    if (!isValidIndex(index)) return fail(ORVA_VOL_ERR_ARGUMENT);
    ORVAVOLINFO info{};
    if (infoGet(index, &info) != 0) return 1;
    // A mounted volume is never formatted.
    if (info.state != 0) return fail(ORVA_VOL_ERR_MOUNTED);
    bool mounted = false;
    if (!deviceMounted(info.szDevice, mounted)) return fail(ORVA_VOL_ERR_COMMAND);
    if (mounted) return fail(ORVA_VOL_ERR_MOUNTED);
    if ((type != 3 && type != 4) || progressFile == nullptr || progressFile[0] != '/')
        return fail(ORVA_VOL_ERR_ARGUMENT);

    const HostPath progress = hostPath(progressFile);
    if (!freshProgressFile(progress)) return fail(ORVA_VOL_ERR_MKFS);
    const std::string tool = type == 3 ? "mke2fs" : "mkfs.ext3";
    const int made = runShellStatus(tool + " -P " + shellQuote(progress.str()) + " " +
                                    shellQuote(hostPath(info.szDevice).str()) + " > /dev/null 2>&1");
    if (made == -1) return fail(ORVA_VOL_ERR_COMMAND);
    if (!exitedWithZero(made)) return fail(ORVA_VOL_ERR_MKFS);

    if (const int error = makeMountPoint(info.szMountPoint); error != 0) return fail(error);
    const int mount = runShellStatus("mount " + shellQuote(hostPath(info.szDevice).str()) + " " +
                                     shellQuote(hostPath(info.szMountPoint).str()));
    if (mount == -1) return fail(ORVA_VOL_ERR_COMMAND);
    if (!exitedWithZero(mount)) return fail(ORVA_VOL_ERR_MOUNT);
    return 0;
}

int unmount(int index) {
    if (!isValidIndex(index)) return fail(ORVA_VOL_ERR_ARGUMENT);
    if (!runShell("umount " + shellQuote(hostPath(mountPointOf(index)).str())))
        return fail(ORVA_VOL_ERR_COMMAND);
    return 0;
}

} // namespace

int mounted(int *mask, int *first, int *count) {
    if (mask == nullptr && first == nullptr && count == nullptr) return fail(ORVA_VOL_ERR_ARGUMENT);
    int bits = 0;
    int lowest = -1;
    int number = 0;
    for (int index = 0; index < kMaxVolumes; ++index) {
        ORVAVOLINFO info{};
        if (infoGet(index, &info) != 0) return fail(ORVA_VOL_ERR_COMMAND);
        if (info.state == 0) continue;
        bits |= 1 << index;
        if (lowest < 0) lowest = index;
        ++number;
    }
    if (mask != nullptr) *mask = bits;
    if (first != nullptr) *first = lowest < 0 ? 0 : lowest;
    if (count != nullptr) *count = number;
    return 0;
}

namespace {

// The md functions report through their own code only: whatever the calls beneath them store in the
// library error code (and errno) is put back.
template <class F> int keepingLibraryCode(F &&body) {
    ErrorStateKeeper keep;
    return body();
}

} // namespace

int fail(int code) {
    moduleError = code;
    return 1;
}

bool isValidIndex(int index) {
    return index >= 0 && index < kMaxVolumes;
}

} // namespace orva::mdvolume

namespace md = orva::mdvolume;

extern "C" {

ORVA_API int ORVAVolGetErr(void) {
    return md::moduleError;
}

ORVA_API int ORVAVolGetMaxNum(void) {
    return orva::block::maxVolumeNumber();
}

ORVA_API int BlORVASupportRaid(void) {
    return ORVA_C_EDGE(0, md::keepingLibraryCode([] { return orva::block::supportRaid() ? 1 : 0; }));
}

ORVA_API int ORVAVolMdInfoGet(int index, PORVAVOLINFO info) {
    return ORVA_C_EDGE(1, md::keepingLibraryCode([&] { return md::infoGet(index, info); }));
}

ORVA_API int ORVAVolMdStatfs(int index, struct statfs *buffer) {
    return ORVA_C_EDGE(1, md::keepingLibraryCode([&] { return md::statfsOf(index, buffer); }));
}

ORVA_API int ORVAVolMdMkfs(int index, int type, const char *progressFile) {
    return ORVA_C_EDGE(1, md::keepingLibraryCode([&] {
                           const orva::PathArgument progress(progressFile);
                           return progress.refused() ? md::fail(ORVA_VOL_ERR_ARGUMENT)
                                                     : md::makeFileSystem(index, type, progress.appliance());
                       }));
}

ORVA_API int ORVAVolMdUmount(int index) {
    return ORVA_C_EDGE(1, md::keepingLibraryCode([&] { return md::unmount(index); }));
}

ORVA_API int ORVAVolGetMounted(int *mask, int *first, int *count) {
    return ORVA_C_EDGE(1, md::keepingLibraryCode([&] { return md::mounted(mask, first, count); }));
}

} // extern "C"
