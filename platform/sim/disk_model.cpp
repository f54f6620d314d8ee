/*
 * Maps disk device names to image files under the root and confines reads and writes to one disk
 * or partition. diskNode parses the name, openDiskWindow turns the result into a descriptor with a
 * byte range, and windowRead and windowWrite work relative to that range until closeDiskWindow.
 * Opening reports a positive errno value, while the transfers return a byte count or a negative
 * one.
 */
#include "platform/sim/disk_model.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/mbr.h"

namespace orva::sim {

// Works on the name alone, without checking that an image exists. "/dev/sdb3" gives disk
// "/dev/sdb", partition 3, major 8 and minor 16 + 3 = 19.
std::optional<DiskNode> diskNode(std::string_view appliancePath) {
    constexpr std::string_view prefix = "/dev/";
    if (appliancePath.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view name = appliancePath.substr(prefix.size());
    DiskNode node;
    if (name.size() < 3) return std::nullopt;
    if (name.substr(0, 2) == "sd" && name[2] >= 'a' && name[2] <= 'z') {
        // The kernel numbers sda..sdp under major 8 and the next sixteen under major 65.
        unsigned index = static_cast<unsigned>(name[2] - 'a');
        // Each disk takes 16 minors, one for itself and 15 for partitions. "sdq" has index 16 and
        // so restarts at minor 0 under major 65.
        node.major = index < 16 ? 8 : 65;
        node.minor = 16u * (index % 16);
    } else if (name.substr(0, 3) == "hda") {
        node.major = 3;
    } else {
        return std::nullopt;
    }
    node.disk = std::string(prefix) + std::string(name.substr(0, 3));
    if (name.size() == 3) return node;
    // Partitions 1..15; only 1..4 (primary entries) ever have a window.
    std::string_view number = name.substr(3);
    // Rejects 0, leading zeros and trailing text, so "sda0" and "sda01" are not nodes; two digits
    // pass only from 10 to 15.
    if (number.size() > 2 || number[0] < '1' || number[0] > '9') return std::nullopt;
    if (number.size() == 2 && (number[0] != '1' || number[1] < '0' || number[1] > '5')) return std::nullopt;
    node.partition = number.size() == 1 ? number[0] - '0' : 10 + (number[1] - '0');
    node.minor += static_cast<unsigned>(node.partition);
    return node;
}

// The outputs are set only on success. An absent, empty or out-of-range partition gives ENXIO.
int partitionWindow(const std::string &imagePath, int partition, uint64_t &startSector, uint64_t &sectors) {
    if (partition < 1 || partition > 4) return ENXIO;
    const UniqueFd image(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!image) return errno;
    unsigned char sector0[kSectorSize];
    struct stat info;
    ssize_t got = ::pread(image.get(), sector0, sizeof sector0, 0);
    // errno is taken right after the call that failed. An image too short for a whole first sector
    // is caught next, before the table is decoded.
    int error = got < 0 ? errno : ::fstat(image.get(), &info) != 0 ? errno : 0;
    if (error != 0) return error;
    if (got != static_cast<ssize_t>(sizeof sector0)) return ENXIO;
    const std::optional<mbr::Entry> entry = mbr::entry(sector0, partition);
    if (!entry) return ENXIO;
    uint64_t start = entry->start;
    uint64_t count = entry->sectors;
    uint64_t diskSectors = static_cast<uint64_t>(info.st_size) / kSectorSize;
    // Ruling out a start beyond the end keeps the subtraction below from wrapping. On a disk of
    // 1000 sectors, a partition at 900 claiming 200 is cut to 100.
    if (count == 0 || start >= diskSectors) return ENXIO;
    // The kernel cuts a partition that reaches past the end of the disk.
    if (count > diskSectors - start) count = diskSectors - start;
    startSector = start;
    sectors = count;
    return 0;
}

int openDiskWindow(const std::string &root, const DiskNode &node, int openFlags, DiskWindow &window) {
    std::string image = root + node.disk;
    uint64_t startSector = 0, sectors = 0;
    if (node.partition != 0) {
        int error = partitionWindow(image, node.partition, startSector, sectors);
        if (error != 0) return error;
    }
    // Only the access mode is passed on, so flags such as O_TRUNC or O_CREAT cannot empty or
    // create an image.
    int fd = ::open(image.c_str(), (openFlags & O_ACCMODE) | O_CLOEXEC);
    if (fd < 0) return errno;
    if (node.partition == 0) {
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            // Saved before close, which may overwrite errno.
            int error = errno;
            ::close(fd);
            return error;
        }
        sectors = static_cast<uint64_t>(info.st_size) / kSectorSize;
    }
    // The window is filled only on success and then owns the descriptor, so a failed open leaves
    // nothing to close.
    window.fd = fd;
    window.start = startSector * kSectorSize;
    window.length = sectors * kSectorSize;
    return 0;
}

void closeDiskWindow(DiskWindow &window) {
    if (window.fd >= 0) ::close(window.fd);
    // Makes a second close do nothing instead of closing a reused descriptor number.
    window.fd = -1;
}

ssize_t windowRead(const DiskWindow &window, uint64_t offset, void *buffer, size_t size) {
    // Reading at or past the end returns 0, as at end of file. The test also protects the
    // subtraction: in a window of 1024 bytes, 100 bytes at offset 1000 become 24.
    if (offset >= window.length) return 0;
    if (size > window.length - offset) size = static_cast<size_t>(window.length - offset);
    ssize_t got;
    do
        got = ::pread(window.fd, buffer, size, static_cast<off_t>(window.start + offset));
    while (got < 0 && errno == EINTR);
    return got < 0 ? -errno : got;
}

ssize_t windowWrite(const DiskWindow &window, uint64_t offset, const void *data, size_t size) {
    // Comes before the end test so that an empty write at the end succeeds instead of giving
    // ENOSPC.
    if (size == 0) return 0;
    if (offset >= window.length) return -ENOSPC;
    // Cutting the size keeps a write from spilling into the next partition; the caller sees a
    // short count.
    if (size > window.length - offset) size = static_cast<size_t>(window.length - offset);
    ssize_t put;
    do
        put = ::pwrite(window.fd, data, size, static_cast<off_t>(window.start + offset));
    while (put < 0 && errno == EINTR);
    return put < 0 ? -errno : put;
}

} // namespace orva::sim
