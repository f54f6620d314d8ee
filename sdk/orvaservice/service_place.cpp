// Finding, preparing, moving and removing a service's place on a data volume.
#include <orva/error.h>
#include <orva/netserv.h>
#include <orva/process.h>
#include <orva/share.h>
#include <orva/volservice.h>
#include <orva/volume.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvaservice/service_internal.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvavol/volume_id.h"
#include "sdk/orvavol/volume_info.h"

namespace orva::service {
namespace {

using ShareOwner = std::unique_ptr<ORVASHARE, void (*)(PORVASHARE)>;

// A folder made ready for a place, with the path taken as the share functions take a caller's.
int setDestFolder(const char *path, int keep, int mode) {
    // A path that PathArgument refuses ends in -1 before the share function sees it; otherwise the
    // Status becomes the 0 or -1 that callers here test.
    return withCallerPath(
        path, [&](const char *folder) { return zeroOrFail(share::setDestFolder(folder, keep, mode)); });
}

// The share's record, or none with the library error code of the failure.
ShareOwner findShare(const char *name) {
    // The lookup ignores case, so the record's szName may be spelled differently from the name
    // asked for. On failure the owner is empty and its deleter is not run.
    const Result<PORVASHARE> share = share::getCaseLess(name);
    if (!share) setErrorCode(share.status().code());
    return ShareOwner(share ? *share : nullptr, freeShare);
}

// "/bin/rm -Rf" on a place: the tool's exit status, or -1 when it could not be run.
int removeTree(const std::string &appliancePath) {
    // With -f a missing path is no error for rm. The temporary host paths live until the end of
    // this full expression, which covers the whole run of the tool.
    return orva::tool::execWait(hostPath("/bin/rm"), {"-Rf", hostPath(appliancePath).c_str()});
}

// A text field of the caller's record, when it is terminated inside the field.
template <size_t N> bool terminated(const char (&field)[N]) {
    // memchr looks at exactly N bytes, so an unterminated field is detected without reading past
    // its end.
    return std::memchr(field, '\0', N) != nullptr;
}

// The service's own record fields, checked before any of them reaches a path.
bool usableRecord(const ORVASERVICE *record) {
    // The order matters: isPlaceName and placePath read szName as a C string, so its terminator
    // must be proven first. Volume 1 is only a filler, since placePath returns "" for an unknown
    // kind whatever the volume.
    return record != nullptr && terminated(record->szName) && terminated(record->szTarget) &&
           isPlaceName(record->szName) && !placePath(record->iShareType, 1, record->szName).empty();
}

// szName is printed with %s, so the caller must have checked that it is terminated.
void logBadType(const ORVASERVICE &record) {
    ORVA_SYSLOG_ERR("%s(%d)[%X] Bad Share type %d for service: share name = %s", kSource, __LINE__,
                    err::BadArgument, record.iShareType, record.szName);
}

// scanShare: how a share-kind service's share is found (the public scan counts a missing share as a
// failure; a move counts it as no data anywhere).
int scan(const ORVASERVICE *record, int (*scanShare)(const char *)) {
    // Null is tested apart from usableRecord because the refusal branch below reads
    // record->szName. The function answers a volume number, 0 when no volume holds the place, or
    // -1 with the code stored.
    if (record == nullptr) return fail(err::BadArgument);
    if (!usableRecord(record)) {
        if (terminated(record->szName)) logBadType(*record);
        return fail(err::BadArgument);
    }
    int volume = 0;
    // A share's folder is found through its share record rather than by trying each volume. What a
    // missing share means is left to scanShare.
    if (record->iShareType == ORVA_SERVICE_PLACE_SHARE) {
        volume = scanShare(record->szName);
        if (volume < 0)
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Get Volume by Share path for service: share name = %s",
                            kSource, __LINE__, errorCode(), record->szName);
        return volume;
    }
    // This is placePath without its "/volumeN" front: "/@download" or "/@database/mysql". The two
    // must stay in step, or a scan would look for a place that is made elsewhere.
    const std::string relative = record->iShareType == ORVA_SERVICE_PLACE_DIR
                                     ? "/@" + std::string(record->szName)
                                     : "/@database/" + std::string(record->szName);
    Status listFailure;
    const Result<int> found = volume::allVolumeScan(relative.c_str(), listFailure);
    volume = found ? *found : fail(found.status());
    // The listing's own failure is stored last and replaces the scan's code. It does not change
    // the returned volume, so a stored code alone does not mean that nothing was found.
    if (!listFailure.ok()) setErrorCode(listFailure.code());
    if (volume < 0)
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Get Volume by Scan all volumes for service: share name = %s",
                        kSource, __LINE__, errorCode(), record->szName);
    return volume;
}

