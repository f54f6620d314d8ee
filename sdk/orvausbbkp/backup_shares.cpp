// The shares the USB backup copies, kept under "usbbkpshares" of the appliance's settings; the share
// writers rename and drop names here when shares are renamed or deleted.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/unicode.h>
#include <orva/usbbkp.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvausbbkp/backup_share_list.h"

namespace orva::usbbkp {

namespace {

constexpr char kSharesKey[] = "usbbkpshares";
constexpr unsigned kInfoShared = OLIB_LOCK_ORVAINFO | 0x5;
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
constexpr int kLockSeconds = 5;

// The stored value whole, however long: "" when the key is absent.
int readStored(std::string &value) {
    value.clear();
    const std::string path = hostPath(SZF_ORVAINFO);
    if (::access(path.c_str(), F_OK) != 0) return 0;
    LockGuard lock(kInfoShared, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    const int bytes = OLIBFileGetKeyValue(path.c_str(), kSharesKey, nullptr, 0, 0);
    if (bytes < 0) {
        ORVA_SYSLOG_ERR("%s: Key %s doesn't be defined or no value is assigned to key",
                        "USBBKPGetBackupShares", kSharesKey);
        return -1;
    }
    if (bytes == 0) return 0;
    std::vector<char> buffer(static_cast<size_t>(bytes));
    if (OLIBFileGetKeyValue(path.c_str(), kSharesKey, buffer.data(), bytes, 0) < 0) return -1;
    value = buffer.data();
    return 0;
}

int getShares(char **buffer, int size, int *needed) {
    if (needed == nullptr || (buffer == nullptr && size != 0) || (buffer != nullptr && size <= 0))
        return fail(err::BadArgument);
    std::string stored;
    if (readStored(stored) != 0) return -1;
    return packShareList(splitShareList(stored), buffer, size, needed);
}

int setShares(char **names, int count) {
    static constexpr char kFunction[] = "USBBKPSetBackupShares";
    if (names == nullptr) {
        ORVA_SYSLOG_ERR("%s: pszList shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (count < 0) return fail(err::BadArgument);
    std::string joined;
    if (!joinShareList(names, count, joined)) return fail(err::BadArgument);
    LockGuard lock(kInfoExclusive, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    if (OLIBFileSetKeyValue(hostPath(SZF_ORVAINFO).c_str(), kSharesKey, joined.c_str(), "%s=\"%s\"\n") < 0) {
        ORVA_SYSLOG_ERR("%s: OLIBFileSetKeyValue() failed", kFunction);
        return -1;
    }
    if (!lock.release()) return fail(err::UnlockFailed);
    return 0;
}

int findShare(char **names, const char *name, int count) {
    for (int i = 0; i < count; ++i)
        if (names[i] != nullptr && names[i][0] != '\0' && OLIBUnicodeUTF8StrCaseCmp(names[i], name) == 0)
            return i;
    return -1;
}

int deleteShare(char **names, const char *name, int count) {
    static constexpr char kFunction[] = "USBBKPDeleteBackupShare";
    if (names == nullptr) {
        ORVA_SYSLOG_ERR("%s: pszList shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s: szDeleteShare shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (count < 1) {
        ORVA_SYSLOG_ERR("%s: cbElements should be greater than 0", kFunction);
        return fail(err::BadArgument);
    }
    const int found = findShare(names, name, count);
    if (found < 0) return 0;
    for (char *c = names[found]; *c != '\0'; ++c)
        *c = '\0';
    if (setShares(names, count) != 0) {
        ORVA_SYSLOG_ERR("USBBKPSetBackupShares() failed cbElement = %d", count);
        return -1;
    }
    return 0;
}

int renameShare(char **names, const char *oldName, const char *newName, int count) {
    static constexpr char kFunction[] = "USBBKPRenameBackupShare";
    if (names == nullptr) {
        ORVA_SYSLOG_ERR("%s: pszList shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (oldName == nullptr || newName == nullptr) {
        ORVA_SYSLOG_ERR("%s: szOldShare shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (count < 0) {
        ORVA_SYSLOG_ERR("%s: cbElements should be grater than 0", kFunction);
        return fail(err::BadArgument);
    }
    const int found = findShare(names, oldName, count);
    if (found < 0) return 0;
    char *kept = names[found];
    names[found] = const_cast<char *>(newName);
    const int result = setShares(names, count);
    names[found] = kept;
    return result;
}

} // namespace

} // namespace orva::usbbkp

using namespace orva::usbbkp;

extern "C" {

ORVA_API int USBBKPGetBackupShares(char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, getShares(buffer, size, needed));
}

ORVA_API int USBBKPSetBackupShares(char **names, int count) {
    return ORVA_C_EDGE(-1, setShares(names, count));
}

ORVA_API int USBBKPDeleteBackupShare(char **names, const char *name, int count) {
    return ORVA_C_EDGE(-1, deleteShare(names, name, count));
}

ORVA_API int USBBKPRenameBackupShare(char **names, const char *oldName, const char *newName, int count) {
    return ORVA_C_EDGE(-1, renameShare(names, oldName, newName, count));
}

} // extern "C"
