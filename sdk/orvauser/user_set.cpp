// The user change: a whole array of requests validated first, then passwd, shadow, smbpasswd, the
// group member lists, the smb.conf access lists and the web administrator's password file rewritten
// into temporary copies and committed as one change, all under lock_pw, lock_gr and lock_smb: a kill
// at any moment leaves them all old or all new. What follows the commit outside the locks - the AFP
// guest login, the rsync server password and the download scheduler - only ever follows a change
// that was committed.
#include "sdk/orvauser/user_set.h"
#include "lib/container/containers.h"
#include "lib/orvafile/keyfile.h"

#include <orva/check.h>
#include <orva/keyvalue.h>
#include <orva/linefield.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/netbkp.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include <array>
#include <csignal>
#include <cstring>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/line_edit.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/scheduler.h"
#include "lib/orvastr/colon.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaaccount/rewriters.h"
#include "sdk/orvauser/password_files.h"
#include "sdk/orvauser/user_query.h"

namespace orva::user {

// The readers, name index and rewriters of the account files come from the account module.
using namespace account;

namespace {

constexpr const char *kSource = "user_set.cpp";
// lock_pw, lock_gr and lock_smb, exclusive and without blocking.
constexpr unsigned kAccountLocks = OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB | 0x6;
constexpr unsigned kAppleLock = OLIB_LOCK_APPLE | 0x6;
// The room of a colon-encoded description, its NUL included.
constexpr size_t kDescriptionRoom = 1004;

int g_lockSeconds = 5;
std::chrono::nanoseconds g_lastLockHold{0};

enum class Refusal { None, BadName, Exists, Missing };

int refusalResult(Refusal refusal) {
    switch (refusal) {
    case Refusal::BadName:
        return -2;
    case Refusal::Exists:
        return -3;
    case Refusal::Missing:
        return -4;
    case Refusal::None:
        break;
    }
    return 0;
}

int refusalCode(Refusal refusal) {
    switch (refusal) {
    case Refusal::BadName:
        return OLIB_ERR_BAD_USER_NAME;
    case Refusal::Exists:
        return OLIB_ERR_USER_EXISTS;
    case Refusal::Missing:
        return OLIB_ERR_NO_SUCH_USER;
    case Refusal::None:
        break;
    }
    return err::BadArgument;
}

bool isIgnored(const ORVAUSER &request) {
    return request.szNewName == nullptr || *request.szNewName == '\0';
}

// What can be told without the files: a name to look up that no account file could hold, a new
// user without a password, a description the passwd file cannot hold whole.
bool requestFitsTheFiles(const ORVAUSER &request) {
    if (isIgnored(request)) return true;
    if (request.szOldName != nullptr && isUnfitAccountText(request.szOldName, true)) return false;
    if (request.szOldName == nullptr && request.szPasswd == nullptr) return false;
    if (request.szFullName != nullptr && (isUnfitAccountText(request.szFullName, false) ||
                                          colon::encode(request.szFullName).size() >= kDescriptionRoom))
        return false;
    return true;
}

// The accounts the appliance cannot do without keep their names: the system's own (uid below 1024),
// the administrator, the guest and the list placeholder "nobody".
bool keepsItsName(const std::string &key, POLIBSZHASH uids) {
    for (const char *name : {"ROOT", "ADMIN", "GUEST", "NOBODY"})
        if (key == name) return true;
    unsigned long uid = 0;
    const char *text = strhash::valueOf(uids, key.c_str());
    return text != nullptr && parseId(text, uid) && uid < static_cast<unsigned long>(ORVA_UID_FIRST);
}

bool isPlaceholderName(const char *name) {
    const std::optional<std::string> key = indexKey(name);
    return key && *key == "NOBODY";
}

// The request of the local user name in the modify index whose password this change sets.
const ORVAUSER *passwordChangeOf(POLIBSZHASH modify, POLIBSZHASH hashes, const char *name,
                                 const char **hash) {
    ORVAUSER *request = nullptr;
    if (Status s = SDKIGetUserPtr(modify, name, &request).status(); !s.ok()) {
        // Taken as no change of the password, its code left stored.
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): SDKIGetUserPtr() failed", kSource, __LINE__);
        return nullptr;
    }
    if (request == nullptr) return nullptr;
    const char *made = SDKIUserHashGet(hashes, request->szNewName);
    if (made == nullptr) return nullptr;
    if (hash != nullptr) *hash = made;
    return request;
}

// The web administrator's password file with his new hash, staged for the change's commit; a file
// without his line is left as it is (nothing staged).
Status stageWebAdminPassword(const char *hash, io::SafeRewrite &out) {
    const std::string line = std::string("admin:") + hash;
    // "admin:" and not "admin": the administrator's line only, never "administrator"'s.
    Status s = stageSetLine(hostPath(SZF_HTPASSWD), "admin:", line.c_str(), OLIB_LINE_BEGIN, out);
    if (s.ok() || s.code() == err::NotFound) return Status::Ok();
    ORVA_SYSLOG_ERR("%s(%d): OLIBFileSetLine() write %s failed\n", kSource, __LINE__, SZF_HTPASSWD);
    return s;
}

struct ChangeOutcome {
    int result = -1;
    bool committed = false;
};

// The validated change: its indexes and counts.
struct Change {
    OwnedHash modify;       // upper-case existing name -> request
    OwnedHash created;      // upper-case new name -> request
    OwnedHash uids;         // upper-case name -> uid, every local user
    OwnedHash hashes;       // upper-case new name -> new hash
    OwnedHash renames;      // upper-case existing name -> new name, for the users whose name changes
    OwnedHash changedNames; // upper-case new name -> request, for the changed users
    std::unordered_map<std::string, std::string> writtenNames;
    int newUsers = 0;
    int changedUsers = 0;

