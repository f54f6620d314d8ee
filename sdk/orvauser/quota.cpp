// User disk quotas: block limits per user and volume set and read in MiB through quotactl, quota
// switched on per volume with the quota tools, and the limits of deleted users cleared.
#include "sdk/orvauser/quota.h"
#include "lib/orvafile/keyfile.h"

#include <orva/keyvalue.h>
#include <orva/user.h>
#include <orva/volume.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <strings.h>
#include <sys/quota.h>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/quota.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvablock/volume_limits.h"
#include "sdk/orvavol/md_volume.h"
#include "sdk/orvawin/domain_accounts.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::user {

namespace {

// QCMD packs the quota type into the command, so each of these acts on user quotas and leaves
// group quotas untouched.
constexpr int kGetQuota = QCMD(Q_GETQUOTA, USRQUOTA);
constexpr int kSetQuota = QCMD(Q_SETQUOTA, USRQUOTA);
constexpr int kSync = QCMD(Q_SYNC, USRQUOTA);
constexpr int kQuotaOff = QCMD(Q_QUOTAOFF, USRQUOTA);
constexpr int kGetFormat = QCMD(Q_GETFMT, USRQUOTA);
// Block limits, inode limits and both grace times.
constexpr unsigned kSetMask = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;

bool isEmpty(const char *text) {
    return text == nullptr || *text == '\0';
}

// Translates the errno of a failed quota call, so it must be read before another call can change
// it. ESRCH here means that quota is not switched on for the device, not that the user is unknown.
int quotaCode(int error) {
    switch (error) {
    case ENOENT:
        return err::NoSuchFile;
    case ESRCH:
        return OLIB_ERR_QUOTA_OFF;
    case EINVAL:
        return OLIB_ERR_QUOTA_REQUEST;
    }
    return err::SystemCallFailed;
}

// The uid of a local user or of a user of the server's domain, or the failure (0x8100 when the name
// is neither kind, 0x1D00 when it has no uid).
Status uidOf(const char *name, uid_t &uid) {
    // A domain check that fails is reported as a system failure, so that it is not mistaken for an
    // unknown user.
    const Result<bool> domainName = win::IsDomainUG(name);
    if (!domainName) return err::SystemCallFailed;
    if (!*domainName) {
        const struct passwd *entry = account::localPwName(name);
        if (entry == nullptr) return OLIB_ERR_NO_SUCH_USER;
        uid = entry->pw_uid;
        return Status::Ok();
    }
    // A uid of 0 or less counts as no user, so a domain name can never resolve to root.
    const Result<int> domainUid = win::getDUserUid(name);
    if (!domainUid || *domainUid <= 0) return OLIB_ERR_NO_SUCH_USER;
    uid = static_cast<uid_t>(*domainUid);
    return Status::Ok();
}

// A limit the kernel's 32-bit block count can hold: finite, not negative, at most 4294967295 KiB.
bool isStorableLimit(float limitMiB) {
    // The comparison is made in double because a float cannot hold 4294967295. 4194304 MiB gives
    // 4294967296 KiB and is refused; the next lower float, 4194303.75 MiB, gives 4294967040 and
    // passes.
    return std::isfinite(limitMiB) && limitMiB >= 0 &&
           static_cast<double>(limitMiB) * 1024.0 <= static_cast<double>(UINT32_MAX);
}

} // namespace

