// The checks behind the backup-disk sector functions, on sectors already read.
#pragma once

#include <array>
#include <cstddef>

namespace orva::usbbkp {

inline constexpr size_t kSectorBytes = 512;
using Sector = std::array<unsigned char, kSectorBytes>;

// The magic and its NUL fill the first 16 bytes.
bool isValidUbdi(const Sector &sector);
// 512 zero bytes with the magic written in.
Sector freshUbdi();

// What sector 0 says of a disk: a backup disk's table has the DOS signature, a FAT32 or Linux
// partition 1, and that partition starting at 16065.
enum class Layout { Backup, NoSignature, OtherType, OtherStart };
Layout backupLayout(const Sector &sector0);

} // namespace orva::usbbkp
