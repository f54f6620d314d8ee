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

ORVA_API int USBBKPHotPlugIn(const char *device, const char *busPath, const char *guid,
                             const unsigned char *sector, int fsType, int forcedNumber);
ORVA_API int USBBKPHotPullOutEx(const char *device, int esata);
ORVA_API int USBBKPHotPullOut(const char *device);
ORVA_API int USBBKPIGetDevPath(char *buffer, int size);
ORVA_API int USBBKPGetUBDI(unsigned char *sector);
ORVA_API int USBBKPSetUBDI(const unsigned char *sector);
ORVA_API int USBBKPGetBkpIDFromUSB(char *buffer, int size);
ORVA_API int USBBKPSetBkpIDToUSB(const char *id);
ORVA_API int USBBKPGetBkpIDFromLocal(char *buffer, int size);
ORVA_API int USBBKPSetBkpIDToLocal(const char *id);
ORVA_API int USBBKPSetBkpResult(unsigned long result);
ORVA_API int USBBKPSetBkpID(const char *id);
ORVA_API int USBBKPIsSameBkpID(void);
ORVA_API int ORVAUSBGetBackupID(char *buffer, int size);
ORVA_API int USBBKPSetAlternativeBkpDisk(const char *device);
ORVA_API int USBBKPCancelTask(int pulledOut);
ORVA_API int USBBKPIClearStatus(unsigned int bits);
ORVA_API int USBBKPChangeStatus(const char *device, int online);
ORVA_API int USBBKPCleanStatus(const char *device);
ORVA_API int USBBKPIsBackingUp(const char *device);
ORVA_API int USBBKPSetFormatting(const char *device, int on);
ORVA_API int USBBKPIsAnyBackupDiskOnLine(char *buffer, int size);
ORVA_API int USBBKPGetBackupShares(char **buffer, int size, int *needed);
ORVA_API int USBBKPSetBackupShares(char **names, int count);
ORVA_API int USBBKPDeleteBackupShare(char **names, const char *name, int count);
ORVA_API int USBBKPRenameBackupShare(char **names, const char *oldName, const char *newName, int count);

/* ---- The shared status record and the AppleDouble-aware copy ---- */

/* The record lives in shared memory (key 9998) under a semaphore (key 19998), both created by the
 * first call. Each call is one hold of the semaphore: seven tries, a holder that has died inside its
 * hold is recovered. All give 0, or -1 with OLIB_ERR_BAD_ARGUMENT (a bad argument: nothing changed),
 * OLIB_ERR_LOCK (the semaphore was not had) or OLIB_ERR_SYSTEM_CALL (the segment was not had). */
/* operation 1 gets the record into info, 2 sets the fields that mask names (0x01 ulStatus, 0x02
 * ulTaskData1, 0x04 ulTaskData2, 0x08 ulTaskData3, 0x10 szDevName, 0x20 ulTaskData4), 3 zeroes all
 * but ulStatus and szDevName (info may be NULL). A name with no NUL in its 8 bytes is a bad argument. */
ORVA_API int ORVAUSBIProcessSharedInfo(PORVAUSBBKPINFO info, int operation, unsigned int mask);
/* The whole record; all zero before anything was set. */
ORVA_API int ORVAUSBGetBackupInfo(PORVAUSBBKPINFO info);
/* Sets the fields that mask names, as operation 2 above. */
ORVA_API int ORVAUSBSetBackupInfoEx(PORVAUSBBKPINFO info, unsigned int mask);
/* Sets every field but the last 36 bytes. */
ORVA_API int ORVAUSBSetBackupInfo(PORVAUSBBKPINFO info);
/* how 0 sets the bits in ulStatus, 1 clears them, 2 assigns them, within one hold, so bits that
 * another process changes meanwhile are kept; any other how is a bad argument. */
ORVA_API int ORVAUSBSetBackupInfoStatus(unsigned int bits, int how);
/* Zeroes everything but ulStatus and szDevName. */
ORVA_API int ORVAUSBResetBackupInfo(void);

/* Set to 1 (from a signal handler, say) to stop a running copy at its next check. */
ORVA_API extern int g_blCopyCancel;
ORVA_API int ORVAAppleDoubleCopy(const char *source, const char *destination, int mode);

ORVA_END_DECLS

#endif