// Fills two floats, the hard limit in out[0] and the space in use in out[1], and leaves both
// untouched on failure. A limit of 0 means unlimited.
Status quotaGet(const char *name, const char *device, float *out) {
    if (isEmpty(name) || isEmpty(device) || out == nullptr) return err::BadArgument;
    uid_t uid = 0;
    if (Status s = uidOf(name, uid); !s.ok()) return s;
    struct dqblk record {};
    if (platform::quotaControl(kGetQuota, device, static_cast<int>(uid), &record) != 0)
        return errno == ESRCH ? OLIB_ERR_QUOTA_OFF : err::SystemCallFailed;
    // The kernel counts the limit in KiB but the usage in bytes, hence the two divisors: a limit
    // of 512000 becomes 500 MiB and a usage of 1572864 becomes 1.5 MiB.
    out[0] = record.dqb_bhardlimit == 0 ? 0.0f : static_cast<float>(record.dqb_bhardlimit) / 1024.0f;
    out[1] = static_cast<float>(record.dqb_curspace) / 1048576.0f;
    return Status::Ok();
}

// The range of the limit is checked here, before the user lookup, because setUidQuota converts it
// unchecked. A limit of 0 removes the quota.
Status quotaSet(const char *name, const char *device, const float *limit) {
    if (isEmpty(name) || isEmpty(device) || limit == nullptr || !isStorableLimit(*limit))
        return err::BadArgument;
    uid_t uid = 0;
    if (Status s = uidOf(name, uid); !s.ok()) return s;
    return setUidQuota(uid, device, *limit);
}

namespace {

// Runs one command of the quota switch: 0, or the code of its failure.
int runStep(const std::string &command, int failureCode) {
    const int status = runShellStatus(command);
    if (status == -1) return OLIB_ERR_QUOTA_SHELL;
    return exitedWithZero(status) ? 0 : failureCode;
}

// The order matters: the volume must be mounted, quotacheck builds the quota files once the mount
// options are on, and quotaon needs those files. The first failure ends the run with that step's
// code, and steps already done are not undone.
int quotaEnable(int volume) {
    const std::string number = std::to_string(volume);
    const std::string mountPoint = shellQuote(hostPath("/volume" + number).str());
    const struct {
        std::string command;
        int failureCode;
    } steps[] = {
        {"grep volume" + number + " " + shellQuote(hostPath("/proc/mounts").str()) + " > /dev/null 2>&1 ",
         err::BadArgument},
        {"mount -o remount,usrquota,grpquota " + mountPoint + " > /dev/null 2>&1", OLIB_ERR_QUOTA_REMOUNT},
        {"quotacheck -c -g -u -F vfsv0 " + mountPoint + "  > /dev/null 2>&1 ", OLIB_ERR_QUOTA_CHECK},
        {"quotaon -F vfsv0 " + mountPoint + " > /dev/null 2>&1 ", OLIB_ERR_QUOTA_ON},
    };
    for (const auto &step : steps)
        if (int code = runStep(step.command, step.failureCode); code != 0) return fail(code);
    return 0;
}

// A failing name does not stop the rest; the result is then -1 with the code of the last failure.
// Names are resolved to uids here, so the accounts must still exist; clearQuotasOfUids serves
// callers that hold only uids.
int clearUsers(POLIBSZLIST names, const char *device) {
    if (names == nullptr || device == nullptr) return fail(err::BadArgument);
    int result = 0;
    const float none = 0;
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = names->pszItem[i];
        if (Status failed = quotaSet(name, device, &none); !failed.ok()) result = fail(failed);
    }
    return result;
}

// Returns 0 both for a missing device and for a failed query, so the error code tells the caller
// what went wrong.
int quotaFormat(const char *device) {
    uint32_t format = 0;
    if (device == nullptr) {
        setErrorCode(err::BadArgument);
        return 0;
    }
    if (platform::quotaControl(kGetFormat, device, 0, &format) != 0) setErrorCode(quotaCode(errno));
    return static_cast<int>(format);
}

} // namespace

bool quotaSupported() {
    // Keeps the caller's error code unchanged by this query; a file that cannot be read or a
    // missing key simply counts as no support.
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "supportquota", 5);
    return value && value->found && ::strcasecmp(value->value.c_str(), "yes") == 0;
}

