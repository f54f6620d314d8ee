// What the management interface shows around the backup tasks: a task's state, whether a backup
// server is reachable and takes this appliance's password (and refuses a wrong one), rsync's exit
// statuses as error codes, and their texts in the mail language.
#include "sdk/orvanetbkp/status.h"

#include <orva/check.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/service.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/checks.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::netbkp {
namespace {

// Answers questions about backup tasks and their servers, mostly by running nmblookup and rsync
// through the shell and turning their output or exit status into small codes. The exported
// functions at the end check path arguments and hand over to the functions in the unnamed
// namespace, some of which call exported ones in turn. A settings check goes through reachability,
// a listing with the given password and a listing with a wrong one, and stops at the first
// failure. The password reaches rsync through a file that must be written before the command runs.
// Check results and rsync exits share one numbering, which NetBkpIErrKey and NetBkpIErrLevel turn
// into a text key and a severity.
constexpr char kNmblookup[] = "/usr/orva/bin/nmblookup";
constexpr char kSsh[] = "/usr/orva/bin/ssh";
constexpr char kProbeFile[] = "/etc/rsync_client.pass.tmp";
constexpr char kStoredProbe[] = "40718265";
constexpr char kTextsDir[] = "/usr/orva/orvaman/texts";
constexpr int kRsyncPort = 873;
constexpr int kConnectSeconds = 10;
// The longest dotted IPv4 address has 15 characters, so 16 bytes hold it with its terminating NUL.
constexpr int kAddressSize = 16;
constexpr int kStringSize = 1024;

// UI states of a task.
constexpr int kIdle = 1;
constexpr int kUnreachable = 2;
constexpr int kRunning = 3;
constexpr int kQueued = 4;

// Codes of the checks.
constexpr int kCodeNoServiceOverSsh = 8;
// These values lie in the numbering of NetBkpIErrKey: 2 gives the disconnect text, 4 the password
// text and 8 the second "no service" text. Changing one here changes the message shown for it.
constexpr int kCodeUnreachable = 2;
constexpr int kCodeWrongPasswordAccepted = 4;

// The 1-based number of the first line of the file that equals name, 0 when none (or no file).
int queueLine(const char *applianceFile, std::string_view name) {
    io::File in;
    // A file that cannot be opened counts like a missing one, so the task simply appears as not
    // queued.
    if (io::openExisting(hostPath(applianceFile), "r", in) != io::Opened::Yes) return 0;
    io::LineReader reader(in.get());
    std::string_view line;
    for (int number = 1; reader.read(line); ++number) {
        // A last line without a newline still matches, since the newline is removed only when it
        // is there. Otherwise the comparison is exact, so a trailing blank or carriage return
        // makes the names differ.
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (line == name) return number;
    }
    return 0;
}

// Gives one of the four UI states, or -1 when the task cannot be read. The server is asked before
// the queues, so a task whose server does not answer shows as unreachable even while it stands in
// a queue.
int uiStatus(const char *name) {
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): %s: wrong parameter!", kSource, __LINE__, "ORVANetBkpGetUiStatus");
        return fail(err::BadArgument);
    }
    int needed = 0;
    // The first call passes no buffer and only learns in needed how many bytes the task takes; the
    // second call fetches it.
    if (ORVANetBackupGet(name, nullptr, 0, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr) < 0) return -1;
    // The extra slot covers the remainder the division drops and keeps slots[0] valid when needed
    // is 0. With room needed for two and a half structures, 2 + 1 = 3 slots are made.
    std::vector<ORVANETBKP> slots(static_cast<size_t>(needed) / sizeof(ORVANETBKP) + 1);
    const int size = static_cast<int>(slots.size() * sizeof(ORVANETBKP));
    if (ORVANetBackupGet(name, slots.data(), size, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr) != 1)
        return -1;

    if (BlORVANetBkpServerReachable(slots[0].bkp_server) == 0) return kUnreachable;
    const int running = queueLine(SZF_NETBKP_QUEUE_TMP, name);
    if (running == 1) return kRunning;
    if (running > 1 || queueLine(SZF_NETBKP_QUEUE, name) > 0) return kQueued;
    return kIdle;
}

