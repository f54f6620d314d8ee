// Joining a Windows domain or going back to a workgroup: the whole change with
// a backup of what it touches, a restore of that on failure, and a one-line
// result in winlock.state for the management interface.
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/unicode.h>
#include <orva/user.h>
#include <orva/win.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvawin/domain.h"
#include "sdk/orvawin/domain_accounts.h"
#include "sdk/orvawin/domain_join.h"
#include "sdk/orvawin/win_conf.h"

namespace orva::win {
namespace {

constexpr int kNameSize = 1024;
constexpr int kSmbLockSeconds = 10;
constexpr int kWorkgroupSize = 64;
// Handed to setSection for the pairs of the hash: key "security" with value "ads" becomes a
// tab-indented line security=ads.
constexpr char kPairFormat[] = "\t%s=%s\n";
constexpr size_t kSecurityField = 32;
constexpr size_t kRealmField = 528;

// This and the lock time are plain globals without a lock of their own, so their setters belong
// before a change starts, not beside a running one.
std::chrono::milliseconds g_settlePause{1000};
int g_joinLockSeconds = 10;

// The files a change backs up besides smb.conf; domain_group_member is saved
// but never put back, since a join always fetches it anew.
const char *const kRestoredLists[] = {kWorkgroupFile, SZF_DOMAIN_USER, SZF_DOMAIN_GROUP};

// The suffix goes on the host path here, but backUp puts it on the appliance path. Both must name
// the same file, so a new suffix has to be set in both.
HostPath bak(const char *appliancePath) {
    return hostPath(appliancePath) + ".bak";
}

bool exists(const HostPath &hostFile) {
    return ::access(hostFile.c_str(), F_OK) == 0;
}

// Copies a file beside itself through a temporary copy renamed into place: the backup is whole or
// absent.
Status backUp(const char *appliancePath) {
    return copyFile(appliancePath, (std::string(appliancePath) + ".bak").c_str());
}

// The list must match the one in WINIBackupFiles. A copy that does not exist is no problem, as the
// results are not looked at.
void removeBackups() {
    for (const char *file :
         {SZF_SMB_CONF, kWorkgroupFile, SZF_DOMAIN_USER, SZF_DOMAIN_GROUP, SZF_DOMAIN_GROUP_MEMBER})
        std::remove(bak(file).c_str());
}

bool WINIBackupFiles() {
    // Old copies go first. A file that is absent now gets no copy, and a leftover from an earlier
    // change would make WINIRestoreFiles bring that old state back instead of deleting the file.
    removeBackups();
    // Without a copy of smb.conf nothing could be put back: the change must not start.
    for (const char *file :
         {SZF_SMB_CONF, kWorkgroupFile, SZF_DOMAIN_USER, SZF_DOMAIN_GROUP, SZF_DOMAIN_GROUP_MEMBER}) {
        // An absent list is skipped, and its missing copy later tells WINIRestoreFiles that there
        // was no such file. smb.conf is not skipped, so that its absence shows up as a failed
        // backup.
        if (file != std::string_view(SZF_SMB_CONF) && !exists(hostPath(file))) continue;
        if (Status s = backUp(file); !s.ok()) {
            ORVA_SYSLOG_ERR("run system [backup of %s] failed! return value is [%d]\n", file, s.code());
            // The cleanup must not replace the error state, which run reads through failed right
            // after this returns false.
            ErrorStateKeeper keep;
            removeBackups();
            return false;
        }
    }
    return true;
}

// Puts back the [global] section saved before the change. Only [global] is the
// change's own: shares that were added or changed meanwhile stay as they are,
// and smb.conf itself is never removed. Like every rewrite of [global], the
// restore drops the comment keys first: the section reader takes a commented-out
// "key=value" line for a pair, which the writer would add as a line of its own.
Status restoreGlobal() {
    account::OwnedHash saved;
    if (!saved.allocate()) return err::NoMemory;
    // The copy belongs to this change alone, so it is read before lock_smb is taken. A result of 0
    // is a failure here, unlike in readGlobal, because there is nothing to put back.
    if (orva::getSection(bak(SZF_SMB_CONF), "global", saved.address()) <= 0) return storedFailure();
    WINIRemoveCommentKeys(saved.get());
    LockGuard smb(OLIB_LOCK_SMB | 0x6, kSmbLockSeconds);
    if (!smb.held()) return err::LockFailed;
    // A result of 0 can come without a stored code; NoSuchSection then stands in, so that the
    // failure does not go back as code 0.
    if (orva::setSection(hostPath(SZF_SMB_CONF), "global", nullptr, saved.get(), kPairFormat) <= 0)
        return errorCode() != 0 ? errorCode() : err::NoSuchSection;
    return Status::Ok();
}

// Run this only after WINIBackupFiles has succeeded, which backedUp_ records: a missing copy is
// read as "the file did not exist", so without copies the lists in use would be deleted.
void WINIRestoreFiles() {
    if (Status s = restoreGlobal(); s.ok())
        std::remove(bak(SZF_SMB_CONF).c_str());
    else // the copy stays for whoever looks into what went wrong
        ORVA_SYSLOG_ERR("%s(%d) restore of [global] failed [%X]", "WINIRestoreFiles", __LINE__, s.code());
    // Renaming puts the saved list back and uses up its copy in one step. A list without a copy
    // was created by the change and goes.
    for (const char *file : kRestoredLists) {
        if (exists(bak(file)))
            (void)io::rename(bak(file), hostPath(file));
        else
            std::remove(hostPath(file).c_str());
    }
    std::remove(bak(SZF_DOMAIN_GROUP_MEMBER).c_str());
}

// smb.conf's [global] section without its comment keys, the hash a change edits: 0, or -1.
int readGlobal(account::OwnedHash &global) {
    if (!global.allocate()) return fail(err::NoMemory);
    // Only a negative result is an error. A 0 passes here, and the callers notice a missing
    // [global] when setSection returns 0 for it.
    if (orva::getSection(hostPath(SZF_SMB_CONF), "global", global.address()) < 0) {
        ORVA_SYSLOG_ERR("(%d) OLIBFileGetSection failed [%X]!!", __LINE__, errorCode());
        return -1;
    }
    WINIRemoveCommentKeys(global.get());
    return 0;
}

// What a change needs to remember about the appliance before it.
struct Before {
    // True for either kind of membership, NT4 or ADS; it stays false when WINIQuery1 fails.
    bool member = false;
    bool ads = false;
    // Read only by restoreAfter, which starts Samba again just when it ran before. A change that
    // succeeds starts Samba in any case.
    bool sambaOn = false;
};

// Decides what goes into "security" and "realm", how net is asked to join, and how the exit codes
// of wbinfo are read.
enum class Mode { Workgroup, Nt4Domain, Ads };

// Reads [global], edits the hash and writes the whole section back under one hold of lock_smb, so
// that no other holder's edit falls between read and write. For Ads, name is the realm and the
// workgroup is read separately: realm CORP.LOCAL with short name CORP gives security=ads,
// realm=CORP.LOCAL, workgroup=CORP. In the other modes name itself is the workgroup. The result is
// 0 or -1, and every -1 sends the caller into restoreAfter.
int ErrWINISmbConfModify1(const std::string &name, Mode mode, const Before &before) {
    LockGuard smb(OLIB_LOCK_SMB | 0x6, kSmbLockSeconds);
    if (!smb.held()) {
        ORVA_SYSLOG_ERR("%s(%d) lock file failed\n", "ErrWINISmbConfModify1", __LINE__);
        return -1;
    }
    account::OwnedHash global;
    if (readGlobal(global) != 0) return -1;
    const HostPath conf = hostPath(SZF_SMB_CONF);
    std::string workgroup = name;
    switch (mode) {
    case Mode::Ads: {
        char read[kWorkgroupSize] = {};
        // A failure here leaves smb.conf untouched, since only the hash has been edited so far.
        if (WINIReadADSWorkgroup(read, sizeof read) != 0) return -1;
        workgroup = read;
        strhash::setValue(global.address(), "security", "ads");
        strhash::setValue(global.address(), "realm", name.c_str());
        break;
    }
    case Mode::Nt4Domain:
        strhash::setValue(global.address(), "security", "domain");
        // Resetting the realm keeps the one of an earlier ADS membership from staying beside
        // security=domain.
        strhash::setValue(global.address(), "realm", "*");
        break;
    case Mode::Workgroup:
        // Only what a membership had set is undone. A server that was no member keeps its
        // "security" value, whatever it is.
        if (before.member) strhash::setValue(global.address(), "security", "user");
        if (before.ads) strhash::setValue(global.address(), "realm", "*");
        break;
    }
    if (strhash::setValue(global.address(), "workgroup", workgroup.c_str()) < 0) return -1;
    ORVA_SYSLOG_ERR("%s(%d) set hash workgroup to %s", "ErrWINISmbConfModify1", __LINE__, workgroup.c_str());
    const int written = orva::setSection(conf, "global", nullptr, global.get(), kPairFormat);
    if (written < 0) {
        ORVA_SYSLOG_ERR("(%d) ErrOLIBFileSetSection failed [%X]!!", __LINE__, errorCode());
        return -1;
    }
    // No [global] section means that nothing was replaced. The new values are not in the file, so
    // this is as much a failure as an error.
    if (written == 0) {
        ORVA_SYSLOG_ERR("(%d) ErrOLIBFileSetSection error [no glbal section]!!", __LINE__);
        return -1;
    }
    return 0;
}

// Quoted because the callers paste it into shell command lines.
std::string net() {
    return shellQuote(hostPath(kNetTool).str());
}

// "net lookup ldap|dc NAME" into its server file; found when the file then
// names a server.
bool lookUp(const char *kind, const std::string &name, const char *file) {
    // The redirect empties the server file before net runs, so an answer from an earlier lookup
    // cannot pass for a new one. The name comes from the request and is quoted like the paths.
    const std::string command = net() + " lookup " + kind + " " + shellQuote(name) + " 1>" +
                                shellQuote(hostPath(file).str()) + " 2>/dev/null";
    if (!runShell(command)) return false;
    char list[256];
    // A zero exit is not enough: the file is read back and must yield an address. The buffer is
    // only scratch space; the result 1 is what counts.
    return (std::strcmp(kind, "ldap") == 0 ? ORVAWinIGetKDCIP(list, sizeof list)
                                           : ORVAWinIGetPDCIP(list, sizeof list)) == 1;
}

bool WINILookupDC(const std::string &name) {
    // The file named here has to be the one that ORVAWinIGetPDCIP reads, or lookUp would judge
    // another lookup's answer.
    return lookUp("dc", name, kPdcIpFile);
}

// Asks the ADS server for its realm; a server whose realm is spelt otherwise
// names the domain.
int WINIGetRealm(std::string &name) {
    SmbAds ads;
    // The first label serves as a provisional workgroup: CORP.LOCAL gives CORP. Without a dot,
    // find returns npos and the whole name is taken.
    const std::string workgroup = name.substr(0, name.find('.'));
    if (Status s = ads.write(workgroup, name); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d) can't write smb.ads, error is [%d]\n", "WINIGetRealm", __LINE__, s.code());
        return fail(s);
    }
    ORVA_SYSLOG_ERR("write realm = %s,  workgroup = %s\n", name.c_str(), workgroup.c_str());
    const int status = runShellStatus(net() + " ads info" + ads.option() + " > " +
                                      shellQuote(hostPath(kAdsInfoFile).str()) + " 2>/dev/null");
    // The info file exists even when net failed, because the shell creates it for the redirect, so
    // the exit status is checked before the file is read.
    if (!exitedWithZero(status)) {
        ORVA_SYSLOG_ERR("%s(%d) can't get ads info, error is [%d]\n", "WINIGetRealm", __LINE__, status);
        return fail(kErrServerUnreachable);
    }
    auto realm = keyfile::readValue(hostPath(kAdsInfoFile), "Realm", kNameSize);
    if (!realm || !realm->found) {
        ORVA_SYSLOG_ERR("%s(%d) can't open realm info, error is [%d]\n", "WINIGetRealm", __LINE__,
                        errorCode());
        return -1;
    }
    // Case is ignored, so corp.local leaves the caller's CORP.LOCAL as it is. If the caller gave
    // CORP and the server answers CORP.LOCAL, name becomes CORP.LOCAL for all later steps and for
    // the success line.
    if (unicode::caseCompare(realm->value.c_str(), name.c_str()) != 0) {
        // The server's answer goes into smb.conf and krb5.conf: it must be a name
        // as a caller's is.
        if (!isValidDomainName(realm->value)) return fail(err::BadArgument);
        name = realm->value;
    }
    return 0;
}

// The order matters: WINIGetRealm may replace name, and the Kerberos login must use the final one.
// The login is also what the later "net ads join" relies on, since that command carries neither
// user nor password. The workgroup fetched last is only checked and logged here; the join reads it
// again.
int WINISetupADS(std::string &name, const ORVAWINJOIN &request) {
    ORVA_SYSLOG_ERR("%s", "WINISetupADS");
    if (WINIGetRealm(name) != 0) return -1;
    if (WINIDoKrb5Login(name.c_str(), request.szAdminUser, request.szAdminPasswd) != 0) return -1;
    char workgroup[kWorkgroupSize] = {};
    if (WINIWorkgroup(workgroup, sizeof workgroup) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) can't get workgorup\n", "WINISetupADS", __LINE__);
        return -1;
    }
    ORVA_SYSLOG_ERR("get workgroup:%s", workgroup);
    return 0;
}

