// The copy that the backup and copy tasks use for Macintosh metadata files: AppleDouble files are
// rewritten into the compact two-entry form (or the five-entry one), other files are copied by cp,
// and names that a FAT or Windows volume cannot hold are refused.
#include <orva/usbbkp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/big_endian.h"
#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "sdk/orvausbbkp/apple_double.h"

namespace orva::appledouble {

namespace {

constexpr size_t kChunkBytes = 16384;
constexpr uint32_t kRealName = 3;
constexpr uint32_t kComment = 4;
constexpr uint32_t kFileInfo = 7;
constexpr uint32_t kCompactFinderInfoAt = 50;
constexpr uint32_t kCompactForkAt = 82;
constexpr uint32_t kFiveNameAt = 86;
constexpr uint32_t kFiveCommentAt = 341;
constexpr uint32_t kFiveFileInfoAt = 541;
constexpr uint32_t kFiveFinderInfoAt = 557;
constexpr uint32_t kFiveForkAt = 589;

const unsigned char *bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

struct Descriptor {
    uint32_t id = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

Descriptor descriptorAt(std::string_view descriptors, size_t index) {
    const unsigned char *at = bytes(descriptors) + index * kDescriptorBytes;
    return {bigendian::get32(at), bigendian::get32(at + 4), bigendian::get32(at + 8)};
}

void appendDescriptor(std::string &out, uint32_t id, uint32_t offset, uint32_t length) {
    bigendian::append32(out, id);
    bigendian::append32(out, offset);
    bigendian::append32(out, length);
}

bool inside(uint64_t offset, uint64_t length, uint64_t fileSize) {
    return offset <= fileSize && length <= fileSize - offset;
}

Plan failed(int result) {
    Plan p;
    p.result = result;
    return p;
}

// The two carried entries in a new layout: the header with the given version and count, the fixed
// descriptors before them, the carried descriptors in source order, the fill up to dataAt, and
// the Finder info then the resource fork read from where the source's descriptors say.
Plan convert(std::string_view header, std::string_view descriptors, uint64_t fileSize, uint32_t newVersion,
             uint16_t newCount, const std::vector<Descriptor> &fixed, uint32_t finderAt, uint32_t forkAt) {
    const size_t count = descriptors.size() / kDescriptorBytes;
    size_t finder = count, fork = count;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t id = descriptorAt(descriptors, i).id;
        if (id == kFinderInfo && finder == count) finder = i;
        if (id == kResourceFork && fork == count) fork = i;
    }
    if (finder == count || descriptorAt(descriptors, finder).length != kFinderInfoBytes)
        return failed(kBadFinderInfo);
    const Descriptor info = descriptorAt(descriptors, finder);
    const Descriptor resource =
        fork == count ? Descriptor{kResourceFork, 0, 0} : descriptorAt(descriptors, fork);
    if (!inside(info.offset, info.length, fileSize) || !inside(resource.offset, resource.length, fileSize))
        return failed(kIoError);

