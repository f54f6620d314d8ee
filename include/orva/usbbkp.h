/* USB backup disks: the identification sector at sector 16064 of a backup disk, and the shared
 * status record that names the online backup disk. */
#ifndef ORVA_USBBKP_H
#define ORVA_USBBKP_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define ORVA_UBDI_SECTOR 16064
#define ORVA_UBDI_MAGIC "U6S5B4B3K2P1M0G"
#define ORVA_BACKUP_PARTITION_START 16065

/* Status bits of ORVAUSBBKPINFO.ulStatus. */
#define USB_BKP_STATUS_ONLINE 0x01
#define USB_BKP_STATUS_RUNNING 0x02
#define USB_BKP_STATUS_FORMATTING 0x20
#define USB_BKP_STATUS_INITIATING 0x40

/* The USB-backup status record (64 bytes in shared memory). */
typedef struct _tag_ORVAUSBBKPINFO_ {
    unsigned int ulStatus;
    unsigned int ulTaskData1;
    unsigned int ulTaskData2;
    unsigned int ulTaskData3;
    char szDevName[8];
    unsigned int ulTaskData4;
    unsigned char reserved[36];
} ORVAUSBBKPINFO, *PORVAUSBBKPINFO;

/* Devices are kernel names, with or without "/dev/"; any other name fails with BAD_ARGUMENT before
 * anything is read or written. */
/* 0 when the device is a backup disk: its sector 16064 in sector (512 bytes) and its file-system
 * type number (ORVA_FS_...) in *fsType; else -1, with the outputs untouched. */
ORVA_API int USBBKPIsDevBkpDisk(const char *device, unsigned char *sector, int *fsType);
/* Writes a fresh identification sector (the magic, zeros) to the device: 0 / -1. */
ORVA_API int USBBKPIMakeUBDI(const char *device);
/* Reads sector 16064 into sector when it carries the magic: 0 / -1. */
ORVA_API int USBBKPGetUBDIFromDev(const char *device, unsigned char *sector);
/* Writes the 512 bytes of sector to sector 16064: 0 / -1. */
ORVA_API int USBBKPSetUBDIToDev(const char *device, const unsigned char *sector);

/* Until backup disks are built, no backup disk goes online. Plug-in: the disk is recorded in the
 * device tables and numbered (forcedNumber when above 0), not mounted: 0, or -1 with BAD_ARGUMENT,
 * LOCK or a code of the tables or the registration. */
ORVA_API int USBBKPHotPlugIn(const char *device, const char *busPath, const char *guid,
                             const unsigned char *sector, int fsType, int forcedNumber);
/* Pull-out: the USB disk pull-out, ORVAUSBUnMount. */
ORVA_API int USBBKPHotPullOutEx(const char *device, int esata);
ORVA_API int USBBKPHotPullOut(const char *device);
/* The status record, all zero (no backup disk online): 0, or -1 with BAD_ARGUMENT for NULL. */
ORVA_API int ORVAUSBGetBackupInfo(PORVAUSBBKPINFO info);

ORVA_END_DECLS

#endif
