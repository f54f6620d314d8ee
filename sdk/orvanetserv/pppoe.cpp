// The PPPoE dial-up connection: its user and password in "/etc/ppp/pppoe.conf" and
// "/etc/ppp/pap-secrets", its switch "pppoe_enable" in "/etc/orvainfo.conf", and the appliance's
// adsl-start and adsl-stop that bring the connection up and down.
#include "sdk/orvanetserv/pppoe.h"

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/netserv.h>
#include <orva/process.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvanetserv/switches.h"

namespace orva::netserv {

namespace {

constexpr char kSource[] = "sdk/orvanetserv";
constexpr char kPppoeConf[] = "/etc/ppp/pppoe.conf";
constexpr char kSecrets[] = "/etc/ppp/pap-secrets";
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6; // without blocking
constexpr int kValueSize = 64;
constexpr int kListCapacity = 256;
// The secrets reader looks at lines as a 512-byte line buffer holds them.
constexpr size_t kLineRoom = 511;
constexpr size_t kUserRoom = sizeof(ORVAPPPOECONF::szUser) - 1;
constexpr size_t kPassRoom = sizeof(ORVAPPPOECONF::szPass) - 1;
constexpr int kAdslStartBusy = 19;
constexpr char kQuiet[] = " > /dev/null 2>&1";

struct Credentials {
    std::string_view user;
    std::string_view pass;
};

// The user and password of a "pap-secrets" line: the text before its first '*' and the text after
// it, blanks and one pair of enclosing quotes trimmed. None for a comment or a line without '*'.
std::optional<Credentials> secretsLine(std::string_view line) {
    line = line.substr(0, std::min({line.find('\0'), kLineRoom, line.size()}));
    if (line.empty() || line.front() == '#') return std::nullopt;
    const size_t star = line.find('*');
    if (star == std::string_view::npos) return std::nullopt;
    return Credentials{text::trimSpace(line.substr(0, star)).substr(0, kUserRoom),
                       text::trimSpace(line.substr(star + 1)).substr(0, kPassRoom)};
}

} // namespace

Status pppoeConfGet(PORVAPPPOECONF conf) {
    if (conf == nullptr) {
        ORVA_SYSLOG_ERR("%s (%d) bad parameter PPPoEConf", kSource, __LINE__);
        return err::BadArgument;
    }
    std::memset(conf, 0, sizeof *conf);
    io::File file;
    if (io::openExisting(hostPath(kSecrets), "r", file) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to open %s", kSource, __LINE__, kSecrets);
        return err::OpenFailed;
    }
    io::LineReader reader(file.get());
    std::string_view line;
    while (reader.read(line)) {
        if (auto found = secretsLine(line)) {
            found->user.copy(conf->szUser, kUserRoom);
            found->pass.copy(conf->szPass, kPassRoom);
            return Status::Ok();
        }
    }
    // A read that broke off is no empty file: the caller must not take the empty record as the settings.
    if (reader.failed()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to read %s", kSource, __LINE__, kSecrets);
        return err::ReadFailed;
    }
    return Status::Ok();
}

namespace {

// The text of a field, which must end within it.
std::optional<std::string_view> fieldText(const char *field, size_t size) {
    const void *end = std::memchr(field, '\0', size);
    if (end == nullptr) return std::nullopt;
    return std::string_view(field, static_cast<size_t>(static_cast<const char *>(end) - field));
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Logs a failed step of the secrets rewrite with the system's reason, and fails with code.
Status secretsFailed(const char *what, int line, int code) {
    const int saved = errno;
    ORVA_SYSLOG_ERR("%s (%d) %s(%s)", kSource, line, what, std::strerror(saved));
    return code;
}

} // namespace

Status pppoeConfSet(const ORVAPPPOECONF &conf) {
    auto user = fieldText(conf.szUser, sizeof conf.szUser);
    auto pass = fieldText(conf.szPass, sizeof conf.szPass);
    if (!user || !pass || !isStorableUser(*user) || !isStorablePassword(*pass)) return err::BadArgument;

    const std::string userText(*user);
    if (orva::setKeyValueChecked(hostPath(kPppoeConf), "USER", userText.c_str(), "%s=%s\n") < 0) {
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s (%d) Failed to edit %s", kSource, __LINE__, kPppoeConf);
        return failure;
    }

    io::SafeRewrite copy;
    if (!copy.open(hostPath(kSecrets), kSecretsFile).ok())
        return secretsFailed("Failed to open tmp file to write PPPoE setting ", __LINE__, err::OpenFailed);
    const std::string line = userText + "\t*\t" + std::string(*pass) + "\n";
    if (!copy.write(line).ok())
        return secretsFailed("Failed to write PPPoE setting ", __LINE__, err::WriteFailed);
    if (!copy.flushAndSync().ok())
        return secretsFailed("Failed to fflush PPPoE setting.", __LINE__, err::WriteFailed);
    if (Status s = copy.commit(); !s.ok())
        return secretsFailed("Failed to write PPPoE setting ", __LINE__, s.code());
    return Status::Ok();
}

namespace {

int adslConnectCount() {
    int ids[kListCapacity];
    return orva::getPidsByName("adsl-connect", ids, kListCapacity);
}

std::string adslLine(const char *tool) {
    return shellQuote(hostPath(tool).str()) + kQuiet;
}

// The switch and the connection are made to agree: a connection without the switch is ended, a
// switch without a connection is turned off.
int pppoeStatusLocked() {
    const HostPath path = hostPath(SZF_ORVAINFO);
    auto value = keyfile::readValue(path, "pppoe_enable", kValueSize);
    if (!value) return -1;
    if (!value->found) return 0;
    if (::strcasecmp(value->value.c_str(), "yes") != 0) {
        if (adslConnectCount() > 0) (void)runShellStatus(adslLine("/usr/sbin/adsl-stop"));
        return 0;
    }
    const int connected = adslConnectCount();
    if (connected < 0) return -1;
    if (connected > 0) return 1;
    return orva::setKeyValueChecked(path, "pppoe_enable", "no", "%s=\"%s\"\n") < 0 ? -1 : 0;
}

} // namespace

// The query may write the switch, so it holds the lock exclusively: a writer under a shared lock
// could race another one.
Result<int> pppoeStatus() {
    LockGuard lock(kInfoExclusive, settingsLockSeconds());
    if (!lock.held()) return lock.status();
    const int answer = pppoeStatusLocked();
    const Status failure = answer < 0 ? storedFailure() : Status::Ok();
    if (Status released = lock.release(); !released.ok()) return released;
    if (!failure.ok()) return failure;
    return answer;
}

Result<int> pppoeService(int on) {
    if (on != 0 && on != 1) return Status(err::BadArgument);
    if (on == 0) {
        if (orva::infoSetKeyValue("pppoe_enable", "no") != 0) return storedFailure();
        (void)runShellStatus(adslLine("/usr/sbin/adsl-stop"));
        return 0;
    }
    // adsl-start exits with 19 when it cannot bring the connection up now; the caller is told the
    // raw wait status, as system() gave it.
    const int status = runShellStatus(adslLine("/usr/sbin/adsl-start"));
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == kAdslStartBusy) return status;
    if (!exitedWithZero(status)) return Status(err::CommandFailed);
    // A connection whose switch is not stored would be ended by the next status query.
    if (orva::infoSetKeyValue("pppoe_enable", "yes") != 0) return storedFailure();
    return 0;
}

// The dial-up scripts source "pppoe.conf", where the user stands unquoted after "USER=", and the
// secrets line splits at its first '*': a user holding a blank, a '*' or a byte the shell acts on
// would become something else there.
bool isStorableUser(std::string_view user) {
    return std::none_of(user.begin(), user.end(), [](char c) {
        return isControl(static_cast<unsigned char>(c)) ||
               std::strchr(" *\"'`$\\;&|<>()[]{}?~!#", c) != nullptr;
    });
}

bool isStorablePassword(std::string_view pass) {
    return std::none_of(pass.begin(), pass.end(),
                        [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

} // namespace orva::netserv

extern "C" {

ORVA_API int ORVAPPPoEConfGet(PORVAPPPOECONF conf) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::pppoeConfGet(conf)));
}

ORVA_API int ORVAPPPoEConfSet(ORVAPPPOECONF conf) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::pppoeConfSet(conf)));
}

ORVA_API int ORVAPPPoEStatusGet(void) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::pppoeStatus()));
}

ORVA_API int ORVAPPPoEService(int on) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::pppoeService(on)));
}

} // extern "C"