int volumeScan(const ORVASERVICE *record) {
    return scan(record, ORVAServiceVolumeGetbyShare);
}

// Finds where the service already lies and proposes a volume only when the scan answers 0. A found
// volume and the -1 of a failed scan are both handed back as they are.
int volumeSuggest(const ORVASERVICE *record) {
    const int volume = volumeScan(record);
    if (volume != 0) return volume;
    const Result<volume::InfoList> list = volume::infoListGet(0);
    if (!list) {
        // Without a list there is nothing to suggest, which is 0 and not -1; the stored code tells
        // this from having no writeable volume.
        setErrorCode(list.status().code());
        return 0;
    }
    // The first writeable volume in list order wins: if volume 1 is not writeable and 2 and 3 are,
    // the answer is 2.
    for (const ORVAVOLINFOLIST *at = list->get(); at != nullptr; at = at->next)
        if (at->info.svi_writeable == 1) return at->info.volume;
    return 0;
}

// Makes the place ready according to its kind: a share is created, a database needs nothing, a
// directory is made unless it exists. It does not touch the link, which is ORVAServiceLinkSet's
// work.
int volumeSet(const ORVASERVICE *record, int volume) {
    if (!volume::isValid(volume) || !usableRecord(record)) return fail(err::BadArgument);
    const std::string path = placePath(record->iShareType, volume, record->szName);
    if (record->iShareType == ORVA_SERVICE_PLACE_SHARE) {
        // A local array, because szWriteList takes a non-const char pointer and a literal must not
        // be handed out as writable.
        char writeList[] = "admin";
        // The record only borrows its strings from path, writeList and the caller's record, so all
        // of them must outlive setShare and none may be freed through it. Fields not set below
        // stay zero or null.
        ORVASHARE share{};
        share.szName = const_cast<char *>(record->szName);
        share.szPath = const_cast<char *>(path.c_str());
        share.szWriteList = writeList;
        share.nUsersRight = ORVA_SHARE_RW;
        share.blBrowseable = 1;
        const Status set = share::setShare(1, nullptr, &share);
        if (set.ok() || set.code() == OLIB_ERR_SHARE_EXISTS) {
            // A share already there is taken as made, the setter's code left as it always was.
            if (!set.ok()) setErrorCode(set.code());
            (void)valueOrFail(netserv::serviceHup());
            return 0;
        }
        ORVA_SYSLOG_ERR("%s(%d)[%X] failed to Set share", kSource, __LINE__, set.code());
        return fail(set);
    }
    // Nothing is prepared for a database here; when one is moved, moveData makes the "@database"
    // folder on the target volume.
    if (record->iShareType == ORVA_SERVICE_PLACE_DATABASE) return 0;
    // A directory already there is kept with its contents. Without this return the removal below
    // would delete a service's existing data.
    if (withCallerPath(path.c_str(), isDirectory) == 1) return 0;
    // Only a tool that could not be run stops here. After any exit status of rm, setDestFolder
    // decides whether the path can be made ready.
    if (removeTree(path) == -1) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to rmdir : %s , err=%d", kSource, __LINE__, path.c_str(), errorCode());
        return -1;
    }
    if (setDestFolder(path.c_str(), 0, 0755) == -1) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to prepare path = %s", kSource, __LINE__, errorCode(),
                        path.c_str());
        return -1;
    }
    return 0;
}

