// Sizes of the internal disks and their partitions, for the disk module and the array module above it.
#pragma once

#include "base/status.h"

namespace orva::raiddisk {

// The sectors of disk d (p = -1) or of its partition p into sectors. Fails with ARGUMENT for a bad
// index or pointer; an open or size failure is logged and carries kNoModuleCode.
Status sizeGet(int d, int p, unsigned int *sectors);

// The md member size of partition p of disk d in sectors (mdMemberSize of its size); the failures
// of sizeGet.
Status partMdSize(int d, int p, unsigned int *sectors);

// The member size in KiB that the md superblock of partition p of disk d records. Fails with
// ARGUMENT for a bad index or pointer; a partition without a superblock is logged and carries
// kNoModuleCode.
Status sizeInuse(int d, int p, unsigned int *kib);

} // namespace orva::raiddisk
