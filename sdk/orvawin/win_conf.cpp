// The workgroup and WINS server of the Windows file service: [global] of smb.conf, the "wins" mode
// and the "runsamba" switch of "/etc/orvainfo.conf", and the WINS list DHCP gave eth0.
#include "sdk/orvawin/win_conf.h"

#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/net.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/strutil.h>
#include <orva/win.h>

#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvastr/tokens.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvanet1/net1_internal.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::win {
namespace {

// Keeps three places in step when the workgroup or the WINS server changes: smb.conf, the mode in
// the settings file and the running Samba service. setConf compares the wanted values with those
// getConf reads, writes the workgroup, leaves the server to setWins and restarts Samba once at the
// end. setWins holds the rules for choosing between a manual server, the one from DHCP and none;
// refreshWins runs the same rules with the server unchanged. Writers hold one lock from reading to
// writing. Failures travel as a status, often the code a lower call has stored.
constexpr unsigned kExclusive = 0x6u; // LOCK_EX | LOCK_NB, retried until the seconds run out
// Reading needs only the smb.conf lock. setConf and refreshWins call functions that lock again
// while they hold kSetLock, so the code relies on a process being able to take a lock it already
// has.
constexpr unsigned kGetLock = OLIB_LOCK_SMB | kExclusive;
constexpr unsigned kSetLock = OLIB_LOCK_ORVAINFO | OLIB_LOCK_RC | OLIB_LOCK_SMB | kExclusive;
// Leaves the smb.conf lock out, as winNetwork changes only the settings file.
constexpr unsigned kNetworkLock = OLIB_LOCK_ORVAINFO | OLIB_LOCK_RC | kExclusive;
constexpr int kLockSeconds = 10;
constexpr int kNetworkLockSeconds = 5;

// The two files differ in form: smb.conf gets a tab and a bare value, the settings file a quoted
// one, as in wins="dhcp".
constexpr char kSectionFormat[] = "\t%s=%s\n";
constexpr char kInfoFormat[] = "%s=\"%s\"\n";
constexpr char kIfcfgEth0[] = SZF_IFCFG_PREFIX "eth0";
constexpr char kDhcpInfoEth0[] = SZF_DHCPC_PREFIX "eth0.info";

constexpr int kSambaStop = 1;
constexpr int kSambaStart = 2;
constexpr int kSambaRestart = 3;

// What setWins did, also handed to its callers as the result. These numbers are not those of
// currentMode in setWins, where dhcp is 1 and manual 2.
enum WinsResult { kUnchanged = 0, kWinsOff = 1, kWinsDhcp = 2, kWinsManual = 3 };

// [global] of smb.conf without its comment keys; none held (code stored, logged) when it cannot be
// read.
strhash::Hash readGlobal() {
    strhash::Hash hash;
    if (!hash.allocate(1024)) return hash;
    if (orva::getSection(hostPath(SZF_SMB_CONF), "global", hash.address()) < 0) {
        ORVA_SYSLOG_ERR("(%d) OLIBFileGetSection failed [%X]!!", __LINE__, errorCode());
        // A fresh object instead of hash: callers tell failure by a null get(), and the allocated
        // table would look like a section that was read.
        return strhash::Hash();
    }
    WINIRemoveCommentKeys(hash.get());
    return hash;
}

// Both callers pass the whole section from readGlobal with their change made in it, so the other
// settings are written back along with it.
bool writeGlobal(POLIBSZHASH hash) {
    if (orva::setSection(hostPath(SZF_SMB_CONF), "global", nullptr, hash, kSectionFormat) < 0) {
        ORVA_SYSLOG_ERR("(%d) ErrOLIBFileSetSection failed [%X]!!", __LINE__, errorCode());
        return false;
    }
    return true;
}

// On false the code is already stored, which is why callers answer with storedFailure().
bool setInfo(const char *key, const char *value) {
    return orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), key, value, kInfoFormat) >= 0;
}

// Succeeds when the service runner did the Samba action alone. A runner that did other services
// too, or failed Samba, gave no code of its own: the code its services left, else 0x8000.
Status sambaAction(int action, ServiceRunner runServices) {
    // The braces zero the other fields, so that Samba is the only service asked for.
    ORVANETSERVICE services{};
    services.iSamba = action;
    const Result<int> done = runServices(1, &services);
    if (!done) return done.status();
    return *done == ORVA_NETSERV_BIT_SAMBA ? Status::Ok() : storedFailure();
}

