// Switching services off and keeping their links under "/var/services".
#include <orva/download.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/volservice.h>
#include <orva/volume.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvafetchbay/download_info.h"
#include "sdk/orvaservice/service_internal.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::service {
namespace {

// Every service goes off by one of three routes: download through the fetchbay settings, the spool
// by doing nothing, the rest by writing "no" under their table key. Video and music share the key
// "runmediaservice", so switching one off switches the other off too.
int disable(int id) {
    if (id == ORVA_SERVICE_DOWNLOAD) {
        // All fields are zero, and DLEnabled == 0 is the state that isEnabled answers 0 for.
        ORVADOWNLOADINFO off{};
        if (const Status set = fetchbay::infoSet(&off); !set.ok()) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to disable fetchbay", kSource, __LINE__, set.code());
            return fail(set);
        }
        return 0;
    }
    // This must come before the table lookup: the spool's enableKey is nullptr and may not reach
    // the key writer. Answering 0 lets disableAll carry on and still remove the printer link.
    if (id == ORVA_SERVICE_SPOOL) {
        ORVA_SYSLOG_ERR("%s(%d)printer has no disable option", kSource, __LINE__);
        return 0;
    }
    const Entry *service = entry(id);
    if (service == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get service info : id=%d", kSource, __LINE__, err::BadArgument,
                        id);
        return fail(err::BadArgument);
    }
    // Under lock_orvainfo, like every other writer of the file: a switch written beside another
    // writer's rewrite would be lost without a word.
    LockGuard lock(OLIB_LOCK_ORVAINFO | 0x6u, orvainfoLockSeconds);
    // The || keeps the write from being tried without the lock. Either failure ends in the same
    // log line, with the code its step stored.
    if (!lock.held() ||
        orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), service->enableKey, "no", "%s=\"%s\"\n") < 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to set %s=no", kSource, __LINE__, errorCode(), service->enableKey);
        return -1;
    }
    // The key is already written here; a failed release still turns the answer into -1.
    return lock.release().ok() ? 0 : -1;
}

// A link that was not there is a failure too, but with its own code, NoSuchFile. Callers that only
// want the link gone compare errorCode() with it and go on.
int linkRemove(int id) {
    const Entry *service = entry(id);
    if (service == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get service info : id = %d", kSource, __LINE__,
                        err::BadArgument, id);
        return fail(err::BadArgument);
    }
    const std::string link = linkPath(*service);
    // unlink takes away the link itself, so the folder it points at and its data stay.
    if (::unlink(hostPath(link).c_str()) == 0) return 0;
    // errno is turned into the library code before the log call, which may change errno.
    setErrorCode(errno == ENOENT ? err::NoSuchFile : err::SystemCallFailed);
    ORVA_SYSLOG_ERR("%s(%d)[%X] unlink : %s", kSource, __LINE__, errorCode(), link.c_str());
    return -1;
}

// Makes "/var/services" a directory when it is none.
bool ensureServicesDir() {
    const HostPath host = hostPath(SZD_ORVA_SERVICES);
    if (io::isDirectory(host)) return true;
    // What stands there is no directory: a file or a link, which removing the name deals with.
    (void)::unlink(host.c_str());
    // The unlink result is ignored because mkdir decides: it fails if the name is still taken. The
    // mode 0777 is narrowed by the process umask.
    if (::mkdir(host.c_str(), 0777) == 0) return true;
    setErrorCode(errno == ENOSPC ? err::NoSpace : OLIB_ERR_MKDIR);
    ORVA_SYSLOG_ERR("%s(%d)Failed to mkdir : %s", kSource, __LINE__, SZD_ORVA_SERVICES);
    return false;
}

