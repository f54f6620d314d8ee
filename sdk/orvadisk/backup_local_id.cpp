// The backup id this appliance keeps under "usbbkpid" of its settings, as the hot plug of a backup
// disk compares it with the disk's own.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/usbbkp.h>

#include <cstring>
#include <unistd.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/backup_internal.h"

namespace orva::usbbkp {
namespace {

constexpr unsigned kInfoShared = OLIB_LOCK_ORVAINFO | 0x5;
constexpr int kLockSeconds = 5;

} // namespace

Status idFromLocal(char *buffer, int size) {
    if (buffer == nullptr || size < kIdBytes) return err::BadArgument;
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (::access(hostPath(SZF_ORVAINFO).c_str(), F_OK) != 0) return Status::Ok();
    LockGuard lock(kInfoShared, kLockSeconds);
    if (!lock.held()) return err::LockFailed;
    const int got = getKeyValue(hostPath(SZF_ORVAINFO), kIdKey, buffer, size, 0);
    if (got < 0) {
        // The reader stored its code.
        const Status failure = storedFailure(err::ReadFailed);
        std::memset(buffer, 0, static_cast<size_t>(size));
        ORVA_SYSLOG_ERR("%s: OLIBFileGetKeyValue() failed", "USBBKPGetBkpIDFromLocal");
        return failure;
    }
    return Status::Ok();
}

} // namespace orva::usbbkp

extern "C" ORVA_API int USBBKPGetBkpIDFromLocal(char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::idFromLocal(buffer, size)));
}
