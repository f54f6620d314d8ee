// The partition layout: reading one entry of a disk's table through the partitioning tool, and the
// check that a disk carries the system and data partitions.
#include <orva/raiddisk.h>

#include <limits>
#include <optional>

#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"

namespace orva::raiddisk {
namespace {

// Returns the entry's size, or -1 with start and type left as they were. Either pointer may be
// null when the caller has no use for the value.
long long partGet(int n, const char *disk, unsigned long *start, unsigned long *type) {
    // The module reports through its own code: a bad argument is no entry here.
    const Result<std::optional<ListingEntry>> listed = orva::disk::partitionEntry(n, disk);
    if (!listed) return -1;
    const std::optional<ListingEntry> &entry = *listed;
    // The start must fit the caller's unsigned long (32 bits on the appliance) whole.
    if (!entry || entry->start > std::numeric_limits<unsigned long>::max()) return -1;
    // With a 32-bit long, a start of 4294967359 would be cut to 63 here without the test above,
    // and would pass for the start of partition 1.
    if (start != nullptr) *start = static_cast<unsigned long>(entry->start);
    if (type != nullptr) *type = entry->type;
    return entry->size;
}

struct Expected {
    int number;
    unsigned long start; // 0: not examined
    // Examined only when start is not 0.
    unsigned long size;
};

// Stops at the first difference. When the system partitions are asked for, init() takes 0, be it
// for a wrong layout or for an entry that could not be read, as the reason to clear all four
// entries, so a change to this test changes what a disk loses.
int checkPartitions(const char *disk) {
    if (disk == nullptr) return 0;
    // Partition 2 follows partition 1 directly: 63 + 1574307 = 1574370.
    static constexpr Expected kLayout[] = {
        {1, kSystemStart, kSystemSize},
        {2, kSwapStart, kSwapSize},
        {3, 0, 0},
    };
    for (const Expected &want : kLayout) {
        unsigned long start = 0;
        unsigned long type = 0;
        const long long size = partGet(want.number, disk, &start, &type);
        // Tested before type and start, which are still 0 when no entry was read.
        if (size < 0) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s: dont contain partition [%d]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number);
            return 0;
        }
        if (type != kRaidType) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s%d: ulFsType=[0x%lX] not match [0x%X]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number, type,
                            static_cast<unsigned>(kRaidType));
            return 0;
        }
        // The size of partition 3 depends on the disk, so only its presence and type are checked.
        if (want.start == 0) continue;
        if (start != want.start) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s%d: ulStartOffset=[%lu] not match [%ul]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number, start,
                            static_cast<unsigned>(want.start));
            return 0;
        }
        if (static_cast<unsigned long>(size) != want.size) {
            ORVA_SYSLOG_ERR("%s:%d(%s) %s%d: ulSize=[%lu] not match [%ul]\n", kSource, __LINE__,
                            "BlORVARaidDiskCheckPartitions", disk, want.number,
                            static_cast<unsigned long>(size), static_cast<unsigned>(want.size));
            return 0;
        }
    }
    return 1;
}

} // namespace

} // namespace orva::raiddisk

extern "C" ORVA_API long long ORVARaidDiskPartGet(int n, const char *disk, unsigned long *start,
                                                  unsigned long *type) {
    return ORVA_RAIDDISK_EDGE(-1LL, orva::raiddisk::partGet(n, disk, start, type));
}

// 1 is the good answer here, the reverse of ORVARaidDiskInit(), where 0 means success.
extern "C" ORVA_API int BlORVARaidDiskCheckPartitions(const char *disk) {
    return ORVA_RAIDDISK_EDGE(0, orva::raiddisk::checkPartitions(disk));
}