    Plan p;
    p.action = Plan::Action::Convert;
    p.result = kCopied;
    p.head.assign(header.substr(0, 4));
    bigendian::append32(p.head, newVersion);
    p.head.append(header.substr(8, 16));
    bigendian::append16(p.head, newCount);
    for (const Descriptor &d : fixed)
        appendDescriptor(p.head, d.id, d.offset, d.length);
    const bool forkFirst = fork < finder;
    if (forkFirst) appendDescriptor(p.head, kResourceFork, forkAt, resource.length);
    appendDescriptor(p.head, kFinderInfo, finderAt, kFinderInfoBytes);
    if (!forkFirst) appendDescriptor(p.head, kResourceFork, forkAt, resource.length);
    p.head.resize(finderAt, '\0');
    p.ranges.push_back({info.offset, info.length});
    if (resource.length > 0) p.ranges.push_back({resource.offset, resource.length});
    return p;
}

} // namespace

std::string_view baseName(std::string_view destination) {
    const size_t slash = destination.rfind('/');
    return slash == std::string_view::npos ? destination : destination.substr(slash + 1);
}

int checkName(std::string_view destination) {
    const std::string_view name = baseName(destination);
    if (name.size() >= 2) {
        const std::string_view rest = name.substr(2);
        static constexpr std::string_view kIcon = "icon\r";
        bool icon = rest.size() == kIcon.size();
        for (size_t i = 0; icon && i < rest.size(); ++i)
            icon = (rest[i] >= 'A' && rest[i] <= 'Z' ? rest[i] - 'A' + 'a' : rest[i]) == kIcon[i];
        if (icon) return kFolderIcon;
    }
    if (name.find_first_of("\\/:*?\"><|\r\n") != std::string_view::npos) return kBadCharacter;
    return 0;
}

uint16_t entryCount(std::string_view header) {
    return bigendian::get16(bytes(header) + 24);
}

uint32_t version(std::string_view header) {
    return bigendian::get32(bytes(header) + 4);
}

Plan plan(std::string_view header, std::string_view descriptors, uint64_t fileSize, int mode) {
    if ((mode != 0 && mode != 1) || header.size() != kHeaderBytes) return failed(kBadArgument);
    const uint32_t v = version(header);
    if (v != kVersion1 && v != kVersion2) return failed(kBadArgument);
    const size_t count = entryCount(header);
    if (v == kVersion2 && (mode == 1 || count == 2)) {
        Plan p;
        p.action = Plan::Action::PlainCopy;
        p.result = kCopied;
        return p;
    }
    if (descriptors.size() != count * kDescriptorBytes ||
        !inside(0, kHeaderBytes + descriptors.size(), fileSize))
        return failed(kIoError);
    if (v == kVersion1 && mode == 1)
        return convert(
            header, descriptors, fileSize, kVersion1, 5,
            {{kRealName, kFiveNameAt, 0}, {kComment, kFiveCommentAt, 0}, {kFileInfo, kFiveFileInfoAt, 0}},
            kFiveFinderInfoAt, kFiveForkAt);
    return convert(header, descriptors, fileSize, kVersion2, 2, {}, kCompactFinderInfoAt, kCompactForkAt);
}

namespace {

// What a failed read or write gives: the device error, a full disk (writes only), or an I/O error.
int ioFailure(int error, bool writing) {
    if (error == EIO) return kDeviceError;
    if (writing && error == ENOSPC) return kNoSpace;
    return kIoError;
}

bool cancelled() {
    return g_blCopyCancel != 0;
}

// pread() of the whole range through the seam: the count read, -1 on an error (errno set).
ssize_t readAt(int fd, void *buffer, size_t size, uint64_t offset) {
    if (io::injectedFault(io::Op::Read)) return -1;
    return io::readLoop(
        [fd, &offset](char *to, size_t n) {
            const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
            if (got > 0) offset += static_cast<uint64_t>(got);
            return got;
        },
        buffer, size);
}

// Reads exactly size bytes at offset: 0, or the result of the failure.
int readExactly(int fd, void *buffer, size_t size, uint64_t offset) {
    errno = 0;
    const ssize_t got = readAt(fd, buffer, size, offset);
    if (got == static_cast<ssize_t>(size)) return kCopied;
    return got < 0 ? ioFailure(errno, false) : kIoError;
}

int plainCopy(const HostPath &source, const HostPath &destination) {
    // cp would put the file inside a folder under the source's name, past the name check.
    if (io::isDirectory(destination)) return kCannotOpen;
    const std::string command = shellQuote(hostPath("/bin/cp").str()) + " -f -- " + shellQuote(source.str()) +
                                " " + shellQuote(destination.str()) + " > /dev/null 2>&1";
    return runShell(command) ? kCopied : kBadArgument;
}

// A temporary copy beside the destination, removed unless it is renamed over the destination, so
// that a failed or cancelled copy leaves whatever stood there before.
class Output {
  public:
    explicit Output(const HostPath &destination) : destination_(destination) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() {
        if (temp_.empty()) return;
        ErrnoKeeper keep;
        fd_.reset();
        ::unlink(temp_.c_str());
    }

    bool open() {
        if (io::injectedFault(io::Op::Open)) return false;
        const std::string &destination = destination_.str();
        const size_t slash = destination.rfind('/');
        std::string temp =
            (slash == std::string::npos ? std::string() : destination.substr(0, slash + 1)) + ".tmpXXXXXX";
        fd_.reset(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd_) return false;
        // A name made beside the destination, which is a host path.
        temp_ = HostPath::alreadyMapped(std::move(temp));
        return true;
    }
    int fd() const { return fd_.get(); }

    // Permissions 0777, close and rename over the destination: 0 or the result of the failure.
    int commit() {
        if (::fchmod(fd_.get(), 0777) != 0) return errno == EIO ? kDeviceError : kCannotChmod;
        const bool closeFailed = io::injectedFault(io::Op::Close);
        if (!fd_.close() || closeFailed) return ioFailure(errno, true);
        if (!io::rename(temp_, destination_)) return errno == EISDIR ? kCannotOpen : ioFailure(errno, true);
        temp_ = HostPath();
        return kCopied;
    }

