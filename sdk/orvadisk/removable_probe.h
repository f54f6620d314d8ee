// What the removable-disk functions see of a disk without changing it: the partition-type table,
// the probes over one raw 512-byte sector, and the kernel's mount table read as six-field lines.
// The probes are pure so that tests and fuzz targets reach them without a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::disk {

inline constexpr std::size_t kSectorBytes = 512;
using Sector = std::array<unsigned char, kSectorBytes>;

// ---- Partition types ----
struct PartitionType {
    uint32_t type;
    const char *name;
    uint32_t fat; // 1: a FAT file system
};
// The 48 known types in table order, then the row {0, nullptr, 0} that ends the table.
extern const PartitionType kPartitionTypes[49];
// True when the table has a row of that type with the FAT flag.
bool isFatPartitionType(uint32_t type);

// ---- Probes over one sector ----
// Sector 0 of a device: a FAT file system on the whole device, with no partition table before it.
// A sector whose first entry has a FAT type is a partitioned disk, whatever else it holds.
bool isWholeDeviceFat(const Sector &sector0);
// Sector 128 of a partition: the appliance's own reiserfs mark "OrVaRs2Fs" at byte 52.
bool hasReiserfsMark(const Sector &sector128);
// Sector 2 of a partition: the ext2/ext3 superblock magic 0xEF53 (little-endian) at byte 56.
bool hasExt3Magic(const Sector &sector2);

// A primary entry of a boot record as the kernel reads it (little-endian start and sector count).
struct PrimaryEntry {
    uint64_t start = 0;
    uint64_t sectors = 0;
    uint32_t type = 0;
};
// Entry 1..4 of sector 0; none without the 55 AA signature, for an entry without sectors or for
// another number.
std::optional<PrimaryEntry> primaryEntry(const Sector &sector0, int number);
// The appliance's own layout: a system partition at 63 of 273042 sectors (0x83), swap at 273105 of
// 787185 sectors (0x82) and a data partition 3 of type 0x83.
bool isSystemLayout(const Sector &sector0);

// ---- The kernel's mount table ----
// A line of "/proc/mounts" with exactly six fields split at blanks and tabs; the kernel's octal
// escapes of a blank, a tab, a line end and a backslash in the device and the directory decoded.
struct MountLine {
    std::string device;
    std::string dir;
    std::string type;
    std::string options;
};
// The line (its line end ignored) when it has exactly six fields, else none.
std::optional<MountLine> parseMountLine(std::string_view line);
// The six-field lines of the root's "/proc/mounts", read with OLIBFileGetLines; none when it cannot
// be read, its code stored.
std::optional<std::vector<MountLine>> readMountLines();

// True when path is base or lies below it at a '/' ("/volumeUSB1/usbshare" lies below
// "/volumeUSB1", "/volumeUSB10" does not). A trailing '/' of either is ignored.
bool liesAtOrBelow(std::string_view path, std::string_view base);
// True when a line mounts something at path or below it.
bool mountedAtOrBelow(const std::vector<MountLine> &lines, std::string_view path);
// The same for the root's table; none when it cannot be read, its code stored.
std::optional<bool> mountedAtOrBelow(std::string_view path);

// ---- Sector access ----
// Reads one sector of a device given as a kernel name with or without "/dev/", as
// ORVAReadOneSectorFromDev does (messages and codes included); the sector is filled only on
// success.
bool readSector(const char *device, unsigned int sector, Sector &out);

} // namespace orva::disk
