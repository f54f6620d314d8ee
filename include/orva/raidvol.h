/* RAID arrays: the state of an md array as "/proc/mdstat" gives it, and creating, growing,
 * stopping and removing arrays and adding and removing members with mdadm. Arrays are named by
 * their md number N (0..5, "/dev/mdN"): md0 the system array (partitions 1), md1 the swap array
 * (partitions 2), md2..md5 the data arrays of "/volume1".."/volume4" (partitions 3). Disks are
 * indexes 0..3 (sda..sdd), partitions indexes 0..3 (partition 1..4).
 *
 * Results are 0 for success and 1 for a failure with the module error code (ORVA_RAIDVOL_ERR_...),
 * unless said otherwise. The module keeps its own error code; the library error code is left alone. */
#ifndef ORVA_RAIDVOL_H
#define ORVA_RAIDVOL_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Module error codes. */
#define ORVA_RAIDVOL_ERR_ARGUMENT 1      /* bad md number, disk, partition, level, mask or pointer */
#define ORVA_RAIDVOL_ERR_NO_ARRAY_SLOT 2 /* md0..md5 all present; growing: not RAID 1 or 5 */
#define ORVA_RAIDVOL_ERR_COMMAND 3       /* a file cannot be opened, a command failed */
#define ORVA_RAIDVOL_ERR_NOT_LISTED 4    /* the array is not in "/proc/mdstat" */
#define ORVA_RAIDVOL_ERR_ZERO_SUPER 5    /* clearing a superblock ended with status 1, 5 or 6 */
#define ORVA_RAIDVOL_ERR_UMOUNT 7        /* the forced unmount of the array's volume failed */
#define ORVA_RAIDVOL_ERR_STOP 8          /* stopping the array failed */
#define ORVA_RAIDVOL_ERR_GROW_START 9    /* the grow command could not be started */
#define ORVA_RAIDVOL_ERR_PART_SIZE 10    /* a system or swap partition is not of the layout's size */
#define ORVA_RAIDVOL_ERR_SIZE_READ 11    /* a member partition's size cannot be read */

/* Sync states. */
#define ORVA_RAID_SYNC_NONE 0
#define ORVA_RAID_SYNC_RECOVERY 1
#define ORVA_RAID_SYNC_RESYNC 2
#define ORVA_RAID_SYNC_DELAYED 3

/* Array statuses. */
#define ORVA_RAID_NORMAL 0
#define ORVA_RAID_DEGRADED 1
#define ORVA_RAID_CRASHED 2

/* The state of one array. Masks have bit i for disk i (sda bit 0 .. sdd bit 3). */
typedef struct _tag_ORVARAIDSTATUS_ {
    int iMdNum;      /* N */
    int iLevel;      /* 0, 1 or 5; untouched when the array's line names no "raid" */
    int iActive;     /* 1 when the array's line holds "active" (also "inactive"), else 0 */
    int iStatus;     /* ORVA_RAID_NORMAL, _DEGRADED or _CRASHED */
    int iSyncState;  /* ORVA_RAID_SYNC_... */
    float fProgress; /* percentage of the recovery or resync */
    int iSlots;      /* characters of the slot map "[UU_U]" */
    int iWorking;    /* slots 'U' and 'E' */
    int iUp;         /* slots 'U' */
    unsigned int uMemberMask;
    unsigned int uFailedMask; /* members marked "(F)" */
    unsigned int uErrorMask;  /* members marked "(E)" */
    unsigned int uGoodMask;   /* members with neither mark */
    char szDevice[4096];      /* "/dev/mdN" */
    int iMounted;             /* 1 when a line of "/proc/mounts" holds the device */
    char szMountPoint[4096];  /* "/volume(N-1)", set only when mounted */
    float fSize;              /* MiB */
} ORVARAIDSTATUS, *PORVARAIDSTATUS;

/* The sectors that the system and swap partitions and the gap after them take. */
#define ORVA_RAID_SYS_AREA_SECTORS 2634597

/* The module error code of the last failure; a success never resets it. */
ORVA_API int ORVARaidVolGetErr(void);
/* Fills status for array N from "/proc/mdstat" (only the digit right after "md" is compared, so a
 * line "md12" answers for md1) and "/proc/mounts". The fields the array's lines do not give keep
 * what the caller put there. ARGUMENT, COMMAND (a file cannot be opened; a progress number longer
 * than 20 characters or without its '='), NOT_LISTED, ARGUMENT (a progress text without its '%'). */
