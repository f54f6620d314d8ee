// Sizes of the internal disks and their partitions, for the disk module and the array module above it.
#pragma once

namespace orva::raiddisk {

// The sectors of disk d (p = -1) or of its partition p into sectors: 0, or 1 (module error 1 for a
// bad index or pointer; an open or size failure is logged and sets no code).
int sizeGet(int d, int p, unsigned int *sectors);

// The md member size of partition p of disk d in sectors (mdMemberSize of its size): 0, or 1.
int partMdSize(int d, int p, unsigned int *sectors);

// The member size in KiB that the md superblock of partition p of disk d records: 0, or 1 (module
// error 1 for a bad index or pointer; a partition without a superblock is logged).
int sizeInuse(int d, int p, unsigned int *kib);

} // namespace orva::raiddisk
