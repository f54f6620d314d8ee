// Starting, stopping, restarting and reloading the appliance's network services: one action per
// service, applied in a fixed order under lock_apple, lock_orvainfo and lock_smb, answered with the
// bits of the services whose action succeeded.
#include "sdk/orvanetserv/net_service.h"

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/net.h>
#include <orva/netserv.h>
#include <orva/process.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/pid_file.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "platform/syslog.h"
#include "sdk/orvaapple/apple_service.h"
#include "sdk/orvanetserv/netbkp_daemons.h"
#include "sdk/orvawin/win_conf.h"

namespace orva::netserv {
namespace {

// The three locks are taken together through one guard, and a change to any service runs with all
// of them held.
constexpr unsigned kServiceLock = OLIB_LOCK_APPLE | OLIB_LOCK_ORVAINFO | OLIB_LOCK_SMB | 0x6; // exclusive
constexpr int kFtpLockSeconds = 10;
// Bounds one listing of process ids. A longer list is worked off over several passes of
// NetServIKillAll.
constexpr int kListCapacity = 256;
// A process that survives SIGKILL (stuck in the kernel) would keep the kill loop going for ever.
constexpr int kKillPasses = 10;

constexpr char kRcDir[] = "/usr/orva/etc/rc.d/";
constexpr char kMediaServer[] = "S86orvadms.sh";
constexpr char kDownload[] = "S25download.sh";
constexpr char kPgsql[] = "S20pgsql.sh";
constexpr char kMysql[] = "S21mysql.sh";
constexpr char kUserWeb[] = "S97apache-user.sh";
constexpr char kPrinter[] = "S55lpd.sh";
constexpr char kKillall[] = "/usr/bin/killall";
constexpr char kQuiet[] = " > /dev/null 2>&1";

// Slept between ending a daemon and starting it again. A call that restarts AppleTalk, Samba and
// FTP, all switched on, sleeps 2 + 1 + 1 = 4 s, with the service locks held throughout.
std::chrono::milliseconds g_restartPause{1000};
int g_lockSeconds = 5;

// The numbers are part of the interface: callers' fields are cast to them, allServices passes 1
// and 2 as its kind, and netBackup hands the value on to the backup daemons. They must not be
// renumbered.
enum Action { kNone = 0, kStop = 1, kStart = 2, kRestart = 3, kReload = 4 };

// The range is checked before the cast, so 0, -1 or 5 becomes kNone and that service is passed
// over without an error.
Action actionOf(int value) {
    return value >= kStop && value <= kReload ? static_cast<Action>(value) : kNone;
}

void restartPause() {
    std::this_thread::sleep_for(g_restartPause);
}

// A shell line's wait status; 0 is an exit with status 0.
int shellLine(const std::string &command) {
    // The redirection is appended as text, so the command must arrive already quoted and must be a
    // single command to be silenced whole.
    return runShellStatus(command + kQuiet);
}

HostPath scriptPath(const char *script) {
    return hostPath(std::string(kRcDir) + script);
}

// A script has done its part when it ran and ended, whatever its exit status.
bool ranScript(const char *script, const char *word) {
    return orva::tool::execWait(scriptPath(script), {word}) >= 0;
}

int scriptBit(const char *script, const char *word, int bit) {
    return ranScript(script, word) ? bit : 0;
}

// Only the path is quoted; the word goes into the shell line as it is, so pass fixed words such as
// "stop".
std::string scriptLine(const char *script, const char *word) {
    return shellQuote(scriptPath(script).str()) + " " + word;
}

// Only -1 counts as a failure; a daemon that launches and then exits with an error status still
// counts as started.
bool ranDaemon(const char *path) {
    return orva::tool::execWait(hostPath(path), {"-D"}) != -1;
}

// The arguments stay unquoted so that "-HUP papd" reaches killall as two words.
std::string killallLine(const char *arguments) {
    return shellQuote(hostPath(kKillall).str()) + " " + arguments;
}

void killPapd() {
    (void)shellLine(killallLine("papd"));
}

void startPapd() {
    (void)shellLine(shellQuote(hostPath("/usr/orva/sbin/papd").str()) + " -f " +
                    shellQuote(hostPath("/usr/orva/etc/papd.conf").str()) + " -p " +
                    shellQuote(hostPath("/usr/orva/etc/printcap").str()));
}

// A query that fails leaves its code, as the service actions do.
bool afpOn() {
    return valueOrFail(apple::queryNetwork()) > 0;
}

int appleService(int action) {
    return zeroOrFail(apple::ORVAAppleIService(action));
}

// papd is handled beside the AppleTalk service, and its outcome never enters the answer: the bit
// tells only how the service's own action went.
int appleTalk(Action action) {
    switch (action) {
    case kStop: {
        // The result is kept while papd is killed, so papd ends even when stopping the service
        // failed.
        const int stopped = appleService(apple::kStop);
        killPapd();
        return stopped == 0 ? ORVA_NETSERV_BIT_APPLETALK : 0;
    }
    case kStart: {
        int bit = 0;
        // With AFP off the service is not started and the bit stays clear, yet papd is started
        // below all the same.
        if (afpOn() && appleService(apple::kStartIfDown) == 0) bit = ORVA_NETSERV_BIT_APPLETALK;
        startPapd();
        return bit;
    }
    case kRestart:
        // With AFP off a restart becomes a stop of the service and a fresh papd. The answer is 0
        // although something was done.
        if (!afpOn()) {
            (void)appleService(apple::kStop);
            killPapd();
            startPapd();
            return 0;
        }
        // The daemons are ended through their pid files, read here: a file naming no single other
        // process is passed over, so "-1" can never reach every process.
        (void)signalPidFile(SZF_AFPD_PID, SIGTERM);
        // afpd and papd go first and get a pause to end while atalkd, whose network layer they
        // use, is still up; atalkd then gets its own pause before the script starts new daemons.
        killPapd();
        restartPause();
        (void)signalPidFile(SZF_ATALKD_PID, SIGTERM);
        restartPause();
        // The script starts the daemons and stays in the background.
        if (orva::tool::execNoWait(hostPath("/bin/sh"), {hostPath("/usr/orva/etc/rc.atalk").c_str()}) < 0) {
            setErrorCode(err::SystemCallFailed);
            return 0;
        }
        // The bit says that the script was launched, not that the daemons came up, since nothing
        // waits for it.
        return ORVA_NETSERV_BIT_APPLETALK;
    case kReload:
        if (!afpOn() || apple::isRunning() != 1) return 0;
        {
            // The result is saved first so that papd gets its SIGHUP even when the service's
            // reload failed.
            const int reloaded = appleService(apple::kReload);
            (void)shellLine(killallLine("-HUP papd"));
            return reloaded == 0 ? ORVA_NETSERV_BIT_APPLETALK : 0;
        }
    case kNone:
        break;
    }
    return 0;
}

// smbd must launch before nmbd is tried. If nmbd then fails, the answer is 0 but smbd is left
// running.
int startSamba() {
    if (!ranDaemon("/usr/orva/sbin/smbd")) return 0;
    return ranDaemon("/usr/orva/sbin/nmbd") ? ORVA_NETSERV_BIT_SAMBA : 0;
}

int samba(Action action) {
    switch (action) {
    case kStop:
        // smbd is killed until none is listed; when that fails, nmbd is not touched.
        if (NetServIKillAll("smbd") != 0) return 0;
        return orva::killByName("nmbd", 0) != -1 ? ORVA_NETSERV_BIT_SAMBA : 0;
    case kStart:
        return win::queryNetwork() == 1 ? startSamba() : 0;
    case kRestart:
        // The daemons are ended before the setting is read, so a restart with Samba switched off
        // leaves it stopped and answers 0.
        if (orva::killByName("smbd", 0) == -1 || orva::killByName("nmbd", 0) == -1) return 0;
        if (win::queryNetwork() != 1) return 0;
        restartPause();
        return startSamba();
    case kReload:
        if (win::queryNetwork() != 1) return 0;
        return signalPidFile("/var/run/smbd.pid", SIGHUP) == 0 ? ORVA_NETSERV_BIT_SAMBA : 0;
    case kNone:
        break;
    }
    return 0;
}

int startFtp() {
    return ranDaemon("/usr/orva/sbin/ftpd") ? ORVA_NETSERV_BIT_FTP : 0;
}

int ftp(Action action) {
    switch (action) {
    case kStop:
        return NetServIKillAll("ftpd") == 0 ? ORVA_NETSERV_BIT_FTP : 0;
    case kStart:
        return NetServIFTPEnabled() == 1 ? startFtp() : 0;
    case kRestart:
        // As with Samba, ftpd is ended first and comes back only if the setting is on.
        if (orva::killByName("ftpd", 0) == -1 || NetServIFTPEnabled() != 1) return 0;
        restartPause();
        return startFtp();
    case kReload:
        if (NetServIFTPEnabled() != 1) return 0;
        // killall exits with a nonzero status when no process matches, so the bit stays clear if
        // no ftpd is running.
        return shellLine(killallLine("-HUP ftpd")) == 0 ? ORVA_NETSERV_BIT_FTP : 0;
    case kNone:
        break;
    }
    return 0;
}

// The media server and the download manager stand on the databases: stopped before them and
// started after them.
int databases(Action action) {
    switch (action) {
    case kStop:
        return scriptBit(kMediaServer, "stop", ORVA_NETSERV_BIT_MEDIASERVER) |
               scriptBit(kDownload, "stop", ORVA_NETSERV_BIT_DOWNLOAD) |
               scriptBit(kPgsql, "stop", ORVA_NETSERV_BIT_PGSQL) |
               scriptBit(kMysql, "stop", ORVA_NETSERV_BIT_MYSQL);
    case kStart:
        return scriptBit(kPgsql, "start", ORVA_NETSERV_BIT_PGSQL) |
               scriptBit(kMysql, "start", ORVA_NETSERV_BIT_MYSQL) |
               scriptBit(kDownload, "start", ORVA_NETSERV_BIT_DOWNLOAD) |
               scriptBit(kMediaServer, "start", ORVA_NETSERV_BIT_MEDIASERVER);
    case kRestart:
    case kReload:
        // The list is run strictly in this order, and a failing line does not stop the next. The
        // results are dropped, so a restart or reload sets no bit even when it went well.
        for (const std::string &line : {scriptLine(kMediaServer, "stop"), scriptLine(kDownload, "stop"),
                                        scriptLine(kPgsql, "restart"), scriptLine(kMysql, "restart"),
                                        scriptLine(kMediaServer, "start"), scriptLine(kDownload, "start")})
            (void)shellLine(line);
        return 0;
    case kNone:
        break;
    }
    return 0;
}

int mediaServer(Action action) {
    switch (action) {
    case kStop:
        return scriptBit(kMediaServer, "stop", ORVA_NETSERV_BIT_MEDIASERVER);
    case kStart:
        return scriptBit(kMediaServer, "start", ORVA_NETSERV_BIT_MEDIASERVER);
    case kRestart:
    case kReload:
        (void)shellLine(scriptLine(kMediaServer, "restart"));
        return 0;
    case kNone:
        break;
    }
    return 0;
}

int netBackup(Action action) {
    // The setting is asked only for a stop or a start, and a stop also needs it on: with network
    // backup off, its daemons are left as they are.
    if ((action != kStop && action != kStart) || netbkp::isEnabled() != 1) return 0;
    return netbkp::ORVANetBkpIDaemons(action) == 0 ? ORVA_NETSERV_BIT_NETBKP : 0;
}

// A service run by its script alone, which knows only "start" and "stop".
int scriptOnly(const char *script, Action action, int bit) {
    if (action == kStop) return scriptBit(script, "stop", bit);
    if (action == kStart) return scriptBit(script, "start", bit);
    return 0;
}

int printer(Action action) {
    // The start is tried only if the stop script could be run; a stop script that ends with status
    // 1 still leads to the start.
    if (action == kRestart)
        return ranScript(kPrinter, "stop") ? scriptBit(kPrinter, "start", ORVA_NETSERV_BIT_PRINTER) : 0;
    return scriptOnly(kPrinter, action, ORVA_NETSERV_BIT_PRINTER);
}

} // namespace

// Fails only for bad arguments or a lock not had. Otherwise it answers the mask, which may be 0,
// so a caller must test the bit of the service it asked for, knowing that some actions never set
// one.
Result<int> netService(int kind, const ORVANETSERVICE *services) {
    if (kind != 1 || services == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d):  bad parameter", "ORVANetService", __LINE__);
        return Status(err::BadArgument);
    }
    LockGuard lock(kServiceLock, g_lockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): lock failed", "ORVANetService", __LINE__);
        return lock.status();
    }
    // A service that fails only leaves its bit clear; every later one is still applied.
    int mask = appleTalk(actionOf(services->iAppleTalk));
    // The order of these calls is the order in which the services are acted on, whatever the order
    // of the record's fields.
    mask |= samba(actionOf(services->iSamba));
    mask |= ftp(actionOf(services->iFTP));
    mask |= databases(actionOf(services->iDatabase));
    mask |= mediaServer(actionOf(services->iMediaServer));
    mask |= netBackup(actionOf(services->iNetBackup));
    mask |= scriptOnly(kUserWeb, actionOf(services->iUserWeb), ORVA_NETSERV_BIT_USERWEB);
    // The databases action sets this same bit. If it ran the download script and this call then
    // fails, the bit stays set, because bits are only ever added.
    mask |= scriptOnly(kDownload, actionOf(services->iDownload), ORVA_NETSERV_BIT_DOWNLOAD);
    mask |= printer(actionOf(services->iPrinter));
    (void)lock.release();
    return mask;
}

