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

// Builds volume records from the mount table and from statfs on each mount point. The
// single-record path searches the table for one volume; the list path parses the whole table,
// collects malloc'ed elements and links them in order. The health check rests on the single
// record, while the folder scan and the writable test walk the list. The C functions at the end
// turn statuses into error codes and hand list ownership to the caller, who gives it back through
// the matching free function.
constexpr const char *kSource = "sdk/orvavol";
constexpr std::size_t kGrepLineLength = 255;
constexpr std::size_t kMaxScanPath = 4094;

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
        // Room is reserved before the allocation, so the push_back below cannot throw and leave a
        // fresh element without an owner. calloc leaves next null and the record zeroed.
        elements_.reserve(elements_.size() + 1);
        auto *element = static_cast<PORVAVOLINFOLIST>(std::calloc(1, sizeof(ORVAVOLINFOLIST)));
        if (element != nullptr) elements_.push_back(element);
        return element;
    }
    // Links the elements by volume number, ascending (equal numbers in table order), and gives them
    // up to the caller.
    PORVAVOLINFOLIST release() {
        // At this point the elements are not linked yet, so sorting the pointers is enough.
        // Stability keeps two mounts with the same number in the order of the table.
        std::stable_sort(elements_.begin(), elements_.end(), [](PORVAVOLINFOLIST a, PORVAVOLINFOLIST b) {
            return a->info.volume < b->info.volume;
        });
        PORVAVOLINFOLIST head = nullptr;
        // Walking backwards lets each element point to the one already placed after it: for
        // volumes 1, 2, 3 the head moves from 3 to 2 to 1. With no elements the head stays null.
        for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
            (*it)->next = head;
            head = *it;
        }
        // Forgetting the pointers here keeps the destructor from freeing elements that now belong
        // to the caller.
        elements_.clear();
        return head;
    }

  private:
    std::vector<PORVAVOLINFOLIST> elements_;
};

// Fills the two sizes from the mount point's file system; both 0 and 0x0A00 when statfs fails.
Status statMountPoint(ORVAVOLINFO &info) {
    struct statfs stats;
    if (!platform::fileSystemStats(info.szMountPoint, stats)) {
        // The sizes are cleared so that a caller who reads the record despite the failure does not
        // find old values in it.
        info.available = 0;
        info.total = 0;
        ORVA_SYSLOG_ERR("%s(%d)[%X]Failed to statfs mount point : %s", kSource, __LINE__, err::ReadFailed,
                        info.szMountPoint);
        return err::ReadFailed;
    }
    storeSizes(stats, info);
    return Status::Ok();
}

// A data volume's mount point: "/volume" and one digit; that digit is the volume number.
bool isDataVolumeDir(const std::string &dir) {
    constexpr std::string_view prefix = "/volume";
    return dir.size() > prefix.size() && dir.starts_with(prefix) &&
           std::isdigit(static_cast<unsigned char>(dir[prefix.size()]));
}

} // namespace

// The record is filled in stages, and how much is valid depends on the result. A bad argument or
// an unreadable table leaves it untouched, an unmounted volume sets only the number and the state,
// and a mounted one gets the fields its line supplies before the sizes are read.
Status infoGet(int volume, PORVAVOLINFO info) {
    if (!isValid(volume) || info == nullptr) return err::BadArgument;
    std::string line;
    if (!grepMountTable("/volume" + std::to_string(volume), line)) {
        ORVA_SYSLOG_ERR("%s(%d)[%X]Failed to open /proc/mounts", kSource, __LINE__, err::OpenFailed);
        return err::OpenFailed;
    }
    info->volume = volume;
    // No matching line means the volume is not mounted. That is a successful answer with state 0;
    // the remaining fields keep what the caller had in them, so they mean nothing unless state is
    // 1.
    if (line.empty()) {
        info->state = 0;
        return Status::Ok();
    }
    // A volume number that is a prefix of another's ("/volume1" in "/volume10") matches both; the
    // first line counts.
    const MountEntry entry = parseMountLine(std::string_view(line).substr(0, kGrepLineLength));
    info->state = 1;
    // Each field is copied only if the line had that many, so a short line leaves the later fields
    // as the caller passed them. Callers that read svi_writeable should therefore zero the record
    // first, as healthCheck does.
    if (entry.fields >= 1) copyField(info->szDevice, entry.device);
    if (entry.fields >= 2) copyField(info->szMountPoint, entry.dir);
    if (entry.fields >= 3) info->svi_writeable = hasReadOnlyOption(entry.options) ? 0 : 1;
    return statMountPoint(*info);
}

// Either the whole list succeeds or none of it is returned: each early return destroys the
// collected elements with their owner. A table without data volumes is a success with a null list,
// which callers must tell apart from a failure.
Result<InfoList> infoListGet(int firstOnly) {
    std::vector<MountEntry> table;
    const Status read = readMountTable(table);
    if (!read.ok()) {
        ORVA_SYSLOG_ERR("%s(%d) open %s error", kSource, __LINE__, kProcMounts);
        return read;
    }
    Elements elements;
    for (const MountEntry &entry : table) {
        if (!isDataVolumeDir(entry.dir)) continue;
        PORVAVOLINFOLIST element = elements.add();
        if (element == nullptr) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to malloc ORVAVOLINFOLIST", kSource, __LINE__);
            return Status(err::NoMemory);
        }
        ORVAVOLINFO &info = element->info;
        // The character right after "/volume" is the digit, so "/volume3" gives '3' - '0' = 3.
        info.volume = entry.dir[std::strlen("/volume")] - '0';
        info.state = 1;
        // A length equal to the array's size is refused too, because the terminating null needs a
        // place. Here an oversized name ends the whole listing.
        if (entry.device.size() >= sizeof info.szDevice || entry.dir.size() >= sizeof info.szMountPoint) {
            ORVA_SYSLOG_ERR("%s(%d) Buffer too small. ", kSource, __LINE__);
            return Status(err::BufferTooSmall);
        }
        copyField(info.szDevice, entry.device);
        copyField(info.szMountPoint, entry.dir);
        info.svi_writeable = hasReadOnlyOption(entry.options) ? 0 : 1;
        // Unlike the single-record query, which still leaves its caller a filled record, one mount
        // point that cannot be read discards the volumes already collected.
        if (const Status stat = statMountPoint(info); !stat.ok()) return stat;
        // Stops at the first data volume in table order, which need not be the lowest number,
        // since sorting happens only on release.
        if (firstOnly != 0) break;
    }
    return InfoList(elements.release());
}