int WINICheckAndJoinDomain(const std::string &name, const ORVAWINJOIN &request, bool ads) {
    if (ads) {
        char workgroup[kWorkgroupSize] = {};
        if (WINIReadADSWorkgroup(workgroup, sizeof workgroup) != 0) {
            ORVA_SYSLOG_ERR("%s(%d) Failed to read workgroup\n", "WINICheckAndJoinDomain", __LINE__);
            return -1;
        }
        SmbAds conf;
        if (Status s = conf.write(workgroup, name); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d) can't open smb.ads\n", "WINICheckAndJoinDomain", __LINE__);
            return fail(s);
        }
        // No credentials are part of this command, which is why the failure message below can show
        // it whole.
        const std::string command = net() + " ads join" + conf.option() + " > /dev/null 2>&1";
        const int status = runShellStatus(command);
        if (exitedWithZero(status)) return 0;
        ORVA_SYSLOG_ERR("%s(%d) %s failed (%d)\n", "WINICheckAndJoinDomain", __LINE__, command.c_str(),
                        status);
        // A shell that did not start (-1) or a command ended by a signal has no exit code. It
        // becomes -1, which matches neither case below and ends as ConversionFailed.
        const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 2) return setErrorCode(kErrWrongPassword), 2;
        if (code == 255) return setErrorCode(kErrNotAdmin), 3;
        return fail(err::ConversionFailed);
    }
    // net takes the password only inside its -U argument.
    const std::string credentials = std::string(request.szAdminUser) + "%" + request.szAdminPasswd;
    // Both output streams are captured, and the exit status is not consulted: the verdict comes
    // from the text alone, through rpcJoinAnswer.
    const ShellOutput answer =
        captureShell(net() + " rpc join -U " + shellQuote(credentials) + " -w " + shellQuote(name) + " 2>&1");
    if (!answer.started) return fail(err::ConversionFailed);
    const RpcJoinAnswer verdict = rpcJoinAnswer(answer.output, name);
    if (verdict.result != 0) setErrorCode(verdict.code);
    return verdict.result;
}

