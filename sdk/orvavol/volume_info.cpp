// Which data volumes are mounted, how large, whether writable, and on which one a folder exists.
#include <orva/volume.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvablock/mount_table.h"
#include "sdk/orvavol/volume_id.h"
#include "sdk/orvavol/volume_info.h"

namespace orva::volume {
namespace {

constexpr const char *kSource = "sdk/orvavol";
constexpr std::size_t kGrepLineLength = 255;
constexpr std::size_t kMaxScanPath = 4094;

struct ListDeleter {
    void operator()(PORVAVOLINFOLIST list) const { ORVAVolInfoListFree(list); }
};
using ListOwner = std::unique_ptr<ORVAVOLINFOLIST, ListDeleter>;

// Elements allocated so far; every one is freed unless the finished list is taken.
class Elements {
  public:
    Elements() = default;
    Elements(const Elements &) = delete;
    Elements &operator=(const Elements &) = delete;
    ~Elements() {
        for (PORVAVOLINFOLIST element : elements_)
            std::free(element);
    }
    PORVAVOLINFOLIST add() {
        elements_.reserve(elements_.size() + 1);
        auto *element = static_cast<PORVAVOLINFOLIST>(std::calloc(1, sizeof(ORVAVOLINFOLIST)));
        if (element != nullptr) elements_.push_back(element);
        return element;
    }
    // Links the elements by volume number, ascending (equal numbers in table order), and gives them
    // up to the caller.
    PORVAVOLINFOLIST release() {
        std::stable_sort(elements_.begin(), elements_.end(), [](PORVAVOLINFOLIST a, PORVAVOLINFOLIST b) {
            return a->info.volume < b->info.volume;
        });
        PORVAVOLINFOLIST head = nullptr;
        for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
            (*it)->next = head;
            head = *it;
        }
        elements_.clear();
        return head;
    }

  private:
    std::vector<PORVAVOLINFOLIST> elements_;
};

// Fills the two sizes from the mount point's file system; both 0 and 0x0A00 when statfs fails.
bool statMountPoint(ORVAVOLINFO &info) {
    struct statfs stats;
    if (!platform::fileSystemStats(info.szMountPoint, stats)) {
        info.available = 0;
        info.total = 0;
        setErrorCode(err::ReadFailed);
        ORVA_SYSLOG_ERR("%s(%d)[%X]Failed to statfs mount point : %s", kSource, __LINE__, err::ReadFailed,
                        info.szMountPoint);
        return false;
    }
    storeSizes(stats, info);
    return true;
}

// A data volume's mount point: "/volume" and one digit; that digit is the volume number.
bool isDataVolumeDir(const std::string &dir) {
    constexpr std::string_view prefix = "/volume";
    return dir.size() > prefix.size() && dir.starts_with(prefix) &&
           std::isdigit(static_cast<unsigned char>(dir[prefix.size()]));
}

} // namespace

int infoGet(int volume, PORVAVOLINFO info) {
    if (!isValid(volume) || info == nullptr) return fail(err::BadArgument);
    std::string line;
    if (!grepMountTable("/volume" + std::to_string(volume), line)) {
        ORVA_SYSLOG_ERR("%s(%d)[%X]Failed to open /proc/mounts", kSource, __LINE__, err::OpenFailed);
        return fail(err::OpenFailed);
    }
    info->volume = volume;
    if (line.empty()) {
        info->state = 0;
        return 0;
    }
    // A volume number that is a prefix of another's ("/volume1" in "/volume10") matches both; the
    // first line counts.
    const MountEntry entry = parseMountLine(std::string_view(line).substr(0, kGrepLineLength));
    info->state = 1;
    if (entry.fields >= 1) copyField(info->szDevice, entry.device);
    if (entry.fields >= 2) copyField(info->szMountPoint, entry.dir);
    if (entry.fields >= 3) info->svi_writeable = hasReadOnlyOption(entry.options) ? 0 : 1;
    return statMountPoint(*info) ? 0 : -1;
}