    // Whether the new name is not the name as the passwd file writes it (a change of case too).
    bool renamed(const std::string &key, const char *newName) const {
        auto written = writtenNames.find(key);
        return written == writtenNames.end() || written->second != newName;
    }

    bool allocate() {
        for (OwnedHash *h : {&modify, &created, &uids, &hashes, &renames, &changedNames})
            if (!h->allocate()) return false;
        return true;
    }
};

// Steps of the validation; -1 is a failure with the code set, 0 success.
int validate(ORVAUSER *requests, int count, std::vector<std::string> &failed, Change &change,
             Refusal &first) {
    for (int i = 0; i < count; ++i) {
        ORVAUSER &request = requests[i];
        if (isIgnored(request)) continue;
        Refusal refusal = Refusal::None;
        const bool hasOldName = request.szOldName != nullptr && *request.szOldName != '\0';
        if (orva::isUserName(request.szNewName) != 1 || isPlaceholderName(request.szNewName)) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): Bad parameter; [i] = [%d], type = [%d], szName = [%s]",
                            i, request.type, request.szNewName);
            refusal = Refusal::BadName;
        }
        bool sameName = false;
        if (refusal == Refusal::None && hasOldName) {
            const int order = unicode::caseCompare(request.szOldName, request.szNewName);
            if (order == -2) {
                ORVA_SYSLOG_ERR(
                    "orvauser: ORVAUserSet(): OLIBUnicodeUTF8StrCaseCmp() returned -2; szName = [%s]\n",
                    request.szNewName);
                return -1;
            }
            sameName = order == 0;
        }
        if (refusal == Refusal::None && !sameName) {
            const int exists = SDKICheckUserExist(change.uids.get(), request.szNewName);
            if (exists < 0) {
                ORVA_SYSLOG_ERR(
                    "orvauser: ORVAUserSet(): SDKICheckUserExist() returned -1; [user name] = [%s]",
                    request.szNewName);
                return -1;
            }
            if (exists == 1) {
                ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): user [%s] exists", request.szNewName);
                refusal = Refusal::Exists;
            }
        }
        std::optional<std::string> oldKey;
        if (refusal == Refusal::None && request.szOldName != nullptr) {
            const int exists = SDKICheckUserExist(change.uids.get(), request.szOldName);
            if (exists < 0) {
                ORVA_SYSLOG_ERR(
                    "orvauser: ORVAUserSet(): SDKICheckUserExist() returned -1; [user name] = [%s]",
                    request.szOldName);
                return -1;
            }
            oldKey = indexKey(request.szOldName);
            if (exists == 0 || !oldKey) {
                ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): user [%s] does not exist", request.szOldName);
                refusal = Refusal::Missing;
            } else if (change.renamed(*oldKey, request.szNewName) &&
                       keepsItsName(*oldKey, change.uids.get())) {
                ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): user [%s] cannot be renamed", request.szOldName);
                refusal = Refusal::BadName;
            }
        }

        if (refusal != Refusal::None) {
            // The failed list names the requests of the first kind of refusal met; later kinds are
            // only logged.
            if (first == Refusal::None) first = refusal;
            if (refusal == first) failed.emplace_back(request.szNewName);
            continue;
        }

        if (request.szOldName == nullptr) {
            if (Status s = SDKISetUserPtr(change.created.address(), request.szNewName, &request); !s.ok()) {
                ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): SDKISetUserPtr() failed; [user name] = [%s]\n",
                                request.szNewName);
                return fail(s);
            }
            ++change.newUsers;
            continue;
        }
        // One request per user, and no two users given the same new name.
        Status indexed = SDKISetUserPtr(change.modify.address(), request.szOldName, &request);
        if (indexed.ok())
            indexed = SDKISetUserPtr(change.changedNames.address(), request.szNewName, &request);
        if (!indexed.ok()) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): SDKISetUserPtr() failed; [user name] = [%s]\n",
                            request.szOldName);
            return fail(indexed);
        }
        if (change.renamed(*oldKey, request.szNewName)) {
            if (Status s = SDKIUserHashSet(change.renames.address(), request.szOldName, request.szNewName);
                !s.ok()) {
                ORVA_SYSLOG_ERR("%s(%d): SDKIUserHashSet() failed", kSource, __LINE__);
                return fail(s);
            }
        }
        ++change.changedUsers;
    }
    return 0;
}