// The domain's user and group lists after a change; only logged when they
// cannot be had.
int WINIGetNTData(const std::string &name, Mode mode) {
    SmbAds conf;
    if (mode == Mode::Ads && !conf.write("", name).ok()) return -1;
    const std::string wbinfo = shellQuote(hostPath(kWbinfoTool).str());
    int result = 0;
    // Users and groups are fetched independently, so a failure with the users still leaves the
    // groups to be tried. If both fail, the code of the groups is the one that stays stored.
    for (int which : {0, 1}) {
        const char *list = which == 0 ? SZF_DOMAIN_USER : SZF_DOMAIN_GROUP;
        const std::string command =
            wbinfo + (which == 0 ? " -u" : " -g") + " >" + shellQuote(hostPath(list).str()) + " 2>/dev/null";
        const int status = runShellStatus(command);
        if (exitedWithZero(status)) continue;
        const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        int stored = err::ConversionFailed;
        // The exit codes are told apart only outside ADS mode: 1 is an unreachable server, 2 is
        // too many users or too many groups, depending on the list. In ADS mode every failure is
        // ConversionFailed.
        if (mode != Mode::Ads && code == 1) stored = kErrServerUnreachable;
        if (mode != Mode::Ads && code == 2) stored = which == 0 ? kErrTooManyUsers : kErrTooManyGroups;
        setErrorCode(stored);
        ORVA_SYSLOG_ERR(which == 0 ? "%s(%d) net rpc user failed (%d)\n"
                                   : "%s(%d) net rpc group failed (%d)\n",
                        "WINIGetNTData", __LINE__, status);
        result = -1;
    }
    return result;
}