PORVAVOLINFOLIST infoListGet(int firstOnly) {
    std::vector<MountEntry> table;
    const Status read = readMountTable(table);
    if (!read.ok()) {
        ORVA_SYSLOG_ERR("%s(%d) open %s error", kSource, __LINE__, kProcMounts);
        fail(read);
        return nullptr;
    }
    Elements elements;
    for (const MountEntry &entry : table) {
        if (!isDataVolumeDir(entry.dir)) continue;
        PORVAVOLINFOLIST element = elements.add();
        if (element == nullptr) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to malloc ORVAVOLINFOLIST", kSource, __LINE__);
            fail(err::NoMemory);
            return nullptr;
        }
        ORVAVOLINFO &info = element->info;
        info.volume = entry.dir[std::strlen("/volume")] - '0';
        info.state = 1;
        if (entry.device.size() >= sizeof info.szDevice || entry.dir.size() >= sizeof info.szMountPoint) {
            ORVA_SYSLOG_ERR("%s(%d) Buffer too small. ", kSource, __LINE__);
            fail(err::BufferTooSmall);
            return nullptr;
        }
        copyField(info.szDevice, entry.device);
        copyField(info.szMountPoint, entry.dir);
        info.svi_writeable = hasReadOnlyOption(entry.options) ? 0 : 1;
        if (!statMountPoint(info)) return nullptr;
        if (firstOnly != 0) break;
    }
    return elements.release();
}

int healthCheck(int volume, int *health) {
    if (!isValid(volume) || health == nullptr) return fail(err::BadArgument);
    ORVAVOLINFO info{};
    if (infoGet(volume, &info) != 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] : failed to get volume %d 's info", "ORVAVolHealthCheck", __LINE__,
                        errorCode(), volume);
        return -1;
    }
    if (info.state == 0) {
        *health = 0;
    } else if (info.state == 1) {
        if (info.svi_writeable != 0 && info.svi_writeable != 1) {
            ORVA_SYSLOG_ERR("%s(%d) : volume %d svi_writeable is out of range", "ORVAVolHealthCheck",
                            __LINE__, volume);
            return -1;
        }
        *health = info.svi_writeable == 1 ? 2 : 1;
    }
    return 0;
}

int allVolumeScan(const char *relativePath) {
    if (relativePath == nullptr || relativePath[0] != '/') return fail(err::BadArgument);
    const std::string_view rel(relativePath);
    // A path that climbs out of the volume, or one too long to be tested whole, names no folder on it.
    if (hasDotComponent(rel) || rel.size() + std::strlen("/volume0") > kMaxScanPath)
        return fail(err::BadArgument);
    const ListOwner list(infoListGet(0));
    if (!list) {
        ORVA_SYSLOG_ERR("%s(%d) : no volume exist", "ORVAVolAllVolumeScan", __LINE__);
        return 0;
    }
    for (PORVAVOLINFOLIST element = list.get(); element != nullptr; element = element->next) {
        if (element->info.svi_writeable != 1) continue;
        const std::string path = "/volume" + std::to_string(element->info.volume) + std::string(rel);
        if (io::isDirectory(hostPath(path))) return element->info.volume;
    }
    return 0;
}

bool noneWritable() {
    const ListOwner list(infoListGet(0));
    for (PORVAVOLINFOLIST element = list.get(); element != nullptr; element = element->next)
        if (element->info.svi_writeable == 1) return false;
    return true;
}

void infoListFree(PORVAVOLINFOLIST list) {
    while (list != nullptr) {
        PORVAVOLINFOLIST next = list->next;
        std::free(list);
        list = next;
    }
}

} // namespace orva::volume

extern "C" {

ORVA_API int ORVAVolInfoGet(int volume, PORVAVOLINFO info) {
    return ORVA_C_EDGE(-1, orva::volume::infoGet(volume, info));
}

ORVA_API PORVAVOLINFOLIST ORVAVolInfoListGet(int firstOnly) {
    return ORVA_C_EDGE(static_cast<PORVAVOLINFOLIST>(nullptr), orva::volume::infoListGet(firstOnly));
}

ORVA_API void ORVAVolInfoListFree(PORVAVOLINFOLIST list) {
    orva::volume::infoListFree(list);
}

ORVA_API int ORVAVolHealthCheck(int volume, int *health) {
    return ORVA_C_EDGE(-1, orva::volume::healthCheck(volume, health));
}

ORVA_API int ORVAVolAllVolumeScan(const char *relativePath) {
    return ORVA_C_EDGE(-1, orva::volume::allVolumeScan(relativePath));
}

ORVA_API int BlORVAVolNoneWritable(void) {
    return ORVA_C_EDGE(1, orva::volume::noneWritable() ? 1 : 0);
}

} // extern "C"