// Everything under the locks: the validation, the temporary files and the web administrator's
// password file, committed as one change. serverPassword is the password the rsync server takes
// afterwards.
ChangeOutcome changeLocked(ORVAUSER *requests, int count, std::vector<std::string> &failed, Change &change,
                           const char *&serverPassword) {
    ChangeOutcome outcome;
    if (zeroOrFail(SDKIRemoveTmpFiles()) < 0) return outcome;
    // Also the copies of the files that follow a commit, when a call was killed while it wrote them.
    for (const char *other : {SZF_HTPASSWD, SZF_CURUID, SZF_RSYNCD_SECRETS, SZF_AFPD_CONF})
        io::removeDeadCopies(hostPath(other));
    if (!change.allocate()) {
        setErrorCode(err::NoMemory);
        return outcome;
    }
    if (Status s = SDKIGetPwdInfo(change.uids.address(), &change.writtenNames).status(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): SDKIGetPwdInfo() failed", kSource, __LINE__);
        fail(s);
        return outcome;
    }
    Refusal first = Refusal::None;
    if (validate(requests, count, failed, change, first) < 0) return outcome;
    if (change.newUsers == 0 && change.changedUsers == 0) {
        ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): no one is allowed to set");
        setErrorCode(refusalCode(first));
        return outcome;
    }
    if (first != Refusal::None) {
        setErrorCode(refusalCode(first));
        outcome.result = refusalResult(first);
        return outcome;
    }
    if (change.newUsers > 0 && change.changedUsers > 0) {
        const int crossing = SDKICheckCrossDupName(change.created.get(), change.modify.get(), failed);
        if (crossing < 0) {
            ORVA_SYSLOG_ERR("%s(%d): SDKICheckCrossDupName() failed", kSource, __LINE__);
            return outcome;
        }
        if (crossing == 1) {
            setErrorCode(OLIB_ERR_NAME_COLLISION);
            outcome.result = -5;
            return outcome;
        }
    }
    if (change.newUsers > 0) {
        const Result<int> limit = SDKIGetUserLimit();
        if (!limit) setErrorCode(limit.status().code());
        const int allowed = limit ? limit.value() : -1;
        if (allowed < 0) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): SDKIGetUserLimit() returned < 0");
            return outcome;
        }
        if (allowed < change.newUsers) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet():  numNew > numAllowedNewUsers");
            setErrorCode(OLIB_ERR_NO_ROOM_FOR_USERS);
            outcome.result = -6;
            return outcome;
        }
    }

    TempFiles files;
    UsedUids used(change.uids.get());
    // The uid counter moves with the new users' lines, in the same change.
    used.keepCounter();
    if (SDKIModifyPasswd(change.modify.get(), change.created.get(), change.uids.address(), used, files) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): write passwd failed", kSource, __LINE__);
        return outcome;
    }
    if (SDKIModifyShadow(change.modify.get(), change.created.get(), change.hashes.address(), files,
                         &serverPassword) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): write shadow failed", kSource, __LINE__);
        return outcome;
    }
    if (SDKIModifySmbpasswd(change.modify.get(), change.created.get(), change.hashes.get(), change.uids.get(),
                            files) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): write smbpasswd failed", kSource, __LINE__);
        return outcome;
    }
    if (change.renames.get()->nItem > 0) {
        if (Status s = SDKIModifyGroup(change.renames.get(), files).status(); !s.ok()) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): SDKIModifyGroup() returned -1");
            fail(s);
            return outcome;
        }
        if (Status s = SDKIModifySmbConf(change.renames.get(), files).status(); !s.ok()) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): SDKIModifySmbConf() returned -1");
            fail(s);
            return outcome;
        }
    }
    // The web administrator's password goes with the account files: a kill between the two would
    // leave him two passwords.
    io::SafeRewrite webAdmin;
    const char *adminHash = nullptr;
    if (passwordChangeOf(change.modify.get(), change.hashes.get(), "admin", &adminHash) != nullptr) {
        if (Status s = stageWebAdminPassword(adminHash, webAdmin); !s.ok()) {
            fail(s);
            return outcome;
        }
    }
    io::SafeRewrite counter;
    if (Status s = stageCounter(used, counter); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): writing %s failed", kSource, __LINE__, SZF_CURUID);
        fail(s);
        return outcome;
    }
    if (zeroOrFail(SDKIRenameTmpFiles(files, {&webAdmin, &counter})) < 0) {
        ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): SDKIRenameTmpFiles() returned -1");
        return outcome;
    }
    outcome.committed = true;
    outcome.result = 0;
    return outcome;
}

