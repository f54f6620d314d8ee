/* Flash configuration area, vendor partition and manufacturing data. */
#ifndef ORVA_MANUTIL_H
#define ORVA_MANUTIL_H

#include <orva/common.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

#define ORVA_INSTOPTIONS_SIZE 544
#define ORVA_STRESS_OFFSET 544
#define ORVA_STRESS_SIZE 652
/* Offsets inside the install-options block. */
#define ORVA_INSTOPT_LEVEL 0x70
#define ORVA_INSTOPT_BITS 0x72
#define ORVA_INSTOPT_REINSTALL_LIB 0x01

/* The install-options block, read and written whole; only two of its bytes mean something here. */
typedef struct _tag_ORVAINSTOPTIONS_ {
    unsigned char rgb[ORVA_INSTOPTIONS_SIZE];
} ORVAINSTOPTIONS;

/* MAC address 1, its 8-bit sum, MAC address 2, its 8-bit sum. */
typedef struct _tag_MACADDRBLOCK_ {
    unsigned char rgbMac1[6];
    unsigned char bSum1;
    unsigned char rgbMac2[6];
    unsigned char bSum2;
} MACADDRBLOCK;

/* The install-options block of the flash configuration area, read or written whole: 0, or a code of
 * their own and no library code: 1 a NULL block, 3 the area cannot be opened, 5 a short read, 6 a
 * failed write. */
ORVA_API int ErrORVAInstIReadOptionss(ORVAINSTOPTIONS *block);
ORVA_API int ErrORVAInstIWriteOptionss(const ORVAINSTOPTIONS *block);
/* 1 when "unique" of "/etc.defaults/orvainfo.conf" ends in "_junior" or the hardware version in
 * "-j", else 0. This probe, which the functions below make too, may leave a code of
 * OLIBFileGetKeyValue (NOT_FOUND, say) even when they succeed. */
ORVA_API int BlORVAIsJuniorModel(void);
/* The stress record (ORVA_STRESS_SIZE bytes, in a file on junior models): mode 1 gets it, 0 sets it;
 * Set reads it back into record. 0, or -1 with BAD_ARGUMENT, OPEN, SEEK, READ (get) or WRITE (set). */
ORVA_API int ORVAManutilStress(void *record, int mode);
ORVA_API int ORVAManutilGetStress(void *record);
ORVA_API int ORVAManutilSetStress(void *record);
/* The MAC addresses of the vendor partition (an address whose sum is wrong reads as zeros): 0, or -1
 * with BAD_ARGUMENT, OPEN, SEEK or READ (a failed write too); Set stores no code when a junior
 * model's partition cannot be unlocked. */
ORVA_API int ORVAManutilGetMacAddr(MACADDRBLOCK *block);
ORVA_API int ORVAManutilSetMacAddr(const MACADDRBLOCK *block);
/* The vendor version text into buffer (at least 40 bytes): 0, or -1 with BAD_ARGUMENT, OPEN, SEEK or
 * READ. */
ORVA_API int ORVAManutilGetVendorVersion(char *buffer, int size);
/* Pushes the lines of "/usr/orva/etc/manutil.conf" that are neither blank nor comments, trimmed, onto
 * *list (a failed push is skipped): 0, or -1 with BAD_ARGUMENT, OPEN or READ. */
ORVA_API int ORVAManutilGetConf(POLIBSZLIST *list);

ORVA_END_DECLS

#endif
