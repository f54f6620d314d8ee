// The PC partition table in sector 0 of a disk, as the kernel reads it: four 16-byte primary
// entries from byte 446, each with its type at +4 and its start and sector count (little-endian) at
// +8 and +12, and the signature 55 AA in the sector's last two bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orva::mbr {

inline constexpr std::size_t kSectorBytes = 512;
inline constexpr std::size_t kTableAt = 446;
inline constexpr std::size_t kEntryBytes = 16;
inline constexpr std::size_t kSignatureAt = 510;

using SectorView = std::span<const unsigned char, kSectorBytes>;

struct Entry {
    uint8_t type = 0;
    uint32_t start = 0;   // first sector
    uint32_t sectors = 0; // 0: an unused entry
};

bool hasSignature(SectorView sector0);

// Primary entry 1..4 as written, used or not; none without the signature or for another number.
std::optional<Entry> entry(SectorView sector0, int number);

} // namespace orva::mbr
