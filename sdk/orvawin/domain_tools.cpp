// The domain steps done by the Samba tools and kinit: the clock from the domain controller, the
// workgroup from nmblookup, the Kerberos log-in, testing and leaving the membership, winbindd and
// the domain's user and group lists.
#include <orva/process.h>
#include <orva/service.h>
#include <orva/sys.h>
#include <orva/user.h>
#include <orva/win.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/clock.h"
#include "platform/syslog.h"
#include "sdk/orvasys/datetime.h"
#include "sdk/orvawin/domain.h"
#include "sdk/orvawin/domain_accounts.h"

namespace orva::win {
namespace {

// Runs the Samba tools and kinit through the shell, with their paths and arguments quoted, and
// turns their exit status or output into results. The Kerberos log-in builds on the other steps:
// krb5.conf is written from the KDC list, then the clock is set from the domain's time, and only
// then is kinit run. The workgroup lookup asks the first KDC and leaves its answer in the
// workgroup file for later readers. Passwords travel on standard input. The exported functions at
// the end only pass on to the internal ones, with -1 as their failure value.
constexpr int kServerTimeSize = 32;
constexpr int kSecuritySize = 16;
constexpr int kKdcListSize = 256;

std::string tool(const char *appliancePath) {
    return shellQuote(hostPath(appliancePath).str());
}

// Turns a wait status into the exit code, or -1 when the command did not start or was ended by a
// signal. An exit with 1 comes as status 256 on Linux and gives 1 here.
int exitCode(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only whether ads is null counts, never what it points to: null tests an "rpc" membership, else
// "ads". 0 means the test passed.
int testJoin(const void *ads) {
    const std::string command =
        tool(kNetTool) + (ads != nullptr ? " ads" : " rpc") + " testjoin > /dev/null 2>&1";
    if (!runShell(command)) {
        ORVA_SYSLOG_ERR("%s(%d) testjoin fail\n", "ORVAWinTestJoin", __LINE__);
        return -1;
    }
    return 0;
}

// Gives 1 when the configuration names a domain membership and 0 when it names neither "ads" nor
// "domain". Only "ads" runs a command; for "domain" nothing is done and the result is still 1. The
// request is therefore checked only after the mode, and may be null for the others.
int delMachineAcc(const ORVAWINJOIN *request, PathArgument::Host path) {
    if (!path) return fail(err::BadArgument);
    auto security = keyfile::readValue(*path, "security", kSecuritySize);
    if (!security) return -1;
    if (security->value != "ads") return security->value == "domain" ? 1 : 0;
    if (request == nullptr || request->szAdminUser == nullptr || request->szAdminPasswd == nullptr)
        return fail(err::BadArgument);
    // The password goes to net on its standard input, never on a command line that ps shows.
    const std::string command = tool(kNetTool) + " ads leave -U " + shellQuote(request->szAdminUser) +
                                " -s " + shellQuote(path->str()) + " > /dev/null 2>&1";
    // The newline ends the password as the Enter key would at a prompt.
    const int status = runShellFeedingStatus(command, std::string(request->szAdminPasswd) + "\n");
    if (!exitedWithZero(status)) {
        ORVA_SYSLOG_ERR("%s(%d) ads leave fail", "ORVAWinDelMachineAcc", __LINE__);
        return -1;
    }
    return 1;
}

// Starts or stops the daemon first and switches the name service file only when that worked, so a
// failed start leaves name lookups as they were. A failed copy is logged but does not change the
// result 0.
int winbindd(int on) {
    if (on != 0) {
        if (orva::tool::execWait(hostPath(kWinbinddTool), {"-D"}) != 0) {
            ORVA_SYSLOG_ERR("%s(%d) %s fail\n", "ORVAWinWinbindd", __LINE__, kWinbinddTool);
            return -1;
        }
    } else if (orva::killByName("winbindd", 1) < 0) {
        ORVA_SYSLOG_ERR("%s(%d) stop winbindd fail\n", "ORVAWinWinbindd", __LINE__);
        return -1;
    }
    // The name service follows winbindd; a copy that fails leaves the old file whole.
    if (Status s = copyFile(on != 0 ? kNsswitchDomain : kNsswitchWorkgroup, kNsswitchConf); !s.ok())
        ORVA_SYSLOG_ERR("%s(%d) copy of %s failed [%X]", "ORVAWinWinbindd", __LINE__, kNsswitchConf,
                        s.code());
    return 0;
}

} // namespace

// Reads the whole source before the target is opened, so a missing or unreadable source leaves the
// target untouched. The content is held in memory, which suits small configuration files.
Status copyFile(const char *from, const char *to) {
    io::File in;
    if (io::openExisting(hostPath(from), "r", in) != io::Opened::Yes) return err::OpenFailed;
    std::string content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        content.append(chunk, got);
    // fread gives 0 both at the end and on an error; without this check a partly read file would
    // replace the target.
    if (std::ferror(in.get())) return err::ReadFailed;
    io::SafeRewrite out;
    if (Status s = out.open(hostPath(to)); !s.ok()) return s;
    if (Status s = out.write(content); !s.ok()) return s;
    return out.commit();
}

// Accepts a value only when all of it is a decimal number that time_t and the calendar can hold.
std::optional<time_t> serverTime(std::string_view value) {
    // Digits only: "-0" is no decimal seconds.
    if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
    long long seconds = 0;
    const char *end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, seconds);
    // Refuses overflow by the error and trailing text by the stop position: "1700000000x" stops
    // before the 'x'.
    if (error != std::errc() || stop != end) return std::nullopt;
    // Catches a narrower time_t: with 32 bits, 4294967296 would turn into 0 and set the clock to
    // 1970.
    if (static_cast<long long>(static_cast<time_t>(seconds)) != seconds) return std::nullopt;
    // A time past what the calendar holds would move the system clock and then fail at the
    // real-time clock: it is no time at all.
    const time_t instant = static_cast<time_t>(seconds);
    tm utc{};
    if (::gmtime_r(&instant, &utc) == nullptr) return std::nullopt;
    return instant;
}

// Sets the system clock and then the real-time clock from the "Server_time" entry. When the second
// step fails the result is -1, yet the system clock has already moved.
int WinIAdjustTime() {
    auto value = keyfile::readValue(hostPath(kAdsInfoFile), "Server_time", kServerTimeSize);
    std::optional<time_t> seconds;
    // An unreadable file, a missing entry and a bad number all leave seconds empty and share the
    // one failure below.
    if (value && value->found) seconds = serverTime(value->value);
    if (!seconds) {
        ORVA_SYSLOG_ERR("%s(%d) get Server_time fail\n", "WinIAdjustTime", __LINE__);
        return -1;
    }
    if (!platform::setSystemTime(*seconds)) {
        ORVA_SYSLOG_ERR("%s(%d) set time fail\n", "WinIAdjustTime", __LINE__);
        return -1;
    }
    if (sys::rtcSetTime(*seconds) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) set rtc time fail\n", "WinIAdjustTime", __LINE__);
        return -1;
    }
    return 0;
}