// Returns 1 or 0, never an error code; null counts as unreachable. A name with a dot must accept a
// connection on the rsync port within the time limit. A name without one only has to be resolved
// by nmblookup, and its port is not tried.
int serverReachable(const char *server) {
    if (server == nullptr) return 0;
    if (*server == '*') ++server;
    if (std::strchr(server, '.') != nullptr)
        return orva::canConnect(server, kRsyncPort, kConnectSeconds) == 1;
    char address[kAddressSize];
    return ORVANetBkpLookupIP(server, address, sizeof address) == 0 ? 1 : 0;
}

// Writes the address for a NetBIOS name to out and returns 0. A buffer under 16 bytes is refused
// at once, whatever the length of the actual address.
int lookupIp(const char *name, char *out, int size) {
    if (name == nullptr || out == nullptr || size < kAddressSize) return fail(err::BadArgument);
    // The answer comes through a pipe, never through a file of a fixed name in "/tmp", where anybody
    // could plant a link for root to follow. nmblookup's exit status says nothing the answer does not.
    // A NetBIOS name may begin with '-': after "--" it is never an option.
    const ShellOutput lookup =
        captureShell(shellQuote(hostPath(kNmblookup).str()) + " -- " + shellQuote(name));
    const std::string address = lookupAnswer(lookup.output, name);
    // An empty answer stands both for a name nobody answered to and for a line whose address was
    // malformed.
    if (address.empty()) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBFileGetLine(SZF_NETBKP_LOOKUP_IP, \"%s\") failed", "ORVANetBkpLookupIP",
                        __LINE__, name);
        return fail(err::NotFound);
    }
    std::memset(out, 0, static_cast<size_t>(size));
    // lookupAnswer returns at most 15 characters and size is at least 16, so the address and its
    // NUL fit.
    return zeroOrFail(text::copyToBuffer(address, out, size, text::Overflow::Refuse));
}

// The listing command of the module on the server with the password file (a host path).
std::string listCommand(const char *server, const HostPath &passFile) {
    // The double colon makes rsync talk to a daemon and ask for a module instead of a path. The
    // whole destination is quoted as one word, so nothing in the server's name can end the
    // argument early.
    return std::string(kListCommand) + " --password-file=" + shellQuote(passFile.str()) + " " +
           shellQuote("root@" + std::string(server) + "::" + kModule);
}

// Returns 0 when the module can be listed, otherwise a code for NetBkpIErrKey or -1. The password
// file stays behind after the call; removing it is up to the caller, as checkSetting does for its
// probe.
int testRsyncServer(const char *server, const char *password, const char *passFile, int useSsh) {
    if (server == nullptr || password == nullptr || passFile == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - wrong parameter", kSource, "ORVANetBkpTestRsyncServer", __LINE__);
        return fail(err::BadArgument);
    }
    const auto supportSsh = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "supportssh", 8);
    // ORVANetBkpGenPassfile maps the path to the host itself, so it gets passFile unmapped. The
    // commands below need the mapped path.
    if (ORVANetBkpGenPassfile(password, passFile) != 0) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - ORVANetBkpGenPassfile() failed!", kSource, "ORVANetBkpTestRsyncServer",
                        __LINE__);
        return -1;
    }
    const HostPath hostFile = hostPath(passFile);
    const std::string listing = listCommand(server, hostFile);
    // Only the exit status matters here, so the listing and rsync's messages are thrown away.
    int status = runShellStatus(listing + " > /dev/null 2>&1");
    // The ssh run comes only after the plain one succeeded, when the caller wants it and the
    // defaults file says "yes" in any letter case. Its status then replaces the first, so the
    // result describes the ssh connection.
    if (supportSsh && strcasecmp(supportSsh->value.c_str(), "yes") == 0 && status == 0 && useSsh != 0) {
        // rsync splits the remote-shell command itself and honours quotes in it.
        const std::string ssh = shellQuote(hostPath(kSsh).str()) + " -d " + shellQuote(hostFile.str());
        status =
            runShellStatus(std::string(kListCommand) + " --password-file=" + shellQuote(hostFile.str()) +
                           " -e " + shellQuote(ssh) + " " +
                           shellQuote("root@" + std::string(server) + "::" + kModule) + " > /dev/null 2>&1");
        // Exit 43 would become 3 in NetBkpIRsyncExitToErr. Here the plain listing has already
        // worked, so the missing service concerns ssh alone and gets its own code, 8.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 43) return kCodeNoServiceOverSsh;
    }
    return NetBkpIRsyncExitToErr(status);
}

