// The ring files of the event log: the record encoding, the locked log file, the writer that keeps
// a file within its size by dropping its oldest records, and the trimming to a smaller size.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/big_endian.h"
#include "base/fileio.h"
#include "base/lock_wait.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::eventlog {
namespace {

constexpr char kSource[] = "sdk/orvalog1/ring.cpp";
constexpr char kMagic[4] = {'O', 'R', 'V', 'A'};
constexpr int kRetries = 10;

constexpr int kAsideAttempts = 3;
constexpr int kAsideNames = 1000;

std::chrono::milliseconds g_retryPause{1000};

// Cuts a string to at most size bytes without splitting a UTF-8 sequence.
void cutUtf8(std::string &text, size_t size) {
    if (text.size() <= size) return;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    text.resize(size);
}

bool sameFile(int fd, const HostPath &path) {
    struct stat byFd, byPath;
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

enum class LengthRead { Value, End, Error };

// The record length stored at offset: End at the end of the file (or a single byte before it).
LengthRead readLength(int fd, int64_t offset, int64_t size, uint16_t &length) {
    if (offset + 2 > size) return LengthRead::End;
    unsigned char bytes[2];
    if (!readAt(fd, bytes, 2, offset)) return LengthRead::Error;
    length = bigendian::get16(bytes);
    return LengthRead::Value;
}

std::string headerBytes(int64_t start, int64_t end) {
    std::string header(kMagic, 4);
    bigendian::append32(header, 0);
    bigendian::append32(header, static_cast<uint32_t>(start));
    bigendian::append32(header, static_cast<uint32_t>(end));
    return header;
}

// The state of one ring file while the writer holds it.
class Ring {
  public:
    Ring(int fd, const std::string &appliancePath, int64_t limit)
        : fd_(fd), path_(appliancePath), limit_(limit) {}

    // Reads and checks the header; a damaged one is reset. A file without our magic is left
    // untouched and reported as foreign.
    Status load(bool &foreign) {
        foreign = false;
        size_ = fileSize(fd_);
        if (size_ < 0) return failAt(__LINE__, err::StatFailed);
        if (size_ == 0) {
            std::string header = headerBytes(kHeaderSize, kHeaderSize);
            if (!writeAt(fd_, header.data(), header.size(), 0)) return failAt(__LINE__, err::WriteFailed);
            size_ = kHeaderSize;
            start_ = end_ = kHeaderSize;
            return Status::Ok();
        }
        unsigned char header[kHeaderSize] = {};
        int64_t have = std::min(size_, kHeaderSize);
        if (!readAt(fd_, header, static_cast<size_t>(have), 0)) return failAt(__LINE__, err::ReadFailed);
        if (have < 4 || std::memcmp(header, kMagic, 4) != 0) {
            foreign = true;
            return Status::Ok();
        }
        if (have == kHeaderSize) {
            start_ = bigendian::get32(header + 8);
            end_ = bigendian::get32(header + 12);
        }
        if (have < kHeaderSize || !inFile(start_) || !inFile(end_)) return reset("header");
        return Status::Ok();
    }

    Status append(std::string_view record) {
        const auto length = static_cast<int64_t>(record.size());
        bool wrapped = false;
        for (;;) {
            if (start_ <= end_) {
                if (end_ + length + kWrapMarkSize <= limit_) return place(record, end_);
                if (wrapped) return failAt(__LINE__, err::ConversionFailed);
                wrapped = true;
                const int64_t mark = end_;
                if (!writeAt(fd_, "\0\0", 2, mark)) return failAt(__LINE__, err::WriteFailed);
                size_ = std::max(size_, mark + kWrapMarkSize);
                // Records now lie from start to the mark and the next one goes to the header's end,
                // so start must move more than the record's length past it.
                while (start_ - kHeaderSize <= length) {
                    if (start_ >= mark) {
                        // Everything was dropped: the ring is empty and the record fits at its start.
                        start_ = kHeaderSize;
                        if (Status s = storeStart(); !s.ok()) return s;
                        break;
                    }
                    if (Status s = dropOldest(mark); !s.ok()) return s;
                    if (damaged_) return resetAndPlace(record);
                }
                return place(record, kHeaderSize);
            }
            // Wrapped: the free gap lies between end and start and must grow beyond the record.
            while (start_ - end_ <= length) {
                uint16_t next = 0;
                LengthRead r = readLength(fd_, start_, size_, next);
                if (r == LengthRead::Error) return failAt(__LINE__, err::ReadFailed);
                if (r == LengthRead::End || next == 0) {
                    // The wrap mark: the whole tail is free and the records lie from the header on.
                    start_ = kHeaderSize;
                    if (Status s = storeStart(); !s.ok()) return s;
                    break;
                }
                if (Status s = dropOldest(size_); !s.ok()) return s;
                if (damaged_) return resetAndPlace(record);
            }
            if (start_ > end_) return place(record, end_);
        }
    }

    // The record is on disk before end says so, so a crash never leaves end past a torn record.
    Status storeEnd() {
        if (!syncFile(fd_)) return failAt(__LINE__, err::WriteFailed);
        std::string value;
        bigendian::append32(value, static_cast<uint32_t>(end_));
        if (!writeAt(fd_, value.data(), value.size(), 12)) return failAt(__LINE__, err::WriteFailed);
        return Status::Ok();
    }

  private:
    bool inFile(int64_t offset) const { return offset >= kHeaderSize && offset <= size_; }

    Status place(std::string_view record, int64_t at) {
        if (!writeAt(fd_, record.data(), record.size(), at)) return failAt(__LINE__, err::WriteFailed);
        end_ = at + static_cast<int64_t>(record.size());
        size_ = std::max(size_, end_);
        return Status::Ok();
    }

    // Drops the record at start; a length that cannot be a record below limit marks the ring as
    // damaged instead of moving start to where it was never meant to be.
    Status dropOldest(int64_t limit) {
        uint16_t length = 0;
        LengthRead r = readLength(fd_, start_, size_, length);
        if (r == LengthRead::Error) return failAt(__LINE__, err::ReadFailed);
        if (r == LengthRead::End || length < kRecordFixedSize || start_ + length > limit) {
            damaged_ = true;
            return Status::Ok();
        }
        start_ += length;
        return storeStart();
    }

    Status storeStart() {
        std::string value;
        bigendian::append32(value, static_cast<uint32_t>(start_));
        if (!writeAt(fd_, value.data(), value.size(), 8)) return failAt(__LINE__, err::WriteFailed);
        if (!syncFile(fd_)) return failAt(__LINE__, err::WriteFailed);
        return Status::Ok();
    }

    // A header or record that cannot be trusted empties the ring rather than steer the writer.
    Status reset(const char *what) {
        ORVA_SYSLOG_ERR("logfile %s has a damaged %s, log started anew", path_.c_str(), what);
        damaged_ = false;
        start_ = end_ = kHeaderSize;
        std::string header = headerBytes(start_, end_);
        if (!writeAt(fd_, header.data() + 8, 8, 8) || !syncFile(fd_))
            return failAt(__LINE__, err::WriteFailed);
        size_ = std::max(size_, kHeaderSize);
        return Status::Ok();
    }

    Status resetAndPlace(std::string_view record) {
        if (Status s = reset("record"); !s.ok()) return s;
        return place(record, kHeaderSize);
    }

    Status failAt(int line, int code) {
        ORVA_SYSLOG_ERR("%s line %d: writing logfile %s failed", kSource, line, path_.c_str());
        return code;
    }

    int fd_;
    const std::string &path_;
    int64_t limit_;
    int64_t size_ = 0;
    int64_t start_ = kHeaderSize;
    int64_t end_ = kHeaderSize;
    bool damaged_ = false;
};

// Moves a file that is not an event log out of the log's way, to the first free name of
// "<path>.damaged", "<path>.damaged.1", ...: it is never deleted and never written over.
Status moveAside(const HostPath &hostFile, const std::string &appliancePath) {
    for (int n = 0; n < kAsideNames; ++n) {
        const std::string suffix = n == 0 ? ".damaged" : ".damaged." + std::to_string(n);
        if (io::renameNoReplace(hostFile, hostFile + suffix)) {
            ORVA_SYSLOG_ERR("logfile %s is not an event log, moved to %s%s, log started anew",
                            appliancePath.c_str(), appliancePath.c_str(), suffix.c_str());
            return Status::Ok();
        }
        if (errno != EEXIST) break;
    }
    ORVA_SYSLOG_ERR("%s line %d: logfile %s is not an event log and cannot be moved aside", kSource, __LINE__,
                    appliancePath.c_str());
    return err::RenameFailed;
}

} // namespace

void setRetryPause(std::chrono::milliseconds pause) {
    g_retryPause = pause;
}
void pauseBeforeRetry() {
    lockwait::pause(g_retryPause);
}

bool readAt(int fd, void *buffer, size_t size, int64_t offset) {
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        if (io::injectedFault(io::Op::Read)) return false;
        ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool writeAt(int fd, const void *buffer, size_t size, int64_t offset) {
    const auto *bytes = static_cast<const char *>(buffer);
    while (size > 0) {
        if (io::injectedFault(io::Op::Write)) return false;
        ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The ring's bytes and its length reach the disk; its times need not, which spares a full ring (whose
// length never changes) a journal commit per event.
bool syncFile(int fd) {
    if (io::injectedFault(io::Op::Sync)) return false;
    return ::fdatasync(fd) == 0;
}

int64_t fileSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

std::string encodeRecord(EventRecord record) {
    cutUtf8(record.program, 255);
    cutUtf8(record.user, 255);
    const size_t fixed = kRecordFixedSize + record.program.size() + record.user.size();
    auto argsWithin = [&](size_t cap) {
        size_t sum = 0;
        for (const auto &arg : record.args)
            sum += std::min(arg.size(), cap);
        return sum;
    };
    if (fixed + argsWithin(SIZE_MAX) > kMaxRecordSize) {
        // The longest arguments give up room first: each is cut to the largest common cap that fits.
        const size_t budget = kMaxRecordSize - fixed;
        size_t low = 0, high = kMaxRecordSize;
        while (low < high) {
            size_t mid = (low + high + 1) / 2;
            if (argsWithin(mid) <= budget)
                low = mid;
            else
                high = mid - 1;
        }
        for (auto &arg : record.args)
            cutUtf8(arg, low);
    }
    size_t total = fixed;
    for (const auto &arg : record.args)
        total += arg.size();
    std::string out;
    out.reserve(total);
    bigendian::append16(out, static_cast<uint16_t>(total));
    bigendian::append16(out, static_cast<uint16_t>(record.level));
    bigendian::append32(out, record.time);
    bigendian::append16(out, static_cast<uint16_t>(record.program.size()));
    bigendian::append16(out, static_cast<uint16_t>(record.user.size()));
    bigendian::append32(out, record.eventId);
    for (const auto &arg : record.args)
        bigendian::append16(out, static_cast<uint16_t>(arg.size()));
    out += record.program;
    out += record.user;
    for (const auto &arg : record.args)
        out += arg;
    return out;
}

std::optional<RecordView> decodeRecord(std::string_view bytes) {
    if (bytes.size() < static_cast<size_t>(kRecordFixedSize)) return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    RecordView view;
    view.level = static_cast<int16_t>(bigendian::get16(b + 2));
    view.time = bigendian::get32(b + 4);
    view.eventId = bigendian::get32(b + 12);
    size_t lengths[6] = {bigendian::get16(b + 8),  bigendian::get16(b + 10), bigendian::get16(b + 16),
                         bigendian::get16(b + 18), bigendian::get16(b + 20), bigendian::get16(b + 22)};
    size_t at = kRecordFixedSize;
    std::string_view fields[6];
    for (int i = 0; i < 6; ++i) {
        if (lengths[i] > bytes.size() - at) return std::nullopt;
        fields[i] = bytes.substr(at, lengths[i]);
        at += lengths[i];
    }
    view.program = fields[0];
    view.user = fields[1];
    for (int i = 0; i < 4; ++i)
        view.args[static_cast<size_t>(i)] = fields[i + 2];
    return view;
}

LockedLog::Result LockedLog::open(const HostPath &hostFile, int flags) {
    release();
    int opens = 0;
    int locks = 0;
    for (;;) {
        UniqueFd fd;
        if (!io::injectedFault(io::Op::Open))
            fd.reset(::open(hostFile.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (++opens > kRetries) return Result::OpenFailed;
            pauseBeforeRetry();
            continue;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Result::OpenFailed;
        if (io::flockRetrying(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            if (sameFile(fd.get(), hostFile)) {
                fd_ = std::move(fd);
                return Result::Ok;
            }
            // The file was replaced while we waited: lock the one the path names now.
            ::flock(fd.get(), LOCK_UN);
        }
        fd.reset();
        if (++locks > kRetries) return Result::LockFailed;
        pauseBeforeRetry();
    }
}

void LockedLog::release() {
    if (!fd_) return;
    ErrnoKeeper keep;
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

Status writeRing(const HostPath &hostFile, const std::string &appliancePath, int64_t size,
                 std::string_view record) {
    if (static_cast<int64_t>(record.size()) + kHeaderSize + kWrapMarkSize > size) {
        ORVA_SYSLOG_ERR("event of %zu bytes does not fit logfile %s", record.size(), appliancePath.c_str());
        return err::BadArgument;
    }
    // A file at the path that is not a ring is moved aside and the ring starts anew there; another
    // writer may have done the same meanwhile, so the path is opened again each time.
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        LockedLog log;
        switch (log.open(hostFile, O_RDWR | O_CREAT)) {
        case LockedLog::Result::Ok:
            break;
        case LockedLog::Result::OpenFailed:
            ORVA_SYSLOG_ERR("logfile %s open error while writing!", appliancePath.c_str());
            return err::OpenFailed;
        case LockedLog::Result::LockFailed:
            // Writing without the lock could interleave with another writer or a trim.
            ORVA_SYSLOG_ERR("%s line %d: logfile %s lock failed", kSource, __LINE__, appliancePath.c_str());
            return err::LockFailed;
        }
        Ring ring(log.fd(), appliancePath, size);
        bool foreign = false;
        if (Status s = ring.load(foreign); !s.ok()) return s;
        if (foreign) {
            // Moved while still locked, so that no other writer adds to it in between.
            if (Status s = moveAside(hostFile, appliancePath); !s.ok()) return s;
            continue;
        }
        if (Status s = ring.append(record); !s.ok()) return s;
        if (Status s = ring.storeEnd(); !s.ok()) return s;
        if (::fchmod(log.fd(), 0600) != 0) return err::WriteFailed;
        return Status::Ok();
    }
    ORVA_SYSLOG_ERR("%s line %d: logfile %s keeps being replaced", kSource, __LINE__, appliancePath.c_str());
    return err::OpenFailed;
}

Status trimRing(const HostPath &hostFile, const std::string &appliancePath, int64_t size) {
    struct stat st;
    if (::stat(hostFile.c_str(), &st) != 0) {
        ORVA_SYSLOG_ERR("ORVALogChangeSize : logfile %s not existed", appliancePath.c_str());
        return Status::Ok();
    }
    if (st.st_size <= size) return Status::Ok();

    // The lock is held until the trimmed copy has replaced the file.
    LockedLog log;
    LockedLog::Result opened = log.open(hostFile, O_RDONLY);
    if (opened != LockedLog::Result::Ok)
        return opened == LockedLog::Result::LockFailed ? err::LockFailed : err::OpenFailed;
    const int fd = log.fd();
    const int64_t total = fileSize(fd);
    if (total < 0) return err::StatFailed;
    if (total <= size) return Status::Ok();

    unsigned char header[kHeaderSize] = {};
    int64_t start = kHeaderSize, end = kHeaderSize;
    if (total >= kHeaderSize) {
        if (!readAt(fd, header, sizeof header, 0)) return err::ReadFailed;
        if (std::memcmp(header, kMagic, 4) != 0) {
            // No records to drop; its bytes are kept for the writer to move aside.
            ORVA_SYSLOG_ERR("logfile %s is not an event log, left as it is", appliancePath.c_str());
            return Status::Ok();
        }
        start = bigendian::get32(header + 8);
        end = bigendian::get32(header + 12);
        if (start < kHeaderSize || start > total || end < kHeaderSize || end > total)
            start = end = kHeaderSize;
    }

    // The records in ring order, each checked before its length is trusted; a damaged one ends the
    // walk, as it ends every reader.
    std::vector<std::pair<int64_t, uint16_t>> records;
    auto walk = [&](int64_t from, int64_t limit, bool toMark) -> Status {
        for (int64_t at = from; toMark || at < limit;) {
            uint16_t length = 0;
            LengthRead r = readLength(fd, at, total, length);
            if (r == LengthRead::Error) return err::ReadFailed;
            if (r == LengthRead::End || length == 0) break;
            if (length < kRecordFixedSize || at + length > limit) break;
            records.emplace_back(at, length);
            at += length;
        }
        return Status::Ok();
    };
    if (start <= end) {
        if (Status s = walk(start, end, false); !s.ok()) return s;
    } else {
        if (Status s = walk(start, total, true); !s.ok()) return s;
        if (Status s = walk(kHeaderSize, end, false); !s.ok()) return s;
    }
    const int64_t drop = total - size;
    int64_t dropped = 0;
    size_t first = 0;
    while (first < records.size() && dropped < drop)
        dropped += records[first++].second;

    std::string content = headerBytes(kHeaderSize, kHeaderSize);
    for (size_t i = first; i < records.size(); ++i) {
        size_t at = content.size();
        content.resize(at + records[i].second);
        if (!readAt(fd, content.data() + at, records[i].second, records[i].first)) return err::ReadFailed;
    }
    std::string endValue;
    bigendian::append32(endValue, static_cast<uint32_t>(content.size()));
    content.replace(12, 4, endValue);

    // The trimmed copy replaces the file while the lock is held; log files are the owner's alone.
    io::SafeRewrite out;
    if (Status s = out.open(hostFile); !s.ok()) return s;
    if (::fchmod(fileno(out.stream()), 0600) != 0) return err::OpenFailed;
    if (Status s = out.write(content); !s.ok()) {
        ORVA_SYSLOG_ERR("%s line %d: writing the trimmed copy of %s failed", kSource, __LINE__,
                        appliancePath.c_str());
        return s;
    }
    return out.commit();
}

} // namespace orva::eventlog
