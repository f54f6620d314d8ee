/*
 * Routes opens, reads, writes, syncs, closes and renames through injectedFault(), which counts the
 * steps and can fail one or kill the process at it, and builds two ways of changing a file on top.
 * SafeRewrite goes from open() or openAt() through write() and finish() to commit() or handOver();
 * a failed flush, close or rename discards the copy, while a failed write leaves that to the
 * caller or the destructor. Appender collects text in memory and touches the file only in
 * finish(). Cleanup after a failure preserves errno, so the caller sees the cause.
 */
#include "base/fileio.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/root.h"

namespace orva::io {

namespace {

struct Fault {
    int remaining = 0; // calls to let through before failing; -1 when disarmed
    int error = 0;
};

// Truncate must stay the last enumerator of Op, or g_faults has no slot for those after it.
constexpr size_t kOps = static_cast<size_t>(Op::Truncate) + 1;
long long g_calls = 0;
int g_paused = 0;
long long g_killAt = 0; // 0: no kill armed
// One slot per operation, so arming an operation again replaces its earlier fault. The slots start
// at -1 because Fault's default of 0 would fail the first call.
std::array<Fault, kOps> g_faults = [] {
    std::array<Fault, kOps> faults{};
    for (auto &f : faults)
        f.remaining = -1;
    return faults;
}();

// stdio modes with the close-on-exec flag added.
std::string cloexecMode(const char *mode) {
    std::string m(mode);
    // "r+" becomes "r+e"; a mode that already has the flag is left alone.
    if (m.find('e') == std::string::npos) m.push_back('e');
    return m;
}

} // namespace

void failNth(Op op, int nth, int err) {
    auto &f = g_faults[static_cast<size_t>(op)];
    // For nth 3 this stores 2: two calls pass and the third fails. Zero or less acts like 1.
    f.remaining = nth > 0 ? nth - 1 : 0;
    f.error = err;
}

void killAtCall(int nth) {
    // Held as an absolute count: after 10 calls, an nth of 3 stores 13, and the call that raises
    // g_calls to 13 ends the process. Zero or less disarms the kill.
    g_killAt = nth > 0 ? g_calls + nth : 0;
}

long long callsSoFar() {
    return g_calls;
}

void clearFaults() {
    for (auto &f : g_faults)
        f.remaining = -1;
    g_killAt = 0;
    g_calls = 0;
}

bool faultPending() {
    for (auto &f : g_faults)
        if (f.remaining >= 0) return true;
    return false;
}

SeamPause::SeamPause() {
    // A counter and not a flag, so that pauses can nest: the seam resumes when the last one ends.
    ++g_paused;
}

SeamPause::~SeamPause() {
    --g_paused;
}

bool injectedFault(Op op) {
    if (g_paused > 0) return false;
    ++g_calls;
    if (g_killAt != 0 && g_calls >= g_killAt) ::kill(::getpid(), SIGKILL);
    auto &f = g_faults[static_cast<size_t>(op)];
    if (f.remaining < 0) return false;
    if (f.remaining > 0) {
        --f.remaining;
        return false;
    }
    // A fault disarms itself as it fires, so the next call of the same operation goes through.
    f.remaining = -1;
    errno = f.error;
    return true;
}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        close();
        stream_ = other.release();
    }
    return *this;
}

File::~File() {
    ErrnoKeeper keep;
    close();
}