// Finds the first line with either spelling of the group marker and takes the name from its second
// character up to the next blank: "\tOFFICE <1c> - <GROUP>" gives "OFFICE". No such line gives
// nothing, while a blank in second place gives an empty name.
std::optional<std::string> nmblookupWorkgroup(std::string_view output) {
    while (!output.empty()) {
        const size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.find("#1c$ - #GROUP$") == std::string_view::npos &&
            line.find("<1c> - <GROUP>") == std::string_view::npos)
            continue;
        // The line holds a marker here and so is never empty, which substr(1) needs to be sure not
        // to throw.
        std::string_view name = line.substr(1);
        return std::string(name.substr(0, name.find(' ')));
    }
    return std::nullopt;
}

// Asks only the first server of the KDC list and returns the name both in the buffer and in the
// workgroup file.
int WINIWorkgroup(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    char kdcs[kKdcListSize] = {};
    if (ORVAWinIGetKDCIP(kdcs, sizeof kdcs) != 1) {
        ORVA_SYSLOG_ERR("%s(%d) can't get kdc ip %s\n", "WINIWorkgroup", __LINE__, "");
        return -1;
    }
    const std::string first(std::string_view(kdcs).substr(0, std::string_view(kdcs).find(',')));
    const ShellOutput answer = captureShell(tool(kNmblookupTool) + " -A " + shellQuote(first));
    const std::optional<std::string> name =
        answer.started ? nmblookupWorkgroup(answer.output) : std::optional<std::string>();
    // Written even when no name was found: the empty name replaces an older one, and
    // WINIReadADSWorkgroup then reports a failure instead of a stale workgroup. A failed write
    // ends the call before the buffer is touched.
    if (!writeWorkgroupFile(name.value_or("")).ok()) {
        ORVA_SYSLOG_ERR("%s(%d) failed to write SZF_WORKGROUP", "WINIWorkgroup", __LINE__);
        return -1;
    }
    if (!name || name->empty()) return -1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    // Cuts a name that is too long to size - 1 bytes, and the result is still 0.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", name->c_str());
    return 0;
}