Result<int> serviceHup() {
    ORVANETSERVICE services = {};
    services.iAppleTalk = kReload;
    services.iSamba = kReload;
    services.iFTP = kReload;
    return netService(1, &services);
}

// Bits other than 0x4 and 0x10 are ignored: 0x14 reloads FTP and AppleTalk, while 0x8 reloads
// nothing but still takes the locks and answers 0.
Result<int> serviceHupByMask(int mask) {
    if (mask < 0) return Status(err::BadArgument);
    ORVANETSERVICE services = {};
    if (mask & 0x4) services.iFTP = kReload;
    if (mask & 0x10) services.iAppleTalk = kReload;
    return netService(1, &services);
}

// Stops (kind 1) or starts (kind 2) every service and logs how each went.
Status allServices(const char *function, int kind) {
    // The values fill the record by position, so reordering its fields would move the single 0 to
    // another service.
    ORVANETSERVICE services = {kind, kind, kind, kind, kind, kind, kind, 0, kind};
    // The database action starts the media server after the databases it stands on.
    if (kind == kStart) services.iMediaServer = 0;
    const Result<int> mask = netService(1, &services);
    if (!mask) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetService return -1", function, __LINE__);
        return mask.status();
    }
    (void)NetServILogServices(kind, mask.value());
    return Status::Ok();
}

