// Recovering an appliance from a backup server: its configuration (users, groups, shares and user
// quotas from the server's configuration-backup file) and its shared folders, the progress the
// management interface follows, and the event-log entries and mails of failed backups and of the
// recovery's end.
#include "sdk/orvanetbkp/status.h"
#include "sdk/orvanetbkp/tasks.h"

#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/mail.h>
#include <orva/net.h>
#include <orva/netbkp.h>
#include <orva/strhash.h>
#include <orva/sysbackup.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvanet1/net1_internal.h"
#include "sdk/orvanetserv/net_service.h"

namespace orva::netbkp {
namespace {

constexpr char kConfigName[] = "configbackup.qbk";
constexpr char kFetchFolder[] = "/tmp/netbkp_config.XXXXXX";
// Users, groups, shares and user quotas: what a recovered appliance needs to serve its folders.
constexpr int kConfigMask = ORVA_SYSBKP_USER | ORVA_SYSBKP_GROUP | ORVA_SYSBKP_SHARE | ORVA_SYSBKP_USER_QUOTA;
constexpr int kHashSize = 512;
constexpr int kRecoveryHashSize = 1024;
constexpr int kStringSize = 1024;
constexpr char kProgressFormat[] = "%s=\"%s\"\n";

constexpr unsigned kBackupFailedEvent = ORVA_EVENT_NETBKP_FAILED;
constexpr unsigned kRecoveredEvent = ORVA_EVENT_NETBKP_RECOVERED;
constexpr unsigned kConfigFetchFailedEvent = ORVA_EVENT_NETBKP_CONFIG_FETCH_FAILED;
constexpr unsigned kConfigImportFailedEvent = ORVA_EVENT_NETBKP_CONFIG_IMPORT_FAILED;

bool hostName(std::string &name, const char *function) {
    Result<std::string> got = net1::getHostname();
    if (!got) {
        setErrorCode(got.status().code());
        ORVA_SYSLOG_ERR("%s(%d) ORVALnxGetHostname failed.(%X)", function, __LINE__, errorCode());
        return false;
    }
    name = std::move(*got);
    return true;
}

// Hands the mail over; a mail that could not be sent leaves its code, as SendEventMail does.
void sendMail(const char *tag, POLIBSZHASH hash) {
    (void)ORVA_C_EDGE(-1, zeroOrFail(mail::sendEventMail(tag, hash)));
}

int mailAndLog(const char *share, const char *server, const char *time, int code) {
    if (share == nullptr || server == nullptr || time == nullptr) return fail(err::BadArgument);
    std::string host;
    if (!hostName(host, "ORVANetBkpMailandLog")) return -1;
    strhash::Hash holder;
    if (!holder.allocate(kHashSize)) return -1;
    for (const auto &[key, value] : {std::pair<const char *, std::string>{"%HOSTNAME%", host},
                                     {"%BKP_SHARE%", share},
                                     {"%BKP_SERVER%", server},
                                     {"%BKP_TIME%", time}})
        if (strhash::setValue(holder.address(), key, value.c_str()) < 0) return -1;
    const char *key = NetBkpIErrKey(code);
    char text[kStringSize];
    if (NetBkpGetErrSting(key, text, sizeof text) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) NetBkpGetErrSting(szKey=%s) failed.", "ORVANetBkpMailandLog", __LINE__, key);
        return -1;
    }
    if (strhash::setValue(holder.address(), "%ERR_STRING%", text) < 0 ||
        strhash::setValue(holder.address(), "%ERR_CODE%", std::to_string(code).c_str()) < 0)
        return -1;
    const int level = NetBkpIErrLevel(code);
    const std::string detail = "[" + std::to_string(code) + "] " + text;
    (void)eventlog::logSet(kNetBackupClass, level, kBackupFailedEvent, share, server, detail.c_str(), "");
    // The mail is the notice; a mail that could not be handed over is in the system log.
    if (level == 3) sendMail("NetBkpError", holder.get());
    return 0;
}

int recoveryMail(const char *folder, const char *server, const char *tag) {
    if (folder == nullptr || server == nullptr || tag == nullptr) return fail(err::BadArgument);
    std::string host;
    if (!hostName(host, "ORVANetRecoveryMail")) return -1;
    strhash::Hash holder;
    if (!holder.allocate(kHashSize)) return -1;
    if (strhash::setValue(holder.address(), "%HOSTNAME%", host.c_str()) < 0 ||
        strhash::setValue(holder.address(), "%SRC_FOLDER%", folder) < 0 ||
        strhash::setValue(holder.address(), "%SRC_SERVER%", server) < 0)
        return -1;
    sendMail(tag, holder.get());
    return 0;
}

} // namespace

