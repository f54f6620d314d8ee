/* Flash (MTD) device access and the flash-kind probe. Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_MTD_H
#define ORVA_MTD_H

#include <stdint.h>

#include <orva/common.h>
#include <orva/mtd_requests.h>

ORVA_BEGIN_DECLS

/* One RedBoot FIS directory entry as the library hands it out: 256 bytes, fields in host byte order
 * (on the flash they are big-endian; the reader decodes them). */
typedef struct _tag_FISENTRY_ {
    char szName[16];      /* NUL-padded */
    uint32_t ulFlashBase; /* flash address */
    uint32_t ulMemBase;   /* memory address */
    uint32_t ulSize;      /* partition size in bytes */
    uint32_t ulEntryPoint;
    uint32_t ulDataLength; /* data length in bytes */
    unsigned char rgbPad[212];
    uint32_t ulDescCksum;
    uint32_t ulFileCksum;
} FISENTRY, *PFISENTRY;

/* Each opens the device, makes its requests and closes it again. They answer 0 or -1 and store no
 * library code: a failure goes to the system log, errno from the failed call. */
/* Copies the device's MTD information record into buffer (size at least that record's). */
ORVA_API int ORVAMTDGetDeviceInfo(const char *device, void *buffer, int size);
/* Decodes the FIS directory into buffer, or only counts it when buffer is NULL: the number of
 * entries (*needed gets the bytes they take), or -1. */
ORVA_API int ORVAMTDGetPartitionInfo(const char *device, FISENTRY *buffer, int size, int *needed);
ORVA_API int ORVAMTDModifyPartitionSize(const char *device, uint32_t offset, uint32_t size);
ORVA_API int ORVAMTDModifyFISEntry(const char *device, const MTDFISUPDATE *record);
/* Erase, lock (ILock with lock 1) or unlock the whole device. */
ORVA_API int ORVAMTDErasePartition(const char *device);
ORVA_API int ORVAMTDILock(const char *device, int lock);
ORVA_API int ORVAMTDLockPartition(const char *device);
ORVA_API int ORVAMTDUnlockPartition(const char *device);
/* 1 when the hardware option word says the flash is a DiskOnChip, else 0 (also when it cannot be
 * read). */
ORVA_API int BlORVAMTDIsMSys(void);

ORVA_END_DECLS

#endif
