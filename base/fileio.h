// The one seam through which the library opens, reads, writes, syncs and renames files, and the
// owners built on it: a stream, a line reader, a safe rewrite through a temporary copy and an
// in-place append. Tests arm faults here to fail the Nth call of an operation.
#pragma once

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

#include "base/fd.h"
#include "base/root.h"
#include "base/status.h"

namespace orva::io {

enum class Op { Open, Read, Write, Flush, Sync, Close, Rename, Truncate };

// Makes the nth call of op from now on (1 for the next one) fail with errno err.
void failNth(Op op, int nth, int err = 5 /* EIO */);
// Kills the process (SIGKILL, as a power cut ends it) at the nth call of any operation from now on,
// before that call does anything: a test runs a change in a child and kills it at every step.
void killAtCall(int nth);
// Calls of any operation since the seam was last cleared: how many steps a change takes. The count
// is wide enough never to wrap in a process that lives for years.
long long callsSoFar();
// Disarms every fault and the kill, and starts the count of calls again.
void clearFaults();

// While one lives, the seam neither fails nor counts calls: for the simulator's own state and the
// tests' fixture files, which are no steps of the change under test.
class SeamPause {
  public:
    SeamPause();
    ~SeamPause();
    SeamPause(const SeamPause &) = delete;
    SeamPause &operator=(const SeamPause &) = delete;
};
// True when an armed fault has not fired yet.
bool faultPending();

// True when the seam fails this call of op (errno is then set); wrappers outside this file that
// call the system directly consult it too.
bool injectedFault(Op op);

// Move-only owner of a stdio stream; closes it on destruction without touching errno.
class File {
  public:
    File() = default;
    explicit File(FILE *stream) : stream_(stream) {}
    File(File &&other) noexcept : stream_(other.release()) {}
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    FILE *get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    FILE *release() {
        FILE *s = stream_;
        stream_ = nullptr;
        return s;
    }
    // Closes the stream; false when the close failed (errno set).
    bool close();

  private:
    FILE *stream_ = nullptr;
};

// Move-only owner of a descriptor whose close, like File's, goes through the seam; closes it on
// destruction without touching errno.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(UniqueFd fd) : fd_(std::move(fd)) {}
    Descriptor(Descriptor &&other) noexcept = default;
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor();

    int get() const { return fd_.get(); }
    explicit operator bool() const { return fd_.ok(); }
    // Closes the descriptor; false when the close failed (errno set).
    bool close();

  private:
    UniqueFd fd_;
};

enum class Opened { Yes, Missing, Failed };

// fopen() through the seam, close-on-exec. mode is a stdio mode ("r", "r+", "a+", "w").
FILE *openStream(const HostPath &path, const char *mode);
// Opens a file to read: Missing only when it does not exist; any other failure is Failed.
Opened openExisting(const HostPath &path, const char *mode, File &out);

// Writes all bytes; false on a short write.
bool writeAll(FILE *stream, std::string_view data);