// One failure in three forms: the library code, the word written to winlock.state, and the number
// handed out through failureResult.
struct Outcome {
    int code = 0;
    const char *word = nullptr;
    int result = 0;
};

// Called only with a code other than 0. kErrWrongPassword gives "wrong_password" and -4; codes
// without a case of their own, such as a busy lock or a bad argument, share "failure" and -1.
Outcome classify(int code) {
    switch (code) {
    case kErrTooManyUsers:
        return {code, "too_many_user", -2};
    case kErrTooManyGroups:
        return {code, "too_many_group", -3};
    case kErrWrongPassword:
        return {code, "wrong_password", -4};
    case kErrServerUnreachable:
        return {code, "server_unreachable", -5};
    case kErrNotAdmin:
        return {code, "not_admin_user", -6};
    default:
        return {code, "failure", -1};
    }
}

// One change, from the backup to the result; the caller holds lock_win.
class Change {
  public:
    Change(const ORVAWINJOIN &request, ServiceRunner runServices)
        : request_(request), runServices_(runServices) {}

    // 0, or the library error code this change stored when it failed (0x8000 when
    // none was).
    int run() {
        char upper[kNameSize] = {};
        if (unicode::upperCase(request_.szDomain, upper, sizeof upper) < 0) return failed("bad parameters");
        name_ = upper;
        // Must come before any step that touches smb.conf or the services, because restoreAfter
        // goes by what is recorded here.
        readBefore();
        const bool domain = request_.blDomain != 0;
        if (domain ? !isValidDomainName(name_) : !isValidWorkgroup(name_)) return badParameters();
        // No user name begins with '-', which kinit would take for an option.
        if (domain && (request_.szAdminUser == nullptr || *request_.szAdminUser == '\0' ||
                       *request_.szAdminUser == '-' || request_.szAdminPasswd == nullptr))
            return badParameters();
        // Up to this point nothing has been changed, so a failure returns directly. After it,
        // every failing step goes through restoreAfter.
        if (!WINIBackupFiles()) return failed("backup files failed");
        backedUp_ = true;
        if (!domain) return toWorkgroup();
        return toDomain();
    }

