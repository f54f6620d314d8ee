// The user deletion: the users' lines dropped from passwd, shadow and smbpasswd and their names from
// the member lists of "/etc/group" and the access lists of smb.conf, committed as one change under
// lock_pw, lock_gr and lock_smb. Their quotas and their Samba connections go only once the commit has
// succeeded, so a deletion that failed leaves the users as they were.
#include <orva/strhash.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/model_defaults.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaaccount/rewriters.h"
#include "sdk/orvanetserv/smb_connections.h"
#include "sdk/orvauser/quota.h"
#include "sdk/orvauser/user_set.h"

namespace orva::user {

// The readers, name index and rewriters of the account files come from the account module.
using namespace account;

namespace {

constexpr const char *kSource = "user_delete.cpp";
constexpr unsigned kAccountLocks = OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB | 0x6;
constexpr int kConnectionRoom = 1024;

bool sameName(int index, const char *name, const char *builtIn) {
    const int order = unicode::caseCompare(name, builtIn);
    if (order == -2)
        ORVA_SYSLOG_ERR(
            "orvauser: ORVAUserDelete(): OLIBUnicodeUTF8StrCaseCmp() error; [i] == [%d], pszList[i] = [%s]\n",
            index, name);
    return order == 0;
}

// The local uid of a name from the uid index, when it is a local user's.
bool localUid(POLIBSZHASH uids, const char *name, unsigned long &uid) {
    const char *text = SDKIUserHashGet(uids, name);
    return text != nullptr && parseId(text, uid);
}

// The accounts the appliance cannot do without: the administrators, the guest while guest support is
// on, the list placeholder "nobody" and the system's own accounts (uid below 1024).
bool isKept(int index, const char *name, bool guestSupport, POLIBSZHASH uids) {
    if (sameName(index, name, "root") || sameName(index, name, "admin") || sameName(index, name, "nobody") ||
        (guestSupport && sameName(index, name, "guest")))
        return true;
    unsigned long uid = 0;
    return localUid(uids, name, uid) && uid < static_cast<unsigned long>(ORVA_UID_FIRST);
}

int cleanupFailure() {
    ErrorStateKeeper keep;
    (void)SDKIRemoveTmpFiles();
    return -1;
}

// Steps under the locks; the number of accepted names, 0, -1 or -2.
int deleteLocked(char **names, int count) {
    const bool guestSupport = account::guestSupport() == 1;
    if (zeroOrFail(SDKIRemoveTmpFiles()) < 0) {
        ORVA_SYSLOG_ERR("orvauser: ORVAUserDelete(): SDKIRemoveTmpFiles() failed\n");
        return cleanupFailure();
    }
    OwnedHash index;
    OwnedHash uids;
    if (!index.allocate() || !uids.allocate()) {
        ORVA_SYSLOG_ERR("%s(%d): allocate memory failed", kSource, __LINE__);
        setErrorCode(err::NoMemory);
        return cleanupFailure();
    }
    // The uids are read before the commit: the quotas are cleared after it, when passwd no longer
    // holds the deleted users.
    if (Status s = SDKIGetPwdInfo(uids.address()).status(); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): SDKIGetPwdInfo() failed", kSource, __LINE__);
        return cleanupFailure();
    }

    std::vector<const char *> accepted;
    std::vector<uid_t> deletedUids;
    for (int i = 0; i < count; ++i) {
        const char *name = names[i];
        if (name == nullptr || isKept(i, name, guestSupport, uids.get())) continue;
        // A name smbstatus cannot be asked about fails the deletion before anything changes.
        if (Status s = netserv::getUserConnections(name, 0, kConnectionRoom - 1).status(); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("orvauser: ORVAUserDelete(): ORVAGetUserConnOfSmb() returned -1!\n");
            return cleanupFailure();
        }
        if (Status s = SDKIUserHashSet(index.address(), name, ""); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): put user %s into into hash failed", kSource, __LINE__, name);
            return cleanupFailure();
        }
        unsigned long uid = 0;
        if (localUid(uids.get(), name, uid)) deletedUids.push_back(static_cast<uid_t>(uid));
        accepted.push_back(name);
    }
    if (accepted.empty()) {
        setErrorCode(OLIB_ERR_BAD_USER_NAME);
        return 0;
    }

    TempFiles files;
    struct Pass {
        Result<bool> (*rewrite)(POLIBSZHASH, TempFiles &);
        const char *failure;
    };
    for (const Pass &pass :
         {Pass{SDKIDelPasswd, "orvauser: ORVAUserDelete(): SDKIDelPasswd() returned -1!\n"},
          Pass{SDKIDelShadow, "orvauser: ORVAUserDelete(): SDKIDelShadow() returned -1!\n"},
          Pass{SDKIDelSmbpasswd, "orvauser: ORVAUserDelete(): SDKIDelSmbpasswd() returned -1!\n"},
          Pass{SDKIModifySmbConf, "orvauser: ORVAUserDelete(): SDKIModifySmbConf() returned -1!\n"},
          Pass{SDKIModifyGroup, "orvauser: ORVAUserDelete(): SDKIModifyGroup() returned -1!\n"}}) {
        if (Status s = pass.rewrite(index.get(), files).status(); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s", pass.failure);
            return cleanupFailure();
        }
    }
    if (zeroOrFail(SDKIRenameTmpFiles(files)) < 0) {
        // A commit that failed after its record keeps its temporary files: the next holder of the
        // locks completes it with them.
        ORVA_SYSLOG_ERR("orvauser: ORVAUserDelete(): SDKIDelRenameTmpFile() returned -1!\n");
        return -2;
    }

    {
        // What follows the commit never changes its result.
        ErrorStateKeeper keep;
        if (BlORVASupportQuota() == 1 && !deletedUids.empty() && clearQuotasOfUids(deletedUids) < 0)
            ORVA_SYSLOG_ERR("%s(%d): Quota Clean error.", "ORVAUserDelete", __LINE__);
        signalDownloadScheduler();
        // The connections are looked up again: an id seen before the commit may belong to another
        // process by now.
        for (const char *name : accepted) {
            // Nothing that fails here, not even memory that ran out, turns the committed deletion
            // into a failed one.
            (void)cEdgeAt("ORVAKillUserConnOfSmb", __LINE__, -1, [name] {
                const Result<std::string> connections =
                    netserv::getUserConnections(name, 0, kConnectionRoom - 1);
                if (!connections) return -1;
                return valueOrFail(netserv::killUserConnections(connections->c_str()));
            });
        }
    }
    return static_cast<int>(accepted.size());
}

int userDelete(char **names, int count) {
    if (names == nullptr || count <= 0) {
        ORVA_SYSLOG_ERR("orvauser: ORVAUserDelete(): Bad arguments; nItem = [%d], pszList = [%p]\n", count,
                        static_cast<void *>(names));
        return fail(err::BadArgument);
    }
    LockGuard lock(kAccountLocks, lockSeconds());
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): lock file failed", kSource, __LINE__);
        return fail(err::LockFailed);
    }
    return deleteLocked(names, count);
}

} // namespace

} // namespace orva::user

extern "C" ORVA_API int ORVAUserDelete(char **names, int count) {
    return ORVA_C_EDGE(-1, orva::user::userDelete(names, count));
}