// The mask of successes is dropped: Ok means the locks were had and the actions tried, not that
// each service came back.
Status restartServiceByMask(int mask) {
    ORVANETSERVICE services{};
    if ((mask & ORVA_NET_RESTART_APPLETALK) != 0) services.iAppleTalk = ORVA_NETSERV_RESTART;
    if ((mask & ORVA_NET_RESTART_MEDIASERVER) != 0) services.iMediaServer = ORVA_NETSERV_RESTART;
    if ((mask & ORVA_NET_RESTART_SAMBA) != 0) services.iSamba = ORVA_NETSERV_RESTART;
    if ((mask & ORVA_NET_RESTART_FTP) != 0) services.iFTP = ORVA_NETSERV_RESTART;
    return netService(1, &services).status();
}

int NetServIKillAll(const char *name) {
    int ids[kListCapacity];
    for (int pass = 0; pass < kKillPasses; ++pass) {
        const int found = orva::getPidsByName(name, ids, kListCapacity);
        if (found < 0) return -1;
        // Success is reported only by a pass that finds nothing, so processes killed in the tenth
        // and last pass still end in the failure below.
        if (found == 0) return 0;
        // The count is held to the array's size. With 300 processes, the first pass handles 256
        // and the rest wait for a later listing. An id that isDaemonPid refuses is never
        // signalled, so while it stays listed the passes run out.
        for (int i = 0; i < std::min(found, kListCapacity); ++i)
            if (isDaemonPid(ids[i])) (void)platform::sendSignal(ids[i], SIGKILL);
    }
    ORVA_SYSLOG_ERR("%s(%d): %s is still running after %d passes", "NetServIKillAll", __LINE__, name,
                    kKillPasses);
    return fail(err::CommandFailed);
}