// The first blank- or newline-separated item of a DHCP WINS list.
std::string firstWinsItem(const char *list) {
    std::string copy(list);
    char *cursor = copy.data();
    const char *token = orva::nextToken(&cursor, " \t\r\n");
    return token != nullptr ? token : "";
}

// The first DHCP WINS server, "" when DHCP gave no list (also when it cannot be read, whose code
// stays stored). What the DHCP server sent goes into smb.conf as a caller's server would, so it
// passes the same check: BAD_ARGUMENT when it fails.
Result<std::string> dhcpWins() {
    char list[1024];
    if (WINIGetDHCPWINS(list, sizeof list) != 1) return std::string();
    std::string first = firstWinsItem(list);
    // An empty first item passes this check and is returned as "", the same as no list.
    if (!isValidWinsText(first)) {
        ORVA_SYSLOG_ERR("(%d) bad WINS server from DHCP [%s]", __LINE__, first.c_str());
        return Status(err::BadArgument);
    }
    return first;
}

std::string addressText(unsigned long address) {
    if (address == 0) return "";
    in_addr in{};
    in.s_addr = static_cast<in_addr_t>(address);
    return inet_ntoa(in);
}

} // namespace

Result<int> setWins(const char *oldText, const char *newText, int restart, ServiceRunner runServices) {
    if (oldText == nullptr || newText == nullptr || !isValidWinsText(newText))
        return Status(err::BadArgument);
    LockGuard lock(kSetLock, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);

    const HostPath info = hostPath(SZF_ORVAINFO);
    auto runSamba = keyfile::readValue(info, "runsamba", 256);
    auto mode = keyfile::readValue(info, "wins", 256);
    // The settings readers store their failure's code.
    if (!runSamba || !mode) return storedFailure();
    // Both keys must be present, even when no restart is asked for; otherwise nothing is changed.
    if (!runSamba->found || !mode->found) return Status(err::NotFound);
    ORVANETSERVICE services{};
    // Without this the request stays all zero. The service runner is still called after a change,
    // but with no Samba action in it.
    if (restart != 0 && runSamba->value == "yes") services.iSamba = kSambaRestart;
    // Any word other than "manual" or "dhcp" counts as 0, no server. Case is ignored here, unlike
    // in the "yes" test above.
    const int currentMode = ::strcasecmp(mode->value.c_str(), "manual") == 0 ? 2
                            : ::strcasecmp(mode->value.c_str(), "dhcp") == 0 ? 1
                                                                             : 0;

    strhash::Hash hash = readGlobal();
    if (hash.get() == nullptr) return storedFailure();
    int result = kUnchanged;
    // Puts the server into the hash in memory but writes the mode to the settings file at once;
    // smb.conf itself follows only in writeGlobal below. result is set last, so it names a change
    // only when both steps worked.
    auto setServer = [&](const std::string &server, const char *newMode, int outcome) {
        if (strhash::setValue(hash.address(), "wins server", server.c_str()) < 0) return false;
        if (!setInfo("wins", newMode)) return false;
        result = outcome;
        return true;
    };
    auto dropServer = [&] {
        strhash::removeKey(hash.get(), "wins server");
        if (!setInfo("wins", "none")) return false;
        result = kWinsOff;
        return true;
    };

    bool ok = true;
    if (newText[0] == '\0') {
        // A server from DHCP counts as a change here even when it equals the old one, so the files
        // are written again and the result is kWinsDhcp.
        const Result<std::string> fromDhcp = dhcpWins();
        if (!fromDhcp) return fromDhcp.status();
        if (!fromDhcp->empty())
            ok = setServer(*fromDhcp, "dhcp", kWinsDhcp);
        else if (currentMode != 0)
            ok = dropServer();
    } else if (std::strcmp(newText, oldText) != 0) {
        ok = setServer(newText, "manual", kWinsManual);
    } else if (currentMode == 1) {
        // Reached when the caller keeps the server and the mode is dhcp, the usual case for
        // refreshWins: a lease that names another server, or none any more, is taken over. A
        // manual server never gets here and so stays.
        const Result<std::string> fromDhcp = dhcpWins();
        if (!fromDhcp) return fromDhcp.status();
        if (fromDhcp->empty())
            ok = dropServer();
        else if (*fromDhcp != oldText)
            ok = setServer(*fromDhcp, "dhcp", kWinsDhcp);
    }
    // smb.conf's hash and the settings file's writer store their failure's code.
    if (!ok) return storedFailure();
    // Nothing to change: smb.conf stays byte for byte as it is.
    if (result == kUnchanged)
        return lock.release().ok() ? Result<int>(kUnchanged) : Status(err::UnlockFailed);

    // Must come before the service call, so that a restarted Samba reads the new server.
    if (!writeGlobal(hash.get())) return storedFailure();
    if (result != kUnchanged) {
        if (const Result<int> done = runServices(1, &services); !done) {
            ORVA_SYSLOG_ERR("(%d) ORVANetService failed [%X]!!", __LINE__, done.status().code());
            return done.status();
        }
    }
    // Released by hand, because a failing unlock has to reach the caller as a code.
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    return result;
}