ORVA_API int ORVARaidVolStatusGet(int md, PORVARAIDSTATUS status);
/* Which data arrays md2..md5 exist: bit k of mask for md(k+2), the lowest such k in first (0 when
 * none), their number in count; each non-NULL pointer is written. ARGUMENT when all three are NULL.
 * An absent array leaves NOT_LISTED in the module error code although the result is 0. */
ORVA_API int ORVARaidVolEnum(int *mask, int *first, int *count);
/* How many of md0..md5 "grep md<N> /proc/mdstat" finds. ARGUMENT, COMMAND. */
ORVA_API int ORVARaidVolCount(int *count);
/* Creates an array with mdadm from partition part of the disks of diskMask (RAID level 0, 1 or 5,
 * slots members, "missing" for each slot no disk fills, forced for one slot; data partitions are
 * limited by a "/tmp/volume.<GiB>" file) on the lowest free md number, stored in md. A failed
 * creation stops the half-made array. ARGUMENT, SIZE_READ (a member's size), NO_ARRAY_SLOT (md0..md5
 * all listed; nothing is run), COMMAND. */
ORVA_API int ORVARaidVolCreate(int diskMask, int part, int level, int slots, int *md);
/* ORVARaidVolCreate from the data partitions (partition index 2). */
ORVA_API int ORVARaidVolCreateData(int diskMask, int level, int slots, int *md);
/* Prepares every present disk (its system partitions, ORVARaidDiskInit) and creates md0 from the
 * partitions 1 and md1 from the partitions 2, RAID 1 with 4 slots. 1 when a disk cannot be
 * prepared, no disk exists or md0 cannot be created; 0 once an array was created in md0's place,
 * with COMMAND stored when it is not md0 or md1 is not made. */
ORVA_API int ORVARaidVolInitSystem(void);
/* Adds partition part of the disk to array N; partitions 1 and 2 must have the layout's size.
 * ARGUMENT, PART_SIZE; 1 without a module error for an unknown partition, an unreadable size or a
 * failed mdadm. */
ORVA_API int ORVARaidVolAddDisk(int md, int disk, int part);
/* ORVARaidVolAddDisk(0, disk, 0). */
ORVA_API int ORVARaidVolAddSysDisk(int disk);
/* ORVARaidVolAddDisk(1, disk, 1). */
ORVA_API int ORVARaidVolAddSwapDisk(int disk);
/* ORVARaidVolAddDisk(md, disk, 2). */
ORVA_API int ORVARaidVolAddDataDisk(int md, int disk);
/* Marks partition part of the disk failed in array N and removes it. ARGUMENT, COMMAND. */
ORVA_API int ORVARaidVolRemoveDisk(int md, int disk, int part);
/* ORVARaidVolRemoveDisk(md, disk, 2). */
ORVA_API int ORVARaidVolRemoveDataDisk(int md, int disk);
/* Unmounts the array's volume (forced), stops the array and clears the superblock of each member;
 * the clearing goes on past a member that fails. The codes of ORVARaidVolStatusGet, COMMAND,
 * UMOUNT, STOP, ZERO_SUPER (status 1, 5 or 6), COMMAND (another status, or killed). */
ORVA_API int ORVARaidVolRemove(int md);
/* Whether data array N (RAID 1 or 5) can grow: size gets the KiB it can grow to, 0 when it cannot
 * (its members' smallest usable size, limited by a "/tmp/volume.<GiB>" file, is not above the size
 * in use). ARGUMENT, the codes of ORVARaidVolStatusGet, NO_ARRAY_SLOT (another level). */
ORVA_API int ORVARaidVolExpansible(int md, unsigned long *size);
/* Grows data array N to the size ORVARaidVolExpansible gives; the file system is not grown. The
 * codes of ORVARaidVolExpansible, 1 without a new code when it cannot grow, GROW_START, COMMAND. */
ORVA_API int ORVARaidVolExpand(int md);
/* 1 when md0 or md1 is in recovery or resync, else 0 (also when either cannot be read). */
ORVA_API int BlORVARaidVolSysSyncing(void);
/* Stores ORVA_RAID_SYS_AREA_SECTORS. ARGUMENT. */
ORVA_API int ORVARaidVolSysAreaSize(int *sectors);

ORVA_END_DECLS

#endif