    const std::string &name() const { return name_; }

  private:
    // Samba started (1) or stopped (0) as OrvaWinNetwork does it.
    int winNetwork(int on) { return ORVA_C_EDGE(-1, oneOrFail(win::winNetwork(on, runServices_))); }

    void readBefore() {
        char current[kNameSize];
        int member = 0;
        if (WINIQuery1(current, sizeof current, &member).ok()) before_.member = member == 1;
        before_.ads = WINIIsADSMode() == 1;
        before_.sambaOn = ORVAWinQueryNetwork() == 1;
        // The queries may have stored codes, for instance for a key that smb.conf lacks. Without
        // this reset, failed could report such a code for a later step.
        setErrorCode(0);
    }

    int badParameters() {
        setErrorCode(err::BadArgument);
        ORVA_SYSLOG_ERR("%s(%d) bad parameters\n", "ORVAWinJoin1", __LINE__);
        return err::BadArgument;
    }

    // Logs the step that failed and gives the code this change stored (0x8000
    // when none).
    int failed(const char *what) {
        const int code = errorCode() != 0 ? errorCode() : err::ConversionFailed;
        ORVA_SYSLOG_ERR("%s(%d) %s\n", "ORVAWinJoin1", __LINE__, what);
        return code;
    }

    int restoreAfter(const char *what) {
        // The code is picked up first, since the restore below makes library calls of its own.
        const int code = failed(what);
        ORVA_SYSLOG_ERR("%s(%d) %d, Restore", "ORVAWinJoin1", __LINE__, code);
        {
            ErrorStateKeeper keep;
            // The files go back before any service starts, so that Samba and winbindd read the old
            // configuration.
            if (backedUp_) WINIRestoreFiles();
            // Samba and winbindd go back to what they were before the change, no
            // further.
            if (sambaStopped_ && before_.sambaOn) {
                ORVA_SYSLOG_ERR("%s(%d) %d, StartNetwork", "ORVAWinJoin1", __LINE__, code);
                (void)winNetwork(1);
            }
            // A former member gets winbindd back. A server that was no member has it stopped if
            // this change started it, as when a first join fails at the winbindd start.
            if (winbinddStopped_ && before_.member) {
                ORVA_SYSLOG_ERR("%s(%d) %d, StartWinbindd", "ORVAWinJoin1", __LINE__, code);
                (void)ORVAWinWinbindd(1);
            } else if (winbinddStarted_ && !before_.member) {
                (void)ORVAWinWinbindd(0);
            }
        }
        return code;
    }

