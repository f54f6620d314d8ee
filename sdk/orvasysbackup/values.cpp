// The typed values of a backup record (a String or a Long, each a type word, a size word and the
// data) and the check of a whole backup file before anything in it is applied.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/big_endian.h"
#include "base/fileio.h"
#include "platform/syslog.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace orva::sysbkp {
namespace {

// Writes and reads the big-endian words, typed values and record headers of a backup, and walks a
// complete file to check its structure. A record is written in a fixed order:
// ORVASysbkpIWriteHeader leaves a zero length, the values follow, and ORVASysbkpIWriteBlkSize then
// goes back to fill in the length. These writers and the two value readers work at the
// descriptor's current position and move it. checkBackupFile reads with pread instead, so it
// leaves the position where the caller had it. Record ids are looked up in categoryTable, by
// writer and check alike.
bool writeWord(int fd, uint32_t value) {
    unsigned char bytes[4];
    bigendian::put32(bytes, value);
    return io::writeFully(fd, bytes, sizeof bytes);
}

// Exactly size bytes at offset, or false (errno 0 for a file that ends first).
bool readAt(int fd, uint64_t offset, void *buffer, size_t size) {
    if (io::injectedFault(io::Op::Read)) return false;
    ssize_t got = io::readLoop(
        [&](char *to, size_t n) {
            // The loop hands over an advancing pointer, so its distance from the start of the
            // buffer is the number of bytes already read. After a partial read of 3 bytes at
            // offset 100, the next pread starts at 103.
            return ::pread(
                fd, to, n,
                static_cast<off_t>(offset + (static_cast<char *>(to) - static_cast<char *>(buffer))));
        },
        buffer, size);
    // A short read is not a system error, so errno is cleared to keep an older value out of the
    // caller's message.
    if (got >= 0 && static_cast<size_t>(got) != size) errno = 0;
    return got >= 0 && static_cast<size_t>(got) == size;
}

// The bytes of a bad magic as a message can hold them: no control character reaches the log.
std::string printable(const unsigned char *bytes, size_t size) {
    // A NUL byte also becomes a question mark, so the text is not cut short when it is logged
    // through c_str().
    std::string out;
    for (size_t i = 0; i < size; ++i)
        out += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '?';
    return out;
}

// Words above INT32_MAX come out negative: FF FF FF FF gives -1. The length checks rely on this to
// refuse oversized counts with a simple sign test.
int32_t signedWord(const unsigned char *bytes) {
    return static_cast<int32_t>(bigendian::get32(bytes));
}

// The typed values of one selected body, [begin, end) of the file.
bool checkBody(int fd, uint64_t begin, uint64_t end, long id) {
    // An empty body, where begin equals end, holds no values and passes.
    uint64_t at = begin;
    while (at < end) {
        unsigned char head[kValueHeaderSize];
        // Since at is below end here, the subtraction cannot wrap. A leftover tail shorter than a
        // value header fails the check.
        if (end - at < kValueHeaderSize || !readAt(fd, at, head, sizeof head)) {
            ORVA_SYSLOG_ERR("%s(%d): value header cut at offset %llu of record [%ld]", __func__, __LINE__,
                            static_cast<unsigned long long>(at), id);
            return false;
        }
        const int32_t type = signedWord(head);
        const int32_t size = signedWord(head + 4);
        at += kValueHeaderSize;
        // A Long must have exactly its fixed size, while a String needs at least one byte for its
        // terminator.
        const bool known =
            (type == static_cast<int32_t>(kTypeLong) && size == static_cast<int32_t>(kLongSize)) ||
            (type == static_cast<int32_t>(kTypeString) && size >= 1);
        // A known value has a positive size, so the cast is reached only with a number that keeps
        // its meaning. Comparing with the bytes left, rather than adding size to at, avoids
        // overflow.
        if (!known || static_cast<uint64_t>(size) > end - at) {
            ORVA_SYSLOG_ERR("%s(%d): invalid value (%ld, %ld) at offset %llu of record [%ld]", __func__,
                            __LINE__, static_cast<long>(type), static_cast<long>(size),
                            static_cast<unsigned long long>(at - kValueHeaderSize), id);
            return false;
        }
        // Only the last byte is read, so a long text costs one small read and no allocation. The
        // text "ab" is stored with size 3, and its third byte must be zero.
        if (type == static_cast<int32_t>(kTypeString)) {
            unsigned char last = 0xff;
            if (!readAt(fd, at + static_cast<uint64_t>(size) - 1, &last, 1) || last != 0) {
                ORVA_SYSLOG_ERR("%s(%d): string without its terminator at offset %llu of record [%ld]",
                                __func__, __LINE__, static_cast<unsigned long long>(at - kValueHeaderSize),
                                id);
                return false;
            }
        }
        // The bounds test above keeps at from passing end, so the loop finishes exactly on the
        // body's boundary.
        at += static_cast<uint64_t>(size);
    }
    return true;
}

} // namespace