// All checks on arguments, table entry and target length come before the first change on disk, so
// a refused call leaves the old link standing. The place itself need not exist yet: volumeMove
// sets the link first and makes or moves the folder afterwards.
int linkSet(int id, const char *place, int volume) {
    if (!volume::isValid(volume) || place == nullptr || !isPlaceName(place)) return fail(err::BadArgument);
    const Entry *service = entry(id);
    if (service == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to get service info : id = %d", kSource, __LINE__,
                        err::BadArgument, id);
        return fail(err::BadArgument);
    }
    // The table's kind picks the form: "download" on volume 2 gives "/volume2/@download", "mysql"
    // gives "/volume2/@database/mysql".
    const std::string target = placePath(service->shareType, volume, place);
    // ORVAServiceGet must be able to read the link back whole.
    if (target.size() >= sizeof(ORVASERVICE::szTarget)) return fail(err::BadArgument);
    if (!ensureServicesDir()) return -1;
    const std::string link = linkPath(*service);
    // symlink refuses a name that exists, so whatever link stands here is unlinked before the new
    // one is made.
    const HostPath host = hostPath(link);
    (void)::unlink(host.c_str());
    // The link holds the appliance's view of the place; the host never resolves it.
    if (::symlink(target.c_str(), host.c_str()) != 0) {
        setErrorCode(err::SystemCallFailed);
        ORVA_SYSLOG_ERR("%s(%d)Failed to create link of %s for share=%s", kSource, __LINE__, link.c_str(),
                        target.c_str());
        return -1;
    }
    return 0;
}

// The first switch that cannot be turned off ends the run, leaving later services untouched. A
// link that cannot be removed is only logged.
int disableAll() {
    // Ten slots hold the eight table ids. ORVAServiceGetAll fails if a grown table no longer fits,
    // so this size has to follow kServiceCount.
    int ids[10];
    int count = 10;
    if (ORVAServiceGetAll(ids, &count, ORVA_SERVICE_SELECT_ALL) != 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Get all services", kSource, __LINE__, errorCode());
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (disable(ids[i]) != 0) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Disable services : ID=%d", kSource, __LINE__, errorCode(),
                            ids[i]);
            return -1;
        }
        if (linkRemove(ids[i]) != 0 && errorCode() != err::NoSuchFile)
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to remove link : id = %d, maybe link not found", kSource,
                            __LINE__, errorCode(), ids[i]);
    }
    return 0;
}

} // namespace

// Unlike disableAll, this goes on after a failed switch, so each service found on the volume also
// gets its link removed. The result depends on the number of links removed, not on the switches.
Status disableByVolume(int volume) {
    if (!volume::isValid(volume)) return err::BadArgument;
    int ids[10];
    int count = 10;
    if (ORVAServiceEnumByVolume(ids, &count, volume) != 0) {
        // Taken before logging, so the log and the caller get the same code.
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to search services on volume %d : service count = %d", kSource,
                        __LINE__, failure.code(), volume, count);
        return failure;
    }
    int removed = 0;
    for (int i = 0; i < count; ++i) {
        if (disable(ids[i]) != 0)
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to Disable services : ID=%d", kSource, __LINE__, errorCode(),
                            ids[i]);
        // Only links really removed are counted. With three services found and one link missing,
        // removed is 2 against a count of 3 and the call fails.
        if (linkRemove(ids[i]) == 0)
            ++removed;
        else if (errorCode() != err::NoSuchFile)
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to remove link : id = %d, maybe link not found", kSource,
                            __LINE__, errorCode(), ids[i]);
    }
    // A service left behind fails the call with the code its step left.
    return removed == count ? Status::Ok() : storedFailure();
}

} // namespace orva::service

using namespace orva;

extern "C" ORVA_API int ORVAServiceDisable(int id) {
    return ORVA_C_EDGE(-1, service::disable(id));
}

extern "C" ORVA_API int ORVAServiceDisableAll(void) {
    return ORVA_C_EDGE(-1, service::disableAll());
}

extern "C" ORVA_API int ORVAServiceDisableByVolume(int volume) {
    return ORVA_C_EDGE(-1, zeroOrFail(service::disableByVolume(volume)));
}

extern "C" ORVA_API int ORVAServiceLinkRemove(int id) {
    return ORVA_C_EDGE(-1, service::linkRemove(id));
}

extern "C" ORVA_API int ORVAServiceLinkSet(int id, const char *place, int volume) {
    return ORVA_C_EDGE(-1, service::linkSet(id, place, volume));
}