  private:
    HostPath destination_;
    HostPath temp_;
    UniqueFd fd_;
};

// The source: its first chunk read at once, which holds the whole of most metadata files, and
// any range beyond it read where it lies.
class Source {
  public:
    int open(const HostPath &path) {
        if (!io::injectedFault(io::Op::Open)) fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) return kCannotOpen;
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return ioFailure(errno, false);
        size_ = static_cast<uint64_t>(st.st_size);
        first_.resize(size_ < kChunkBytes ? static_cast<size_t>(size_) : kChunkBytes);
        if (int r = readExactly(fd_.get(), first_.data(), first_.size(), 0); r != kCopied) return r;
        return first_.size() < kHeaderBytes ? kIoError : kCopied;
    }
    uint64_t size() const { return size_; }
    std::string_view header() const { return std::string_view(first_).substr(0, kHeaderBytes); }
    // Appends length bytes from offset (inside the file) to out.
    int append(std::string &out, uint64_t offset, size_t length) {
        if (offset + length <= first_.size()) {
            out.append(first_, static_cast<size_t>(offset), length);
            return kCopied;
        }
        const size_t at = out.size();
        out.resize(at + length);
        return readExactly(fd_.get(), out.data() + at, length, offset);
    }
    void close() { fd_.reset(); }

  private:
    UniqueFd fd_;
    uint64_t size_ = 0;
    std::string first_;
};

int writeOut(int fd, std::string &pending) {
    errno = 0;
    const bool ok = io::writeFully(fd, pending.data(), pending.size());
    pending.clear();
    return ok ? kCopied : ioFailure(errno, true);
}

// The plan's head, then its ranges in chunks of at most 16 KiB, the cancel flag tested before each;
// small pieces are gathered into one write.
int writePlan(Source &in, int out, const Plan &p) {
    std::string pending = p.head;
    pending.reserve(kChunkBytes);
    for (Range range : p.ranges) {
        while (range.length > 0) {
            if (cancelled()) return kCancelled;
            const size_t n = range.length < kChunkBytes ? static_cast<size_t>(range.length) : kChunkBytes;
            if (pending.size() + n > kChunkBytes) {
                if (int r = writeOut(out, pending); r != kCopied) return r;
            }
            if (int r = in.append(pending, range.offset, n); r != kCopied) return r;
            range.offset += n;
            range.length -= n;
        }
    }
    if (cancelled()) return kCancelled;
    return pending.empty() ? kCopied : writeOut(out, pending);
}

int convertFile(const HostPath &source, const HostPath &destination, int mode) {
    Source in;
    if (int r = in.open(source); r != kCopied) return r;
    const std::string_view head = in.header();
    std::string descriptors;
    const uint64_t wanted = uint64_t{entryCount(head)} * kDescriptorBytes;
    // A plain copy needs no descriptors, and the plan refuses a table past the end unread.
    if (!(version(head) == kVersion2 && (mode == 1 || entryCount(head) == 2)) &&
        inside(kHeaderBytes, wanted, in.size())) {
        if (int r = in.append(descriptors, kHeaderBytes, static_cast<size_t>(wanted)); r != kCopied) return r;
    }
    const Plan p = plan(head, descriptors, in.size(), mode);
    if (p.action == Plan::Action::Fail) return p.result;
    if (p.action == Plan::Action::PlainCopy) {
        in.close();
        return plainCopy(source, destination);
    }

    Output out(destination);
    if (!out.open()) return kCannotOpen;
    if (int r = writePlan(in, out.fd(), p); r != kCopied) return r;
    return out.commit();
}

int copy(const char *source, const char *destination, int mode) {
    if (source == nullptr || destination == nullptr || *source == '\0' || mode < 0 || mode > 3 ||
        baseName(destination).empty())
        return kBadArgument;
    if (cancelled()) return kCancelled;
    if (mode == 0 || mode == 3) {
        if (int r = checkName(destination); r != 0) return r;
    }
    const HostPath from = hostPath(source);
    const HostPath to = hostPath(destination);
    const int result = mode >= 2 ? plainCopy(from, to) : convertFile(from, to, mode);
    return result != kCopied && cancelled() ? kCancelled : result;
}

} // namespace

} // namespace orva::appledouble

extern "C" {

ORVA_API int g_blCopyCancel = 0;

ORVA_API int ORVAAppleDoubleCopy(const char *source, const char *destination, int mode) {
    return ORVA_C_EDGE(orva::appledouble::kBadArgument, [&] {
        const orva::PathArgument from(source);
        const orva::PathArgument to(destination);
        return from.refused() || to.refused()
                   ? orva::appledouble::kBadArgument
                   : orva::appledouble::copy(from.appliance(), to.appliance(), mode);
    }());
}

} // extern "C"
