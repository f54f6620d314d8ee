// The password that this appliance's rsync server demands of the appliances that back up to it, and
// the hash that both sides of a network backup use as the rsync password.
#include "sdk/orvanetbkp/server_password.h"

#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/netbkp.h>

#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/linematch.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::netbkp {
namespace {

// Traditional DES crypt, which takes the salt's first two letters. Both sides of a backup must hash
// with the same salt.
constexpr char kSalt[] = "wuzt";
constexpr int kHashBufferSize = 64;
constexpr char kAuthUsersLine[] = "auth users = root";
// The rsync daemon reads this line: it names the file as the appliance sees it.
constexpr char kSecretsFileLine[] = "secrets file = " SZF_RSYNCD_SECRETS;
constexpr char kRootPrefix[] = "root:";
constexpr int kRootLineSize = 128;
constexpr char kSource[] = "sdk/orvanetbkp";
constexpr char kServerLock[] = "/tmp/lock/lock_rsyncd";
constexpr char kSetter[] = "ORVANetBackupSetServerPasswd";

std::chrono::milliseconds g_restartPause{2000};

Status cryptPass(const char *plain, char *buffer, int size) {
    if (plain == nullptr || buffer == nullptr || size < 0) return err::BadArgument;
    auto data = std::make_unique<crypt_data>();
    const char *hash = ::crypt_r(plain, kSalt, data.get());
    // libcrypt reports a failure as NULL or as a text beginning '*', which is no hash of anything.
    if (hash == nullptr || hash[0] == '*') {
        ORVA_SYSLOG_ERR("%s(%d): crypt() failed!!", "ORVANetBkpCryptPass", __LINE__);
        return err::ConversionFailed;
    }
    if (size > 0) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        std::snprintf(buffer, static_cast<size_t>(size), "%s", hash);
    }
    return Status::Ok();
}

std::string scriptCommand(const char *action) {
    return shellQuote(hostPath(SZF_RSYNCD_SCRIPT).str()) + " " + action;
}

// Whether a line of the file holds text; comment lines do not count and a missing file holds none.
Status holdsLine(const HostPath &path, const char *text, bool &found) {
    found = false;
    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Missing:
        return Status::Ok();
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes:
        break;
    }
    const LineMatcher matcher(text, 0);
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        if (matcher.matches(line)) {
            found = true;
            return Status::Ok();
        }
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

Status enableAuthentication() {
    const HostPath conf = hostPath(SZF_RSYNCD_CONF);
    for (const char *text : {kAuthUsersLine, kSecretsFileLine}) {
        bool present = false;
        Status s = holdsLine(conf, text, present);
        if (s.ok() && !present && orva::appendLineChecked(conf, text) != 0) s = storedFailure();
        if (!s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d):can not add \"%s\"", kSetter, __LINE__, text);
            return s;
        }
    }
    return Status::Ok();
}

Status disableAuthentication() {
    const HostPath conf = hostPath(SZF_RSYNCD_CONF);
    for (const char *text : {kAuthUsersLine, kSecretsFileLine}) {
        // 0 is a file without the line: there is nothing to delete.
        if (orva::setLineChecked(conf, text, nullptr, OLIB_LINE_BEGIN) < 0) {
            const Status failed = storedFailure();
            ORVA_SYSLOG_ERR("%s(%d):can not delete \"auth user\"", kSetter, __LINE__);
            return failed;
        }
    }
    return Status::Ok();
}

