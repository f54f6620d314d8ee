// The switches and small settings of the network services in "/etc/orvainfo.conf": FTP, MySQL,
// telnet, the HTTP redirect and port, the media server, the photo service and the users' web server.
// Some setters also start or stop the service concerned.
#include "sdk/orvanetserv/switches.h"

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/netserv.h>
#include <orva/process.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/pid_file.h"
#include "lib/orvamisc/run_tool.h"
#include "lib/unicode/codepage.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::netserv {
namespace {

constexpr char kSource[] = "sdk/orvanetserv";
constexpr int kSwitchSize = 64;
constexpr char kRcDir[] = "/usr/orva/etc/rc.d/";
constexpr char kQuiet[] = " > /dev/null 2>&1";

int g_lockSeconds = 5;

bool isSwitchValue(int on) {
    return on == 0 || on == 1;
}

const char *yesNo(int on) {
    return on != 0 ? "yes" : "no";
}

} // namespace

// The common shape of the plain switch setters: 0 or 1 stored as "no" or "yes".
Status setSwitch(const char *key, int on) {
    if (!isSwitchValue(on)) return err::BadArgument;
    return orva::infoSetKeyValue(key, yesNo(on)) == 0 ? Status::Ok() : storedFailure();
}

namespace {

// A switch whose service is started and stopped by its script run as a child; the script has done
// its part when it ran and ended, whatever its exit status.
Status setScriptSwitch(const char *key, const char *script, int on) {
    if (Status s = setSwitch(key, on); !s.ok()) return s;
    const HostPath path = hostPath(std::string(kRcDir) + script);
    return orva::tool::execWait(path, {on == 1 ? "start" : "stop"}) < 0 ? storedFailure() : Status::Ok();
}

int mediaService(int on) {
    if (Status s = setSwitch("runmediaservice", on); !s.ok()) return fail(s);
    const std::string script = shellQuote(hostPath(std::string(kRcDir) + "S86orvadms.sh").str());
    return runShellStatus(script + (on == 1 ? " start" : " stop") + kQuiet) < 0 ? -1 : 0;
}

// inetd reads its table again on SIGHUP; whether it got the signal changes nothing for the caller.
int telnetSet(int on) {
    if (!isSwitchValue(on)) return -1;
    if (orva::infoSetKeyValue("runtelnet", yesNo(on)) != 0) return -1;
    (void)signalPidFile("/var/run/inetd.pid", SIGHUP);
    return 0;
}

} // namespace

Status httpConfigSet(int on) {
    if (orva::infoSetKeyValue("addport", yesNo(on)) != 0) {
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s (%d) system failed", kSource, __LINE__);
        return failure;
    }
    return Status::Ok();
}

namespace {

// A language of the appliance's texts: three ASCII letters ("enu", "deu").
bool isLanguage(std::string_view text) {
    return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// "/etc/orvainfo.conf" is sourced by the appliance's scripts: a setting of a known form is stored
// only in that form.
int setText(const char *key, const char *value, bool (*isKnown)(std::string_view)) {
    if (value == nullptr || !isKnown(value)) return fail(err::BadArgument);
    return orva::infoSetKeyValue(key, value) == 0 ? 0 : -1;
}

} // namespace

Status httpPortSet(const char *port) {
    if (port == nullptr || !isPortText(port)) return err::BadArgument;
    if (orva::infoSetKeyValue("httpport", port) != 0) {
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s (%d) set /etc/orvainfo.conf failed", kSource, __LINE__);
        return failure;
    }
    return Status::Ok();
}

namespace {

// Whether a switch is "yes" in any case, read under lock_orvainfo held shared: 1 or 0, or -1 when
// the lock is not obtained or not released. A key that cannot be read is not "yes".
int switchOn(const char *key) {
    const std::optional<bool> on = keyfile::infoSwitch(key, kSwitchSize, g_lockSeconds);
    if (!on) return -1;
    return *on ? 1 : 0;
}

} // namespace

Result<int> ftpStatus() {
    const int on = switchOn("runftpd");
    if (on < 0) return storedFailure();
    if (on != 1) return on;
    int ids[256];
    const int running = orva::getPidsByName("ftpd", ids, 256);
    if (running < 0) return storedFailure();
    return running > 0 ? 1 : 0;
}

Status ORVAFTPIService(int on) {
    return setScriptSwitch("runftpd", "S99ftpd.sh", on);
}

Status ORVAMySQLIService(int on) {
    return setScriptSwitch("runmysql", "S21mysql.sh", on);
}

bool isPortText(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int port = 0;
    for (char c : text)
        port = port * 10 + (c - '0');
    return port >= 1 && port <= 65535;
}

void setSettingsLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

int settingsLockSeconds() {
    return g_lockSeconds;
}

} // namespace orva::netserv

extern "C" {

ORVA_API int ORVAMediaService(int on) {
    return ORVA_C_EDGE(-1, orva::netserv::mediaService(on));
}

ORVA_API int ORVATelnetSet(int on) {
    return ORVA_C_EDGE(-1, orva::netserv::telnetSet(on));
}

ORVA_API int ORVATelnetGet(void) {
    return ORVA_C_EDGE(-1, orva::netserv::switchOn("runtelnet"));
}

ORVA_API int ORVAHttpRedirectSet(int on) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::setSwitch("httpredirect", on)));
}

ORVA_API int ORVAHttpRedirectGet(void) {
    return ORVA_C_EDGE(-1, orva::netserv::switchOn("httpredirect"));
}

ORVA_API int ORVAPhotoService(int on) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::setSwitch("runphoto", on)));
}

ORVA_API int ORVAAlbumDefRightSet(int on) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::setSwitch("albumdefpublic", on)));
}

ORVA_API int ORVAWebService(int on) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::setSwitch("runweb", on)));
}

ORVA_API int ORVAHttpConfigSet(int on) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::httpConfigSet(on)));
}

ORVA_API int ORVAHttpPortSet(const char *port) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::httpPortSet(port)));
}

ORVA_API int ORVAMediaCodepageSet(const char *codepage) {
    return ORVA_C_EDGE(
        -1, orva::netserv::setText("codepage_mediaservice", codepage, orva::codepage::isTableName));
}

ORVA_API int ORVAMediaLanguageSet(const char *language) {
    return ORVA_C_EDGE(-1,
                       orva::netserv::setText("language_mediaservice", language, orva::netserv::isLanguage));
}

ORVA_API int ORVAFTPStatusGet(void) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::ftpStatus()));
}

} // extern "C"