// Moves a directory place from volume `from` to `to`, where the link already points.
int moveData(const ORVASERVICE &record, int from, int to) {
    // Works in three steps: copy to the target volume's temporary place, put it under its final
    // name there, then remove the old tree. The old tree is removed only after the first two
    // succeeded. The caller guarantees that from and to differ and that the kind is directory or
    // database.
    std::string name = record.szName;
    // Null means the place lies directly under the volume. Download gives parent null and name
    // "@download"; mysql gives parent "@database" and name "mysql".
    const char *parent = nullptr;
    if (record.iShareType == ORVA_SERVICE_PLACE_DIR) {
        name = "@" + name;
    } else {
        parent = "@database";
        const std::string dir = "/volume" + std::to_string(to) + "/" + parent;
        // The parent folder may not exist yet on the target volume, so it is made and given to
        // admin before any data is copied.
        if (setDestFolder(dir.c_str(), 1, 0755) == -1) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to prepare dir = %s", kSource, __LINE__, errorCode(),
                            dir.c_str());
            return -1;
        }
        // A tool that could not be run and one that reported an error both end the move, before
        // any data is touched.
        if (orva::tool::execWait(hostPath("/bin/chown"), {"admin", hostPath(dir).c_str()}) != 0) {
            // Saved at once, since the calls made while logging may overwrite errno.
            const int saved = errno;
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to chown admin : %s , errno=%s", kSource, __LINE__,
                            errorCode(), dir.c_str(), std::strerror(saved));
            return -1;
        }
    }
    // Callers get OLIB_ERR_COPY_FAILED whatever went wrong inside; the step's own code appears
    // only in the log.
    if (Status s = share::copyToTmp(from, to, parent, name.c_str(), name.c_str(), nullptr); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Copy share's data to @tmp: oldvolume = %d , newvolume = %d , "
                        "oldshare=%s, newshare=%s",
                        kSource, __LINE__, s.code(), from, to, name.c_str(), name.c_str());
        return fail(OLIB_ERR_COPY_FAILED);
    }
    if (Status s = share::tmpToNew(to, parent, name.c_str()); !s.ok()) {
        ORVA_SYSLOG_ERR(
            "%s(%d)[%X] Failed to Move share's data to new share: oldvolume = %d , newvolume = %d , "
            "oldshare=%s, newshare=%s",
            kSource, __LINE__, s.code(), from, to, name.c_str(), name.c_str());
        return fail(err::RenameFailed);
    }
    // For from = 1 this gives "/volume1/@download" or "/volume1/@database/mysql", the same form as
    // placePath.
    const std::string old =
        "/volume" + std::to_string(from) + (parent ? "/" + std::string(parent) : "") + "/" + name;
    // The data already stands at its new place, so a leftover old tree is logged and the move
    // still counts as done.
    if (removeTree(old) != 0)
        ORVA_SYSLOG_ERR("%s(%d)[%X]SHAREIRemoveDir() failed, szPath == [%s], type == [0]\n", kSource,
                        __LINE__, errorCode(), old.c_str());
    return 0;
}

// Finds where the data is, points the link at the new volume, then creates the place or carries
// the data over. The link is changed before the data, so a failure in the later steps returns -1
// with the link already on the new volume.
int volumeMove(int id, int volume) {
    if (!volume::isValid(volume)) return fail(err::BadArgument);
    ORVASERVICE record{};
    // 0 is no failure here: it means that the link leads to no usable place, and iVolID is then 0.
    if (ORVAServiceGet(id, &record) == -1) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Get info of service id = %d: iVolID = %d", kSource, __LINE__,
                        errorCode(), id, volume);
        return -1;
    }
    int old = record.iVolID;
    // The link already leads to an existing folder on this volume, so nothing has to change.
    if (old > 0 && old == volume) return 0;
    // The link gave no answer, so the volumes or the share are asked. shareVolumeOrNone makes a
    // missing share 0, which leads to creation below, while other failures stay -1 and stop the
    // move.
    if (old <= 0) {
        // Where the data lies decides what happens to it: without that answer nothing may change.
        old = scan(&record, shareVolumeOrNone);
        if (old < 0) return -1;
    }
    std::string place = record.szName;
    bool create = false;
    // old == 0 means that no data exists anywhere, so there is nothing to carry. With data on 1
    // and a request for 2 this is true; with old and volume both 2, only the link is set again.
    const bool move = old != 0 && old != volume;
    switch (record.iShareType) {
    case ORVA_SERVICE_PLACE_DIR:
        // A folder is made only when no volume holds one and the target is not already a
        // directory.
        create =
            old == 0 && withCallerPath(placePath(record.iShareType, volume, place).c_str(), isDirectory) != 1;
        break;
    case ORVA_SERVICE_PLACE_SHARE:
        // The share's folder has the share's own spelling, which the link must name ("Photo").
        if (ShareOwner share = findShare(record.szName);
            share && share->szName != nullptr && isPlaceName(share->szName))
            place = share->szName;
        else
            create = old == 0;
        // A share that was found gives the link its name and leaves create false; a missing one is
        // created only if the scan found no volume either.
        break;
    case ORVA_SERVICE_PLACE_DATABASE:
        break;
    default:
        ORVA_SYSLOG_ERR("%s(%d)Error share type for service = %d", kSource, __LINE__, id);
        return fail(err::BadArgument);
    }
    if (ORVAServiceLinkSet(id, place.c_str(), volume) != 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Set link for sharename = %s: iVolID = %d", kSource, __LINE__,
                        errorCode(), place.c_str(), volume);
        return -1;
    }
    // volumeSet builds its path from record.szName. That agrees with the link, because place keeps
    // that same name whenever create is true.
    if (create && volumeSet(&record, volume) != 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAServiceVolumeSet : iVolID = %d , szVol=%s", kSource,
                        __LINE__, errorCode(), volume, record.szName);
        return -1;
    }
    // A share moves with the share functions; only directory places are carried here.
    if (!move || record.iShareType == ORVA_SERVICE_PLACE_SHARE) return 0;
    return moveData(record, old, volume);
}