Status restoreConfig(const char *server, const char *folder, int overwrite, ConfigImporter importConfig) {
    if (server == nullptr || folder == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - wrong parameter\n", kSource, "ORVANetBkpRestoreConfig", __LINE__);
        return err::BadArgument;
    }
    // The file is fetched into a folder made for this call alone: at a fixed name in "/tmp", a file
    // planted with the server's size and time would be kept by rsync and imported in its place.
    std::string folderPath = hostPath(kFetchFolder).str();
    if (::mkdtemp(folderPath.data()) == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): mkdtemp(%s) failed: %s", "ORVANetBkpRestoreConfig", __LINE__, kFetchFolder,
                        std::strerror(errno));
        return err::OpenFailed;
    }
    ScopeExit removeFetched([&folderPath] {
        ErrnoKeeper keep;
        std::error_code ignored;
        std::filesystem::remove_all(folderPath, ignored);
    });
    // mkdtemp() named the folder inside the host path it was given.
    const std::string command =
        restoreCopyCommand(server, folder, kConfigName, HostPath::alreadyMapped(folderPath + "/"));
    if (!runShell(command)) {
        ORVA_SYSLOG_ERR("%s(%d): get confbackup.qbk failed!! cmd=[%s]", "ORVANetBkpRestoreConfig", __LINE__,
                        command.c_str());
        (void)eventlog::logSet(kNetBackupClass, 3, kConfigFetchFailedEvent, kConfigName, "", "", "");
        return err::CommandFailed;
    }
    const std::string fetched =
        "/tmp/" + folderPath.substr(folderPath.rfind('/') + 1) + "/" + std::string(kConfigName);
    if (const Status failure = importConfig(fetched.c_str(), kConfigMask, overwrite); !failure.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s() failed!!", "ORVANetBkpRestoreConfig", __LINE__, "ORVASysbkpImport");
        (void)eventlog::logSet(kNetBackupClass, 1, kConfigImportFailedEvent, "", "", "", "");
        return failure;
    }
    return Status::Ok();
}

