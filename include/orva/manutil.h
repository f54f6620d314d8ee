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

ORVA_API int ErrORVAInstIReadOptionss(ORVAINSTOPTIONS *block);
ORVA_API int ErrORVAInstIWriteOptionss(const ORVAINSTOPTIONS *block);
ORVA_API int BlORVAIsJuniorModel(void);
ORVA_API int ORVAManutilStress(void *record, int mode);
ORVA_API int ORVAManutilGetStress(void *record);
ORVA_API int ORVAManutilSetStress(void *record);
ORVA_API int ORVAManutilGetMacAddr(MACADDRBLOCK *block);
ORVA_API int ORVAManutilSetMacAddr(const MACADDRBLOCK *block);
ORVA_API int ORVAManutilGetVendorVersion(char *buffer, int size);
ORVA_API int ORVAManutilGetConf(POLIBSZLIST *list);

ORVA_END_DECLS

#endif