ChangeOutcome applyChange(ORVAUSER *requests, int count, std::vector<std::string> &failed,
                          ServerPasswordHook setServerPassword) {
    ChangeOutcome outcome;
    if (requests == nullptr || count <= 0) {
        setErrorCode(err::BadArgument);
        return outcome;
    }
    failed.clear();
    for (int i = 0; i < count; ++i) {
        if (!requestFitsTheFiles(requests[i])) {
            ORVA_SYSLOG_ERR("orvauser: ORVAUserSet(): Bad parameter; [i] = [%d], type = [%d]", i,
                            requests[i].type);
            setErrorCode(err::BadArgument);
            return outcome;
        }
    }

    Change change;
    const char *serverPassword = nullptr;
    {
        LockGuard lock(kAccountLocks, g_lockSeconds);
        if (!lock.held()) {
            ORVA_SYSLOG_ERR("%s(%d): lock file failed", kSource, __LINE__);
            return outcome;
        }
        const auto lockedAt = std::chrono::steady_clock::now();
        outcome = changeLocked(requests, count, failed, change, serverPassword);
        g_lastLockHold = std::chrono::steady_clock::now() - lockedAt;
        if (!lock.release().ok()) {
            setErrorCode(err::UnlockFailed);
            outcome.result = -7;
        }
    }
    if (!outcome.committed) return outcome;

    int afpdCode = 0;
    {
        // What follows the commit must not hide how the change itself ended.
        ErrorStateKeeper keep;
        const ORVAUSER *guest = passwordChangeOf(change.modify.get(), change.hashes.get(), "guest", nullptr);
        if (guest != nullptr && SDKISetGuestAfpd(*guest->szPasswd != '\0' ? 1 : 0) < 0) {
            ORVA_SYSLOG_ERR("%s(%d) SDKISetGuestAfpd failed\n", kSource, __LINE__);
            afpdCode = errorCode();
        }
        // The rsync server takes the password once, after the commit and outside the locked
        // section: it restarts its daemon, and a change that failed must leave it alone. What the
        // setter throws ends there, as a failed setting: the change is committed.
        if (serverPassword != nullptr && setServerPassword != nullptr &&
            !cEdgeAt("ORVANetBackupSetServerPasswd", __LINE__, Status(err::ConversionFailed), [&] {
                 return setServerPassword(serverPassword);
             }).ok())
            ORVA_SYSLOG_ERR("%s(%d): ORVANetBackupSetServerPasswd(szPlainPwd) failed", kSource, __LINE__);
    }
    if (afpdCode != 0 && outcome.result == 0) outcome.result = fail(afpdCode);
    return outcome;
}

} // namespace