// The caller must pass a finite limit within the 32-bit KiB range, since converting anything else
// to uint32_t is undefined. Fractions of a KiB are dropped; 1.5 MiB becomes 1536 blocks.
Status setUidQuota(uid_t uid, const char *device, float limitMiB) {
    struct dqblk record {};
    const auto blocks = static_cast<uint32_t>(static_cast<double>(limitMiB) * 1024.0);
    // With equal hard and soft limits there is no span in which a grace period could run.
    record.dqb_bhardlimit = blocks;
    record.dqb_bsoftlimit = blocks;
    // The mask also covers fields left at zero in the record, so each call removes the user's
    // inode limits too.
    record.dqb_valid = kSetMask;
    // If only the sync fails, the call reports failure although the new limit has already been
    // set.
    if (platform::quotaControl(kSetQuota, device, static_cast<int>(uid), &record) != 0 ||
        platform::quotaControl(kSync, device, 0, nullptr) != 0)
        return quotaCode(errno);
    return Status::Ok();
}

int clearQuotasOfUids(const std::vector<uid_t> &uids) {
    // Tries every uid on the device even after a failure, keeping the code of the last one.
    auto clearOn = [&uids](const std::string &device) {
        int result = 0;
        for (uid_t uid : uids)
            if (Status failed = setUidQuota(uid, device.c_str(), 0); !failed.ok()) result = fail(failed);
        return result;
    };
    bool raid = false;
    int mask = 0;
    int found = 0;
    {
        // The volume queries answer through their own code; the library error code stays as it was.
        ErrorStateKeeper keep;
        raid = block::supportRaid();
        if (raid) found = mdvolume::mounted(&mask, nullptr, nullptr);
    }
    if (!raid) return clearOn("/dev/hda3");
    // Reported after the keeper's scope has ended, so that this code is not undone with the
    // query's own.
    if (found != 0) return fail(OLIB_ERR_VOLUME_QUERY);
    int result = 0;
    // Bit i of the mask stands for /dev/md(i + 2): a mask of 5 clears /dev/md2 and /dev/md4. A
    // failing volume does not stop the others, and clearOn has already set the error code.
    for (int i = 0; i < block::maxVolumeNumber(); ++i)
        if ((mask & (1 << i)) != 0 && clearOn("/dev/md" + std::to_string(i + 2)) < 0) result = -1;
    return result;
}

} // namespace orva::user

using namespace orva;

extern "C" {

// The path argument lives in the lambda so that the text from appliance() stays valid throughout
// the call.
ORVA_API int ORVAUserQuotaGet(const char *name, const char *device, float *out) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : zeroOrFail(user::quotaGet(name, node.appliance(), out));
    }());
}

ORVA_API int ORVAUserQuotaSet(const char *name, const char *device, const float *limit) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : zeroOrFail(user::quotaSet(name, node.appliance(), limit));
    }());
}

ORVA_API int ORVAQuotaEnable(int volume) {
    return ORVA_C_EDGE(-1, user::quotaEnable(volume));
}

ORVA_API int ORVAQuotaClearUsers(POLIBSZLIST names, const char *device) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? -1 : user::clearUsers(names, node.appliance());
    }());
}

// Returns 0 whatever the outcome; a null or refused device makes no quota call at all.
ORVA_API int ORVAQuotaOff(const char *device) {
    return ORVA_C_EDGE(0, [&] {
        const orva::PathArgument node(device);
        if (device != nullptr && !node.refused())
            (void)platform::quotaControl(user::kQuotaOff, node.appliance(), 0, nullptr);
        return 0;
    }());
}

ORVA_API int ORVAQuotaGetFormat(const char *device) {
    return ORVA_C_EDGE(0, [&] {
        const orva::PathArgument node(device);
        return node.refused() ? 0 : user::quotaFormat(node.appliance());
    }());
}

ORVA_API int BlORVASupportQuota(void) {
    return ORVA_C_EDGE(0, user::quotaSupported() ? 1 : 0);
}

} // extern "C"
