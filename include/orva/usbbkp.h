/* USB backup disks: the identification sector at sector 16064 of a backup disk, and the shared
 * status record that names the online backup disk.
 * Paths follow the rule of <orva/common.h>. */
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

/* Plug-in of a backup disk (sector and fsType as USBBKPIsDevBkpDisk gave them; forcedNumber 0 or
 * 1..15) under lock_usbidmap: records it in the device tables; with no disk online, or with this
 * appliance's id while the online disk is idle, brings it online (status 0x41, mounted and exported
 * as "usbbackup", then 0x01; the previous disk is unmounted and keeps its number); otherwise leaves
 * it numbered and offline, emptying its id when it carries this appliance's id while a backup runs.
 * 0, or -1 with BAD_ARGUMENT (also a name above 7 characters), LOCK, UNLOCK or a code of the step
 * that failed. */
ORVA_API int USBBKPHotPlugIn(const char *device, const char *busPath, const char *guid,
                             const unsigned char *sector, int fsType, int forcedNumber);
/* Pull-out: the online backup disk's task is cancelled (SIGUSR1), the disk unmounted and forgotten
 * (ORVASATAUnMount when esata, else ORVAUSBUnMount), 0x63 cleared and another attached backup disk
 * (else the eSATA disk) sought. 0, or -1 with BAD_ARGUMENT or when the unmount failed. */
ORVA_API int USBBKPHotPullOutEx(const char *device, int esata);
/* USBBKPHotPullOutEx with esata 0. */
ORVA_API int USBBKPHotPullOut(const char *device);
/* "/dev/<name>" of the online backup disk: 0, or -1 with NOT_FOUND (none online), BUFFER_TOO_SMALL
 * or BAD_ARGUMENT. */
ORVA_API int USBBKPIGetDevPath(char *buffer, int size);
/* The identification sector of the online disk, read and written (512 bytes): 0 / -1. */
ORVA_API int USBBKPGetUBDI(unsigned char *sector);
ORVA_API int USBBKPSetUBDI(const unsigned char *sector);
/* The backup id of the online disk's sector, NUL-terminated (size at least 28): 0 / -1. */
ORVA_API int USBBKPGetBkpIDFromUSB(char *buffer, int size);
/* Writes the id (at most 27 printable characters, no quote or backslash: else BAD_ARGUMENT) into
 * the online disk's sector, a fresh sector when it holds none: 0 / -1. */
ORVA_API int USBBKPSetBkpIDToUSB(const char *id);
/* "usbbkpid" of SZF_ORVAINFO (size at least 28; "" when absent): 0 / -1. */
ORVA_API int USBBKPGetBkpIDFromLocal(char *buffer, int size);
/* Write "usbbkpid" and "usbbkpresult" ("0x%lX") under lock_orvainfo: 0, or -1 with BAD_ARGUMENT
 * (an id as for USBBKPSetBkpIDToUSB), LOCK, UNLOCK or a file code. */
ORVA_API int USBBKPSetBkpIDToLocal(const char *id);
ORVA_API int USBBKPSetBkpResult(unsigned long result);
/* The id locally, then on the online disk: 0 / -1. */
ORVA_API int USBBKPSetBkpID(const char *id);
/* 0 when the online disk carries a non-empty id equal to the local one, else -1. */
ORVA_API int USBBKPIsSameBkpID(void);
/* A new id: local time "%Y%m%d%H%M%S", "-" and eth0's MAC in hexadecimal (size above 27): 0, or -1
 * with BAD_ARGUMENT or the code of ORVANetGetCard1 (no interface up). */
ORVA_API int ORVAUSBGetBackupID(char *buffer, int size);
/* Brings the first other attached backup disk online in place of device, else asks the eSATA disk:
 * 0 / -1. */
ORVA_API int USBBKPSetAlternativeBkpDisk(const char *device);
/* Signals the backup task of "/var/run/orvausbbkp.pid" (SIGUSR1 when pulledOut, else SIGUSR2); no
 * pid file or no such task clears 0x02. 0, or -1 with READ (a malformed file), BAD_ARGUMENT (a pid
 * of 1 or below, or this process or its parent) or SYSTEM_CALL. */
ORVA_API int USBBKPCancelTask(int pulledOut);
/* Status changes, each inside one hold of the record: clear bits; name a backup disk online (when
 * none is) or take the online disk offline and seek another (ChangeStatus; CleanStatus is its
 * offline half); 1 when a backup runs on the online disk of that name, else 0; set (refused while a
 * backup runs) or clear 0x20 on the online disk. 0 (or as said), or -1 with BAD_ARGUMENT or when the
 * record cannot be reached. */
ORVA_API int USBBKPIClearStatus(unsigned int bits);
ORVA_API int USBBKPChangeStatus(const char *device, int online);
ORVA_API int USBBKPCleanStatus(const char *device);
ORVA_API int USBBKPIsBackingUp(const char *device);
ORVA_API int USBBKPSetFormatting(const char *device, int on);
/* 1 with the online disk's name in buffer (size above 7), 0 when none, -1 with BAD_ARGUMENT or
 * COMMAND (the record cannot be read). */
ORVA_API int USBBKPIsAnyBackupDiskOnLine(char *buffer, int size);
/* The names of "usbbkpshares" packed into buffer: pointers at the front, one 493-byte slot each
 * from the end, sizeof(char *) + 493 bytes per name in *needed (a NULL buffer with size 0 only
 * counts). Their number (0 without the key), or -1 with BAD_ARGUMENT, BUFFER_TOO_SMALL (also a
 * stored name longer than its slot) or LOCK. */
ORVA_API int USBBKPGetBackupShares(char **buffer, int size, int *needed);
/* Write the list under lock_orvainfo: the non-empty names joined with ","; Delete blanks the first
 * name equal to name (case-insensitively) in the caller's array, Rename writes newName in oldName's
 * place; neither writes when nothing matches (0). 0, or -1 with BAD_ARGUMENT (a name holding ",", a
 * quote, a backslash or a control character), LOCK, UNLOCK or a file code. */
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
/* Copies a file, rewriting AppleDouble files. Modes: 0 the compact two-entry layout, with the
 * destination's name checked; 1 version-1 files in the five-entry layout, others unchanged; 2 a
 * plain copy by /bin/cp; 3 the same with the name checked. A conversion is written to a temporary
 * file beside the destination and renamed over it, so a failure leaves the destination as it was.
 * 0, or: -1 missing argument or base name, unknown mode or version, or cp failed; -2 a file cannot
 * be opened, or the destination is a folder; -5 read or write error, or an entry past the end;
 * -9 no space; -12 cancelled; -13 device error; -14 permissions not set; -30 no Finder info of 32
 * bytes; -32 a folder's icon file; -33 a character that FAT or Windows cannot store. The result
 * is the only report: no library error code is stored. */
ORVA_API int ORVAAppleDoubleCopy(const char *source, const char *destination, int mode);

ORVA_END_DECLS

#endif