// Returns 0 for a usable setting, otherwise a code or -1. The password is expected in hashed form,
// as the comparison with the hash of the empty password shows.
int checkSetting(const char *server, const char *password, const char *passFile, int useSsh) {
    if (server == nullptr || password == nullptr || passFile == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - wrong parameter", kSource, "ORVANetBkpCheckSetting", __LINE__);
        return fail(err::BadArgument);
    }
    if (BlORVANetBkpServerReachable(server) == 0) return kCodeUnreachable;
    const int code = ORVANetBkpTestRsyncServer(server, password, passFile, useSsh);
    if (code != 0) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - ORVANetBkpTestRsyncServer(szIp=[%s]) return %d", kSource,
                        "ORVANetBkpCheckSetting", __LINE__, server, code);
        return code;
    }
    char emptyHash[64];
    // The salt is fixed, so the empty password has the same hash on each call and a plain string
    // comparison can recognise it.
    if (ORVANetBkpCryptPass("", emptyHash, sizeof emptyHash) != 0) return -1;
    // A server without a password takes any: there is no wrong one to try.
    if (std::strcmp(password, emptyHash) == 0) return 0;

    // The probe must differ from the real password, or a correct server would accept it and be
    // reported as accepting wrong ones.
    const std::string probe = std::strcmp(password, kStoredProbe) == 0 ? runtimeProbe() : kStoredProbe;
    const int probed = ORVANetBkpTestRsyncServer(server, probe.c_str(), kProbeFile, useSsh);
    // The probe's file holds a password nobody uses: it goes at once.
    ::unlink(hostPath(kProbeFile).c_str());
    // Success is the bad outcome here: a listing obtained with the wrong password means the server
    // does not check it.
    return probed == 0 ? kCodeWrongPasswordAccepted : 0;
}

// A language names a folder of the texts: a plain word, never a path.
bool isLanguageName(std::string_view language) {
    // Without this test an empty name would pass the loop below and leave the path without its
    // language folder.
    if (language.empty()) return false;
    // Dots and slashes are refused, so "../x" cannot lead out of the texts folder. The cast
    // matters because isalnum is undefined for negative values other than EOF, which a plain char
    // above 127 can become.
    for (char c : language)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

// Looks the key up in the strings file of the mail language. With no language set it reads
// "/usr/orva/orvaman/texts/enu/strings". A language without such a file or key gives -1; there is
// no second try in another language.
int errString(const char *key, char *out, int size) {
    if (key == nullptr || out == nullptr || size < 0) return fail(err::BadArgument);
    const auto mailLang = keyfile::readValue(hostPath(SZF_ORVAINFO), "maillang", 8);
    std::string language = mailLang && !mailLang->value.empty() ? mailLang->value : "enu";
    if (!isLanguageName(language)) {
        ORVA_SYSLOG_ERR("%s(%d): bad mail language [%s]", "NetBkpGetErrSting", __LINE__, language.c_str());
        return fail(err::BadArgument);
    }
    const std::string strings = std::string(kTextsDir) + "/" + language + "/strings";
    const auto value = keyfile::readValue(hostPath(strings), key, kStringSize);
    if (!value || !value->found) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBFileGetKeyValue(szStrFile=[%s], \"%s\") failed", "NetBkpGetErrSting",
                        __LINE__, strings.c_str(), key);
        return -1;
    }
    // A size of 0 writes nothing and still returns 0. A text that is too long is cut to size - 1
    // bytes.
    if (size > 0) {
        std::memset(out, 0, static_cast<size_t>(size));
        std::snprintf(out, static_cast<size_t>(size), "%s", value->value.c_str());
    }
    return 0;
}

