// Writing events: the log classes and their configuration, the user and program an event records,
// and the public setters of the log's size.
#include <orva/eventlog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <orva/keyvalue.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::eventlog {
namespace {

// Class 2 (management) gets its own file on write too, so that what is written to it is what its
// export, its size setting and its trimming look at.
constexpr LogClass kClasses[] = {
    {1, "syslogfile", "syslogfilesize_MAX", "/var/log/orvasys.log", 131072},
    {2, "manlogfile", "manlogfilesize_MAX", "/var/log/orvaman1.log", 65536},
    {3, "connlogfile", "connlogfilesize_MAX", "/var/log/orvaconn.log", 65536},
    {5, "bkplogfile", "bkplogfilesize_MAX", "/var/log/orvabackup.log", 65536},
    {6, "copylogfile", "copylogfilesize_MAX", "/var/log/orvacopy.log", 65536},
    {7, "netbkplogfile", "netbkplogfilesize_MAX", "/var/log/orvanetbkp.log", 65536},
};

// Each entry goes through snprintf with the size as its one argument. The path lines have no
// conversion and ignore it, so a percent sign added to a path would be taken for one. The keys
// must stay the same as those in kClasses, which is where readers of the file look them up.
constexpr const char *kDefaultConfLines[] = {
    "syslogfile\t=\t\"/var/log/orvasys.log\"\n",       "syslogfilesize_MAX\t=\t\"%d\"\n",
    "manlogfile\t=\t\"/var/log/orvaman1.log\"\n",      "manlogfilesize_MAX\t=\t\"%d\"\n",
    "connlogfile\t=\t\"/var/log/orvaconn.log\"\n",     "connlogfilesize_MAX\t=\t\"%d\"\n",
    "bkplogfile\t=\t\"/var/log/orvabackup.log\"\n",    "bkplogfilesize_MAX\t=\t\"%d\"\n",
    "copylogfile\t=\t\"/var/log/orvacopy.log\"\n",     "copylogfilesize_MAX\t=\t\"%d\"\n",
    "netbkplogfile\t=\t\"/var/log/orvanetbkp.log\"\n", "netbkplogfilesize_MAX\t=\t\"%d\"\n",
};
// Written for every class, so a freshly created file gives class 1 a limit of 65536 and not the
// 131072 of its table entry.
constexpr int kDefaultConfSize = 65536;

// Any failure of stat counts as a missing file, and callers then write the default configuration.
bool confExists() {
    struct stat st;
    return ::stat(hostPath(kConfPath).c_str(), &st) == 0;
}

// The name of a user id in the appliance's "/etc/passwd" (its third field), "" when none has it.
std::string userNameOf(uid_t uid) {
    // For "admin:x:1024:100:" the first colon is at 5 and the second at 7, so the id is "1024" and
    // the name "admin". Ids are compared as text, and the first matching line wins when several
    // share an id. A line with fewer than two colons is passed over.
    io::File file;
    if (io::openExisting(hostPath("/etc/passwd"), "r", file) != io::Opened::Yes) return {};
    io::LineReader reader(file.get());
    std::string_view line;
    const std::string wanted = std::to_string(uid);
    while (reader.read(line)) {
        size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view id = line.substr(second + 1);
        id = id.substr(0, id.find_first_of(":\n"));
        if (id == wanted) return std::string(line.substr(0, first));
    }
    return {};
}

// USERNAME wins whenever it is set, even to an empty string; only without it is the effective user
// id looked up. "root" becomes "admin" whichever way it was found.
std::string recordedUser() {
    std::string user;
    // The record encoder cuts it to 255 bytes on a UTF-8 boundary.
    if (const char *fromEnv = std::getenv("USERNAME"); fromEnv != nullptr) {
        user = fromEnv;
    } else {
        user = userNameOf(::geteuid());
    }
    return user == "root" ? "admin" : user;
}

// The export leaves a placeholder standing when its argument is empty. An argument passed as "" is
// therefore stored as one space, which still fills its placeholder, while a null one stays empty
// and leaves "@1" in the text.
std::string recordedArgument(const char *arg) {
    if (arg == nullptr) return {};
    if (*arg == '\0') return " ";
    return arg;
}

// The smallest size accepted is 16 + 24 + 2 = 42 bytes; anything less is refused before the ring
// file is touched.
int trimTo(int64_t size, const std::string &path) {
    if (size < kMinimumLogSize) return fail(err::BadArgument);
    if (Status s = trimRing(hostPath(path), path, size); !s.ok()) return fail(s);
    return 0;
}

// Trims the file now but stores nothing, so the next logged event goes by the configured size
// again. A number without a class, such as 4, does nothing and counts as success.
int changeSize(int64_t size, int logClass) {
    const LogClass *found = findClass(logClass);
    if (found == nullptr) return 0;
    return trimTo(size, configuredLogPath(*found));
}

} // namespace

