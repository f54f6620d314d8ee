// Arrays that lost their disks: a crashed data array is remounted read-only, one that lost every
// member is unmounted, and the caller's reactions switch its services off and drop its shares.
#include "sdk/orvavol/crash_scan.h"

#include <orva/volservice.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvablock/mount_table.h"

namespace orva::mdvolume {
namespace {

// Walks the kernel's md entries in sysfs and sorts each array by how many member partitions are
// still attached. With none left, the array goes through forced unmount, service switch-off and
// share removal; with some left, its level and configured disk count decide whether it is
// remounted read-only. Services and shares are touched solely through the caller's CrashReactions,
// so the code here deals with sysfs, the mount table and shell commands. The scan's local stopped
// flag ties one service stop before the first unmount to one start after the loop, while
// remountReadOnly does its own stop and start for each array.
constexpr const char *kSource = kCrashScanSource;

std::chrono::milliseconds g_stopPause{1000};

// The names in an appliance folder that match a pattern, sorted as glob() gives them.
std::vector<std::string> matching(const std::string &folder, const char *pattern) {
    std::vector<std::string> names;
    DIR *dir = ::opendir(hostPath(folder).c_str());
    // A folder that can't be opened looks the same as one without matches, so in scanCrash an
    // array with no readable md folder counts as having zero members.
    if (dir == nullptr) return names;
    while (const dirent *item = ::readdir(dir))
        if (::fnmatch(pattern, item->d_name, 0) == 0) names.emplace_back(item->d_name);
    ::closedir(dir);
    // readdir promises no order; sorting makes the scan take md2 before md3 on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// The first number in a small sysfs file, from the given offset of its text.
bool readNumber(const std::string &file, size_t offset, int &number) {
    io::File in;
    if (io::openExisting(hostPath(file), "r", in) != io::Opened::Yes) return false;
    char text[64] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, in.get());
    if (std::ferror(in.get())) return false;
    // The buffer is zeroed and one byte is held back, so atoi meets a terminator. With offset 4,
    // "raid5" is read from "5" and gives 5; text no longer than the offset gives 0 and still
    // counts as read.
    number = got > offset ? std::atoi(text + offset) : 0;
    return true;
}

} // namespace

int remountReadOnly(const char *device, const CrashReactions &reactions) {
    if (device == nullptr) return -1;
    std::vector<volume::MountEntry> table;
    if (!volume::readMountTable(table).ok()) {
        ORVA_SYSLOG_ERR("%s(%d) open %s error", kSource, __LINE__, volume::kProcMounts);
        return -1;
    }
    const auto entry = std::find_if(table.begin(), table.end(),
                                    [&](const volume::MountEntry &e) { return e.device == device; });
    // Leaving when the device is already read-only keeps repeated scans from stopping the services
    // again for an array handled earlier.
    if (entry == table.end() || volume::hasReadOnlyOption(entry->options)) return -1;
    // The kernel refuses an ordinary read-only remount while files are open for writing, so the
    // services have to let go of the volume first.
    reactions.actOnAllServices(ORVA_SERVICE_ACT_STOP);
    (void)runShellStatus("mount -o remount,ro " + shellQuote(hostPath(entry->device).str()) + " " +
                         shellQuote(hostPath(entry->dir).str()));
    reactions.actOnAllServices(ORVA_SERVICE_ACT_START);
    ORVA_SYSLOG_ERR("%s(%d) mount -o remount,ro %s %s", "ORVARemountCrashRaidRo", __LINE__,
                    entry->device.c_str(), entry->dir.c_str());
    return 0;
}

int scanCrash(const CrashReactions &reactions) {
    int handled = 0;
    bool stopped = false;
    for (const std::string &name : matching("/sys/block", "md?")) {
        // md0..md9: the kernel's own names; anything else under the pattern is no array of ours.
        if (name[2] < '0' || name[2] > '9') continue;
        const int md = name[2] - '0';
        const std::string array = "/sys/block/" + name;
        const size_t members = matching(array + "/md", "dev-sd??").size();
        if (members == 0) {
            if (md <= 1) {
                ORVA_SYSLOG_ERR("%s (%d) System partition(%d) removed? Do nothing.", kSource, __LINE__, md);
                continue;
            }
            const std::string device = "/dev/" + name;
            // Zero members alone is not enough to act on: mdadm must also be able to report on the
            // device, otherwise the array is skipped before any service is stopped.
            if (!runShell(shellQuote(hostPath("/usr/orva/bin/mdadm").str()) + " -D " +
                          shellQuote(hostPath(device).str())))
                continue;
            if (!stopped) {
                ORVA_SYSLOG_ERR("%s (%d) Stopping services.", kSource, __LINE__);
                reactions.actOnAllServices(ORVA_SERVICE_ACT_STOP);
                stopped = true;
                std::this_thread::sleep_for(g_stopPause);
            }
            ORVA_SYSLOG_ERR("%s (%d) Unmounting %s", kSource, __LINE__, device.c_str());
            // A failed unmount is only logged; the services and shares on the volume are still
            // dealt with below.
            if (!runShell(shellQuote(hostPath("/bin/umount").str()) + " -f " +
                          shellQuote(hostPath(device).str())))
                ORVA_SYSLOG_ERR("%s (%d) Failed to run [%s]", kSource, __LINE__,
                                ("/bin/umount -f " + device).c_str());
            // Volume numbers start at 1 on md2, as md0 and md1 were set aside above: md3 is volume
            // 2, mounted at "/volume2".
            const int volume = md - 1;
            if (reactions.disableServicesOn(volume) != 0)
                ORVA_SYSLOG_ERR("%s(%d): Failed to disable services on volume %d (%X)", kSource, __LINE__,
                                volume, errorCode());
            ++handled;
            reactions.dropSharesOn(volume);
            continue;
        }
        int level = 0;
        int configured = 0;
        if (!readNumber(array + "/md/level", 4, level) ||
            !readNumber(array + "/md/raid_disks", 0, configured))
            continue;
        // RAID 5 survives one lost disk and RAID 0 none. With 4 disks configured and 2 members
        // present, missing is 2 and a RAID 5 array is remounted; with 3 present it is left alone.
        const int missing = configured - static_cast<int>(members);
        if ((level == 5 && missing > 1) || (level == 0 && missing > 0))
            (void)remountReadOnly(("/dev/" + name).c_str(), reactions);
    }
    if (stopped) {
        ORVA_SYSLOG_ERR("%s (%d) Starting services.", kSource, __LINE__);
        reactions.actOnAllServices(ORVA_SERVICE_ACT_START);
    }
    return handled;
}

void setServiceStopPause(std::chrono::milliseconds pause) {
    g_stopPause = pause;
}

} // namespace orva::mdvolume