// Answers 1 or 0, never a negative code; the callers act only on 1.
int NetServIFTPEnabled() {
    return keyfile::infoSwitchOn("runftpd", 20, kFtpLockSeconds) ? 1 : 0;
}

// Applies to every later restart, with no locking of its own, so set it before other threads act
// on services.
void setRestartPause(std::chrono::milliseconds pause) {
    g_restartPause = pause;
}

// Read when netService builds its guard, so it affects the next call; the wait for the FTP setting
// has its own constant.
void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

Result<int> runServices(int kind, const ORVANETSERVICE *services) {
    std::optional<Result<int>> done;
    // The guarded expression yields a plain bool, so the lambda stores the Result in done and
    // gives true. done is read only after that true; otherwise the failure is built from the
    // stored error code.
    if (ORVA_C_EDGE(false, [&] {
            done.emplace(netService(kind, services));
            return true;
        }()))
        return *done;
    return storedFailure();
}

} // namespace orva::netserv

extern "C" {

// Answers the mask of services whose action succeeded, or -1 when nothing was attempted or the
// call broke off.
ORVA_API int ORVANetService(int kind, const ORVANETSERVICE *services) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::runServices(kind, services)));
}

ORVA_API int ErrServiceHup(void) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::serviceHup()));
}

ORVA_API int ErrServiceHupByMask(int mask) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::serviceHupByMask(mask)));
}

// Answers 0 even if some services failed to stop; those show only in the log.
ORVA_API int ErrNetServiceStop(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::allServices("ErrNetServiceStop", 1)));
}

ORVA_API int ErrNetServiceStart(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::allServices("ErrNetServiceStart", 2)));
}

} // extern "C"