// Fills one block with the record followed by the workgroup text it points to. Gives 1 when filled
// and 0 when size is too small; *needed is set in both cases, so a caller asks first with a null
// buffer and size 0. A workgroup "OFFICE" needs sizeof(ORVAWINCONF) + 7 bytes.
Result<int> getConf(int level, char *buffer, int size, int *needed) {
    LockGuard lock(kGetLock, kLockSeconds);
    if (!lock.held()) return lock.status();
    if (needed == nullptr || (buffer == nullptr && size != 0) || level != 1 || size < 0)
        return Status(err::BadArgument);

    const HostPath smbConf = hostPath(SZF_SMB_CONF);
    auto workgroup = keyfile::readValue(smbConf, "workgroup", 1024);
    if (!workgroup) return storedFailure();
    // The record's slots are as wide as this build's pointer and unsigned long.
    const size_t want = sizeof(ORVAWINCONF) + workgroup->value.size() + 1;
    *needed = static_cast<int>(want);
    // A size of 0 always ends here, so the null buffer allowed with it is never written to.
    if (static_cast<size_t>(size) < want) return 0;

    char wins[1024];
    // smb.conf may list several servers, but the record has room for one address, so only the
    // first item before a ',' is used.
    const Result<int> got = net1::ORVAIGetKeyValueFirstItem(smbConf, "wins server", ',', wins, sizeof wins);
    if (!got) return got.status();
    // The buffer must be aligned for the record.
    auto *record = reinterpret_cast<ORVAWINCONF *>(buffer);
    char *text = buffer + sizeof(ORVAWINCONF);
    std::memcpy(text, workgroup->value.c_str(), workgroup->value.size() + 1);
    // Points into the caller's buffer: the name lives only as long as that buffer, and a copy of
    // the block elsewhere would still point back here.
    record->szWorkgroup = text;
    record->ulWinsServer = *got > 0 ? inet_addr(wins) : 0;
    return 1;
}

// Applies workgroup and WINS server together. Samba is restarted once, at the end, and only when
// one of them changed.
Status setConf(int level, const ORVAWINCONF *wanted, ServiceRunner runServices) {
    if (wanted == nullptr || level != 1 || wanted->szWorkgroup == nullptr ||
        !isValidWorkgroup(wanted->szWorkgroup))
        return err::BadArgument;
    // Held from reading the present values until the restart, so that no other holder of these
    // locks can change them between comparison and writing.
    LockGuard lock(kSetLock, kLockSeconds);
    if (!lock.held()) return lock.status();

    int needed = 0;
    // Asks for the size only; the 0 for a buffer that is too small is no failure, so the status is
    // ok.
    if (Status s = getConf(1, nullptr, 0, &needed).status(); !s.ok()) return s;
    std::string buffer(static_cast<size_t>(needed), '\0');
    const Result<int> got = getConf(1, buffer.data(), needed, &needed);
    if (!got) return got.status();
    if (got.value() != 1) return storedFailure();
    // Points into buffer, which therefore must stay alive and unchanged while current is used.
    const auto *current = reinterpret_cast<const ORVAWINCONF *>(buffer.data());

    bool changed = false;
    // Case is ignored, so going from "office" to "OFFICE" counts as no change and is not written.
    if (::strcasecmp(wanted->szWorkgroup, current->szWorkgroup) != 0) {
        strhash::Hash hash = readGlobal();
        if (hash.get() == nullptr) return storedFailure();
        if (strhash::setValue(hash.address(), "workgroup", wanted->szWorkgroup) < 0 ||
            !writeGlobal(hash.get()))
            return storedFailure();
        changed = true;
    }

    const std::string oldWins = addressText(current->ulWinsServer);
    const std::string newWins = addressText(wanted->ulWinsServer);
    // restart is 0 because this function restarts Samba itself below; with 1 it could be restarted
    // twice. An address of 0 arrives as "" and so asks for the DHCP server. setWins reads smb.conf
    // afresh, so the workgroup written above is kept.
    const Result<int> wins = setWins(oldWins.c_str(), newWins.c_str(), 0, runServices);
    if (!wins) {
        ORVA_SYSLOG_ERR("(%d) %s() failed [%X]!!", __LINE__, "ORVAWinSetWINS", wins.status().code());
        return wins.status();
    }
    // Leaves "runsamba" alone when nothing changed. After a change it is set to "yes", so the
    // service is switched on even if it was off before.
    if (!changed && *wins == kUnchanged) return Status::Ok();
    if (!setInfo("runsamba", "yes")) return storedFailure();
    return sambaAction(kSambaRestart, runServices);
}

