// Disk and partition sizes, the md member size of a partition, and the member size that a
// partition's md superblock records.
#include <orva/raiddisk.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>

#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "raid/orvaraiddisk/sizes.h"

namespace orva::raiddisk {
namespace {

// Asks the block devices for their sector counts and derives from them the md member size, the
// data area common to several disks and the place of a partition's md superblock. sizeGet is the
// base: the other functions call it first and compute on its result with mdMemberSize and
// dataAreaSize. The functions that return a Status leave storing the module code to their caller,
// which lets the array module call them too, while mdSizeGet and dataSizeGet store it themselves.
// The exported functions at the end turn both kinds into 0 or 1.
constexpr std::uint32_t kMdMagic = 0xa92b4efc;
constexpr std::size_t kSuperblockRead = 4096;
constexpr int kSuperblockSizeWord = 8; // the member size in KiB, in a version-0.90 superblock

bool validIndex(int index) {
    return index >= 0 && index < kDiskCount;
}

} // namespace

Status partMdSize(int d, int p, unsigned int *sectors) {
    // The partition index passes the disk bound here and kPartitionCount inside sizeGet, so the
    // stricter one holds. This check also refuses -1, which sizeGet would take for the whole disk.
    if (!validIndex(d) || !validIndex(p) || sectors == nullptr) return ORVA_RAIDDISK_ERR_ARGUMENT;
    unsigned int size = 0;
    if (Status s = sizeGet(d, p, &size); !s.ok()) return s;
    *sectors = static_cast<unsigned int>(mdMemberSize(size));
    return Status::Ok();
}

namespace {

// Works from the whole disk (-1): dataAreaSize first narrows its size to the data area, then
// mdMemberSize gives what md can use of that.
int mdSizeGet(int d, unsigned int *sectors) {
    if (!validIndex(d) || sectors == nullptr) return fail(ORVA_RAIDDISK_ERR_ARGUMENT);
    unsigned int size = 0;
    // With the arguments checked above, sizeGet can fail only at opening or sizing the device,
    // which has no module code; the plain 1 leaves the earlier code in place.
    if (!sizeGet(d, -1, &size).ok()) return 1;
    *sectors = static_cast<unsigned int>(mdMemberSize(dataAreaSize(size)));
    return 0;
}

int dataSizeGet(int mask, unsigned int *sectors) {
    if (mask <= 0 || sectors == nullptr) return fail(ORVA_RAIDDISK_ERR_ARGUMENT);
    // A separate flag is needed because UINT_MAX, the starting value of the minimum, is also a
    // size that sizeGet can return.
    bool measured = false;
    unsigned int smallest = UINT_MAX;
    for (int d = 0; d < kDiskCount; ++d) {
        unsigned int size = 0;
        // The mask is tested first, so a disk that is not selected is never opened. A selected
        // disk that cannot be measured is passed over: mask 5 with disk 0 at 1000 sectors and disk
        // 2 unreadable gives 1000 as the smallest.
        if ((mask & (1 << d)) == 0 || !sizeGet(d, -1, &size).ok()) continue;
        measured = true;
        if (size < smallest) smallest = size;
    }
    // Without a single measured disk there is no common size to give.
    if (!measured) return fail(ORVA_RAIDDISK_ERR_SIZE);
    *sectors = static_cast<unsigned int>(dataAreaSize(smallest));
    return 0;
}

} // namespace

Status sizeInuse(int d, int p, unsigned int *kib) {
    if (!validIndex(d) || !validIndex(p) || kib == nullptr) return ORVA_RAIDDISK_ERR_ARGUMENT;
    unsigned int size = 0;
    if (Status s = sizeGet(d, p, &size); !s.ok()) return s;
    // A version-0.90 superblock lies directly behind the member's data, so the member size in
    // sectors is also the sector where the superblock starts.
    const std::uint64_t superblock = mdMemberSize(size);
    const char *device = partitionDevice(d, p);
    const platform::Device part(device, O_RDONLY);
    if (!part.ok()) {
        ORVA_SYSLOG_ERR("%s(%s:%d): failed to open disk %s\n", "ORVARaidDiskSizeInuse", kSource, __LINE__,
                        device);
        return kNoModuleCode;
    }
    (void)part.request(BLKFLSBUF, static_cast<int *>(nullptr));
    // Sectors become bytes in 64-bit arithmetic: sector 8388608 is byte 4294967296, which would
    // wrap to 0 in 32 bits. The buffer flush comes before the read so that the block is fetched
    // from the disk and not from an old cached copy.
    if (!part.seek(static_cast<off_t>(superblock * 512))) {
        ORVA_SYSLOG_ERR("%s(%s:%d): %s seek error: %m \n", "ORVARaidDiskSizeInuse", kSource, __LINE__,
                        device);
        return kNoModuleCode;
    }
    unsigned char block[kSuperblockRead];
    if (part.readFully(block, sizeof block) != static_cast<ssize_t>(sizeof block)) {
        ORVA_SYSLOG_ERR("%s(%s:%d): %s read error: %m \n", "ORVARaidDiskSizeInuse", kSource, __LINE__,
                        device);
        return kNoModuleCode;
    }
    // The superblock is in the processor's byte order, as the md driver writes it.
    std::uint32_t words[kSuperblockSizeWord + 1];
    // Only the first nine words (36 bytes) of the block are needed. They are copied because a byte
    // array need not be aligned for 32-bit access.
    std::memcpy(words, block, sizeof words);
    // The magic must match before word 8 is used; in a partition without a superblock that word is
    // unrelated data.
    if (words[0] != kMdMagic) {
        std::printf(" magic %08x not match \n", words[0]);
        std::fflush(stdout);
        ORVA_SYSLOG_ERR("%s(%s:%d): %s magic not match\n", "ORVARaidDiskSizeInuse", kSource, __LINE__,
                        device);
        return kNoModuleCode;
    }
    *kib = words[kSuperblockSizeWord];
    return Status::Ok();
}

Status sizeGet(int d, int p, unsigned int *sectors) {
    if (!validIndex(d) || p < -1 || p >= kPartitionCount || sectors == nullptr)
        return ORVA_RAIDDISK_ERR_ARGUMENT;
    const char *device = p == -1 ? diskDevice(d) : partitionDevice(d, p);
    const platform::Device dev(device, O_RDONLY);
    if (!dev.ok()) {
        // errno is saved before anything else runs, since logging may change it and the message
        // uses it twice.
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d)Failed to open device = %s , errno = %d , strerrno = %s", kSource, __LINE__,
                        device, error, std::strerror(error));
        return kNoModuleCode;
    }
    // BLKGETSIZE counts in 512-byte units and writes an unsigned long, so the variable must have
    // exactly that type.
    unsigned long size = 0;
    int result = dev.request(BLKGETSIZE, &size);
    // The appliance's 32-bit kernel refuses a size that does not fit its unsigned long.
    if (result == 0 && size > UINT_MAX) {
        // An oversized disk is made to look like a failed ioctl, so the branch below logs it with
        // a fitting errno. With a 64-bit unsigned long, 4294967295 sectors pass and 4294967296 are
        // refused.
        errno = EFBIG;
        result = -1;
    }
    if (result != 0) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d)Failed to get size of device : %s , errno = %d , strerrno = %s", kSource,
                        __LINE__, device, error, std::strerror(error));
        return kNoModuleCode;
    }
    *sectors = static_cast<unsigned int>(size);
    return Status::Ok();
}

} // namespace orva::raiddisk

extern "C" ORVA_API int ORVARaidDiskSizeGet(int d, int p, unsigned int *sectors) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::zeroOrOne(orva::raiddisk::sizeGet(d, p, sectors)));
}

extern "C" ORVA_API int ORVARaidDiskPartMdSize(int d, int p, unsigned int *sectors) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::zeroOrOne(orva::raiddisk::partMdSize(d, p, sectors)));
}

// mdSizeGet already returns 0 or 1 and has stored its code, so zeroOrOne is not applied to it.
extern "C" ORVA_API int ORVARaidDiskMdSizeGet(int d, unsigned int *sectors) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::mdSizeGet(d, sectors));
}

extern "C" ORVA_API int ORVARaidDiskDataSizeGet(int mask, unsigned int *sectors) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::dataSizeGet(mask, sectors));
}

extern "C" ORVA_API int ORVARaidDiskSizeInuse(int d, int p, unsigned int *kib) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::zeroOrOne(orva::raiddisk::sizeInuse(d, p, kib)));
}
