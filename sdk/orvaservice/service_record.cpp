// The service table, the services' links and places, and the queries on them.
#include <orva/download.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/share.h>
#include <orva/volservice.h>
#include <orva/volume.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvafetchbay/download_info.h"
#include "sdk/orvaservice/service_internal.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::service {

// The record is released as one block, with no separate free for its fields. The share owners here
// and in the place functions use this as their deleter.
void freeShare(PORVASHARE share) {
    std::free(share);
}

// Callers compare with 1, so "not a directory" and "could not be checked" both count as no usable
// directory for them.
int isDirectory(const char *appliancePath) {
    const Result<bool> directory = share::isDir(appliancePath);
    if (!directory) return fail(directory.status());
    return *directory ? 1 : 0;
}

namespace {

// The position is the id: row n belongs to id n + 1, and idByShare indexes with the ORVA_SERVICE_
// constants, so rows may not be reordered. The second word names the link and can differ from the
// name: the spool's link is "/var/services/printer".
constexpr Entry kTable[kServiceCount] = {
    {"web", "web", "runweb", ORVA_SERVICE_PLACE_SHARE, 1},
    {"photo", "photo", "runphoto", ORVA_SERVICE_PLACE_SHARE, 1},
    {"NetBackup", "NetBackup", "runnetbkp", ORVA_SERVICE_PLACE_SHARE, 1},
    {"download", "download", "download_enabled", ORVA_SERVICE_PLACE_DIR, 1},
    {"video", "video", "runmediaservice", ORVA_SERVICE_PLACE_SHARE, 1},
    {"music", "music", "runmediaservice", ORVA_SERVICE_PLACE_SHARE, 1},
    {"mysql", "mysql", "runmysql", ORVA_SERVICE_PLACE_DATABASE, 1},
    {"spool", "printer", nullptr, ORVA_SERVICE_PLACE_DIR, 0},
};

// The field that holds a link's text, and so the longest text a place may have.
constexpr size_t kTextField = sizeof(ORVASERVICE::szTarget);

// Missing is kept apart from Failed because a service without a link is a normal state, which
// linkVolume answers with 0.
enum class LinkRead { Ok, Missing, Failed };

// Reads the whole link text, whatever its length; text is changed only on Ok. After Failed, errno
// still tells the reason to linkVolume.
LinkRead readLink(const std::string &appliancePath, std::string &text) {
    const HostPath host = hostPath(appliancePath);
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink(host.c_str(), buffer.data(), buffer.size());
        if (got < 0) return errno == ENOENT ? LinkRead::Missing : LinkRead::Failed;
        // readlink cuts a long text without an error and adds no terminator, so a completely
        // filled buffer may hold only a part. A text of 256 bytes fills the first buffer, is read
        // again into 512 and is then accepted.
        if (static_cast<size_t>(got) < buffer.size()) {
            text.assign(buffer.data(), static_cast<size_t>(got));
            return LinkRead::Ok;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The link's volume; target receives the link's text.
int linkVolume(const char *link, std::string &target) {
    // The answer is the volume number, 0 when the link is missing or points at no volume, and -1
    // only for an empty argument or an unreadable link.
    if (link == nullptr || *link == '\0') return fail(err::BadArgument);
    switch (readLink(link, target)) {
    case LinkRead::Missing:
        return 0;
    case LinkRead::Failed: {
        // Kept before the log macro and errorCode-related calls can change errno.
        const int saved = errno;
        ORVA_SYSLOG_ERR("%s(%d)szLinkPath = %s ,link value = %s , errno=%s", kSource, __LINE__, link,
                        target.c_str(), std::strerror(saved));
        return fail(err::ConversionFailed);
    }
    case LinkRead::Ok:
        break;
    }
    // A link to a volume's root, or outside the volumes, points at no place.
    const int volume = withCallerPath(target.c_str(), [](const char *path) {
        const Result<int> id = volume::idByPath(path);
        return id ? *id : fail(id.status());
    });
    // The -1 of a refused path or a path outside the volumes becomes 0 here, though the code
    // stored on the way remains.
    return volume < 0 ? 0 : volume;
}

// Copies the table row into the public record. snprintf cuts what does not fit and always
// terminates the field.
void fillEntry(const Entry &service, int id, ORVASERVICE &record) {
    record.id = id;
    std::snprintf(record.szName, sizeof record.szName, "%s", service.name);
    std::snprintf(record.szLinkPath, sizeof record.szLinkPath, "%s", linkPath(service).c_str());
    // The spool has no key, and a null pointer may not be printed with %s; szEnableKey is then
    // left as the caller passed it.
    if (service.enableKey != nullptr)
        std::snprintf(record.szEnableKey, sizeof record.szEnableKey, "%s", service.enableKey);
    record.iShareType = service.shareType;
    record.blHasSwitch = service.hasSwitch;
}

// Answers 1 when the link leads to an existing folder on a volume, 0 when the service is known but
// not placed, and -1 on a failure. szTarget is written only for 1, so callers start with a zeroed
// record.
int get(int id, ORVASERVICE *record) {
    if (record == nullptr) return fail(err::BadArgument);
    record->id = id;
    const Entry *service = entry(id);
    if (service == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)NO Service found", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    fillEntry(*service, id, *record);
    std::string target;
    const int volume = linkVolume(record->szLinkPath, target);
    // Set before any of the early returns, so that iVolID never keeps an old volume when the
    // service is not placed.
    record->iVolID = 0;
    if (volume < 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get volume : iShareType=%d, linkpath = %s , volume=%d", kSource,
                        __LINE__, errorCode(), record->iShareType, record->szLinkPath, volume);
        return -1;
    }
    // A text longer than the record holds cannot be handed on whole: such a link places nothing.
    if (volume == 0 || target.size() >= kTextField || withCallerPath(target.c_str(), isDirectory) != 1)
        return 0;
    // The extra byte copies the terminator; it fits because the size was just checked to be below
    // kTextField.
    std::memcpy(record->szTarget, target.c_str(), target.size() + 1);
    record->iVolID = volume;
    return 1;
}

// Failures count as "off": the answer is 1 or 0, never -1. Download asks fetchbay for its state,
// the same place where disable switches it off.
int isEnabled(int id) {
    if (id == ORVA_SERVICE_DOWNLOAD) {
        ORVADOWNLOADINFO info{};
        if (const Status got = fetchbay::infoGet(&info); !got.ok()) {
            setErrorCode(got.code());
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get info of fetchbay", kSource, __LINE__, got.code());
            return 0;
        }
        return info.DLEnabled != 0 ? 1 : 0;
    }
    // The switch is the table's key: whatever the link holds does not change it.
    const Entry *service = entry(id);
    if (service == nullptr || service->enableKey == nullptr) return 0;
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), service->enableKey, 5);
    if (!value || !value->found) return 0;
    // Only the word "yes" in any case switches on: "YES" gives 1, while "1" or "true" gives 0.
    return strcasecmp(value->value.c_str(), "yes") == 0 ? 1 : 0;
}

