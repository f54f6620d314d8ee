// The fixed device tables of the internal disks and the sizes of their partition layout. Every
// device that a table change, "--zero-superblock" or dd is given comes from these tables.
#pragma once

#include <cstdint>

namespace orva::raiddisk {

inline constexpr int kDiskCount = 4;
inline constexpr int kPartitionCount = 4;

// The layout, in 512-byte sectors; a cylinder is 255 x 63 sectors.
inline constexpr std::uint32_t kCylinder = 16065;
inline constexpr std::uint32_t kSystemStart = 63;
inline constexpr std::uint32_t kSystemSize = 1574307;
inline constexpr std::uint32_t kSwapStart = 1574370;
inline constexpr std::uint32_t kSwapSize = 787185;
inline constexpr std::uint32_t kDataGap = 273105;
inline constexpr std::uint32_t kSystemArea = 2634597; // partitions 1 and 2 and the gap
inline constexpr unsigned long kRaidType = 0xfd;

// "/dev/sda".."/dev/sdd" for 0..3, else nullptr.
const char *diskDevice(int disk);
// "/sys/block/sda".."/sys/block/sdd" for 0..3, else nullptr.
const char *diskSysDir(int disk);
// "/dev/sda1".."/dev/sdd4" for disk and partition index 0..3, else nullptr.
const char *partitionDevice(int disk, int partition);

// The md member size of s sectors: s cut down to a multiple of 128, less the 128 sectors that the
// version-0.90 superblock reserves at the end; the superblock starts at that sector. 0 when s is
// below 256 sectors' worth of room.
constexpr std::uint64_t mdMemberSize(std::uint64_t sectors) {
    const std::uint64_t rounded = sectors & ~std::uint64_t{127};
    return rounded >= 128 ? rounded - 128 : 0;
}

// The data partition a disk of s sectors gets: what is left after the system area, in whole
// cylinders (0 for a disk smaller than the system area).
constexpr std::uint64_t dataAreaSize(std::uint64_t diskSectors) {
    if (diskSectors < kSystemArea) return 0;
    return (diskSectors - kSystemArea) / kCylinder * kCylinder;
}

} // namespace orva::raiddisk