int genPassfile(const char *password, const char *path) {
    if (password == nullptr || path == nullptr) return fail(err::BadArgument);
    return writePasswordFile(password, hostPath(path)) == 0 ? 0 : -1;
}

} // namespace

// Takes the status as wait returns it, not a bare exit code. Exit 43 arrives as 43 * 256 = 11008,
// is shifted back to 43 and becomes 3. 0 and -1 pass unchanged.
int NetBkpIRsyncExitToErr(int waitStatus) {
    if (waitStatus == 0 || waitStatus == -1) return waitStatus;
    // An rsync killed by a signal never finished its copy: the backup was cut off. The shell
    // between reports such a child as 128 + the signal; rsync's own statuses stay far below.
    if (endedBySignal(waitStatus)) return 5;
    const int exitStatus = waitStatus >> 8;
    switch (exitStatus) {
    case 41:
        return 1;
    // 30 is rsync's timeout while sending or receiving data, so it counts as a lost connection.
    case 30:
    case 42:
        return 2;
    case 43:
        return 3;
    case 44:
        return 4;
    // rsync exits with 20 when it is interrupted by a signal it handles itself, hence the same
    // code as for a killed one.
    case 20:
        return 5;
    case 45:
        return 6;
    // 23 is a partial transfer and 24 means that source files vanished. Both leave a copy that is
    // mostly usable, which NetBkpIErrLevel ranks below the other failures.
    case 23:
    case 24:
        return 7;
    default:
        return exitStatus;
    }
}

// Returns string literals, which the caller must not free, and never null. Code 0 also gives the
// unknown key, so check for success before asking.
const char *NetBkpIErrKey(int code) {
    switch (code) {
    case 1:
        return "netbkp_e_diskfull";
    case 2:
        return "netbkp_e_disconnect";
    case 3:
        return "netbkp_e_no_service";
    case 4:
        return "netbkp_e_pass";
    case 5:
        return "usbbkp_err_cancel";
    case 6:
        return "netbkp_e_name2long";
    case 7:
        return "netbkp_e_vanished";
    case 8:
        return "netbkp_e_no_service2";
    default:
        return "netbkp_e_unknown";
    }
}

// 1 is success, 2 an incomplete transfer (code 7) and 3 anything else, including -1.
int NetBkpIErrLevel(int code) {
    if (code == 0) return 1;
    return code == 7 ? 2 : 3;
}

// Replaces the file with a new one holding the password and a newline, readable by its owner only.
// A password with a line break or NUL is refused before the old file is touched, since the file
// must hold exactly one line.
int writePasswordFile(std::string_view password, const HostPath &hostFile) {
    if (password.find_first_of("\n\r") != std::string_view::npos ||
        password.find('\0') != std::string_view::npos)
        return fail(err::BadArgument);
    // Only a file (or a link) is removed: a directory standing at the path stays and the create fails.
    if (::unlink(hostFile.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d): unlink(%s) failed: %s", "ORVANetBkpGenPassfile", __LINE__, hostFile.c_str(),
                        std::strerror(error));
        return fail(err::OpenFailed);
    }
    // O_EXCL makes the open fail if a file or link has appeared at the path since the unlink, so
    // the password never goes into something that already exists.
    UniqueFd fd(
        io::injectedFault(io::Op::Open)
            ? -1
            : ::open(hostFile.c_str(), O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d): open(%s) failed: %s", "ORVANetBkpGenPassfile", __LINE__, hostFile.c_str(),
                        std::strerror(error));
        return fail(err::OpenFailed);
    }
    const std::string line = std::string(password) + "\n";
    // The umask can take bits away from the mode given to open, so fchmod sets exactly 0600. The
    // close is checked too, because a write error may surface only there.
    if (!io::writeFully(fd.get(), line.data(), line.size()) || ::fchmod(fd.get(), 0600) != 0 || !fd.close()) {
        // Saved before the unlink and the log call, either of which may change errno.
        const int error = errno;
        ::unlink(hostFile.c_str());
        ORVA_SYSLOG_ERR("%s(%d): write(%s) failed: %s", "ORVANetBkpGenPassfile", __LINE__, hostFile.c_str(),
                        std::strerror(error));
        return fail(err::WriteFailed);
    }
    return 0;
}