// Shares are removed through the share functions, other places by deleting their folder. The link
// stays; removeIfEmpty takes it away afterwards.
int shareRemove(const ORVASERVICE *record) {
    if (!usableRecord(record)) return fail(err::BadArgument);
    if (record->iShareType == ORVA_SERVICE_PLACE_SHARE) {
        // Only the existence counts, so the record is freed again at once. Any lookup failure is
        // reported as NoSuchSection, the code that removeIfEmpty accepts as "share already gone".
        if (!findShare(record->szName)) {
            ORVA_SYSLOG_ERR("%s(%d)[%X]ORVAShareGetCaseLess , ShareName=%s", kSource, __LINE__, errorCode(),
                            record->szName);
            return fail(err::NoSuchSection);
        }
        // deleteShares takes an array of names; this one holds a single entry that still belongs
        // to the record.
        char *names[] = {const_cast<char *>(record->szName)};
        if (const Result<int> dropped = share::deleteShares(names, 1, 0); !dropped) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to remove share %s", kSource, __LINE__,
                            dropped.status().code(), record->szName);
            return fail(dropped.status());
        }
        (void)valueOrFail(netserv::serviceHup());
        return 0;
    }
    // The record comes from the caller: only the service's own place on a volume is ever removed.
    const int volume = withCallerPath(record->szTarget, [](const char *path) {
        const Result<int> id = volume::idByPath(path);
        return id ? *id : -1;
    });
    // The path is rebuilt from the volume, kind and name and must equal szTarget exactly. For
    // download, "/volume2/@download" passes, while "/volume2/photo" or "/volume2/@download/" is
    // refused.
    if (volume <= 0 || placePath(record->iShareType, volume, record->szName) != record->szTarget)
        return fail(err::BadArgument);
    // A folder that is already gone counts as removed and leads to 0.
    if (withCallerPath(record->szTarget, isDirectory) == 1 && removeTree(record->szTarget) == -1) {
        setErrorCode(OLIB_ERR_RMDIR);
        ORVA_SYSLOG_ERR("%s(%d)Failed to rmdir : %s", kSource, __LINE__, record->szTarget);
        return -1;
    }
    return 0;
}

// Answers 1 when the place was removed, 0 when there was no place or it still holds something, and
// -1 on a failure.
int removeIfEmpty(int id) {
    ORVASERVICE record{};
    // A placed service answers 1, and only then is szTarget filled in, so the later steps may rely
    // on it.
    const int placed = ORVAServiceGet(id, &record);
    if (placed == 0) return 0;
    if (placed < 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get volume path  : id = %d , sharename = %s", kSource, __LINE__,
                        errorCode(), id, record.szName);
        return -1;
    }
    // Only a folder read to its end and found empty is removed; one that could not be read may hold
    // anything.
    switch (readDirState(record.szTarget)) {
    case DirState::NotEmpty:
        return 0;
    case DirState::Unreadable:
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to read %s", kSource, __LINE__, errorCode(), record.szTarget);
        return -1;
    case DirState::Empty:
        break;
    }
    // The place goes before its link. If this step fails, the link still leads to the folder and a
    // later call can find it again. A share that no longer exists does not stop the link's
    // removal.
    if (shareRemove(&record) != 0 && errorCode() != err::NoSuchSection) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAServiceShareRemove : share name= %s ", kSource, __LINE__,
                        errorCode(), record.szName);
        return -1;
    }
    // A link that has vanished in the meantime is the wanted result, so NoSuchFile is let through.
    if (ORVAServiceLinkRemove(id) != 0 && errorCode() != err::NoSuchFile) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to remove link : id = %d , sharename = %s", kSource, __LINE__,
                        errorCode(), id, record.szName);
        return -1;
    }
    return 1;
}

} // namespace
} // namespace orva::service

using namespace orva;

extern "C" ORVA_API int ORVAServiceVolumeScan(PORVASERVICE service) {
    return ORVA_C_EDGE(-1, service::volumeScan(service));
}

extern "C" ORVA_API int ORVAServiceVolumeSuggest(PORVASERVICE service) {
    return ORVA_C_EDGE(-1, service::volumeSuggest(service));
}

extern "C" ORVA_API int ORVAServiceVolumeSet(PORVASERVICE service, int volume) {
    return ORVA_C_EDGE(-1, service::volumeSet(service, volume));
}

extern "C" ORVA_API int ORVAServiceVolumeMove(int id, int volume) {
    return ORVA_C_EDGE(-1, service::volumeMove(id, volume));
}

extern "C" ORVA_API int ORVAServiceShareRemove(PORVASERVICE service) {
    return ORVA_C_EDGE(-1, service::shareRemove(service));
}

extern "C" ORVA_API int ORVAServiceRemoveIfEmpty(int id) {
    return ORVA_C_EDGE(-1, service::removeIfEmpty(id));
}