// Gives 0 on success. After a failed kinit the result is its raw wait status and not the exit
// code, so exit code 1 comes back as 256 on Linux: callers should test for 0 only. user and
// password must not be null.
int WINIDoKrb5Login(const char *realm, const char *user, const char *password) {
    // Comes first because kinit finds the KDC through this file. It also refuses a null or empty
    // realm, before the realm is joined into the principal below.
    if (ORVAWinICreateKrb5Conf(realm) != 1) {
        ORVA_SYSLOG_ERR("%s(%d) can't create krb5 conf\n", "WINIDoKrb5Login", __LINE__);
        return -1;
    }
    // Kerberos refuses requests when the clocks are too far apart, so the clock has to be right
    // before kinit runs.
    if (WinIAdjustTime() != 0) {
        ORVA_SYSLOG_ERR("%s(%d) can't adjust system time\n", "WINIDoKrb5Login", __LINE__);
        return -1;
    }
    const std::string principal = std::string(user) + "@" + realm;
    const std::string command = tool(kKinitTool) + " " + shellQuote(principal) + " > /dev/null 2>&1";
    const int status = runShellFeedingStatus(command, std::string(password) + "\n");
    if (exitedWithZero(status)) return 0;
    ORVA_SYSLOG_ERR("%s(%d) kerberos init failed %d\n", "WINIDoKrb5Login", __LINE__, status);
    // Stored for every failure of kinit; an exit code other than 1 differs only in the extra log
    // line.
    setErrorCode(kErrWrongPassword);
    if (exitCode(status) != 1) ORVA_SYSLOG_ERR("kerberos init unknown failed\n");
    return status != 0 ? status : -1;
}

} // namespace orva::win

extern "C" {

ORVA_API int ORVAWinTestJoin(void *ads) {
    return ORVA_C_EDGE(-1, orva::win::testJoin(ads));
}

ORVA_API int ORVAWinGetDomainUG(int which) {
    return ORVA_C_EDGE(-1, orva::win::ORVAWinGetDomainUG(which));
}

// A refused path ends the call with -1 before the configuration is read. conf stays alive for the
// whole call, as the inner function works on what it hands out.
ORVA_API int ORVAWinDelMachineAcc(const ORVAWINJOIN *request, const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument conf(path);
        return conf.refused() ? -1 : orva::win::delMachineAcc(request, conf.host());
    }());
}

ORVA_API int ORVAWinWinbindd(int on) {
    return ORVA_C_EDGE(-1, orva::win::winbindd(on));
}

} // extern "C"