    int toWorkgroup() {
        setErrorCode(0);
        if (winNetwork(0) != 1) return restoreAfter("win network error");
        sambaStopped_ = true;
        // A winbindd that does not stop is only logged and the change goes on. The flag is set
        // either way, so a restore starts it again for a former member.
        if (ORVAWinWinbindd(0) != 0) ORVA_SYSLOG_ERR("%s(%d) win network error\n", "ORVAWinJoin1", __LINE__);
        winbinddStopped_ = true;
        // Drops what the tolerated winbindd stop may have stored, so that a failing rewrite is not
        // reported with that code.
        setErrorCode(0);
        if (ErrWINISmbConfModify1(name_, Mode::Workgroup, before_) != 0)
            return restoreAfter("modify smb failed");
        return finish(Mode::Workgroup);
    }

    // Lookup, login and join all run while Samba is still up, so a wrong password or an
    // unreachable server does not interrupt the shares. Only after a successful join are the
    // services stopped and smb.conf rewritten.
    int toDomain() {
        setErrorCode(0);
        Mode mode = Mode::Nt4Domain;
        // An LDAP server means ADS; otherwise a domain controller means an NT4 domain. With
        // neither, the change ends as server_unreachable, result -5.
        if (ORVAWinISearchLDAP(name_.c_str()) == 1) {
            mode = Mode::Ads;
        } else if (!WINILookupDC(name_)) {
            setErrorCode(kErrServerUnreachable);
            return restoreAfter("bad parameters 1");
        }
        setErrorCode(0);
        if (mode == Mode::Ads && WINISetupADS(name_, request_) != 0) return restoreAfter("set ads failed");
        setErrorCode(0);
        if (const int joined = WINICheckAndJoinDomain(name_, request_, mode == Mode::Ads); joined != 0) {
            ORVA_SYSLOG_ERR("%s(%d) check and join failed (%d)\n", "ORVAWinJoin1", __LINE__, joined);
            return restoreAfter("check and join failed");
        }
        setErrorCode(0);
        if (winNetwork(0) != 1) return restoreAfter("stop samba service failed");
        sambaStopped_ = true;
        if (ORVAWinWinbindd(0) != 0)
            ORVA_SYSLOG_ERR("%s(%d) stop winbindd failed\n", "ORVAWinJoin1", __LINE__);
        winbinddStopped_ = true;
        // Gives the stopped services time to end before the configuration changes under them.
        std::this_thread::sleep_for(g_settlePause);
        setErrorCode(0);
        if (ErrWINISmbConfModify1(name_, mode, before_) != 0)
            return restoreAfter("modify configuration failed");
        // Set before the start, so that a winbindd that came up only partly is stopped again by
        // the restore.
        winbinddStarted_ = true;
        if (ORVAWinWinbindd(1) != 0) return restoreAfter("start winbindd failed");
        return finish(mode);
    }