bool File::close() {
    if (stream_ == nullptr) return true;
    FILE *s = release();
    // An injected failure still goes on to the real close, so a test that fails this step leaks no
    // stream.
    bool failed = injectedFault(Op::Close);
    if (std::fclose(s) != 0) failed = true;
    return !failed;
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        // Closing here first takes the old descriptor through the seam; the move below would close
        // it uncounted.
        close();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

Descriptor::~Descriptor() {
    ErrnoKeeper keep;
    close();
}

bool Descriptor::close() {
    if (!fd_) return true;
    bool failed = injectedFault(Op::Close);
    if (!fd_.close()) failed = true;
    return !failed;
}

FILE *openStream(const HostPath &path, const char *mode) {
    if (injectedFault(Op::Open)) return nullptr;
    return std::fopen(path.c_str(), cloexecMode(mode).c_str());
}

Opened openExisting(const HostPath &path, const char *mode, File &out) {
    FILE *s = openStream(path, mode);
    if (s != nullptr) {
        out = File(s);
        return Opened::Yes;
    }
    // An injected ENOENT counts as Missing too. out is untouched unless the open succeeded.
    return errno == ENOENT ? Opened::Missing : Opened::Failed;
}

bool writeAll(FILE *stream, std::string_view data) {
    if (injectedFault(Op::Write)) return false;
    if (data.empty()) return true;
    return std::fwrite(data.data(), 1, data.size(), stream) == data.size();
}

ssize_t readFully(int fd, void *buffer, size_t size) {
    if (injectedFault(Op::Read)) return -1;
    // The whole loop is one step for the seam, however many read() calls it takes.
    return readLoop([fd](char *to, size_t n) { return ::read(fd, to, n); }, buffer, size);
}

bool writeFully(int fd, const void *data, size_t size) {
    if (injectedFault(Op::Write)) return false;
    return writeLoop([fd](const char *from, size_t n) { return ::write(fd, from, n); }, data, size);
}

bool flush(FILE *stream) {
    if (injectedFault(Op::Flush)) return false;
    return std::fflush(stream) == 0;
}

bool sync(FILE *stream) {
    if (injectedFault(Op::Sync)) return false;
    // fsync covers only what the kernel already has; text still in the stdio buffer needs flush()
    // first.
    return ::fsync(fileno(stream)) == 0;
}

bool rename(const HostPath &from, const HostPath &to) {
    if (injectedFault(Op::Rename)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool renameNoReplace(const HostPath &from, const HostPath &to) {
    if (injectedFault(Op::Rename)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without the flag: a new link fails just as well when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // Both names now lead to the same file, so dropping the old one completes the rename.
    if (::unlink(from.c_str()) == 0) return true;
    // The old name could not be removed: the new link is taken back, and the caller gets the errno
    // of the first unlink.
    ErrnoKeeper keep;
    ::unlink(to.c_str());
    return false;
}

int flockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

void removeLeftoversOfDeadProcesses(const HostPath &dir, std::string_view prefix, size_t tailLength) {
    DirStream stream(::opendir(dir.c_str()));
    if (!stream) return;
    ErrnoKeeper keep;
    while (const dirent *entry = ::readdir(stream.get())) {
        const std::string_view name(entry->d_name);
        // With prefix "data.tmp." and tailLength 7, "data.tmp.1234.Ab12Cd" has 9 + 4 + 7
        // characters, which leaves "1234" as the pid. Requiring at least one character there also
        // keeps the subtraction below from wrapping.
        if (!name.starts_with(prefix) || name.size() <= prefix.size() + tailLength) continue;
        const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - tailLength);
        // Nine digits at most keep the number below within a 32-bit pid_t: 999999999 is less than
        // 2147483647.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        if (tailLength > 0 && name[prefix.size() + digits.size()] != '.') continue;
        pid_t pid = 0;
        for (char c : digits)
            pid = pid * 10 + (c - '0');
        if (!processIsGone(pid)) continue;
        ::unlinkat(::dirfd(stream.get()), entry->d_name, 0);
    }
}

bool isDirectory(const HostPath &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LineReader::~LineReader() {
    std::free(buffer_);
}

LineReader::Next LineReader::next(std::string_view &line) {
    if (injectedFault(Op::Read)) return Next::Error;
    // getline returns -1 at the end, on a read error and when memory runs out. Clearing errno
    // first makes sure that an ENOMEM seen below comes from this call.
    errno = 0;
    ssize_t got = ::getline(&buffer_, &capacity_, stream_);
    if (got < 0) {
        if (std::ferror(stream_)) return Next::Error;
        if (errno == ENOMEM) throw std::bad_alloc();
        return Next::End;
    }
    // The view points into the reader's one buffer, which the following call overwrites or moves.
    line = std::string_view(buffer_, static_cast<size_t>(got));
    return Next::Line;
}

bool syncDirectoryOf(const HostPath &path) {
    if (injectedFault(Op::Sync)) return false;
    UniqueFd fd(::open(path.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

// Only ESRCH proves a process gone; EPERM means that it lives under another user. Zero and
// negative ids are refused because kill() takes them as process groups. A pid in use again counts
// as alive, so its leftovers stay.
bool processIsGone(pid_t pid) {
    // kill(pid, 0) only asks whether the pid lives.
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void removeDeadCopies(const HostPath &target) {
    // For a target "/etc/app.conf" the prefix is "app.conf.tmp."; the tail of 7 is the dot and the
    // six characters that mkostemp fills in.
    const size_t slash = target.str().rfind('/');
    removeLeftoversOfDeadProcesses(
        target.folder(), target.str().substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.", 7);
}

SafeRewrite::~SafeRewrite() {
    discard();
}

Durability durabilityOf(const HostPath &path) {
    // The closing slash keeps a sibling such as "/tmpfiles" from matching.
    const std::string tmp = rootDir() + "/tmp/";
    return path.str().compare(0, tmp.size(), tmp) == 0 ? Durability::Volatile : Durability::Synced;
}

Status SafeRewrite::open(const HostPath &target, const RewriteOptions &options) {
    discard();
    target_ = target;
    synced_ = false;
    durability_ = options.durability.value_or(durabilityOf(target));

    struct stat st;
    const bool haveTarget = ::stat(target.c_str(), &st) == 0;

    if (injectedFault(Op::Open)) return err::OpenFailed;
    removeDeadCopies(target);
    // A name of its own for every call: two writers that race without the lock each rename a whole
    // copy, and the last one wins. mkostemp creates exclusively, so a planted name is never followed.
    std::string temp = target.str() + ".tmp." + std::to_string(::getpid()) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return err::OpenFailed;
    // mkostemp filled in the name beside the target.
    temp_ = HostPath::alreadyMapped(std::move(temp));
    // From here on discard() has a file to remove, so a failure in adopt() leaves no copy behind.
    active_ = true;

    // The umask can only be read by setting it, so it is put back at once. A mask of 022 turns
    // 0666 into 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return adopt(fd.release(), haveTarget ? &st : nullptr, 0666 & ~mask, options.mode);
}

Status SafeRewrite::openAt(const HostPath &target, const HostPath &temp) {
    discard();
    target_ = target;
    synced_ = false;
    durability_ = durabilityOf(target);

    struct stat st;
    const bool haveTarget = ::stat(target.c_str(), &st) == 0;

    if (injectedFault(Op::Open)) return err::OpenFailed;
    // O_EXCL fails on any name that exists, a symlink included, so nothing planted is followed.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return err::OpenFailed;
    temp_ = temp;
    // Set only once the exclusive open has succeeded: a name that was already taken is not this
    // object's, and discard() must not unlink it.
    active_ = true;
    return adopt(fd.release(), haveTarget ? &st : nullptr, 0600, std::nullopt);
}

// Gives the new copy the target's owner and mode (newMode when there is no target) and a stream.
Status SafeRewrite::adopt(int descriptor, const struct stat *target, mode_t newMode,
                          std::optional<mode_t> givenMode) {
    UniqueFd fd(descriptor);
    mode_t mode = newMode;
    if (target != nullptr) {
        // Keeps the permission, set-ID and sticky bits and drops the file type: 0100644 becomes
        // 0644.
        mode = target->st_mode & 07777;
        struct stat own;
        // fchown runs only when owner or group differ, so a process without the right to change
        // owners can still rewrite its own files.
        if (::fstat(fd.get(), &own) == 0 && (own.st_uid != target->st_uid || own.st_gid != target->st_gid) &&
            ::fchown(fd.get(), target->st_uid, target->st_gid) != 0) {
            fd.reset();
            discard();
            return err::OpenFailed;
        }
    }
    if (givenMode) mode = *givenMode;
    FILE *stream = nullptr;
    // The mode comes after the owner because changing the owner can clear the set-ID bits.
    if (::fchmod(fd.get(), mode) == 0) stream = ::fdopen(fd.get(), "w");
    if (stream == nullptr) {
        fd.reset();
        discard();
        return err::OpenFailed;
    }
    // The stream owns the descriptor now; without release() it would be closed twice.
    fd.release();
    file_ = File(stream);
    return Status::Ok();
}

Status SafeRewrite::write(std::string_view data) {
    // A failure is not remembered here, so the caller must stop and not go on to commit().
    if (!file_ || !writeAll(file_.get(), data)) return err::WriteFailed;
    return Status::Ok();
}

Status SafeRewrite::flushAndSync() {
    if (!active_ || !file_) return err::WriteFailed;
    bool ok = flush(file_.get());
    if (durability_ == Durability::Synced) ok = ok && sync(file_.get());
    if (!ok) {
        discard();
        return err::WriteFailed;
    }
    // finish() skips the flush and sync once this is set, and write() does not clear it, so all
    // writing must come before this call.
    synced_ = true;
    return Status::Ok();
}

Status SafeRewrite::finish() {
    if (!active_ || !file_) return err::WriteFailed;
    if (!synced_) {
        if (Status s = flushAndSync(); !s.ok()) return s;
    }
    // A close can still report a write that failed late, so the copy counts as complete only after
    // it.
    if (!file_.close()) {
        discard();
        return err::WriteFailed;
    }
    return Status::Ok();
}

Status SafeRewrite::commit() {
    if (!active_) return err::WriteFailed;
    if (file_) {
        if (Status s = finish(); !s.ok()) return s;
    }
    // The copy was flushed, and synced when Synced, before this rename; in the other order a power
    // cut could leave the target's name on incomplete content.
    if (!rename(temp_, target_)) {
        discard();
        return err::RenameFailed;
    }
    // The copy has become the target, so discard() must do nothing from here on, even when the
    // directory sync fails.
    active_ = false;
    // The new content is in place, but a crash could still bring the old one back.
    if (durability_ == Durability::Synced && !syncDirectoryOf(target_)) return err::WriteFailed;
    return Status::Ok();
}

Status writeWholeFile(const HostPath &target, std::string_view content, const RewriteOptions &options) {
    SafeRewrite out;
    if (Status s = out.open(target, options); !s.ok()) return s;
    // An early return leaves the removal of the copy to out's destructor.
    if (Status s = out.write(content); !s.ok()) return s;
    return out.commit();
}

Status SafeRewrite::handOver(HostPath &temp, HostPath &target) {
    if (!active_) return err::WriteFailed;
    if (file_) {
        if (Status s = finish(); !s.ok()) return s;
    }
    temp = temp_;
    target = target_;
    active_ = false;
    return Status::Ok();
}

void SafeRewrite::discard() {
    if (!active_) return;
    ErrnoKeeper keep;
    file_.close();
    ::unlink(temp_.c_str());
    active_ = false;
}

void Appender::attach(FILE *stream) {
    stream_ = stream;
    text_.clear();
}

void Appender::write(std::string_view data) {
    text_.append(data);
}

Status Appender::finish() {
    if (stream_ == nullptr) return err::WriteFailed;
    const int fd = fileno(stream_);
    // O_APPEND puts the write at the end as the kernel sees it at that moment, not where this
    // process last saw it, so writers that race without the lock never write over each other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_APPEND) == 0 && ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0))
        return err::WriteFailed;
    struct stat st;
    if (::fstat(fd, &st) != 0) return err::WriteFailed;
    std::string whole;
    if (st.st_size > 0) {
        char last = '\n';
        // pread needs a stream that is open for reading as well; on a write-only one a non-empty
        // file fails here.
        if (::pread(fd, &last, 1, st.st_size - 1) != 1) return err::WriteFailed;
        // A file ending in "abc" and the text "x\n" give "\nx\n".
        if (last != '\n') whole.push_back('\n');
    }
    whole.append(text_);
    // With no text given, a missing final '\n' is still written; there is nothing to do only when
    // the file needs none.
    if (whole.empty()) return Status::Ok();

    // One write, so that no other append lands inside this text.
    if (injectedFault(Op::Write)) return err::WriteFailed;
    ssize_t put;
    do {
        put = ::write(fd, whole.data(), whole.size());
    } while (put < 0 && errno == EINTR);
    if (put < 0) return err::WriteFailed;
    const bool wholeWritten = static_cast<size_t>(put) == whole.size();
    if (wholeWritten && sync(stream_)) return Status::Ok();
    // A short write sets no errno, so the caller is given a reason.
    if (!wholeWritten) errno = ENOSPC;

    // Cut the text back out, but only while it is still the end of the file: text that another
    // writer appended after it must stay.
    ErrnoKeeper keep;
    // After an O_APPEND write the offset is the end of this text. With 20 bytes put at 100, end is
    // 120: a file size of 120 means nothing followed, and the cut goes back to 100; a size of 150
    // means another writer's text follows, and nothing is cut.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= put && ::fstat(fd, &st) == 0 && st.st_size == end && !injectedFault(Op::Truncate) &&
        ::ftruncate(fd, end - put) == 0)
        ::fsync(fd);
    return err::WriteFailed;
}

Status finishAndClose(File &file) {
    bool ok = flush(file.get());
    ok = ok && sync(file.get());
    // close() stands before ok so that it runs even when the flush or sync failed.
    ok = file.close() && ok;
    return ok ? Status::Ok() : Status(err::WriteFailed);
}

} // namespace orva::io
