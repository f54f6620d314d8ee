/*
 * Answers the device and sysfs paths of the internal disks from constant tables indexed from 0. An
 * index outside the tables gives nullptr, so a caller must check it before building a path or
 * command. The strings are static and are not freed.
 */
#include "raid/orvaraiddisk/devices.h"

namespace orva::raiddisk {

namespace {

bool validDisk(int disk) {
    return disk >= 0 && disk < kDiskCount;
}

} // namespace

const char *diskDevice(int disk) {
    static constexpr const char *kDevices[kDiskCount] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
    return validDisk(disk) ? kDevices[disk] : nullptr;
}

const char *diskSysDir(int disk) {
    static constexpr const char *kDirs[kDiskCount] = {"/sys/block/sda", "/sys/block/sdb", "/sys/block/sdc",
                                                      "/sys/block/sdd"};
    return validDisk(disk) ? kDirs[disk] : nullptr;
}

// Disk 2 and partition 0 give "/dev/sdc1": the index is one below the number in the name.
const char *partitionDevice(int disk, int partition) {
    static constexpr const char *kPartitions[kDiskCount][kPartitionCount] = {
        {"/dev/sda1", "/dev/sda2", "/dev/sda3", "/dev/sda4"},
        {"/dev/sdb1", "/dev/sdb2", "/dev/sdb3", "/dev/sdb4"},
        {"/dev/sdc1", "/dev/sdc2", "/dev/sdc3", "/dev/sdc4"},
        {"/dev/sdd1", "/dev/sdd2", "/dev/sdd3", "/dev/sdd4"},
    };
    if (!validDisk(disk) || partition < 0 || partition >= kPartitionCount) return nullptr;
    return kPartitions[disk][partition];
}

} // namespace orva::raiddisk