// Passes the present server as both old and new text, so setWins follows DHCP in dhcp mode and
// leaves a manual server as it is. Without a server the text is empty, and one from DHCP is taken
// if there is one.
Result<int> refreshWins(int restart, ServiceRunner runServices) {
    LockGuard lock(kSetLock, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);
    auto server = keyfile::readValue(hostPath(SZF_SMB_CONF), "wins server", 64);
    if (!server) return storedFailure();
    Result<int> result = setWins(server->value.c_str(), server->value.c_str(), restart, runServices);
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    return result;
}

// Only 1 switches the service on; every other value stops it. The setting is saved before the
// action, so it holds even when the service runner then fails.
Status winNetwork(int on, ServiceRunner runServices) {
    LockGuard lock(kNetworkLock, kNetworkLockSeconds);
    // The lock and the settings file's writer store their failure's code.
    if (!lock.held()) return lock.status();
    if (!setInfo("runsamba", on == 1 ? "yes" : "no")) return storedFailure();
    return sambaAction(on == 1 ? kSambaStart : kSambaStop, runServices);
}

void WINIRemoveCommentKeys(POLIBSZHASH hash) {
    if (hash == nullptr) return;
    // The keys are copied first and removed after the walk, since removing entries would change
    // the table while forEachPair is still going through it.
    std::vector<std::string> comments;
    keyfile::forEachPair(hash, [&](std::string_view key, std::string_view) {
        if (keyfile::isCommentLine(key)) comments.emplace_back(key);
    });
    for (const std::string &key : comments)
        strhash::removeKey(hash, key.c_str());
}

// Gives 1 with the list in buffer, 0 when there is none, because eth0 is static or the DHCP file
// has no such entry, and -1 when a file cannot be read. On 0 and -1 the buffer is not written.
int WINIGetDHCPWINS(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    auto proto = keyfile::readValue(hostPath(kIfcfgEth0), "BOOTPROTO", 8);
    if (!proto) return fail(err::ReadFailed);
    if (proto->value == "static") return 0;
    auto list = keyfile::readValue(hostPath(kDhcpInfoEth0), "WINSSERVERS", size);
    if (!list) return fail(err::ReadFailed);
    if (!list->found) return 0;
    // Relies on readValue having kept the value, with its end byte, within the size it was given.
    std::memcpy(buffer, list->value.c_str(), list->value.size() + 1);
    return 1;
}

// Takes 1 to 15 bytes, the length a NetBIOS name leaves for text. Blanks are allowed inside but
// not at either end.
bool isValidWorkgroup(std::string_view name) {
    if (name.empty() || name.size() > 15 || name.front() == ' ' || name.back() == ' ') return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass; as negative values they would
    // fall under the control character test. That test also stops a zero byte, which strchr would
    // find as the end of its list.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|,;=+", c) != nullptr) return false;
    }
    return true;
}

bool isValidWinsText(std::string_view text) {
    if (text.empty()) return true;
    in_addr address{};
    return text.size() <= 15 && inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

} // namespace orva::win

extern "C" {

// Hands on getConf's 1 or 0; a failure becomes -1 with its code stored.
ORVA_API int ORVAWinGetConf(int level, void *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::Result<int> got = orva::win::getConf(level, static_cast<char *>(buffer), size, needed);
        return got ? got.value() : orva::fail(got.status());
    }());
}

} // extern "C"