// Takes the first word of the first line that contains the name followed by "#". For "nas", a line
// made of an address, a space and "nas#00" gives the address. That line decides: if its first word
// is no address the result is empty, and later lines are not tried.
std::string lookupAnswer(std::string_view output, std::string_view name) {
    const std::string marker = std::string(name) + "#";
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The last line may lack a newline. Its end is then the end of the text, and start moves
        // past it, which ends the loop.
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (line.find(marker) == std::string_view::npos) continue;
        // substr throws when its start lies past the end, so a line without text falls back to
        // line.size() and yields an empty rest.
        const std::string_view rest = line.substr(line.find_first_not_of(" \t") == std::string_view::npos
                                                      ? line.size()
                                                      : line.find_first_not_of(" \t"));
        std::string word(rest.substr(0, rest.find_first_of(" \t\r")));
        if (word.size() >= kAddressSize || orva::isHostAddressText(word.data()) != 1) {
            ORVA_SYSLOG_ERR("%s(%d): can't get ip from SZF_NETBKP_LOOKUP_IP: ip format error, szToken=[%s]",
                            "ORVANetBkpLookupIP", __LINE__, word.c_str());
            return "";
        }
        return word;
    }
    return "";
}

std::string runtimeProbe() {
    // Any eight characters but the stored probe: its digits in reverse order.
    std::string probe = kStoredProbe;
    // The stored probe begins with 4 and ends with 5, so its reverse is sure to differ from it.
    return std::string(probe.rbegin(), probe.rend());
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int ORVANetBkpGetUiStatus(const char *name) {
    return ORVA_C_EDGE(-1, orva::netbkp::uiStatus(name));
}

ORVA_API int BlORVANetBkpServerReachable(const char *server) {
    // The value for failure is 0 here, not -1: callers read the result as yes or no, and -1 would
    // look like yes to a plain truth test.
    return ORVA_C_EDGE(0, orva::netbkp::serverReachable(server));
}

ORVA_API int ORVANetBkpLookupIP(const char *name, char *out, int size) {
    return ORVA_C_EDGE(-1, orva::netbkp::lookupIp(name, out, size));
}

ORVA_API int ORVANetBkpTestRsyncServer(const char *server, const char *password, const char *passFile,
                                       int useSsh) {
    return ORVA_C_EDGE(-1, [&] {
        // A refused path ends the call with -1 before any password is written. The object stays
        // alive until the inner function has returned, so the path taken from it remains valid
        // throughout.
        const orva::PathArgument passwordFile(passFile);
        return passwordFile.refused()
                   ? -1
                   : orva::netbkp::testRsyncServer(server, password, passwordFile.appliance(), useSsh);
    }());
}

ORVA_API int ORVANetBkpCheckSetting(const char *server, const char *password, const char *passFile,
                                    int useSsh) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument passwordFile(passFile);
        return passwordFile.refused()
                   ? -1
                   : orva::netbkp::checkSetting(server, password, passwordFile.appliance(), useSsh);
    }());
}

ORVA_API int NetBkpGetErrSting(const char *key, char *out, int size) {
    return ORVA_C_EDGE(-1, orva::netbkp::errString(key, out, size));
}

ORVA_API int ORVANetBkpGenPassfile(const char *password, const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : orva::netbkp::genPassfile(password, file.appliance());
    }());
}

} // extern "C"
