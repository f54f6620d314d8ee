#include "base/fileio.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orva::io {

namespace {

struct Fault {
    int remaining = 0; // calls to let through before failing; -1 when disarmed
    int error = 0;
};

constexpr size_t kOps = static_cast<size_t>(Op::Truncate) + 1;
std::array<Fault, kOps> g_faults = [] {
    std::array<Fault, kOps> faults{};
    for (auto &f : faults) f.remaining = -1;
    return faults;
}();

// stdio modes with the close-on-exec flag added.
std::string cloexecMode(const char *mode) {
    std::string m(mode);
    if (m.find('e') == std::string::npos) m.push_back('e');
    return m;
}

} // namespace

void failNth(Op op, int nth, int err) {
    auto &f = g_faults[static_cast<size_t>(op)];
    f.remaining = nth > 0 ? nth - 1 : 0;
    f.error = err;
}

void clearFaults() {
    for (auto &f : g_faults) f.remaining = -1;
}

bool faultPending() {
    for (auto &f : g_faults)
        if (f.remaining >= 0) return true;
    return false;
}

bool injectedFault(Op op) {
    auto &f = g_faults[static_cast<size_t>(op)];
    if (f.remaining < 0) return false;
    if (f.remaining > 0) {
        --f.remaining;
        return false;
    }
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
    bool failed = injectedFault(Op::Close);
    if (std::fclose(s) != 0) failed = true;
    return !failed;
}

FILE *openStream(const std::string &path, const char *mode) {
    if (injectedFault(Op::Open)) return nullptr;
    return std::fopen(path.c_str(), cloexecMode(mode).c_str());
}

Opened openExisting(const std::string &path, const char *mode, File &out) {
    FILE *s = openStream(path, mode);
    if (s != nullptr) {
        out = File(s);
        return Opened::Yes;
    }
    return errno == ENOENT ? Opened::Missing : Opened::Failed;
}

bool writeAll(FILE *stream, std::string_view data) {
    if (injectedFault(Op::Write)) return false;
    if (data.empty()) return true;
    return std::fwrite(data.data(), 1, data.size(), stream) == data.size();
}

ssize_t readFully(int fd, void *buffer, size_t size) {
    if (injectedFault(Op::Read)) return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, static_cast<char *>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool writeFully(int fd, const void *data, size_t size) {
    if (injectedFault(Op::Write)) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, static_cast<const char *>(data) + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool flush(FILE *stream) {
    if (injectedFault(Op::Flush)) return false;
    return std::fflush(stream) == 0;
}

bool sync(FILE *stream) {
    if (injectedFault(Op::Sync)) return false;
    return ::fsync(fileno(stream)) == 0;
}

bool rename(const std::string &from, const std::string &to) {
    if (injectedFault(Op::Rename)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

int flockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LineReader::~LineReader() { std::free(buffer_); }

LineReader::Next LineReader::next(std::string_view &line) {
    if (injectedFault(Op::Read)) return Next::Error;
    errno = 0;
    ssize_t got = ::getline(&buffer_, &capacity_, stream_);
    if (got < 0) {
        if (std::ferror(stream_)) return Next::Error;
        if (errno == ENOMEM) throw std::bad_alloc();
        return Next::End;
    }
    line = std::string_view(buffer_, static_cast<size_t>(got));
    return Next::Line;
}

SafeRewrite::~SafeRewrite() { discard(); }

Status SafeRewrite::open(const std::string &target) {
    discard();
    target_ = target;
    temp_ = target + ".tmp";

    struct stat st;
    bool haveTarget = ::stat(target.c_str(), &st) == 0;

    if (injectedFault(Op::Open)) return err::OpenFailed;
    // A stale copy from an earlier failure (or anything planted at the name) goes first; the new
    // copy must be ours alone.
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) return err::OpenFailed;
    int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err::OpenFailed;
    active_ = true;

    mode_t mode;
    if (haveTarget) {
        mode = st.st_mode & 07777;
        struct stat own;
        if (::fstat(fd, &own) == 0 && (own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
            ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            ::close(fd);
            discard();
            return err::OpenFailed;
        }
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        discard();
        return err::OpenFailed;
    }
    FILE *stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        ::close(fd);
        discard();
        return err::OpenFailed;
    }
    file_ = File(stream);
    return Status::Ok();
}

Status SafeRewrite::write(std::string_view data) {
    if (!file_ || !writeAll(file_.get(), data)) return err::WriteFailed;
    return Status::Ok();
}

Status SafeRewrite::commit() {
    if (!active_ || !file_) return err::WriteFailed;
    bool ok = flush(file_.get());
    ok = ok && sync(file_.get());
    ok = file_.close() && ok;
    if (!ok) {
        discard();
        return err::WriteFailed;
    }
    if (!rename(temp_, target_)) {
        discard();
        return err::RenameFailed;
    }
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

Appender::~Appender() {
    if (stream_ == nullptr || !started_ || done_) return;
    // The append did not finish: cut the file back so that no half line is left.
    ErrnoKeeper keep;
    std::fflush(stream_);
    if (oldLength_ >= 0 && !injectedFault(Op::Truncate)) {
        if (::ftruncate(fileno(stream_), oldLength_) == 0) ::fsync(fileno(stream_));
    }
}

void Appender::attach(FILE *stream) {
    stream_ = stream;
    started_ = false;
    done_ = false;
    struct stat st;
    oldLength_ = ::fstat(fileno(stream), &st) == 0 ? st.st_size : -1;
}

Status Appender::write(std::string_view data) {
    if (stream_ == nullptr) return err::WriteFailed;
    if (!started_) {
        started_ = true;
        if (std::fseek(stream_, 0, SEEK_END) != 0) return err::WriteFailed;
        if (oldLength_ > 0) {
            char last = '\n';
            if (::pread(fileno(stream_), &last, 1, oldLength_ - 1) != 1) return err::WriteFailed;
            if (last != '\n' && !writeAll(stream_, "\n")) return err::WriteFailed;
        }
    }
    if (!writeAll(stream_, data)) return err::WriteFailed;
    return Status::Ok();
}

Status Appender::finish() {
    if (stream_ == nullptr) return err::WriteFailed;
    if (!flush(stream_) || !sync(stream_)) return err::WriteFailed;
    done_ = true;
    return Status::Ok();
}

Status finishAndClose(File &file) {
    bool ok = flush(file.get());
    ok = ok && sync(file.get());
    ok = file.close() && ok;
    return ok ? Status::Ok() : Status(err::WriteFailed);
}

} // namespace orva::io
