/* Data volumes: volume N is mounted at "/volumeN" from "/dev/md(N+1)". The query functions take
 * volume numbers 1..4 and set the library error code; the md functions take indexes 0..3 and keep a
 * module error code of their own (ORVAVolGetErr).
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_VOLUME_H
#define ORVA_VOLUME_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

struct statfs;

#define OLIB_ERR_BAD_VOLUME_PATH 0x9500 /* a path that does not read as "/volume<N>/<rest>" */

/* Module error codes of the md volume functions. */
#define ORVA_VOL_ERR_ARGUMENT 1
#define ORVA_VOL_ERR_COMMAND 2
#define ORVA_VOL_ERR_NOT_MOUNTED 3
#define ORVA_VOL_ERR_MOUNTED 4
#define ORVA_VOL_ERR_MOUNT 5
#define ORVA_VOL_ERR_MKFS 6
#define ORVA_VOL_ERR_STATFS 7
#define ORVA_VOL_ERR_NO_SPACE 9
#define ORVA_VOL_ERR_MKDIR 10
#define ORVA_VOL_ERR_STAT 11

typedef struct _tag_ORVAVOLINFO_ {
    int volume;        /* number 1..4 (the md functions store the index 0..3) */
    char szDevice[16]; /* "/dev/md2" */
    int state;         /* 0 not mounted, 1 mounted, 2 mounted from another device (md functions) */
    char szMountPoint[32];
    float available;   /* GiB an unprivileged user may still write */
    float total;       /* GiB */
    int svi_writeable; /* 1 writable, 0 read-only */
} ORVAVOLINFO, *PORVAVOLINFO;

typedef struct _tag_ORVAVOLINFOLIST_ {
    ORVAVOLINFO info;
    struct _tag_ORVAVOLINFOLIST_ *next;
} ORVAVOLINFOLIST, *PORVAVOLINFOLIST;

/* Volume queries. They read the kernel's mount table "/proc/mounts" and statfs() the mount point;
 * a volume counts as read-only when one of its comma-separated mount options is "ro". */
/* 1 when the model has the volume (1..4 with "supportraid" set to "yes", else 1 only), else 0. */
ORVA_API int BlORVAVolIsValid(int volume);
/* The number N of a path "/volumeN/<rest>" (not checked against the model), or -1 with BAD_ARGUMENT
 * (NULL, 7 characters or fewer, not starting with "/volume", longer than 485 characters, a "." or
 * ".." component) or BAD_VOLUME_PATH (no number, or nothing after it). */
ORVA_API int ORVAVolGetIDByPath(const char *path);
/* Fills info for the first mount-table line that holds "/volumeN" (so volume 1 also matches a mount
 * at "/volume10"): volume, state 0 when there is none (the rest as the caller set it), else state 1,
 * device, mount point, svi_writeable and the sizes. 0, or -1 with BAD_ARGUMENT (an invalid volume,
 * NULL info), OPEN (the table cannot be read) or READ (statfs failed; both sizes are then 0). */
ORVA_API int ORVAVolInfoGet(int volume, PORVAVOLINFO info);
/* The mounted data volumes (mount points "/volume<digit>...", the digit being the volume number;
 * "/volumeUSB1/usbshare" is none), ordered by number; with firstOnly only the first in table order.
 * NULL when none is mounted (no code), or on failure with OPEN or READ (the table), NO_MEMORY,
 * BUFFER_TOO_SMALL (a device or mount point longer than the record holds) or READ (statfs): the
 * caller never gets a partial list. Free it with ORVAVolInfoListFree. */
ORVA_API PORVAVOLINFOLIST ORVAVolInfoListGet(int firstOnly);
/* Frees every element; NULL is allowed. */
ORVA_API void ORVAVolInfoListFree(PORVAVOLINFOLIST list);
/* Stores the volume's health: 0 not mounted, 1 mounted read-only, 2 mounted writable. 0, or -1 with
 * BAD_ARGUMENT or the code of ORVAVolInfoGet (the output then untouched). */
ORVA_API int ORVAVolHealthCheck(int volume, int *health);
/* The number of the first writable mounted volume, ascending, on which "/volumeN<relativePath>" is
 * a directory; 0 when there is none (also when no volume is mounted or the list fails), -1 with
 * BAD_ARGUMENT (NULL, not starting with '/', a "." or ".." component, longer than 4086). */
ORVA_API int ORVAVolAllVolumeScan(const char *relativePath);
/* 1 when no mounted data volume is writable (also when none is mounted or the list fails), else 0. */
ORVA_API int BlORVAVolNoneWritable(void);

/* md volumes: index i is "/volume(i+1)" on "/dev/md(i+2)". Results are 0 for success and 1 for a
 * failure with the module error code (ORVA_VOL_ERR_...), unless said otherwise; the library error
 * code is left alone. */
/* The module error code of the last failure; a success never resets it. */
ORVA_API int ORVAVolGetErr(void);
/* 4, the number of data volumes a RAID model may have. */
ORVA_API int ORVAVolGetMaxNum(void);
/* 1 when "supportraid" in "/etc.defaults/orvainfo.conf" is "yes" in any case, else 0. */
ORVA_API int BlORVASupportRaid(void);
/* Fills volume (the index), device and mount point as expected, and state from the first
 * mount-table line that holds the mount point: 0 none, 1 the expected device, 2 another device.
 * The sizes are filled for state 1 only; svi_writeable is never set. ARGUMENT, COMMAND (the table
 * query failed), STATFS (the sizes are then 0). */
ORVA_API int ORVAVolMdInfoGet(int index, PORVAVOLINFO info);
/* statfs() of the volume's mount point into buffer: ARGUMENT, COMMAND, NOT_MOUNTED, STATFS (buffer
 * then untouched). */
ORVA_API int ORVAVolMdStatfs(int index, struct statfs *buffer);
/* Creates the volume's file system, type 3 ext2 with mke2fs or 4 ext3 with mkfs.ext3, the tool
 * writing "done/total" lines to progressFile (an appliance path), then makes the mount point (0777)
 * when it is missing and mounts the array there. ARGUMENT (index, type, a progress file that is NULL
 * or not absolute), MOUNTED (the mount point or any mount-table line names the array: nothing is
 * run), COMMAND (the table cannot be read, a command cannot be started), MKFS and MOUNT (the tool
 * did not end with status 0, or was killed by a signal), NO_SPACE, MKDIR, STAT (the mount point). */
ORVA_API int ORVAVolMdMkfs(int index, int type, const char *progressFile);
/* umount of the volume's mount point: ARGUMENT, COMMAND (it failed). */
ORVA_API int ORVAVolMdUmount(int index);
/* The percentage 0..100 that "/tmp/mkfs.progress.md(i+2)" gives (see ORVAVolMdMkfs): total 0
 * gives 0, one short of the total 99, else done/total x 100 truncated. Waits, one second between
 * attempts, for the file and for a line "done/total" with 0 <= done <= total, as long as
 * "mkfs.ext3" is running; -1 when it is not (or ARGUMENT for a bad index). */
ORVA_API int ORVAVolMdMkfsProgress(int index);
/* Of the four volumes, those mounted (state not 0): bit i of mask, the lowest index in first (0
 * when none), their number in count; each non-NULL pointer is written. ARGUMENT (all three NULL),
 * COMMAND (a lookup failed; nothing written). */
ORVA_API int ORVAVolGetMounted(int *mask, int *first, int *count);
ORVA_API int ORVARemountCrashRaidRo(const char *device);
ORVA_API int ORVAVolMdScanCrash(void);
ORVA_END_DECLS

#endif
