/* Data volumes: volume N is mounted at "/volumeN" from "/dev/md(N+1)". The query functions take
 * volume numbers 1..4 and set the library error code; the md functions take indexes 0..3 and keep a
 * module error code of their own (ORVAVolGetErr). */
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

/* md volumes. */
ORVA_API int ORVAVolGetErr(void);
ORVA_API int ORVAVolGetMaxNum(void);
ORVA_API int BlORVASupportRaid(void);
ORVA_API int ORVAVolMdInfoGet(int index, PORVAVOLINFO info);
ORVA_API int ORVAVolMdStatfs(int index, struct statfs *buffer);
ORVA_API int ORVAVolMdMkfs(int index, int type, const char *progressFile);
ORVA_API int ORVAVolMdUmount(int index);
ORVA_API int ORVAVolMdMkfsProgress(int index);
ORVA_API int ORVAVolGetMounted(int *mask, int *first, int *count);
ORVA_API int ORVARemountCrashRaidRo(const char *device);
ORVA_API int ORVAVolMdScanCrash(void);

ORVA_END_DECLS

#endif
