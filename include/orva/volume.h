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

/* Volume queries. */
ORVA_API int BlORVAVolIsValid(int volume);
ORVA_API int ORVAVolGetIDByPath(const char *path);
ORVA_API int ORVAVolInfoGet(int volume, PORVAVOLINFO info);
ORVA_API PORVAVOLINFOLIST ORVAVolInfoListGet(int firstOnly);
ORVA_API void ORVAVolInfoListFree(PORVAVOLINFOLIST list);
ORVA_API int ORVAVolHealthCheck(int volume, int *health);
ORVA_API int ORVAVolAllVolumeScan(const char *relativePath);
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
