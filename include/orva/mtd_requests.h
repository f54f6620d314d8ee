/* The records of the two vendor requests of the appliance's MTD driver, shared by the flash access
 * functions and the kernel side. */
#ifndef ORVA_MTD_REQUESTS_H
#define ORVA_MTD_REQUESTS_H

#include <stdint.h>

/* Vendor request: the new place and size of a partition. */
typedef struct _tag_MTDPARTGEOMETRY_ {
    uint32_t ulOffset;
    uint32_t ulSize;
} MTDPARTGEOMETRY;

/* Vendor request: the FIS directory entry of this name gets these values. */
typedef struct _tag_MTDFISUPDATE_ {
    char szName[16]; /* NUL-padded, at most 15 characters */
    uint32_t ulFlashBase;
    uint32_t ulSize;
    uint32_t ulDataLength;
} MTDFISUPDATE;

#endif