    // From here nothing is rolled back: smb.conf holds the new state, and a Samba that does not
    // start is reported while the change stands.
    int finish(Mode mode) {
        setErrorCode(0);
        const bool sambaStarted = winNetwork(1) == 1;
        // Taken at once, because fetching the lists below can store codes of its own.
        const int sambaCode = errorCode() != 0 ? errorCode() : err::ConversionFailed;
        if (!sambaStarted) ORVA_SYSLOG_ERR("%s(%d) OrvaWinNetwork fail", "ORVAWinJoin1", __LINE__);
        // Names of the former domain must not outlive the change. domainList also uses an existing
        // list file without asking how old it is.
        for (const char *list : {SZF_DOMAIN_USER, SZF_DOMAIN_GROUP, SZF_DOMAIN_GROUP_MEMBER})
            std::remove(hostPath(list).c_str());
        if (WINIGetNTData(name_, mode) != 0)
            ORVA_SYSLOG_ERR("%s(%d) get nt data failed\n", "ORVAWinJoin1", __LINE__);
        // The change is made; the copies are no longer needed.
        removeBackups();
        // Codes from the list fetch are dropped; a failed fetch does not make the change fail.
        setErrorCode(0);
        return sambaStarted ? 0 : sambaCode;
    }

    // A reference, not a copy: the request must outlive the Change, as it does in join.
    const ORVAWINJOIN &request_;
    ServiceRunner runServices_;
    // Upper case at first; in ADS mode WINIGetRealm may put the server's own spelling here.
    std::string name_;
    Before before_;
    // The four flags only ever go from false to true, so a Change is good for a single run.
    bool backedUp_ = false;
    bool sambaStopped_ = false;
    bool winbinddStopped_ = false;
    bool winbinddStarted_ = false;
};

} // namespace

// A state is written at the start and again on each way out, refused requests and a busy lock
// included, so that the management interface gets a result for every attempt.
Status join(const ORVAWINJOIN *request, ServiceRunner runServices, int *failureResult) {
    if (WINISetWinLockState("WinJoin", "start") != 0)
        ORVA_SYSLOG_ERR("%s(%d) can't write %s", "ORVAWinJoin1", __LINE__, kWinLockState);
    int code = 0;
    std::string name;
    if (request == nullptr || request->szDomain == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d) bad parameters\n", "ORVAWinJoin1", __LINE__);
        code = err::BadArgument;
    } else {
        // Two changes at once would back up and restore each other's files.
        LockGuard win(OLIB_LOCK_WIN | 0x6, g_joinLockSeconds);
        if (!win.held()) {
            code = err::LockFailed;
        } else {
            Change change(*request, runServices);
            code = change.run();
            name = change.name();
        }
    }
    // For a join to CORP the state becomes "success,CORP", with the name as the change ended up
    // using it.
    if (code == 0) {
        (void)WINISetWinLockState("WinCheck", ("success," + name).c_str());
        return Status::Ok();
    }
    const Outcome outcome = classify(code);
    (void)WINISetWinLockState("WinCheck", outcome.word);
    if (failureResult != nullptr) *failureResult = outcome.result;
    return code;
}