// Gives 0 for a volume that is not mounted, 1 for one mounted read-only and 2 for one mounted
// writable. The output is written only on those outcomes; after a failure it keeps its former
// value, so the status must be checked first.
Status healthCheck(int volume, int *health) {
    if (!isValid(volume) || health == nullptr) return err::BadArgument;
    ORVAVOLINFO info{};
    if (const Status got = infoGet(volume, &info); !got.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] : failed to get volume %d 's info", "ORVAVolHealthCheck", __LINE__,
                        got.code(), volume);
        return got;
    }
    if (info.state == 0) {
        *health = 0;
    } else if (info.state == 1) {
        if (info.svi_writeable != 0 && info.svi_writeable != 1) {
            ORVA_SYSLOG_ERR("%s(%d) : volume %d svi_writeable is out of range", "ORVAVolHealthCheck",
                            __LINE__, volume);
            return err::ReadFailed;
        }
        *health = info.svi_writeable == 1 ? 2 : 1;
    }
    return Status::Ok();
}

Result<int> allVolumeScan(const char *relativePath, Status &listFailure) {
    // Cleared first, so that afterwards a set status can only come from this call's listing.
    listFailure = Status::Ok();
    if (relativePath == nullptr || relativePath[0] != '/') return Status(err::BadArgument);
    const std::string_view rel(relativePath);
    // A path that climbs out of the volume, or one too long to be tested whole, names no folder on it.
    if (hasDotComponent(rel) || rel.size() + std::strlen("/volume0") > kMaxScanPath)
        return Status(err::BadArgument);
    const Result<InfoList> list = infoListGet(0);
    // Two cases share the answer 0: the list could not be read, or no data volume is mounted. Only
    // the first fills listFailure.
    if (!list || !*list) {
        ORVA_SYSLOG_ERR("%s(%d) : no volume exist", "ORVAVolAllVolumeScan", __LINE__);
        if (!list) listFailure = list.status();
        return 0;
    }
    for (PORVAVOLINFOLIST element = list->get(); element != nullptr; element = element->next) {
        // Read-only volumes are passed over even if they hold the folder. As the list ascends, a
        // folder on writable volumes 2 and 3 gives 2.
        if (element->info.svi_writeable != 1) continue;
        const std::string path = "/volume" + std::to_string(element->info.volume) + std::string(rel);
        if (io::isDirectory(hostPath(path))) return element->info.volume;
    }
    return 0;
}

// With no data volume mounted the loop never runs and the answer is true.
Result<bool> noneWritable() {
    const Result<InfoList> list = infoListGet(0);
    if (!list) return list.status();
    for (PORVAVOLINFOLIST element = list->get(); element != nullptr; element = element->next)
        if (element->info.svi_writeable == 1) return false;
    return true;
}

void infoListFree(PORVAVOLINFOLIST list) {
    while (list != nullptr) {
        // The link is read before the element is freed, since it lies inside that memory. A null
        // list is accepted and does nothing.
        PORVAVOLINFOLIST next = list->next;
        std::free(list);
        list = next;
    }
}

} // namespace orva::volume

extern "C" {

ORVA_API int ORVAVolInfoGet(int volume, PORVAVOLINFO info) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::volume::infoGet(volume, info)));
}

ORVA_API PORVAVOLINFOLIST ORVAVolInfoListGet(int firstOnly) {
    return ORVA_C_EDGE(static_cast<PORVAVOLINFOLIST>(nullptr), [&]() -> PORVAVOLINFOLIST {
        orva::Result<orva::volume::InfoList> list = orva::volume::infoListGet(firstOnly);
        if (!list) {
            orva::fail(list.status());
            return nullptr;
        }
        // Gives up the smart pointer's ownership; otherwise the list would be freed on return and
        // the caller would get a dangling pointer.
        return list->release();
    }());
}

ORVA_API void ORVAVolInfoListFree(PORVAVOLINFOLIST list) {
    orva::volume::infoListFree(list);
}

ORVA_API int ORVAVolHealthCheck(int volume, int *health) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::volume::healthCheck(volume, health)));
}

ORVA_API int ORVAVolAllVolumeScan(const char *relativePath) {
    return ORVA_C_EDGE(-1, [&] {
        orva::Status listFailure;
        const orva::Result<int> volume = orva::volume::allVolumeScan(relativePath, listFailure);
        if (!volume) return orva::fail(volume.status());
        // The answer stands; the list's failure stays reported.
        if (!listFailure.ok()) orva::setErrorCode(listFailure.code());
        return *volume;
    }());
}

ORVA_API int BlORVAVolNoneWritable(void) {
    return ORVA_C_EDGE(1, [] {
        const orva::Result<bool> none = orva::volume::noneWritable();
        // A list that cannot be read has no writable volume; its failure stays reported.
        if (!none) orva::setErrorCode(none.status().code());
        return !none || *none ? 1 : 0;
    }());
}

} // extern "C"
