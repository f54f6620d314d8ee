// Inside the event log: the log classes, the record and ring-file formats, the locked log file, and
// the hooks tests use to shorten the retry pause and drop the text cache.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/root.h"
#include "base/status.h"

namespace orva::eventlog {

inline constexpr char kConfPath[] = "/etc/orvalog.conf";
inline constexpr int64_t kHeaderSize = 16;
inline constexpr int64_t kRecordFixedSize = 24;
inline constexpr int64_t kWrapMarkSize = 2;
inline constexpr size_t kMaxRecordSize = 0xFFFF;
// The smallest size a log may be given: the header, one record without strings and the wrap mark.
// Anything smaller (0 above all) would only ever wipe the log.
inline constexpr int64_t kMinimumLogSize = kHeaderSize + kRecordFixedSize + kWrapMarkSize;

struct LogClass {
    int number;
    const char *fileKey;
    const char *sizeKey;
    const char *defaultFile;
    int defaultSize;
};

// The body of ORVALogSet for the other modules: logs one event as a side step of the caller's work,
// so that the caller's library error code and errno stay as they were, whatever happens here.
// 0, or -1 when the event could not be logged.
int logSet(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
           const char *szArg3, const char *szArg4) noexcept;

// The classes that have a file (1, 2, 3, 5, 6, 7); nullptr for any other number.
const LogClass *findClass(int number);
// The class's file as "/etc/orvalog.conf" names it (an appliance path), else its default file.
std::string configuredLogPath(const LogClass &logClass);
// Parses a size setting; nullopt for anything but a plain decimal of kMinimumLogSize or more that
// fits an int.
std::optional<int64_t> parseLogSize(std::string_view text);
// Writes the default configuration through a temporary copy; 0x0900 or 0x0B00 on failure.
Status writeDefaultConf();

struct EventRecord {
    int level = 0;
    uint32_t time = 0;
    uint32_t eventId = 0;
    std::string program;
    std::string user;
    std::array<std::string, 4> args;
};

// The record's bytes (big-endian numbers). Strings are cut on UTF-8 boundaries, longest argument
// first, so that the whole record fits its 16-bit length.
std::string encodeRecord(EventRecord record);

struct RecordView {
    int level = 0;
    uint32_t time = 0;
    uint32_t eventId = 0;
    std::string_view program;
    std::string_view user;
    std::array<std::string_view, 4> args;
};
// Reads a whole record (its length field included); nullopt when its strings do not fit it.
std::optional<RecordView> decodeRecord(std::string_view bytes);

// Appends a record to the ring file at hostFile whose size limit is size; appliancePath names it
// in messages.
Status writeRing(const HostPath &hostFile, const std::string &appliancePath, int64_t size,
                 std::string_view record);
// Drops the oldest records of the ring file until it is at most size bytes; a missing file is
// no failure.
Status trimRing(const HostPath &hostFile, const std::string &appliancePath, int64_t size);

// Opens a log file and holds its exclusive flock until destroyed. Opening and locking are each
// retried 10 times, one pause apart; the file locked is checked to be the one the path still names,
// since a trim replaces the file while others wait for its lock.
class LockedLog {
  public:
    enum class Result { Ok, OpenFailed, LockFailed };
    LockedLog() = default;
    LockedLog(const LockedLog &) = delete;
    LockedLog &operator=(const LockedLog &) = delete;
    ~LockedLog() { release(); }

    Result open(const HostPath &hostFile, int flags);
    int fd() const { return fd_.get(); }
    void release();

  private:
    UniqueFd fd_;
};

// Whole reads and writes at an offset through the file seam; false on a short transfer or error.
bool readAt(int fd, void *buffer, size_t size, int64_t offset);
bool writeAt(int fd, const void *buffer, size_t size, int64_t offset);
bool syncFile(int fd);
// The file's size, -1 when fstat fails.
int64_t fileSize(int fd);

// The pause between retries of an open or a lock (one second on the appliance), on the clock of
// lock waits (base/lock_wait.h).
void setRetryPause(std::chrono::milliseconds pause);
void pauseBeforeRetry();

// Empties the process-wide event text cache (the export does it when it ends).
void dropTextCache();

} // namespace orva::eventlog
