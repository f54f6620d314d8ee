// The simulated appliance's disks: a disk node ("/dev/sda".."/dev/sdz", "/dev/hda") is a sparse image
// file at that path under the root, and a partition node ("/dev/sda3", "/dev/hda1") is a window on the
// image, found from the primary entries of its MBR when the node is opened. Used by the door
// (platform/device.cpp) and by the stand-in tools (dd, sfdisk, mdadm), so it needs nothing above base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orva::sim {

inline constexpr uint64_t kSectorSize = 512;

// A disk node the model knows: the disk's node, the partition (0: the whole disk, 1..15; only the
// primary entries 1..4 can be opened) and the device numbers the appliance's kernel gives it.
struct DiskNode {
    std::string disk; // "/dev/sda"
    int partition = 0;
    unsigned major = 0;
    unsigned minor = 0;
};

// The node named by an appliance path ("/dev/sdb", "/dev/sdb4", "/dev/hda1"), or none for any other
// path (other names under /dev, "/dev/sda16", "/dev/sda0", "/dev/sd1").
std::optional<DiskNode> diskNode(std::string_view appliancePath);

// The window of primary partition 1..4 on a disk image (a host path), in 512-byte sectors, as the
// kernel reads the MBR: the entry's start LBA and sector count (little-endian, bytes 446 + 16 * (n - 1)
// + 8 and + 12), when sector 0 ends in 55 AA and the entry has sectors; a window reaching past the
// image's end is cut there. 0, or ENOENT for a missing image, ENXIO for no signature, an empty entry,
// a start beyond the image or a partition number outside 1..4, another errno when the image cannot be
// read.
int partitionWindow(const std::string &imagePath, int partition, uint64_t &startSector, uint64_t &sectors);

// An open disk or partition node: a descriptor of the image and the window's bytes on it.
struct DiskWindow {
    int fd = -1;
    uint64_t start = 0;  // bytes from the image's start
    uint64_t length = 0; // bytes
};

// Opens a node of a root (access mode from openFlags; creating or truncating flags are ignored, as a
// device node is never created or cut). 0, or ENOENT for a disk without an image, ENXIO for a
// partition the table lacks, another errno when the image cannot be opened.
int openDiskWindow(const std::string &root, const DiskNode &node, int openFlags, DiskWindow &window);
void closeDiskWindow(DiskWindow &window);

// Reads or writes at an offset within the window: the bytes moved (a read stops at the window's end,
// a write is cut there) or -errno; a write that starts at or after the end fails with -ENOSPC, so the
// image never grows.
ssize_t windowRead(const DiskWindow &window, uint64_t offset, void *buffer, size_t size);
ssize_t windowWrite(const DiskWindow &window, uint64_t offset, const void *data, size_t size);

} // namespace orva::sim