// An unknown selector matches no service, so getAll then succeeds with an empty list.
bool selected(int id, int selector) {
    if (selector == ORVA_SERVICE_SELECT_ALL) return true;
    if (selector != ORVA_SERVICE_SELECT_ENABLED) return false;
    // The photo share also serves the media server's pictures.
    if (id == ORVA_SERVICE_PHOTO)
        return isEnabled(ORVA_SERVICE_PHOTO) == 1 || isEnabled(ORVA_SERVICE_VIDEO) == 1;
    return isEnabled(id) == 1;
}

// count is the array's size on entry and the number of ids on return. With ids null and *count 0
// it only counts: ORVA_SERVICE_SELECT_ALL then gives 8.
int getAll(int *ids, int *count, int selector) {
    if (count == nullptr || (ids == nullptr && *count != 0) || *count < 0) return fail(err::BadArgument);
    int listed = 0;
    for (int id = 1; id <= kServiceCount; ++id) {
        if (!selected(id, selector)) continue;
        if (ids != nullptr) {
            // A full array fails the call at the next match. The slots already filled stay
            // written, but *count keeps the size passed in.
            if (listed >= *count) {
                ORVA_SYSLOG_ERR("%s(%d): iCount exceeds the size of pID array", "ORVAServiceGetAll",
                                __LINE__);
                return -1;
            }
            ids[listed] = id;
        }
        ++listed;
    }
    *count = listed;
    return 0;
}

// Answers 1, 0 or -1. A share service is judged by where its share lies, even if its link says
// otherwise; directory and database services are judged by their link's text, whether or not the
// folder exists.
int isOnVolume(int id, int volume) {
    if (!volume::isValid(volume)) return fail(err::BadArgument);
    const Entry *service = entry(id);
    if (service == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get service info : id=%d", kSource, __LINE__, err::BadArgument,
                        id);
        return fail(err::BadArgument);
    }
    int found = 0;
    const char *what = service->name;
    const std::string link = linkPath(*service);
    if (service->shareType == ORVA_SERVICE_PLACE_SHARE) {
        // A share that does not exist gives -1, not 0; enumByVolume logs such a service and leaves
        // it out.
        found = ORVAServiceVolumeGetbyShare(service->name);
    } else {
        std::string target;
        what = link.c_str();
        found = linkVolume(link.c_str(), target);
    }
    if (found < 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Get Volume by Share path for service: share name = %s", kSource,
                        __LINE__, errorCode(), what);
        return -1;
    }
    // A service without a place has found == 0 and so is reported as not on the volume.
    return found == volume ? 1 : 0;
}

