// The Windows and Macintosh code pages, kept as table values in "/etc/orvainfo.conf" and handed to
// callers as indexes.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/unicode.h>
#include <orva/zone.h>

#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/unicode/codepage.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "sdk/orvazone/zone_internal.h"

namespace orva::zone {
namespace {

// The code pages belong to lock_smb, but they live in the settings file, which every other writer
// rewrites under lock_orvainfo: both are taken, or a concurrent rewrite could drop the change.
constexpr unsigned kShared = OLIB_LOCK_SMB | OLIB_LOCK_ORVAINFO | 0x5;    // without blocking
constexpr unsigned kExclusive = OLIB_LOCK_SMB | OLIB_LOCK_ORVAINFO | 0x6; // without blocking

constexpr int kWindowsRows = 14; // rows 1..14 are Windows code pages
constexpr int kLastFolded = 18;  // rows 29..32 fold to 15..18
constexpr int kLastRow = 32;

} // namespace

Status codepageGet(int type, int *index) {
    if (index == nullptr) return err::BadArgument;
    LockGuard lock(kShared, lockSeconds());
    if (!lock.held()) return lock.status();
    int selector = 0;
    if (type == ORVA_CODEPAGE_SMB)
        selector = OLIB_CP_SMB;
    else if (type == ORVA_CODEPAGE_MEDIASERVICE)
        selector = OLIB_CP_MEDIASERVICE;
    else
        return err::BadArgument;
    int row = 0;
    if (codepage::cpIndex(selector, &row) != 1) return storedFailure();
    if (Status released = lock.release(); !released.ok()) return released;
    *index = row > kWindowsRows ? row - kWindowsRows : row;
    return Status::Ok();
}

Status codepageSet(int type, int index) {
    if (index < 0 || index > kLastFolded) return err::BadArgument;
    LockGuard lock(kExclusive, lockSeconds());
    if (!lock.held()) return lock.status();
    if (type != ORVA_CODEPAGE_SMB || index > kWindowsRows) return err::BadArgument;
    if (ORVACodepageISetKey(ORVA_CODEPAGE_SMB, index) != 1) return storedFailure();
    if (ORVACodepageISetKey(ORVA_CODEPAGE_APPLE, index == 0 ? 0 : index + kWindowsRows) != 1)
        return storedFailure();
    return lock.release();
}

int ORVACodepageISetKey(int type, int row) {
    const char *key = type == ORVA_CODEPAGE_SMB     ? "codepage"
                      : type == ORVA_CODEPAGE_APPLE ? "codepage_apple"
                                                    : nullptr;
    const char *value = row <= kLastRow ? codepage::settingValue(row) : nullptr;
    if (key == nullptr || value == nullptr) return fail(err::BadArgument);
    return orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), key, value, "%s=\"%s\"\n") > 0 ? 1 : -1;
}

} // namespace orva::zone

extern "C" {

ORVA_API int ORVACodepageGet(int type, int *index) {
    return ORVA_C_EDGE(-1, orva::oneOrFail(orva::zone::codepageGet(type, index)));
}

ORVA_API int ORVACodepageSet(int type, int index) {
    return ORVA_C_EDGE(-1, orva::oneOrFail(orva::zone::codepageSet(type, index)));
}

} // extern "C"