// A new secrets file is made 0600 from the start: the server must never find a hash others can read.
Status createSecrets(const HostPath &path, const std::string &line) {
    UniqueFd fd(io::injectedFault(io::Op::Open)
                    ? -1
                    : ::open(path.c_str(), O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        ORVA_SYSLOG_ERR(
            "open(%s, O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR) failed! error_code[%d]=[%s]\n",
            SZF_RSYNCD_SECRETS, error, std::strerror(error));
        return err::OpenFailed;
    }
    if (!io::writeFully(fd.get(), line.data(), line.size()) || !fd.close()) {
        const int error = errno;
        // The file names no hash: a later call must create it again rather than find it.
        ::unlink(path.c_str());
        ORVA_SYSLOG_ERR("%s: %s(%d) - write(%d, %s, %d) %s\n", kSource, kSetter, __LINE__, fd.get(),
                        SZF_RSYNCD_SECRETS, static_cast<int>(line.size()), std::strerror(error));
        return err::WriteFailed;
    }
    return Status::Ok();
}

Status writeSecrets(const std::string &line) {
    const HostPath path = hostPath(SZF_RSYNCD_SECRETS);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) return createSecrets(path, line);
        ORVA_SYSLOG_ERR("stat(%s) failed! error_code[%d]=[%s]\n", SZF_RSYNCD_SECRETS, error,
                        std::strerror(error));
        return err::StatFailed;
    }
    // The rewrite keeps the file's mode. A file without a "root:" line gets one.
    int replaced = orva::setLineChecked(path, kRootPrefix, line.c_str(), OLIB_LINE_BEGIN);
    if (replaced == 0) replaced = orva::appendLineChecked(path, line.c_str()) == 0 ? 1 : -1;
    if (replaced <= 0) {
        const Status failed = storedFailure();
        ORVA_SYSLOG_ERR("%s(%d):can not set root's password", kSetter, __LINE__);
        return failed;
    }
    return Status::Ok();
}

Status applyPassword(const char *plain, const std::string &rootLine) {
    if (Status s = *plain == '\0' ? disableAuthentication() : enableAuthentication(); !s.ok()) return s;
    if (Status s = writeSecrets(rootLine); !s.ok()) return s;
    if (::chmod(hostPath(SZF_RSYNCD_SECRETS).c_str(), 0600) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): chmod(%s) failed", kSetter, __LINE__, SZF_RSYNCD_SECRETS);
        return err::SystemCallFailed;
    }
    return Status::Ok();
}

} // namespace

// Hashes first, so that a password that cannot be hashed leaves the server running and its files as
// they were. Once the server is stopped it is started again however the change ends.
Status setServerPassword(const char *plain) {
    if (plain == nullptr) return err::BadArgument;
    char hash[kHashBufferSize];
    if (Status hashed = cryptPass(plain, hash, sizeof hash); !hashed.ok()) return hashed;
    const std::string rootLine = std::string(kRootPrefix) + hash;
    const std::string startCommand = scriptCommand("start");

    // Two callers must not interleave their edits of the two files: the server's files have a lock
    // of their own, tried for as long as the other locks of the library are.
    OwnLockFile lock;
    if (!lock.take(kServerLock, 5).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): lock %s failed", kSetter, __LINE__, kServerLock);
        return err::LockFailed;
    }
    (void)runShell(scriptCommand("stop"));
    ScopeExit restart([&startCommand] {
        ErrorStateKeeper keep;
        std::this_thread::sleep_for(g_restartPause);
        (void)runShell(startCommand);
    });
    return applyPassword(plain, rootLine);
}

namespace {

// The setter writes the line that begins "root:"; a line that merely holds the text is another
// user's.
int getServerPassword(char *buffer, int size) {
    if (buffer == nullptr || size < 0) return fail(err::BadArgument);
    char line[kRootLineSize];
    if (orva::copyDecidingLine(hostPath(SZF_RSYNCD_SECRETS), kRootPrefix, line, sizeof line,
                               OLIB_LINE_BEGIN) <= 0) {
        ORVA_SYSLOG_ERR("%s(%d):can not get rsync server password! ", "ORVANetBackupGetServerPasswd",
                        __LINE__);
        return -1;
    }
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): %s format error! ", "ORVANetBackupGetServerPasswd", __LINE__,
                        SZF_RSYNCD_SECRETS);
        return fail(err::MalformedLine);
    }
    const std::string_view hash(colon + 1, std::strcspn(colon + 1, "\n"));
    if (size > 0) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        std::snprintf(buffer, static_cast<size_t>(size), "%.*s", static_cast<int>(hash.size()), hash.data());
    }
    return 0;
}

} // namespace

void setRestartPause(std::chrono::milliseconds pause) {
    g_restartPause = pause;
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int ORVANetBkpCryptPass(const char *plain, char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netbkp::cryptPass(plain, buffer, size)));
}

ORVA_API int ORVANetBackupSetServerPasswd(const char *plain) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netbkp::setServerPassword(plain)));
}

ORVA_API int ORVANetBackupGetServerPasswd(char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::netbkp::getServerPassword(buffer, size));
}

} // extern "C"