// Goes through all table ids and keeps those lying on the volume. *count is the room on entry and
// the number stored on success; on failure it is left alone.
int enumByVolume(int *ids, int *count, int volume) {
    if (!volume::isValid(volume) || count == nullptr || *count < 0 || (ids == nullptr && *count != 0))
        return fail(err::BadArgument);
    int all[10];
    int total = 10;
    if (getAll(all, &total, ORVA_SERVICE_SELECT_ALL) != 0) return -1;
    int stored = 0;
    for (int i = 0; i < total; ++i) {
        const int on = isOnVolume(all[i], volume);
        // One service that cannot be located does not fail the whole search; it is only missing
        // from the result.
        if (on < 0) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to check if service %d is on volume : id=%d", kSource,
                            __LINE__, errorCode(), all[i], all[i]);
            continue;
        }
        if (on == 0) continue;
        // With ids null, *count has to be 0, so the first match stops here before the null array
        // is written. Unlike getAll, this therefore cannot be used just to count.
        if (stored >= *count) {
            ORVA_SYSLOG_ERR("%s(%d)service count is not enough when count service %d : %d", kSource, __LINE__,
                            *count, all[i]);
            return -1;
        }
        ids[stored++] = all[i];
    }
    *count = stored;
    return 0;
}

// Looks the share up without regard to case and derives the volume from its path. Zero or more
// comes from that path; -1 leaves a code that shareVolumeOrNone uses to tell a missing share from
// other failures.
int volumeByShare(const char *name) {
    if (name == nullptr || *name == '\0') {
        ORVA_SYSLOG_ERR("%s(%d)szShareName = %s", kSource, __LINE__, name == nullptr ? "(null)" : name);
        return fail(err::BadArgument);
    }
    setErrorCode(0);
    const Result<PORVASHARE> found = share::getCaseLess(name);
    if (!found) return fail(found.status());
    // Owns the record from here on, so every return below frees it. The log line below can still
    // read szPath because the owner lives to the end of the function.
    std::unique_ptr<ORVASHARE, void (*)(PORVASHARE)> share(*found, freeShare);
    const int volume = withCallerPath(share->szPath, [](const char *path) {
        const Result<int> id = volume::idByPath(path);
        return id ? *id : -1;
    });
    if (volume < 0) {
        // A refused path and a path on no volume get the same code. It differs from
        // OLIB_ERR_NO_SUCH_SHARE, so a share lying elsewhere is not taken for a missing one.
        setErrorCode(OLIB_ERR_NOT_ON_VOLUME);
        ORVA_SYSLOG_ERR("%s(%d)[%X]failed to parse volume ID , path : %s", "ORVAServiceVolumeGetbyShare",
                        __LINE__, OLIB_ERR_NOT_ON_VOLUME,
                        share->szPath == nullptr ? "(null)" : share->szPath);
        return -1;
    }
    return volume;
}

// Answers the service id, or 0 for no match. Only an empty or null name stores a code; an unknown
// name is an ordinary 0.
int idByShare(const char *name) {
    if (name == nullptr || *name == '\0') {
        setErrorCode(err::BadArgument);
        return 0;
    }
    // Only the five services whose place is a share are compared, so "download", "mysql" and
    // "spool" give 0. Case is ignored: "Photo" finds the photo service.
    for (int id :
         {ORVA_SERVICE_WEB, ORVA_SERVICE_PHOTO, ORVA_SERVICE_NETBKP, ORVA_SERVICE_VIDEO, ORVA_SERVICE_MUSIC})
        if (strcasecmp(name, kTable[id - 1].name) == 0) return id;
    return 0;
}

} // namespace

// Ids 0, 9 and negative ones give nullptr, which callers must test. The pointer leads into the
// constant table and is never freed.
const Entry *entry(int id) {
    return id >= 1 && id <= kServiceCount ? &kTable[id - 1] : nullptr;
}

std::string linkPath(const Entry &service) {
    return std::string(SZD_ORVA_SERVICES) + "/" + service.linkWord;
}