int logEvent(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
             const char *szArg3, const char *szArg4) {
    if (logClass < 1 || logClass > 7) {
        ORVA_SYSLOG_ERR("logclass error!");
        return -1;
    }
    // Class 4 passes the range check above but has no table entry, so it ends here without a
    // message.
    const LogClass *found = findClass(logClass);
    if (found == nullptr) return -1;

    int64_t size = found->defaultSize;
    bool trim = false;
    // A configuration created here is not read back for its size: this event is trimmed and
    // written with the table's default, and later calls take the size from the file.
    if (!confExists()) {
        if (!writeDefaultConf().ok()) return -1;
        trim = true;
    } else {
        if (logClass >= 3) syslogf(LOG_INFO, "ORVA : log file %s opened", kConfPath);
        const auto configuredText = keyfile::readValue(hostPath(kConfPath), found->sizeKey, 11);
        if (configuredText && configuredText->found) {
            if (std::optional<int64_t> configured = parseLogSize(configuredText->value)) {
                size = *configured;
                trim = true;
            } else {
                ORVA_SYSLOG_ERR("%s of %s is not a valid log size, %d used", found->sizeKey, kConfPath,
                                found->defaultSize);
            }
        }
    }
    // The configuration is read once for the trim and the write.
    const std::string path = configuredLogPath(*found);
    // A failed trim does not stop the event from being written. When the configuration exists but
    // yields no valid size, the trim is skipped and the default only serves as the limit for the
    // write.
    if (trim) (void)trimTo(size, path);

    EventRecord record;
    record.level = level;
    record.time = static_cast<uint32_t>(std::time(nullptr));
    record.eventId = eventId;
    record.program = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    record.user = recordedUser();
    record.args = {recordedArgument(szArg1), recordedArgument(szArg2), recordedArgument(szArg3),
                   recordedArgument(szArg4)};
    return writeRing(hostPath(path), path, size, encodeRecord(std::move(record))).ok() ? 0 : -1;
}

namespace {

// A null buffer is accepted only with a count of 0. A short write is not continued: the caller
// gets the number of bytes that went out.
int writeBytes(int fd, const void *buffer, int count) {
    if (count < 0 || (buffer == nullptr && count > 0)) return fail(err::BadArgument);
    ssize_t written = -1;
    if (!io::injectedFault(io::Op::Write)) written = ::write(fd, buffer, static_cast<size_t>(count));
    if (written == -1) ORVA_SYSLOG_ERR("ORVALogWriteByte(): write() error!, input count is [%d]", count);
    return static_cast<int>(written);
}

int createConf(void) {
    Status s = writeDefaultConf();
    return s.ok() ? 0 : fail(s);
}

// Stores the new size first and then trims the log to it. If the trim fails the result is -1, yet
// the size stays in the configuration and the next event of the class trims to it. Class 7 is
// refused here although it has a size key.
int setSize(int size, int logClass) {
    const LogClass *found = findClass(logClass);
    if (found == nullptr || logClass == 7 || size < kMinimumLogSize) return fail(err::BadArgument);
    const HostPath conf = hostPath(kConfPath);
    if (!confExists()) {
        if (Status s = writeDefaultConf(); !s.ok()) {
            ORVA_SYSLOG_ERR("logconf file created error while set size coz the logconf not exist!");
            return fail(s);
        }
        syslogf(LOG_INFO, "logconf file not exist! created one!");
    }
    const std::string value = std::to_string(size);
    if (orva::setKeyValueChecked(conf, found->sizeKey, value.c_str(), "%s=\t\"%s\"\n") <= 0) {
        ORVA_SYSLOG_ERR("error occured in setkeyvalue in %s.", kConfPath);
        return -1;
    }
    return changeSize(size, logClass) == 0 ? 0 : -1;
}

} // namespace

// The pointer leads into the constant table, so it stays valid and is not to be freed.
const LogClass *findClass(int number) {
    for (const LogClass &c : kClasses)
        if (c.number == number) return &c;
    return nullptr;
}

// Only an absolute path is taken; an unreadable configuration, an empty value or a relative path
// gives the default file.
std::string configuredLogPath(const LogClass &logClass) {
    const auto file = keyfile::readValue(hostPath(kConfPath), logClass.fileKey, 32);
    if (file && file->value.starts_with('/')) return file->value;
    return logClass.defaultFile;
}

// Ten digits make at most 9999999999, which fits the 64-bit sum, so the range check can wait until
// the end: "2147483648" is parsed and then refused, as is "41", while "42" passes. Signs and
// spaces are refused, leading zeros are not.
std::optional<int64_t> parseLogSize(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < kMinimumLogSize || value > INT32_MAX) return std::nullopt;
    return value;
}

// An early return leaves out the commit, so a half-written configuration never takes the place of
// the real one.
Status writeDefaultConf() {
    io::SafeRewrite rewrite;
    if (Status s = rewrite.open(hostPath(kConfPath)); !s.ok()) return s;
    for (const char *line : kDefaultConfLines) {
        char formatted[128];
        std::snprintf(formatted, sizeof formatted, line, kDefaultConfSize);
        if (Status s = rewrite.write(formatted); !s.ok()) return s;
    }
    return rewrite.commit();
}

int logSet(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
           const char *szArg3, const char *szArg4) noexcept {
    // Logging an event is a side step of the caller's work: whatever happens here, the caller's
    // library error code and errno are as they were.
    ErrorStateKeeper keep;
    return ORVA_C_EDGE(-1, logEvent(logClass, level, eventId, szArg1, szArg2, szArg3, szArg4));
}

} // namespace orva::eventlog

using namespace orva;
using namespace orva::eventlog;

// Since logSet restores the error state, a caller learns of a failure only from the -1, not from
// the library error code or errno.
extern "C" ORVA_API int ORVALogSet(int logClass, int level, unsigned int eventId, const char *szArg1,
                                   const char *szArg2, const char *szArg3, const char *szArg4) {
    return logSet(logClass, level, eventId, szArg1, szArg2, szArg3, szArg4);
}

extern "C" ORVA_API int ORVALogChangeSize(int size, int logClass) {
    return ORVA_C_EDGE(-1, changeSize(size, logClass));
}

extern "C" ORVA_API int ORVALogWriteByte(int fd, const void *buffer, int count) {
    return ORVA_C_EDGE(-1, writeBytes(fd, buffer, count));
}

extern "C" ORVA_API int ORVALogCreateConf(void) {
    return ORVA_C_EDGE(-1, createConf());
}

extern "C" ORVA_API int ORVALogSetSize(int size, int logClass) {
    return ORVA_C_EDGE(-1, setSize(size, logClass));
}
