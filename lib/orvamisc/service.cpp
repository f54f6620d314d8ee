// File-sharing queries (code page, connection counts against the service limit), the domain
// controller and a domain password check, the model family and two small file queries.
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/process.h>
#include <orva/service.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

constexpr int kAddressTooLong = OLIB_ERR_ADDRESS_TOO_LONG;
constexpr int kPasswordRefused = OLIB_ERR_PASSWORD_REFUSED;
constexpr int kDefaultServiceLimit = 32;
constexpr int kConnLookupCapacity = 64;
constexpr unsigned kConnectLockTake = OLIB_LOCK_CONNECT | 0x6; // exclusive, without blocking
constexpr size_t kMaxAddressLength = 15;

// The value of a key, or "" when the file or the key cannot be read into a buffer of that size. The
// settings read here are optional, so a missing one leaves the caller's error code as it was.
std::string keyValue(const std::string &appliancePath, const char *key, int bufferSize) {
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(hostPath(appliancePath), key, bufferSize);
    return value ? value->value : "";
}

bool isDoubleByteCodePage() {
    const std::string page = keyValue(SZF_SMB_CONF, "client code page", 8192);
    return page == "932" || page == "936" || page == "949" || page == "950";
}

int pdcAddress(char *buffer) {
    if (buffer == nullptr) return fail(err::BadArgument);
    io::File in;
    if (io::openExisting(hostPath(SZF_PDC_IP), "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    io::LineReader reader(in.get());
    std::string_view line;
    if (!reader.read(line)) return fail(err::ReadFailed);
    line = line.substr(0, line.find_first_of(":\n"));
    // A NUL ends the text as the caller will read it.
    line = line.substr(0, line.find('\0'));
    if (line.size() > kMaxAddressLength) return fail(kAddressTooLong);
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\0';
    return 1;
}

// Every text is quoted for the shell, and the command is built whole: a long name or password is
// never cut into a different command.
int checkDomainPassword(const char *user, const char *password) {
    // No user name begins with '-', which net would take for an option.
    if (user == nullptr || *user == '\0' || *user == '-' || password == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    char address[kMaxAddressLength + 1];
    if (pdcAddress(address) != 1) {
        OLIBErrSet(err::NotFound);
        return 0;
    }
    const std::string command = shellQuote(hostPath("/usr/local/bin/net").str()) + " rpc user info " +
                                shellQuote(user) + " -U" + shellQuote(user) + "%" + shellQuote(password) +
                                " -I" + shellQuote(address) + " > /dev/null 2>&1";
    if (runShell(command)) return 1;
    OLIBErrSet(kPasswordRefused);
    return 0;
}

// Read once per process; -1 until then.
std::atomic<int> g_serviceLimit{-1};

// A value that is absent, unreadable, negative or no number at all leaves the default: a
// mistyped setting must not refuse every connection.
int loadServiceLimit() {
    int limit = g_serviceLimit.load();
    if (limit >= 0) return limit;
    const std::string text = keyValue(SZF_ORVAINFO_DEFAULTS, "maxservices", 16);
    limit = kDefaultServiceLimit;
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && errno == 0 && value >= 0 && value <= INT_MAX) limit = static_cast<int>(value);
    g_serviceLimit.store(limit);
    return limit;
}

// The first processes of each service are its daemons, not connections.
int connectionCount(int *count) {
    if (count == nullptr) return fail(err::BadArgument);
    struct Service {
        const char *path;
        int daemons;
    };
    long long total = 0;
    for (Service s : {Service{"/usr/orva/sbin/smbd", 2}, Service{"/usr/orva/sbin/afpd", 1},
                      Service{"/usr/orva/sbin/ftpd", 1}}) {
        int ids[kConnLookupCapacity];
        int found = orva::getPidsByName(s.path, ids, kConnLookupCapacity);
        if (found < 0) return -1;
        if (found > s.daemons) total += found - s.daemons;
    }
    *count = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    return 0;
}

int checkMaxServices(int seconds, int newConnection) {
    LockGuard lock(kConnectLockTake, seconds);
    if (!lock.held()) return fail(err::LockFailed);
    const int limit = loadServiceLimit();
    int count = 0;
    int result;
    if (connectionCount(&count) != 0) {
        result = fail(err::ReadFailed);
    } else if (newConnection ? count >= limit : count > limit) {
        result = fail(err::CommandFailed);
    } else {
        result = count;
    }
    if (!lock.release().ok()) OLIBErrSet(err::UnlockFailed);
    return result;
}

bool isPowerPcModel() {
    const std::string unique = keyValue(SZF_ORVAINFO_DEFAULTS, "unique", 64);
    for (const char *family : {"junior", "powerpc", "ppc824x"})
        if (unique.find(family) != std::string::npos) return true;
    return false;
}

} // namespace

// The first unsigned number of the file; blank lines before it are skipped. A number that does
// not fit the positive range of the result is no number: it would read as a failure.
int fileNumber(const HostPath &path) {
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return -1;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        size_t start = line.find_first_not_of(" \t\r\n\v\f");
        if (start == std::string_view::npos) continue;
        if (line[start] == '+') ++start;
        unsigned value = 0;
        auto [end, ec] = std::from_chars(line.data() + start, line.data() + line.size(), value);
        (void)end;
        if (ec != std::errc() || value > static_cast<unsigned>(INT_MAX)) return 0;
        return static_cast<int>(value);
    }
    return 0;
}

namespace {

long long connectionRate() {
    const long long logins = OLIBServiceGetLoginCount();
    const long long rejects = OLIBServiceGetRejectCount();
    if (logins <= 0) return -1;
    return (logins + (rejects < 0 ? 0 : rejects)) / 600;
}

int isRegularFile(const HostPath &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API int BlOLIBIsDBCSCodePage(void) {
    return ORVA_C_EDGE(0, orva::isDoubleByteCodePage() ? 1 : 0);
}

ORVA_API int OLIBGetPdcAddr(char *buffer) {
    return ORVA_C_EDGE(-1, orva::pdcAddress(buffer));
}

ORVA_API int BlOLIBCheckDomainPasswd(const char *user, const char *password) {
    return ORVA_C_EDGE(0, orva::checkDomainPassword(user, password));
}

ORVA_API int OLIBGetServiceConnCount(int *count) {
    return ORVA_C_EDGE(-1, orva::connectionCount(count));
}

ORVA_API int OLIBCheckMaxServices(int seconds, int newConnection) {
    return ORVA_C_EDGE(-1, orva::checkMaxServices(seconds, newConnection));
}

ORVA_API int OLIBServiceGetLoginCount(void) {
    return 0;
}

ORVA_API int OLIBServiceGetRejectCount(void) {
    return 0;
}

ORVA_API long long OLIBServiceGetConnRate(void) {
    return ORVA_C_EDGE(-1LL, orva::connectionRate());
}

ORVA_API int BlOLIBServiceIsThrottled(void) {
    return 0;
}

ORVA_API int BlOLIBIsPowerPCModel(void) {
    return ORVA_C_EDGE(0, orva::isPowerPcModel() ? 1 : 0);
}

ORVA_API int BlOLIBFileIsRegular(const char *path) {
    return ORVA_C_EDGE(0, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? 0 : !file.host() ? 0 : orva::isRegularFile(*file.host());
    }());
}

ORVA_API int OLIBFileGetNumber(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : !file.host() ? -1 : orva::fileNumber(*file.host());
    }());
}

} // extern "C"