bool requestIsAcceptable(const ORVAUSER &request) {
    if (!requestFitsTheFiles(request)) return false;
    return isIgnored(request) ||
           (orva::isUserName(request.szNewName) == 1 && !isPlaceholderName(request.szNewName));
}

Result<int> SDKIGetPwdInfo(POLIBSZHASH *uidIndex,
                           std::unordered_map<std::string, std::string> *writtenNames) {
    if (uidIndex == nullptr || *uidIndex == nullptr) {
        ORVA_SYSLOG_ERR("orvauser: SDKIGetPwdInfo(): Bad parameters\n");
        return Status(err::BadArgument);
    }
    strhash::removeAll(*uidIndex);
    if (writtenNames != nullptr) writtenNames->clear();
    io::File in;
    if (io::openExisting(hostPath(SZF_PASSWD), "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("orvauser: SDKIGetPwdInfo(): ORVAFOpen(SZF_PASSWD, \"r\") failed\n");
        return Status(err::OpenFailed);
    }
    int users = 0;
    io::LineReader reader(in.get());
    std::string_view line;
    std::string copy;
    while (reader.read(line)) {
        if (line.front() == '\n' || line.front() == '#') continue;
        copy.assign(line);
        struct passwd entry {};
        if (Status s = SDKIGetUserPasswd(copy.data(), &entry); !s.ok()) {
            ORVA_SYSLOG_ERR("orvauser: SDKIGetPwdInfo(): SDKIGetUserPasswd() failed; [szBuf] = [%s]\n",
                            std::string(line).c_str());
            return s;
        }
        const std::optional<std::string> key = indexKey(entry.pw_name);
        if (!key) {
            ORVA_SYSLOG_ERR("orvauser: SDKIGetPwdInfo(): OLIBUnicodeUTF8StrUpper() failed; "
                            "[usrpwdInfo.pwdUnixInfo.pw_name] = [%s]\n",
                            entry.pw_name);
            return Status(err::ConversionFailed);
        }
        const std::string uid = std::to_string(entry.pw_uid);
        if (strhash::setValue(uidIndex, key->c_str(), uid.c_str()) < 0) {
            ORVA_SYSLOG_ERR(
                "orvauser: SDKIGetPwdInfo(): SDKIUserHashSet(pshMstPwdUids, szNameUpper, szUid) failed; "
                "[szUid] == [%s]\n",
                uid.c_str());
            // The hash stores its own code; with every argument given it stores one on each failure.
            return storedFailure();
        }
        if (writtenNames != nullptr) (*writtenNames)[*key] = entry.pw_name;
        ++users;
    }
    if (reader.failed()) return Status(err::ReadFailed);
    return users;
}

int SDKICheckUserExist(POLIBSZHASH uidIndex, const char *name) {
    if (uidIndex == nullptr || name == nullptr) {
        ORVA_SYSLOG_ERR("orvauser: SDKICheckUserExist(): Bad parameters\n");
        return fail(err::BadArgument);
    }
    return SDKIUserHashGet(uidIndex, name) != nullptr ? 1 : 0;
}

int SDKICheckCrossDupName(POLIBSZHASH newIndex, POLIBSZHASH modifyIndex, std::vector<std::string> &list) {
    if (newIndex == nullptr || modifyIndex == nullptr) {
        ORVA_SYSLOG_ERR("orvauser: SDKICheckCrossDupName(): Bad parameters\n");
        return fail(err::BadArgument);
    }
    list.clear();
    std::vector<IndexedRequest> changes;
    if (Status s = requestsOf(modifyIndex, changes); !s.ok()) return fail(s);
    for (const IndexedRequest &change : changes) {
        ORVAUSER *created = nullptr;
        const Result<bool> taken = SDKIGetUserPtr(newIndex, change.request->szNewName, &created);
        if (!taken) {
            ORVA_SYSLOG_ERR("%s(%d): SDKIGetUserPtr() failed", kSource, __LINE__);
            return fail(taken.status());
        }
        if (*taken) list.push_back(change.key);
    }
    return list.empty() ? 0 : 1;
}

int SDKISetGuestAfpd(int guestOff) {
    const HostPath conf = hostPath(SZF_AFPD_CONF);
    struct stat st;
    if (::stat(conf.c_str(), &st) != 0) {
        ORVA_SYSLOG_ERR("orvauser: SDKISetGuestAfpd(): %s not found!\n", SZF_AFPD_CONF);
        return fail(err::NoSuchFile);
    }
    LockGuard lock(kAppleLock, g_lockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): lock file failed", kSource, __LINE__);
        return -1;
    }
    bool hasUamList = false;
    {
        io::File in;
        if (io::openExisting(conf, "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
        io::LineReader reader(in.get());
        std::string_view line;
        while (!hasUamList && reader.read(line))
            hasUamList = line.find("-uamlist") != std::string_view::npos;
        if (reader.failed()) return fail(err::ReadFailed);
    }
    if (!hasUamList) return 0;
    const char *from = guestOff != 0 ? "uams_guest.so" : "uams_noguest.so";
    const char *to = guestOff != 0 ? "uams_noguest.so" : "uams_guest.so";
    const int replaced = orva::replaceSubstringsChecked(conf, from, to);
    if (replaced < 0) {
        ORVA_SYSLOG_ERR("orvauser: SDKISetGuestAfpd(): replacing %s by %s failed!\n", from, to);
        return -1;
    }
    return replaced > 0 ? 1 : 0;
}

int ORVAIUserSet(ORVAUSER *requests, int count, std::vector<std::string> &failed,
                 ServerPasswordHook setServerPassword) {
    return applyChange(requests, count, failed, setServerPassword).result;
}

void signalDownloadScheduler() {
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "support_download", 4);
    if (value && value->found && ::strcasecmp(value->value.c_str(), "yes") == 0)
        (void)signalScheduler(SIGUSR1);
}

int lockSeconds() {
    return g_lockSeconds;
}

void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

std::chrono::nanoseconds lastLockHoldTime() {
    return g_lastLockHold;
}

Result<int> userSet(int kind, PORVAUSER requests, int count, ServerPasswordHook setServerPassword) {
    if (kind != 1 || requests == nullptr || count <= 0) return Status(err::BadArgument);
    std::vector<std::string> failed;
    const ChangeOutcome outcome = applyChange(requests, count, failed, setServerPassword);
    if (outcome.committed) signalDownloadScheduler();
    // The steps of the change store their codes themselves.
    if (outcome.result < 0) return storedFailure();
    return count - static_cast<int>(failed.size());
}

} // namespace orva::user