// Goes through the output line by line, and the first known line decides; others are skipped. For
// name CORP, a warning line followed by "Joined domain CORP." gives {0, 0}.
RpcJoinAnswer rpcJoinAnswer(std::string_view output, std::string_view name) {
    const std::string joined = "Joined domain " + std::string(name);
    while (!output.empty()) {
        const size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        // A last line without a newline empties output, which ends the loop after that line.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.starts_with("The username or password was not correct.") ||
            line.starts_with("The account was disabled."))
            return {kErrWrongPassword, 2};
        if (line.starts_with("User specified does not have administrator privileges"))
            return {kErrNotAdmin, 3};
        if (line.starts_with("Unable to find a suitable server")) return {kErrServerUnreachable, 1};
        if (line.starts_with(joined)) return {0, 0};
    }
    return {err::ConversionFailed, -1};
}

int WINISmbConfSetSecurity(int write, const char *record) {
    if (write == 0) return 0;
    if (record == nullptr) return fail(err::BadArgument);
    // strnlen keeps a field without a terminator inside its width. The record must still hold 560
    // bytes and a NUL-terminated workgroup after them, as that last field is read without a bound.
    const std::string security(record, strnlen(record, kSecurityField));
    const std::string realm(record + kSecurityField, strnlen(record + kSecurityField, kRealmField));
    const char *workgroup = record + kSecurityField + kRealmField;
    // What the record carries becomes smb.conf lines: a value that is not one of these could add
    // directives of its own.
    const bool known = security == "user" || security == "domain" || security == "ads";
    if (!known || (realm != "*" && !isValidDomainName(realm)) || !isValidWorkgroup(workgroup))
        return fail(err::BadArgument);
    LockGuard smb(OLIB_LOCK_SMB | 0x6, kSmbLockSeconds);
    if (!smb.held()) return -1;
    account::OwnedHash global;
    if (readGlobal(global) != 0) return -1;
    const HostPath conf = hostPath(SZF_SMB_CONF);
    if (strhash::setValue(global.address(), "security", security.c_str()) < 0 ||
        strhash::setValue(global.address(), "realm", realm.c_str()) < 0 ||
        strhash::setValue(global.address(), "workgroup", workgroup) < 0)
        return -1;
    const int written = orva::setSection(conf, "global", nullptr, global.get(), kPairFormat);
    if (written <= 0) {
        ORVA_SYSLOG_ERR("(%d) ErrOLIBFileSetSection() failed! (returned value = %d) [%X]!!", __LINE__,
                        written, errorCode());
        return -1;
    }
    // Released by hand because a failed unlock has to show in the result: it gives -1 although the
    // new values are already in the file.
    return smb.release().ok() ? 1 : -1;
}

void setJoinLockSeconds(int seconds) {
    g_joinLockSeconds = seconds;
}

void setSettlePause(std::chrono::milliseconds pause) {
    g_settlePause = pause;
}

int ORVAWinISearchLDAP(const char *domain) {
    // NULL gives the same 0 as a domain without an LDAP server.
    if (domain == nullptr) return 0;
    ORVA_SYSLOG_ERR("%d /usr/orva/bin/net lookup ldap %s 1>%s", __LINE__, domain, kKdcIpFile);
    if (lookUp("ldap", domain, kKdcIpFile)) {
        ORVA_SYSLOG_ERR("found LDAP server, use ADS mode to join domain\n");
        return 1;
    }
    ORVA_SYSLOG_ERR("%s(%d) didn't get LDAP server, use domain mode.\n", "ORVAWinISearchLDAP", __LINE__);
    return 0;
}

} // namespace orva::win