// Returns the row's index in categoryTable, or -1 after logging. Id 0 is unknown, because the
// closing row is not searched.
int ORVASysbkpIGetIdx(long id) {
    for (int i = 0; i < kCategoryCount; ++i)
        if (static_cast<long>(categoryTable[i].id) == id) return i;
    ORVA_SYSLOG_ERR("%s: unknown id [%ld]", __func__, id);
    return -1;
}

// The lookup comes first, so an unknown id fails before anything is written. A later failure can
// leave part of the header in the file.
int ORVASysbkpIWriteHeader(int fd, long id) {
    const int idx = ORVASysbkpIGetIdx(id);
    if (idx < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get id", __func__, __LINE__);
        return -1;
    }
    if (!writeWord(fd, static_cast<uint32_t>(id))) {
        ORVA_SYSLOG_ERR("%s(%d): write id fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (!writeWord(fd, static_cast<uint32_t>(categoryTable[idx].version))) {
        ORVA_SYSLOG_ERR("%s(%d): write ver fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The body's length is not known yet, so a zero holds its place. The position after this word
    // is the offBegin that ORVASysbkpIWriteBlkSize expects.
    if (!writeWord(fd, 0)) {
        ORVA_SYSLOG_ERR("%s(%d): write fake size fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

// offBegin is the offset of the body's first byte and offEnd the one just past its last. With 100
// and 111, the word at offset 96 becomes 11 and the position ends at 111.
int ORVASysbkpIWriteBlkSize(int fd, off_t offBegin, off_t offEnd) {
    // The length word sits right before offBegin and holds a 32-bit count.
    if (fd < 0 || offBegin < 4 || offEnd < offBegin || offEnd - offBegin > INT32_MAX) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    if (::lseek(fd, offBegin - 4, SEEK_SET) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to seek to offBegin - sizeof(long), errno =%d", __func__, __LINE__,
                        errno);
        return -1;
    }
    if (!writeWord(fd, static_cast<uint32_t>(offEnd - offBegin))) {
        ORVA_SYSLOG_ERR("%s(%d): write len fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // Without this return to the end, the next record would overwrite the body just measured.
    if (::lseek(fd, offEnd, SEEK_SET) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to seek to offEnd, errno =%d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

int ORVASysbkpIWriteString(int fd, const char *text) {
    // The length is taken before the parameter test but guards against null itself, since strlen
    // must not be given a null pointer.
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    // INT32_MAX itself is refused because the stored size is one more than the length and has to
    // fit a signed word.
    if (fd < 0 || text == nullptr || length >= INT32_MAX) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    if (!writeWord(fd, kTypeString)) {
        ORVA_SYSLOG_ERR("%s(%d): write type fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The size counts the terminator, which the readers demand. An empty text is therefore stored
    // with size 1, never 0.
    if (!writeWord(fd, static_cast<uint32_t>(length + 1))) {
        ORVA_SYSLOG_ERR("%s(%d): write len fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (!io::writeFully(fd, text, length + 1)) {
        ORVA_SYSLOG_ERR("%s(%d): write string fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

// Negative values survive the round trip: -1 is stored as FFFFFFFF and read back as -1. Where long
// has 64 bits, 2147483648 comes back as -2147483648.
int ORVASysbkpIWriteLong(int fd, long value) {
    if (fd < 0) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    if (!writeWord(fd, kTypeLong)) {
        ORVA_SYSLOG_ERR("%s(%d): write type fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (!writeWord(fd, kLongSize)) {
        ORVA_SYSLOG_ERR("%s(%d): write len fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The file holds 32 bits: a wider value keeps its low 32 bits, as on the appliance.
    if (!writeWord(fd, static_cast<uint32_t>(value))) {
        ORVA_SYSLOG_ERR("%s(%d): write value fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

// On success the caller owns the block in *text and releases it with free(). On failure *text is
// left untouched, but the file position may already have moved past the header.
int ORVASysbkpIReadString(int fd, char **text) {
    if (fd < 0 || text == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    unsigned char head[kValueHeaderSize];
    if (io::readFully(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) {
        ORVA_SYSLOG_ERR("%s(%d): read fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    const long type = signedWord(head);
    const long size = signedWord(head + 4);
    if (type != static_cast<long>(kTypeString) || size < 0) {
        ORVA_SYSLOG_ERR("%s(%d): invalid type(%ld, %ld)", __func__, __LINE__, type, size);
        return -1;
    }
    // A size beyond the file's end is never allocated, and a text must end in its own NUL byte: no
    // reader ever sees bytes past what was stored.
    struct stat st;
    // The position now stands just after the value header, so st_size - at is the number of bytes
    // the text could occupy. Zero is refused as well, because the terminator test looks at
    // block[size - 1].
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (size == 0 || ::fstat(fd, &st) != 0 || at < 0 || size > st.st_size - at) {
        ORVA_SYSLOG_ERR("%s(%d): invalid string size %ld", __func__, __LINE__, size);
        return -1;
    }
    char *block = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
    if (block == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAMAlloc fail, errno=%d", __func__, __LINE__, errno);
        return -1;
    }
    if (io::readFully(fd, block, static_cast<size_t>(size)) != size) {
        ORVA_SYSLOG_ERR("%s(%d): read fail, errno = %d", __func__, __LINE__, errno);
        std::free(block);
        return -1;
    }
    if (block[size - 1] != '\0') {
        ORVA_SYSLOG_ERR("%s(%d): string without its terminator", __func__, __LINE__);
        std::free(block);
        return -1;
    }
    *text = block;
    return 0;
}

// Header and value are read in one go because a Long has a fixed size. A type mismatch is found
// only after all those bytes are consumed, so the caller cannot retry the value as a String
// without seeking back. *value is set only on success.
int ORVASysbkpIReadLong(int fd, long *value) {
    if (fd < 0 || value == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    unsigned char bytes[kValueHeaderSize + kLongSize];
    if (io::readFully(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
        ORVA_SYSLOG_ERR("%s(%d): read fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    const long type = signedWord(bytes);
    const long size = signedWord(bytes + 4);
    if (type != static_cast<long>(kTypeLong) || size != static_cast<long>(kLongSize)) {
        ORVA_SYSLOG_ERR("%s(%d): invalid type(%ld, %ld)", __func__, __LINE__, type, size);
        return -1;
    }
    *value = signedWord(bytes + 8);
    return 0;
}

// Walks the records by their lengths. Every record's header and bounds are checked, but only
// bodies selected by mask have their values examined.
bool checkBackupFile(int fd, int mask) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to stat import file, errno = %d", __func__, __LINE__, errno);
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char head[kHeaderSize];
    if (!readAt(fd, 0, head, 4)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read magic %d", __func__, __LINE__, errno);
        return false;
    }
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): wrong magic [%s]", __func__, __LINE__, printable(head, 4).c_str());
        return false;
    }
    if (!readAt(fd, 4, head + 4, 4)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read category %d", __func__, __LINE__, errno);
        return false;
    }
    if (bigendian::get32(head + 4) != kCategoryWord) {
        ORVA_SYSLOG_ERR("%s(%d): wrong category [%ld]", __func__, __LINE__,
                        static_cast<long>(signedWord(head + 4)));
        return false;
    }
    // The option word has to be present, but its value plays no part in the result.
    if (!readAt(fd, 8, head + 8, 4)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read option %d", __func__, __LINE__, errno);
        return false;
    }
    // No trailer: a file that ends exactly after a record is whole.
    uint64_t at = kHeaderSize;
    while (at < fileSize) {
        unsigned char record[kRecordHeaderSize];
        if (fileSize - at < kRecordHeaderSize || !readAt(fd, at, record, sizeof record)) {
            ORVA_SYSLOG_ERR("%s(%d): record header cut at offset %llu", __func__, __LINE__,
                            static_cast<unsigned long long>(at));
            return false;
        }
        // The id is the first word of the record header and the length the third, with the version
        // between them.
        const long id = signedWord(record);
        const int32_t length = signedWord(record + 8);
        at += kRecordHeaderSize;
        // An unknown id fails the whole file, even when mask would not have selected that record.
        if (ORVASysbkpIGetIdx(id) < 0) {
            ORVA_SYSLOG_ERR("%s(%d): unknown command [%ld]", __func__, __LINE__, id);
            return false;
        }
        // The sign is tested before the cast, which would turn a negative length into a huge one.
        // A length equal to the bytes left is accepted, as in the last record.
        if (length < 0 || static_cast<uint64_t>(length) > fileSize - at) {
            ORVA_SYSLOG_ERR("%s(%d): record [%ld] of length %ld runs past the end of the file", __func__,
                            __LINE__, id, static_cast<long>(length));
            return false;
        }
        const uint64_t end = at + static_cast<uint64_t>(length);
        // With mask 0x3, records 0x1 and 0x2 have their values checked, while a record with id 0x8
        // is stepped over by its length.
        if ((static_cast<long>(mask) & id) != 0 && !checkBody(fd, at, end, id)) return false;
        at = end;
    }
    return true;
}

} // namespace orva::sysbkp
