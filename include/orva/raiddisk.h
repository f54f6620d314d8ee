/* RAID disks: the partition layout every internal disk carries (partitions 1 and 2 for the system
 * arrays md0 and md1, a gap, partition 3 for a data array md2..md5), its preparation and check with
 * "/sbin/sfdisk", disk and partition sizes, the md superblock of a member, the disk model and each
 * disk's part in the arrays. Disks are given by index 0..3 ("/dev/sda".."/dev/sdd"), partitions by
 * index 0..3 ("/dev/sda1".."/dev/sda4"); sizes are 512-byte sectors unless said otherwise. The
 * functions keep a module error code of their own (ORVARaidDiskGetErr) and leave the library error
 * code alone.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_RAIDDISK_H
#define ORVA_RAIDDISK_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Module error codes. */
#define ORVA_RAIDDISK_ERR_ARGUMENT 1 /* index outside 0..3, missing pointer, empty disk mask */
#define ORVA_RAIDDISK_ERR_RESET 3    /* "sfdisk -M1" (partition-table reset) failed */
#define ORVA_RAIDDISK_ERR_MODEL 5    /* the disk cannot be opened to read its model */
#define ORVA_RAIDDISK_ERR_SIZE 6     /* the disk's size cannot be read */
#define ORVA_RAIDDISK_ERR_STATUS 7   /* the RAID status cannot be worked out, or forbids the call */

/* Disk status (ORVARAIDDISKINFO.status). "System" is membership of md0 and md1, "data" of the
 * first data array md2..md5 that lists the disk. */
#define ORVA_RAIDDISK_NORMAL 0      /* in both system arrays and a data array, none failed */
#define ORVA_RAIDDISK_MISSING 1     /* no disk in the slot */
#define ORVA_RAIDDISK_BLANK 2       /* in no array */
#define ORVA_RAIDDISK_SYSTEM_ONLY 3 /* in both system arrays, in no data array */
#define ORVA_RAIDDISK_DATA_FAILED 4 /* its data member is marked failed */
#define ORVA_RAIDDISK_SYSTEM_PART 5 /* in one system array only (or failed there), no data array */
#define ORVA_RAIDDISK_DATA_NO_SYS 6 /* a good data member whose system membership is partial */

/* ORVARaidDiskInit and ORVARaidDiskClean: flags of the partitions to prepare. */
#define RAID_DISK_INIT_SYSTEM 1 /* partitions 1 and 2 */
#define RAID_DISK_INIT_DATA 2   /* partition 3 */
#define RAID_DISK_INIT_ALL 3

typedef struct _tag_ORVARAIDDISKINFO_ {
    int reserved;            /* neither set nor read by this module */
    int status;              /* ORVA_RAIDDISK_... */
    char szDevice[4096];     /* "/dev/sda" .. "/dev/sdd" */
    char szModel[128];       /* the disk model */
    unsigned int ulDataMask; /* bit k set when the disk is a member of md(k+2) */
    float size;              /* GiB: sectors x 2^-21 */
} ORVARAIDDISKINFO, *PORVARAIDDISKINFO;

/* The module error code of the last failure; a success never resets it. */
ORVA_API int ORVARaidDiskGetErr(void);

/* Fills info for disk d: a missing disk (no "/sys/block/sdX") gives status 1 and 0, the other
 * fields untouched; else device, size, model (from ORVARaidDiskModelGet), the data-array mask and
 * status from "/proc/mdstat". 0, or 1 with ARGUMENT, SIZE, MODEL or STATUS. */
ORVA_API int ORVARaidDiskInfoGet(int d, PORVARAIDDISKINFO info);
/* The number of disks that read with status 2 (blank) or 3 (system only). */
ORVA_API int ORVARaidDiskCountNoData(void);
/* Prepares disk d: for type flag 1 the system partitions (cleaning the whole disk first when it
 * does not carry the layout), for flag 2 the data partition, whose first 16 sectors are zeroed.
 * 0, or 1: ARGUMENT, STATUS (the disk's status cannot be read, or type has neither flag for a blank
 * disk, or a partition to be cleaned is a member of a running array: nothing is run), or a failed
 * tool (logged, no module error). */
ORVA_API int ORVARaidDiskInit(int d, int type);
/* Clears the partitions of disk d that type names (3 partitions 1..4 after "sfdisk -M1", 1
 * partitions 1..2 after "sfdisk -M1", 2 partition 3, any other partition 1): each one's md
 * superblock is zeroed and its entry emptied. 0, or 1: a bad index (no module error), RESET, or
 * STATUS when "/proc/mdstat" cannot be read or lists a partition to be cleared as an array member
 * (nothing is run then). */
ORVA_API int ORVARaidDiskClean(int d, int type);
/* 1 when disk ("/dev/sda") carries partitions 1..3 of type 0xfd, partition 1 at 63 with 1574307
 * sectors and partition 2 at 1574370 with 787185, else 0 (the first difference is logged). */
ORVA_API int BlORVARaidDiskCheckPartitions(const char *disk);
/* Entry n (1..4) of disk ("sda" or "/dev/sda") as "sfdisk -l" lists it: its size in sectors, with
 * start and type stored; -1 when there is no such entry or the line does not read (start and type
 * then unwritten). */
ORVA_API long long ORVARaidDiskPartGet(int n, const char *disk, unsigned long *start, unsigned long *type);
/* The sectors of disk d (p = -1) or of its partition p (0..3) into sectors. 0, or 1 (ARGUMENT for a
 * bad index or pointer; a device that cannot be opened or measured sets no code). */
ORVA_API int ORVARaidDiskSizeGet(int d, int p, unsigned int *sectors);
/* The md member size of partition p of disk d: its sectors cut down to a multiple of 128, minus the
 * 128 sectors of the md superblock. 0, or 1 (ARGUMENT). */
ORVA_API int ORVARaidDiskPartMdSize(int d, int p, unsigned int *sectors);
/* The md member size the data partition of disk d has when the disk is prepared: the disk less its
 * system area, in whole cylinders of 16065 sectors. 0, or 1 (ARGUMENT). */
ORVA_API int ORVARaidDiskMdSizeGet(int d, unsigned int *sectors);
/* The data-partition size common to the disks of mask (bit d for disk d): the smallest disk less its
 * system area, in whole cylinders. Disks that cannot be measured are skipped. 0, or 1 (ARGUMENT for
 * an empty mask or NULL; SIZE when no disk of the mask can be measured). */
ORVA_API int ORVARaidDiskDataSizeGet(int mask, unsigned int *sectors);
/* The member size in KiB that the md (0.90) superblock of partition p of disk d records. 0, or 1
 * (ARGUMENT; the device cannot be opened or read, or holds no superblock: no code). */
ORVA_API int ORVARaidDiskSizeInuse(int d, int p, unsigned int *kib);
/* The model of device ("/dev/sda") into buffer (at most size - 1 characters and a NUL): from ATA
 * IDENTIFY DEVICE, or, when the disk refuses it, the line of "/sys/block/<name>/device/model" with
 * its line feed. 0, or -1 (ARGUMENT, MODEL when the device cannot be opened; no code when the model
 * file cannot be read). */
ORVA_API int ORVARaidDiskModelGet(const char *device, char *buffer, int size);

ORVA_END_DECLS

#endif
