// The three files through which an update reports: the progress record and the message file that the
// management interface reads while the run goes on, and the update log kept across updates.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/linefile.h>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/lock_wait.h"
#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/trace.h"
#include "updater/updater.h"

namespace {

constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr const char *kMessageFile = "/tmp/update.message";
constexpr const char *kUpdateLog = "/var/log/orvaupdate.log";
constexpr off_t kUpdateLogLimit = 10000;
constexpr int kLockRetries = 20;
constexpr orva::lockwait::Duration kLockRetryPause{337};

// Opens without following a symbolic link and refuses anything but a regular file (EINVAL): the
// status files live in "/tmp", where anybody can plant a link, and a link planted in the update
// log's place must not make the updater append to, or cut, another file.
int openRegular(const orva::HostPath &path, int flags, mode_t mode = 0) {
    orva::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return fd.release();
}

// A status file is created exclusively when it is missing.
int openStatusFile(const orva::HostPath &path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (orva::io::injectedFault(orva::io::Op::Open)) return -1;
        int fd = openRegular(path, O_RDWR);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = openRegular(path, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) return fd; // EEXIST: created by someone else meanwhile
    }
    return -1;
}

bool lockWithRetries(int fd, int wait) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (wait == 0) return false;
    for (int attempt = 0; attempt < kLockRetries; ++attempt) {
        orva::lockwait::pause(kLockRetryPause);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    }
    return false;
}

bool isPlantedNonFile(const orva::HostPath &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int writeStatusFile(const orva::HostPath &path, const char *text, int wait) {
    if (text == nullptr) return -1;
    orva::UniqueFd file(openStatusFile(path));
    if (file.get() < 0) return -1;
    if (!lockWithRetries(file.get(), wait)) return -2;
    // Written with write() rather than a stdio stream, so the record is in the file before the lock
    // that readers wait on is released.
    int result = orva::io::writeFully(file.get(), text, std::strlen(text)) ? 0 : -3;
    ::flock(file.get(), LOCK_UN);
    return result;
}

int setProgress(char stage, int value) {
    char record[16];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, value);
    int result = writeStatusFile(orva::hostPath(kProgressFile), record, 1);
    // The file keeps only the newest record; a simulated appliance's trace keeps them all.
    orva::platform::trace("progress " + std::string(1, stage) + ":" + std::to_string(value) + " = " +
                          std::to_string(result));
    return result;
}

// A whole key="value" line replaced or appended through a temporary copy: the reader sees the old
// file or the new one, and the record never lands over the start of another.
int setMessage(const char *key, const char *value) {
    if (key == nullptr || value == nullptr) return -1;
    const orva::HostPath path = orva::hostPath(kMessageFile);
    if (isPlantedNonFile(path)) return -1;
    if (OLIBFileSetKeyValue(path.c_str(), key, value, "%s=\"%s\"\n") > 0) return 0;
    return OLIBErrGet() == orva::err::BadArgument ? -1 : -3;
}

int openUpdateLog(int flags) {
    if (orva::io::injectedFault(orva::io::Op::Open)) return -1;
    return openRegular(orva::hostPath(kUpdateLog), flags, 0644);
}

void writeLogLine(const char *text) {
    char stamp[64] = {};
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + "\t" + text;
    if (line.find('\n') != std::string::npos) return;
    int fd = openUpdateLog(O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0) return;
    orva::io::File log(::fdopen(fd, "a+"));
    if (!log) {
        ::close(fd);
        return;
    }
    orva::io::Appender appender;
    appender.attach(log.get());
    appender.write(line + "\n");
    (void)appender.finish();
}

void trimLog() {
    orva::UniqueFd log(openUpdateLog(O_WRONLY));
    struct stat st;
    if (!log || ::fstat(log.get(), &st) != 0 || st.st_size <= kUpdateLogLimit) return;
    if (::ftruncate(log.get(), 0) == 0) (void)::fsync(log.get());
}

} // namespace

extern "C" {

int UPDTIWriteStatusFile(const char *path, const char *text, int wait) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() || !file.host() ? -1 : writeStatusFile(*file.host(), text, wait);
    }());
}

int UPDTSetProgress(char stage, int value) {
    return ORVA_C_EDGE(-1, setProgress(stage, value));
}

int UPDTSetMessage(const char *key, const char *value) {
    return ORVA_C_EDGE(-1, setMessage(key, value));
}

// The update log never stops the update: a line that cannot be written is lost, and the errno and
// library code of the step being logged stay as they were.
void UPDTLogWrite(const char *text) {
    if (text == nullptr) return;
    orva::ErrorStateKeeper keep;
    (void)ORVA_C_EDGE(0, (writeLogLine(text), 0));
}

void UPDTLogTrim(void) {
    orva::ErrorStateKeeper keep;
    (void)ORVA_C_EDGE(0, (trimLog(), 0));
}

} // extern "C"