// Pure text work: neither the name nor the volume is checked, so callers run isPlaceName and
// volume::isValid first. "download" as a directory place on volume 2 gives "/volume2/@download".
std::string placePath(int shareType, int volume, std::string_view name) {
    const std::string root = "/volume" + std::to_string(volume);
    switch (shareType) {
    case ORVA_SERVICE_PLACE_DIR:
        return root + "/@" + std::string(name);
    case ORVA_SERVICE_PLACE_SHARE:
        return root + "/" + std::string(name);
    case ORVA_SERVICE_PLACE_DATABASE:
        return root + "/@database/" + std::string(name);
    default:
        return "";
    }
}

bool isPlaceName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from looking negative and being
    // refused as control characters where char is signed.
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Reads only as far as the first real entry. The three answers let removeIfEmpty delete on a
// proven Empty and stop on Unreadable.
DirState readDirState(const std::string &appliancePath) {
    DIR *dir = io::injectedFault(io::Op::Open) ? nullptr : ::opendir(hostPath(appliancePath).c_str());
    if (dir == nullptr) {
        setErrorCode(errno == ENOTDIR || errno == ENOENT ? OLIB_ERR_DIR_MISSING : err::ConversionFailed);
        return DirState::Unreadable;
    }
    DirState state = DirState::Empty;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before each
        // call tells the two apart.
        errno = 0;
        const dirent *item = io::injectedFault(io::Op::Read) ? nullptr : ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) {
                setErrorCode(err::ConversionFailed);
                state = DirState::Unreadable;
            }
            break;
        }
        // "." and ".." are in every directory and do not count. Hidden names do, so a folder with
        // just ".htaccess" is NotEmpty.
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
            state = DirState::NotEmpty;
            break;
        }
    }
    ::closedir(dir);
    return state;
}

// Only the code for a missing share turns -1 into 0. Other failures stay -1, so volumeMove does
// not take an unanswered question for "no data".
int shareVolumeOrNone(const char *name) {
    const int volume = volumeByShare(name);
    if (volume >= 0 || errorCode() != OLIB_ERR_NO_SUCH_SHARE) return volume;
    return 0;
}

} // namespace orva::service

using namespace orva;

extern "C" ORVA_API int ORVAServiceGet(int id, PORVASERVICE service) {
    return ORVA_C_EDGE(-1, service::get(id, service));
}

// The caller's path passes through PathArgument first, and a refused one gives -1 without reading
// any link. The link's text is read but not handed out.
extern "C" ORVA_API int ORVAServiceLinkGetVolume(const char *linkPath) {
    return ORVA_C_EDGE(-1, [&] {
        const PathArgument link(linkPath);
        std::string target;
        return link.refused() ? -1 : service::linkVolume(link.appliance(), target);
    }());
}

extern "C" ORVA_API int BlORVAServiceIsEnabled(int id) {
    return ORVA_C_EDGE(0, service::isEnabled(id));
}

extern "C" ORVA_API int ORVAServiceGetAll(int *ids, int *count, int selector) {
    return ORVA_C_EDGE(-1, service::getAll(ids, count, selector));
}

extern "C" ORVA_API int BlORVAServiceIsOnVolume(int id, int volume) {
    return ORVA_C_EDGE(-1, service::isOnVolume(id, volume));
}

extern "C" ORVA_API int ORVAServiceEnumByVolume(int *ids, int *count, int volume) {
    return ORVA_C_EDGE(-1, service::enumByVolume(ids, count, volume));
}

extern "C" ORVA_API int ORVAServiceVolumeGetbyShare(const char *shareName) {
    return ORVA_C_EDGE(-1, service::volumeByShare(shareName));
}

extern "C" ORVA_API int ORVAServiceGetIDByShare(const char *shareName) {
    return ORVA_C_EDGE(0, service::idByShare(shareName));
}

// Reduces the three directory states to 1 or 0. Since 1 also covers an unreadable folder, removal
// is decided by readDirState itself and not by this answer.
extern "C" ORVA_API int BlORVAServiceDirIsEmpty(const char *path) {
    return ORVA_C_EDGE(0, [&] {
        const PathArgument folder(path);
        // A refused path answers 0, "not empty", unlike a folder that merely cannot be opened.
        if (folder.refused()) return 0;
        if (path == nullptr || *path == '\0') {
            orva::setErrorCode(err::BadArgument);
            return 0;
        }
        // A folder that cannot be opened answers "empty", as callers of this query have always had it.
        return service::readDirState(folder.appliance()) == service::DirState::NotEmpty ? 0 : 1;
    }());
}