// The loops of a whole read and a whole write over any read()- or write()-like call
// (ssize_t (char *, size_t) and ssize_t (const char *, size_t)). The read goes on until size bytes
// have come or the end is reached: the count read, or -1 on a read error (errno set). The write puts
// every byte; one that fails or makes no progress (errno ENOSPC) is a failure. An interrupted call
// is tried again.
template <class Read> ssize_t readLoop(Read &&read, void *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(static_cast<char *>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

template <class Write> bool writeLoop(Write &&write, const void *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(static_cast<const char *>(data) + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// The two loops on a descriptor, through the seam.
ssize_t readFully(int fd, void *buffer, size_t size);
bool writeFully(int fd, const void *data, size_t size);
bool flush(FILE *stream);
bool sync(FILE *stream);
// fsync() of the directory that holds path, so that a rename or removal in it is durable. A file
// system that cannot sync directories (EINVAL) has nothing more to do.
bool syncDirectoryOf(const HostPath &path);
bool rename(const HostPath &from, const HostPath &to);
// rename() that never replaces what the target names: false with EEXIST when it exists.
bool renameNoReplace(const HostPath &from, const HostPath &to);

// flock(), tried again when a signal interrupts it; 0, or -1 with errno.
int flockRetrying(int fd, int operation);

// Removes the files of dir named "<prefix><pid>" followed by tailLength characters (the first a
// '.') whose process no longer lives: what a killed process left at names of its own.
void removeLeftoversOfDeadProcesses(const HostPath &dir, std::string_view prefix, size_t tailLength);

// True when the path exists and is a directory.
bool isDirectory(const HostPath &path);

// Reads whole lines of any length into a buffer of its own (never the public line reader's).
class LineReader {
  public:
    enum class Next { Line, End, Error };
    explicit LineReader(FILE *stream) : stream_(stream) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();
    // The next line, its '\n' included when it has one. Error is a read failure, never an end.
    Next next(std::string_view &line);
    // The next line; false at the end or after a read error, which failed() then tells apart.
    bool read(std::string_view &line) {
        Next n = next(line);
        failed_ = n == Next::Error;
        return n == Next::Line;
    }
    bool failed() const { return failed_; }

  private:
    FILE *stream_;
    bool failed_ = false;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
};

// How durable a file written whole must be. Synced: the copy and then its directory are fsync'ed, so
// a power cut leaves the old or the new file. Volatile: neither, for files the appliance loses at
// boot anyway and for test fixtures.
enum class Durability { Synced, Volatile };

// What each file needs, stated once: the appliance empties "/tmp" at boot, so a file under it is
// Volatile; every other file is Synced.
Durability durabilityOf(const HostPath &path);

struct RewriteOptions {
    // The new file's mode; none: the target's, or 0666 less the umask when there is no target.
    std::optional<mode_t> mode;
    // None: durabilityOf(target).
    std::optional<Durability> durability;
};

// Whether no process of that id lives any more; never true for this process.
bool processIsGone(pid_t pid);
// Removes the copies "<target>.tmp.<pid>.XXXXXX" of processes that no longer live: a writer killed
// between making its copy and renaming it leaves one.
void removeDeadCopies(const HostPath &target);

// Rewrites one file through a temporary copy "<target>.tmp.<pid>.XXXXXX" beside it, a new name for
// every call, created exclusively and never through a symlink, with the target's mode and owner (a
// new file gets 0666 less the umask). The copy is discarded unless commit() succeeds, so the target
// is always either the old or the new file, also when writers race without the lock. The copies
// that a killed process left beside the target (its pid no longer lives) are removed when the next
// copy is made.
class SafeRewrite {
  public:
    SafeRewrite() = default;
    SafeRewrite(const SafeRewrite &) = delete;
    SafeRewrite &operator=(const SafeRewrite &) = delete;
    ~SafeRewrite();

    // 0x0900 when the temporary copy cannot be made.
    Status open(const HostPath &target, const RewriteOptions &options = {});
    // The same at a fixed temporary name that other programs know (the account files' "<file>.tmp"):
    // still created exclusively and never through a symlink, so a name that is taken fails (0x0900)
    // and the caller removes what an earlier run left there first. A missing target gives 0600.
    Status openAt(const HostPath &target, const HostPath &temp);
    FILE *stream() const { return file_.get(); }
    // The temporary copy's host path while the rewrite is pending.
    const HostPath &path() const { return temp_; }
    // 0x0B00 on a failed write.
    Status write(std::string_view data);
    // Flush and, when the file is Synced, fsync the copy, which stays open (0x0B00, the copy then
    // discarded): for a caller that reports this step apart from the close.
    Status flushAndSync();
    // flushAndSync() unless done, then close the copy (0x0B00, the copy then discarded); the copy stays
    // on the disk for a later commit(), so that several files can be written first and renamed together.
    Status finish();
    // finish() when the copy is still open, rename over the target (0x2800), then fsync the
    // directory (0x0B00: the target already holds the new content, which a crash could still undo).
    Status commit();
    // Closes and removes the temporary copy; the target stays as it was.
    void discard();
    // Hands the finished copy over to a change that renames it later (change.h): its host path and
    // the target's. finish() first when the copy is still open (0x0B00); the rewrite is then done
    // with it and removes nothing.
    Status handOver(HostPath &temp, HostPath &target);
    // True between a successful open and the commit or discard.
    bool pending() const { return active_; }

  private:
    Status adopt(int fd, const struct stat *target, mode_t newMode, std::optional<mode_t> mode);

    HostPath target_;
    HostPath temp_;
    File file_;
    bool active_ = false;
    bool synced_ = false;
    Durability durability_ = Durability::Synced;
};

// The one way a whole file is written: through a SafeRewrite with the given options. 0x0900, 0x0B00
// or 0x2800 as the rewrite reports them.
Status writeWholeFile(const HostPath &target, std::string_view content, const RewriteOptions &options = {});

// Appends text to the end of a file in place: the pieces given to write() go out in one O_APPEND
// write at finish(), after a '\n' when the file's last byte is not one, so that the text starts a
// line of its own and no other writer's append lands inside it. A failed or short append is cut
// back while nothing has been appended after it.
class Appender {
  public:
    Appender() = default;
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    // Takes an open stream of the file (positioned anywhere), which stays the caller's to close.
    void attach(FILE *stream);
    void write(std::string_view data);
    // The write and an fsync; 0x0B00 on failure.
    Status finish();

  private:
    FILE *stream_ = nullptr;
    std::string text_;
};

// Flush, fsync and close a stream the caller wrote in place; 0x0B00 when any step fails.
Status finishAndClose(File &file);

} // namespace orva::io
