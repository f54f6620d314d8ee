// Real file systems on USB disk images in a sandbox: Debian's mke2fs and mkfs.vfat run on a disk's
// image, on a window of it (a partition) or on the whole of it, and blkid reads them back as the
// peer that checks what the library's probes say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox.h"

namespace orva::test {

// The file systems the helpers make: ext3, FAT16 and FAT32.
enum class FileSystem { Ext3, Fat16, Fat32 };

// Makes the file system on `sectors` 512-byte sectors from startSector of the image at a disk's
// appliance path ("/dev/sdb"); startSector 0 and the image's size make it on the whole device. Fails
// the test when the tool refuses.
void makeFileSystem(const Sandbox &sandbox, std::string_view disk, uint64_t startSector, uint64_t sectors,
                    FileSystem kind);

// The file-system type `blkid -p` finds at startSector of the disk's image ("ext3", "vfat"), "" when
// it finds none.
std::string blkidType(const Sandbox &sandbox, std::string_view disk, uint64_t startSector);

} // namespace orva::test