namespace {

// The progress file begins empty for every recovery: the share list is added to it as a new
// section, which a file left by an earlier recovery already holds.
Status freshProgressFile() {
    io::SafeRewrite out;
    if (Status s = out.open(hostPath(SZF_NETBKP_DO_RECOVER)); !s.ok()) return s;
    return out.commit();
}

bool setProgress(const char *key, const char *value) {
    return orva::setKeyValueChecked(hostPath(SZF_NETBKP_DO_RECOVER), key, value, kProgressFormat) == 1;
}

bool recoverySteps(const char *server, const char *password, const char *folder, int overwriteData,
                   int restoreConfigFlag, int overwriteConfig, ConfigImporter importConfig,
                   ShareSetter setShare) {
    if (server == nullptr || folder == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - wrong parameter\n", kSource, "ORVANetBkpRecovery", __LINE__);
        setErrorCode(err::BadArgument);
        return false;
    }
    if (ORVANetBkpGenPassfile(password, SZF_NETBKP_RESTORE_PASS) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetBkpIGenPassfile() failed!!", "ORVANetBkpRecovery", __LINE__);
        return false;
    }
    strhash::Hash shares;
    if (!shares.allocate(kRecoveryHashSize)) {
        ORVA_SYSLOG_ERR("%s(%d): PshOLIBSzHashAlloc(BUFSIZ) failed!!", "ORVANetBkpRecovery", __LINE__);
        return false;
    }
    if (ORVANetBkpGetRestoreShare(server, folder, shares.address(), overwriteData) != 0) {
        ORVA_SYSLOG_ERR(
            "%s(%d): ORVANetBkpGetRestoreShare(szBkpIp=[%s], szFolder=[%s], fOverData=[%d]) failed!!",
            "ORVANetBkpRecovery", __LINE__, server, folder, overwriteData);
        return false;
    }
    if (restoreConfigFlag != 0) {
        (void)setProgress("stage", "config");
        if (ORVA_C_EDGE(-1, zeroOrFail(restoreConfig(server, folder, overwriteConfig, importConfig))) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): %s(szBkpIp=[%s], szFolder=[%s], fOverConfig=[%d]) failed!!",
                            "ORVANetBkpRecovery", __LINE__, "ORVANetBkpRestoreConfig", server, folder,
                            overwriteConfig);
            return false;
        }
    }
    (void)setProgress("stage", "share");
    if (ORVA_C_EDGE(-1, zeroOrFail(restoreData(server, folder, shares.get(), setShare))) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): %s(szBkpIp=[%s], szFolder=[%s], fOverwrite=[%d]) failed!!",
                        "ORVANetBkpRecovery", __LINE__, "ORVANetBkpRestoreData", server, folder,
                        overwriteData);
        return false;
    }
    return true;
}

} // namespace

Status recovery(const char *server, const char *password, const char *folder, int overwriteData,
                int restoreConfigFlag, int overwriteConfig, ConfigImporter importConfig,
                ShareSetter setShare) {
    if (Status s = freshProgressFile(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): cannot start %s", "ORVANetBkpRecovery", __LINE__, SZF_NETBKP_DO_RECOVER);
        return s;
    }
    const bool done = recoverySteps(server, password, folder, overwriteData, restoreConfigFlag,
                                    overwriteConfig, importConfig, setShare);
    // The steps report their failure through the library error code, each an exported function's
    // edge; what follows is cleanup that leaves it as it is.
    const Status failure = done ? Status::Ok() : storedFailure();
    ErrorStateKeeper keep;
    (void)ORVA_C_EDGE(-1, zeroOrFail(netserv::restartServiceByMask(ORVA_NET_RESTART_APPLETALK)));
    if (!setProgress("done", "1")) {
        ORVA_SYSLOG_ERR(
            "%s(%d): OLIBFileSetKeyValue(SZF_NETBKP_DO_RECOVER, SZF_RECOVER_KEY_DONE, \"1\") failed!! ",
            "ORVANetBkpRecovery", __LINE__);
        ::unlink(hostPath(SZF_NETBKP_DO_RECOVER).c_str());
    }
    const char *tag = "NetRecoverError";
    if (done) {
        (void)setProgress("error", "0");
        (void)eventlog::logSet(kNetBackupClass, 1, kRecoveredEvent, "", "", "", "");
        tag = "NetRecoverFinished";
    } else {
        (void)setProgress("error", "1");
    }
    if (folder != nullptr && server != nullptr) (void)ORVANetRecoveryMail(folder, server, tag);
    return failure;
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int ORVANetBkpMailandLog(const char *share, const char *server, const char *time, int code) {
    return ORVA_C_EDGE(-1, orva::netbkp::mailAndLog(share, server, time, code));
}

ORVA_API int ORVANetRecoveryMail(const char *folder, const char *server, const char *tag) {
    return ORVA_C_EDGE(-1, orva::netbkp::recoveryMail(folder, server, tag));
}

} // extern "C"
