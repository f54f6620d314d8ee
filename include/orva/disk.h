/* Internal disks: capacity, use, model and temperature, the list of internal disks from the kernel's
 * partition table, the power settings and write cache of the internal IDE disk "/dev/hda" (ATA
 * commands through the IDE driver), the stored settings "standbytimer", "diskcache" and
 * "enableRCPower", the health flags of "/tmp/hdhealth" and the lines of "/etc/fstab".
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_DISK_H
#define ORVA_DISK_H

#include <orva/common.h>
#include <orva/strhash.h>

ORVA_BEGIN_DECLS

#define SZF_HDHEALTH "/tmp/hdhealth"
#define SZF_FSTAB "/etc/fstab"
#define SZF_PROC_PARTITIONS "/proc/partitions"
#define SZF_INTERNAL_DISK "/dev/hda"

#define SZK_STANDBY_TIMER "standbytimer"
#define SZK_DISK_CACHE "diskcache"
#define SZK_RC_POWER "enableRCPower"

/* Codes of the disk functions. */
#define OLIB_ERR_NOT_A_DISK 0x0016   /* the device is not an IDE or SCSI disk */
#define OLIB_ERR_DISK_OPEN 0x3400    /* the disk device cannot be opened */
#define OLIB_ERR_NO_SUCH_DISK 0x6100 /* no internal disk with that device number */
#define OLIB_ERR_DISK_MEASURE 0x6C00 /* the disk cannot be opened or measured */

/* The type of every internal disk in ORVAHDDEV. */
#define ORVA_HD_TYPE_INTERNAL 7

/* Health flags: one bit per key and value of SZF_HDHEALTH. */
#define ORVA_HD_DATA_READONLY 0x001   /* "hda3mount" is "ro" */
#define ORVA_HD_DATA_MOUNT_FAIL 0x002 /* "hda3mount" is "fail" */
#define ORVA_HD_SYS_MOUNT_FAIL 0x004  /* "hda1mount" is "fail" */
#define ORVA_HD_DATA_PART_FAIL 0x008  /* "hda3partition" is "fail" */
#define ORVA_HD_SYS_PART_FAIL 0x010   /* "hda1partition" is "fail" */
#define ORVA_HD_DISK_FAIL 0x400       /* "hda" is "fail" */
#define ORVA_HD_SKIP_UI 0x800         /* "skipui" is "yes" */

/* A summary of an internal disk. */
typedef struct _tag_ORVAHDINFO_ {
    char szDevice[128]; /* set by the caller: "/dev/hda" */
    char szModel[128];
    float used;      /* GiB in use */
    float total;     /* GiB */
    int temperature; /* degrees Celsius, -1 unknown */
} ORVAHDINFO, *PORVAHDINFO;

/* One internal disk of the kernel's partition table; a heap block the caller frees with free(). */
typedef struct _tag_ORVAHDDEV_ {
    unsigned int dev;    /* device number: the low 32 bits of makedev(major, minor) */
    char szName[64];     /* "hda", "sdb" */
    int type;            /* ORVA_HD_TYPE_INTERNAL */
    unsigned int sizeMB; /* 512-byte sectors / 2048 */
    int reserved;        /* 0 */
} ORVAHDDEV, *PORVAHDDEV;

/* Fills model, used, total and temperature of the disk named by info->szDevice: model from the RAID
 * disk module, sizes from the mounted data volumes ("/volume<digit>..."), temperature from SMART. 0,
 * or -1: bad argument, the model or the mount table unreadable, or no data volume mounted (total is
 * then the sum of the internal disks' sizes, used equal to it, code NOT_FOUND). */
ORVA_API int ORVAHDInfoGet(PORVAHDINFO info);
/* The device numbers of the internal whole disks of SZF_PROC_PARTITIONS (IDE ones first, then SCSI
 * ones), in an array allocated with malloc() for the caller when there is one: their number, 0 when
 * there is none, or -1 with BAD_ARGUMENT (kind other than 1, NULL devices), NO_MEMORY or a read
 * code of OLIBFileGetLines. */
ORVA_API int ORVAHDEnum(int kind, unsigned int **devices);
/* The internal whole disk of that device number, measured through its node: 0 with *dev allocated
 * for the caller, or -1 with BAD_ARGUMENT, NO_SUCH_DISK, DISK_MEASURE or BUFFER_TOO_SMALL (no
 * memory). kind must be 1. */
ORVA_API int ORVAHDDevGet(int kind, unsigned int device, PORVAHDDEV *dev);
/* 1 when the bytes used under directory exceed the free space of the file system holding path, 0
 * when not, -1 for a NULL argument. Both are appliance paths. */
ORVA_API int BlORVADirTooLargeForFs(const char *directory, const char *path);

/* Standby time in minutes: 0..20, 21, 30..330 in steps of 30, or 480 (0 switches the timer off).
 * Sends the standby code to SZF_INTERNAL_DISK and stores the minutes as SZK_STANDBY_TIMER (only
 * when they differ, under lock_orvainfo; a failed store is not reported): 0, or -1 with
 * BAD_ARGUMENT (another value) or a code of the disk's opening, or -1 alone for a refused
 * command. */
ORVA_API int ORVAHDSleepTimeSet(int minutes);
/* The stored standby minutes (0 when not stored) into *minutes unless it is NULL: 0, or -1 when
 * the stored value is negative. */
ORVA_API int ORVAHDSleepTimeGet(int *minutes);
/* sleep non-zero: flushes the write cache and puts the disk to sleep (0xE6, 0x99 when refused);
 * 0: resets the drive, waits 10 seconds and switches DMA on again. 0, or non-zero on failure. */
ORVA_API int ORVAHDSleepNow(int sleep);
/* Switches the disk's write cache on (non-zero) or off and stores SZK_DISK_CACHE "on" or "off"
 * (only when it differs, under lock_orvainfo; a failed store is not reported): 0, or -1. */
ORVA_API int ORVADCacheEnableWrite(int on);
/* 1 when the drive reports its write cache on (IDENTIFY word 85 bit 5), else 0, also on error. */
ORVA_API int BlORVADCacheIsWriteEnabled(void);

/* The health flags of SZF_HDHEALTH (0 when the file is missing). */
ORVA_API int ORVAHDHealthGet(void);
/* Writes the key of one health bit with its value (set non-zero) or empty (0): 0, or -1 for a
 * value that is not exactly one bit of the table (nothing written) or a file code. */
ORVA_API int ORVAHDHealthSet(int bit, int set);

/* Stores SZK_RC_POWER "no" (0) or "yes" (1) under lock_orvainfo: 0, or -1 with BAD_ARGUMENT,
 * LOCK, UNLOCK or a file code. */
ORVA_API int ORVASetRCPowerConfig(int index);

/* Appends "<device> <mount point> <type> defaults 0 0" to SZF_FSTAB under lock_fstab: 0, or -1 with
 * BAD_ARGUMENT (NULL, an empty field, a blank, tab or control character, a line over 255
 * characters), LOCK, WRITE or UNLOCK. */
ORVA_API int ORVAFstabLineAdd(const char *device, const char *mountPoint, const char *type);
/* Drops every line of SZF_FSTAB whose second field is the mount point, whatever its device: 0, or
 * -1 with BAD_ARGUMENT (NULL, empty, a blank, tab or control character), NO_MEMORY, LOCK, WRITE
 * (also a missing file) or UNLOCK. */
ORVA_API int ORVAFstabLineRemove(const char *mountPoint);

/* The temperature of a disk device from its SMART attribute 194 (degrees Celsius), or -1: the device
 * cannot be opened, has no SMART, or reports no temperature. */
ORVA_API int ORVADiskTemperatureGet(const char *device);
/* A SMART request on an open device: 0 enables SMART, 1 reads the 512-byte data block into data. 0,
 * or -1 for another request or a refused command. */
ORVA_API int ata_command_interface(int fd, int request, char *data);

/* ---- Removable disks: USB device information, probes, numbers and hot plug, formatting,
 * mounting and share export (USB and the eSATA disk) ---- */

#define SZF_USBTAB "/tmp/usbtab"
#define SZF_USBGUIDTAB "/tmp/usbguidtab"
#define SZF_USBDISKAPPLYING "/tmp/usbdiskapplying"
#define SZF_USBINFOALL "/tmp/usbinfoall"
#define SZF_USBNO_GUID_MAP "/usr/orva/etc/usbno_guid.map"
#define SZF_USB_DEVICES "/proc/bus/usb/devices"
#define SZF_USB_MAP "/usr/orva/etc/usb.map"
#define SZF_PROC_MOUNTS "/proc/mounts"
#define SZK_USB_USED "used"
#define SZK_USB_COPY_DEV "usbcopydev"
#define SZK_DEFAULT_FS "defaultfs"
#define SZK_ESATA_DISK_NAME "esatadiskname"

#define ORVA_USB_VOLUME_PREFIX "/volumeUSB"
#define ORVA_USB_SHARE_WORD "usbshare"
#define ORVA_USB_BACKUP_WORD "usbbackup"
#define ORVA_USB_DISK_DESCRIPTION "USB Disk "
#define ORVA_USB_MAX_NUMBER 15

/* Codes of the removable-disk functions. */
#define OLIB_ERR_USB_NOT_IN_KERNEL 0x2B00 /* the USB device is not in the kernel's device list */
#define OLIB_ERR_MOUNT 0x2C00             /* mounting failed */

/* Kinds of ORVAUSBDEVINFO.iType and masks of ORVAUSBDevEnum. */
#define ORVA_USB_TYPE_OTHER 1
#define ORVA_USB_TYPE_DISK 2
#define ORVA_USB_TYPE_PRINTER 4
#define ORVA_USB_TYPE_IN_TABLE 0x8000 /* added in the list form for a device of SZF_USBTAB */

/* File-system type numbers passed between the backup and formatting functions. */
#define ORVA_FS_REISERFS 0
#define ORVA_FS_VFAT 1
#define ORVA_FS_EXT3 2

/* A USB device as the kernel's device list describes it. */
typedef struct _tag_ORVAUSBDEVINFO_ {
    int iType;     /* ORVA_USB_TYPE_...; in the list form 0, or the kind + ORVA_USB_TYPE_IN_TABLE */
    int iBus;      /* "Bus" of the "T:" line */
    int iLevel;    /* "Lev" */
    int iDevNum;   /* "Dev#" */
    int iSpeed;    /* "Spd", whole megabits */
    int iClass;    /* interface class ("Cls", hexadecimal) */
    int iSubClass; /* "Sub", hexadecimal */
    int iPort;     /* "Port"; the front port reports 99 */
    char szDriver[128];
    char szManufacturer[128]; /* the name map's vendor name, else the device's own */
    char szProduct[128];      /* the name map's product name, else the device's own */
} ORVAUSBDEVINFO, *PORVAUSBDEVINFO;

/* A removable disk's volume. */
typedef struct _tag_ORVADISKVOLINFO_ {
    long long llTotalMB; /* 0 when not mounted */
    long long llUsedMB;
    int iStatus; /* 0 normal, 1 mounted with "corrupt", 2 the size, sector 0 or statfs failed */
    char szShareName[128];
    char szSharePath[128];
    char szFSType[64];      /* "ext3", "reiserfs", "vfat" */
    char szDescription[64]; /* "USB Disk N", "External SATA Disk" */
    char szMountPoint[128]; /* "" when not mounted */
} ORVADISKVOLINFO, *PORVADISKVOLINFO;

/* USB device information. The device list is SZF_USB_DEVICES, names come from SZF_USB_MAP. */
/* The kernel names of SZF_USBTAB for the mask (2 disks whose "/dev" node opens, 4 printers; with both,
 * a printer's "/dev/usb" node must open too) as a packed name list in buffer; a NULL buffer with size
 * 0 only counts. The number of names with *needed set, 0 without the table, or -1 with BAD_ARGUMENT,
 * BUFFER_TOO_SMALL, READ or NO_MEMORY. */
ORVA_API int ORVAUSBDevEnum(int mask, char **buffer, int size, int *needed);
/* The bus and device number of the device's bus path in SZF_USBTAB: 0, or -1 (BAD_ARGUMENT for a
 * missing argument or a name that is not a kernel name, MALFORMED_LINE for a bad path). */
ORVA_API int ORVAUSBIGetNumByName(const char *device, int *bus, int *devNum);
/* The record of a device of SZF_USBTAB: 0; -1 with BAD_ARGUMENT when the table has no usable bus
 * path for it, OPEN without a device list, and without a new code when the kernel lists no device
 * there. The record is written only on success. */
ORVA_API int ORVAUSBDevGetInfo(const char *device, PORVAUSBDEVINFO info);
/* The same for a bus path ("/proc/bus/usb/001/002"), which is cut in place before its last '/'
 * when it is well formed (else BAD_ARGUMENT); iType is 1. */
ORVA_API int ORVAUSBDevBusnoGetInfo(char *busPath, PORVAUSBDEVINFO info);
/* The record of the device at bus and devNum, its kind taken from the name: 0, or -1 as above. */
ORVA_API int ORVAUSBIDevGetInfo(const char *device, PORVAUSBDEVINFO info, int bus, int devNum);
/* One record per interface of the device list into a heap array the caller frees (also when the
 * count is 0): the number of records, 0 when none or on failure (OPEN, NO_MEMORY: then no array). */
ORVA_API int ORVAUSBDevListGetInfo(PORVAUSBDEVINFO *list);
/* The record's port (99 for the front port), or -1 without a record. */
ORVA_API int ORVAUSBDevGetPort(const ORVAUSBDEVINFO *info);
/* The map's vendor and product names for the ids, cut to the sizes: 0 when the vendor's block ended
 * or the product was found, -1 when the vendor is missing, the map ends inside its block (the vendor
 * name is copied), or with BAD_ARGUMENT or OPEN. A name not found leaves its buffer as it was. */
ORVA_API int ORVAIUSBMapGetNames(long vendorId, char *vendor, int vendorSize, long productId, char *product,
                                 int productSize);
/* The item after the first item equal to item, or NULL. */
ORVA_API const char *ORVAIStrListGetNext(POLIBSZLIST list, const char *item);

/* Probes and volume information. A device is a kernel name ("sdb", "sdb1") or one under "/dev/";
 * any other name is BAD_ARGUMENT and nothing is opened. */
/* Reads (writes) the 512-byte sector at sector x 512 (a 64-bit offset) of the device: 0, or -1 with
 * BAD_ARGUMENT (no buffer, a bad name), OPEN, SEEK or DISK_MEASURE (fewer than 512 bytes moved).
 * A failed read leaves the buffer as it was. */
ORVA_API int ORVAReadOneSectorFromDev(const char *device, unsigned int sector, void *buffer);
ORVA_API int ORVAWriteOneSectorToDev(const char *device, unsigned int sector, const void *buffer);
/* The device's size in MiB (512-byte sectors / 2048) into *sizeMB: 0, or -1 with BAD_ARGUMENT or
 * DISK_MEASURE (the device cannot be opened or measured). */
ORVA_API int ORVAIDevGetSize(const char *device, long long *sizeMB);
/* 1 when sector 0 of the device is a FAT16 or FAT32 boot sector of the whole device (no FAT type in
 * the first partition entry), else 0, also when it cannot be read (BAD_ARGUMENT for a bad name). */
ORVA_API int ORVAIIsWholeDiskFat(const char *device);
/* 1 when a six-field line of SZF_PROC_MOUNTS has the path as its mount point, 0 when none has, -1
 * with BAD_ARGUMENT (NULL), NO_MEMORY or the table's OPEN or READ. */
ORVA_API int ORVAIIsPathMounted(const char *path);
/* Entry partition (above 0) of the device's table as "/sbin/sfdisk -l -uS -N<n>" lists it: its size
 * in sectors with *start and *type set (each unless NULL), or -1 with start and type untouched (no
 * entry, a tool that failed or was killed; BAD_ARGUMENT for a bad partition or name). */
ORVA_API long long ORVAIPartGetInfo(int partition, const char *device, unsigned long long *start,
                                    unsigned int *type);
/* 1 when the device's boot record holds the appliance's own layout (system partition 1 at 63 of
 * 273042 sectors, type 83; swap partition 2 at 273105 of 787185 sectors, type 82; data partition 3
 * of type 83), else 0, also when it cannot be read. */
ORVA_API int BlORVAIIsSysDiskLayout(const char *device);
/* 1 when sector 128 of the partition holds the mark "OrVaRs2Fs" at byte 52, else 0. */
ORVA_API int BlORVAIIsReiserfs(const char *partition);
/* 1 when sector 2 of the partition holds the ext2/ext3 magic 0xEF53 at byte 56, else 0. */
ORVA_API int BlORVAIIsExt3(const char *partition);
/* Fills the volume record of a USB disk from the line of SZF_PROC_MOUNTS that mounts its data
 * partition (3 on the appliance's own layout, else 1) or the whole device: mount point, file system,
 * "USB Disk <n>" with n from the mount point, the first share whose path is the mount point or lies
 * below it, and the sizes from statfs; a disk not mounted gets only the description, with the
 * number registered for its GUID. 0, or -1 with BAD_ARGUMENT (the record untouched), OPEN (the mount
 * table) or the code of a number that is not registered. */
ORVA_API int ORVADiskUSBDevGetVolInfo(const char *device, PORVADISKVOLINFO info);

/* USB disk numbers, device tables and hot plug. Disks are numbered 1 to 15; a number stays with the
 * disk's GUID in SZF_USBNO_GUID_MAP, and "used" in SZF_USBDISKAPPLYING lists the numbers of the
 * disks present. Changes are made under lock_usbidmap. A device is a kernel name ("sdb") or one under
 * "/dev/"; anything else is BAD_ARGUMENT. GUIDs are cut to 63 bytes, and device texts lose their
 * control characters, before they are stored or compared. */
/* The number registered with the GUID: 0, or -1 with NOT_FOUND (*number then -1) or BAD_ARGUMENT. */
ORVA_API int ORVAIUSBGuidGetPostfixNumber(const char *guid, int *number);
/* The number of the device's GUID from SZF_USBGUIDTAB: 0, or -1 with NOT_FOUND or BAD_ARGUMENT. */
ORVA_API int ORVAIUSBDevGetPostfixNumber(const char *device, int *number);
/* The number the device's GUID has, else the lowest that "used" does not list; -1 when all 15 are
 * taken (no code) or with BAD_ARGUMENT. Takes no lock: the caller holds lock_usbidmap. */
ORVA_API int ORVAIUSBGetFreePostfixNumber(const char *device);
/* Adds (remove 0) or removes (remove 1) the number in "used": 0, or -1 with BAD_ARGUMENT (a number
 * to add outside 1..15), LOCK, UNLOCK, NO_MEMORY or a file code. */
ORVA_API int ORVAIModifyUSBUsedList(int number, int remove);
/* Gives the device a number (forcedNumber when above 0) and records it in the map and "used"; the
 * GUID the map held for that number goes into previousGuid (size bytes, cut to fit; "" when none)
 * for a roll-back: 0, or -1 with BAD_ARGUMENT, LOCK, UNLOCK, NOT_FOUND (no GUID), a file code, or no
 * code when no number is free. */
ORVA_API int ORVAUSBRegisterPostFixNumberEx(const char *device, int *number, char *previousGuid, int size,
                                            int forcedNumber);
ORVA_API int ORVAUSBRegisterPostFixNumber(const char *device, int *number, char *previousGuid, int size);
/* Undoes a registration: the previous GUID back under the number, the number out of "used": 0, or
 * -1 with BAD_ARGUMENT, LOCK, UNLOCK or a file code. */
ORVA_API int ORVAUSBRollBackPostFixNumberMap(int number, const char *previousGuid);
/* Plug-in of a USB disk: records it in the device tables, mounts and shares it (ext3, reiserfs, then
 * vfat) or, when none fits, numbers it: 0 (also for a disk that could not be mounted), or -1 with
 * BAD_ARGUMENT, USB_NOT_IN_KERNEL, BUFFER_TOO_SMALL (the removed disks could not be listed), LOCK,
 * UNLOCK, or after a failed table write. */
ORVA_API int ORVAUSBMountEx(const char *device, const char *busPath, const char *guid, int forcedNumber);
ORVA_API int ORVAUSBMount(const char *device, const char *busPath, const char *guid);
/* Pull-out of a USB disk: unmounts and unshares it or frees its number, and removes it from the
 * device tables (the map keeps its GUID): 0, or -1 with BAD_ARGUMENT, LOCK (after 510 seconds),
 * UNLOCK, or when a step failed. */
ORVA_API int ORVAUSBUnMount(const char *device);
/* Pulls out the disks of SZF_USBTAB that the kernel no longer lists: 1 when there was one, 0 when
 * not, -1 when the table could not be listed. */
ORVA_API int ORVAIUSBCleanRemovedDev(void);
/* Applies every device of SZF_USBINFOALL once after start-up (at most 21 disks, one printer, the UPS
 * and camera helpers): 0, or -1 with LOCK, UNLOCK or when the list could not be read. */
ORVA_API int ORVAUSBBatchMount(void);

/* Formatting, mounting and share export. */
/* Repartitions the USB disk (a whole disk's kernel name, with or without "/dev/") to one partition,
 * formats it with "defaultfs" of the model's defaults (reiserfs or ext3; reiserfs when absent),
 * mounts and exports it as "usbshare<n>". A mounted disk is unmounted first and keeps its number, a
 * disk never numbered takes the lowest free one. Only a disk SZF_USBTAB lists, with no partition an
 * array of "/proc/mdstat" uses or mounted but on a removable volume, is formatted. 0, or -1 with
 * BAD_ARGUMENT (no such disk; nothing runs), LOCK, UNLOCK or a code of the mount; a failure before
 * the mount frees the number. */
ORVA_API int ORVAUSBVolInit(const char *device);
/* The same with one FAT32 partition (type b), mounted and exported as vfat. */
ORVA_API int ORVAUSBVolInitFAT(const char *device);
/* Formats a backup disk with the file system of fsType (ORVA_FS_...) on one partition from sector
 * 16065, writes its identification sector, then mounts it and exports "usbbackup" read by admin,
 * unless another disk is the online backup disk (it then stays unmounted). 0, or -1 as
 * ORVAUSBVolInit, BAD_ARGUMENT also for fsType outside 0..2. */
ORVA_API int ORVAUSBBackupVolInit(const char *device, int fsType);
/* Mounts a share disk ("reiserfs", "ext3": partition 1 on "/volumeUSB<n>", the appliance's own layout
 * partition 3 read-only on "/volumeUSB<n>/usbshare"; "vfat": partition 1, or the whole device for a
 * FAT stick without a table, on "/volumeUSB<n>/usbshare"), after unmounting it and registering its
 * number (forcedNumber above 0 asks for that one), stored in *number unless NULL; exports
 * "usbshare<n>" when exportShare is non-zero. A mount point is wiped first, and refused when another
 * disk is mounted at or below it or it lies on one. 0, the export's failure, or -1 with BAD_ARGUMENT,
 * MOUNT (the tool refused: no file system of that type) or a code of the registration; a failure
 * after the registration gives the number back. */
ORVA_API int ORVAUSBVolMountEx(const char *device, const char *fileSystem, int exportShare, int *number,
                               int forcedNumber);
/* ORVAUSBVolMountEx with forcedNumber 0. */
ORVA_API int ORVAUSBVolMount(const char *device, const char *fileSystem, int exportShare, int *number);
/* Mounts a backup disk's partition 1 on "/volumeUSB<n>" ("/volumeUSB<n>/usbbackup" for vfat) and
 * exports "usbbackup" (read by admin) when exportShare is non-zero: results as ORVAUSBVolMountEx. */
ORVA_API int ORVAUSBBackupVolMount(const char *device, const char *fileSystem, int exportShare, int *number,
                                   int forcedNumber);
/* Unmounts the disk: cancels a USB copy reading from it, deletes its share, clears the AppleTalk
 * metadata of a vfat volume when removeMetadata is 1, frees its number, unmounts partition 1 (3 for
 * the appliance's layout; else the whole device) and removes the share's folder unless another disk
 * is mounted at or below it. 0, or -1 with BAD_ARGUMENT, a code of the volume record, the
 * used-number list or the reload, or none when the disk is not mounted or the unmount failed. */
ORVA_API int ORVAUSBVolUnMount(const char *device, int removeMetadata);
/* Exports the mounted disk's share (shareName at sharePath, an appliance path) with the rights
 * ORVAIUSBShareRightGet gives, or, when they cannot be had, with "@users" writing and the comment "USB
 * Disk" ("SATA Disk" for the eSATA disk, esata non-zero): 0, or -1 with BAD_ARGUMENT (no device
 * kernel name, no name or path, a name above 63 or a path above 127 bytes) or a code of
 * ORVAIUSBVolExportEx. */
ORVA_API int ORVAIUSBVolExport(const char *device, const char *shareName, const char *sharePath, int esata);
/* Creates the share with ORVAShareSet (browseable; NULL lists are empty; a NULL comment becomes the
 * device's vendor name, else "USB Disk") and reloads the file services: 0, or -1 with BAD_ARGUMENT
 * (as ORVAIUSBVolExport), a code of ORVAShareSet (a share of that name exists, a path off the
 * removable volumes, a bad right) or of the reload. */
ORVA_API int ORVAIUSBVolExportEx(const char *device, const char *shareName, const char *sharePath,
                                 int nUsersRight, const char *writeList, const char *readList,
                                 const char *invalidUsers, const char *comment);
/* The rights of the disk's share, into *hash (allocated by the caller) as "guid", "comment", "write
 * list", "read list" and "invalid users". SZF_SHARE_RIGHT_MAP remembers them per share with the disk's
 * GUID (SZF_USBGUIDTAB; "HAKULAMATATA" for the eSATA disk): a section of five pairs or more with
 * this GUID gives its lists, less the users and groups that no longer exist (the section is then
 * rewritten without them); otherwise the section is written anew with the defaults ("@users"
 * writing, the vendor name or "USB Disk"/"SATA Disk" as comment), a map that is no regular file
 * being replaced first. Written under lock_smb. 0, or -1 with BAD_ARGUMENT, NOT_FOUND (the disk has
 * no GUID), LOCK, UNLOCK, CREATE, NO_MEMORY or a file code (the map then as it was). */
ORVA_API int ORVAIUSBShareRightGet(const char *device, const char *shareName, POLIBSZHASH *hash, int esata);
/* Deletes every USB and eSATA share, keeping their folders and their remembered rights: the number
 * deleted, or -1 with a code of ORVAShareEnum1 or ORVAIShareDelete. */
ORVA_API int ORVAUSBShareDeleteAll(void);
/* Clears the AppleTalk metadata of the removable volume holding path ("/volumeUSB<n>/..." or
 * "/volumeSATA/..."): for vfat (fsType ORVA_FS_VFAT) "/volume1/@pplepriv@te/USB<last digit of n>"
 * ("SATA" with esata non-zero), else the volume's own "@pplepriv@te". It is moved aside at once, to
 * "/volume1/@pplepriv@te/DEVTMP<pid>.<n>", a name that no other call and no existing folder has, and
 * removed in the background. 0, also when there is none; -1 with BAD_ARGUMENT (any other path) or
 * COMMAND (the move failed: the metadata stays). */
ORVA_API int ORVAIMacRemoveDb(const char *path, int fsType, int esata);
/* Where the AppleTalk metadata of a file on a removable volume lies, in a buffer that the next call
 * overwrites: "/volume1/@pplepriv@te/USB<last character of the volume>/<rest>" for vfat, else
 * "<volume>/@pplepriv@te/<rest>"; NULL with BAD_ARGUMENT when no '/' follows the first character. */
ORVA_API const char *ORVAIMacDbPath(const char *path, int fsType);

/* ---- The eSATA disk ---- */

#define SZF_SATATAB "/tmp/satatab"
#define SZK_SUPPORT_SATA "supportSATA"
#define ORVA_SATA_VOLUME "/volumeSATA"
#define ORVA_SATA_SHARE_WORD "satashare"
#define ORVA_SATA_BACKUP_WORD "satabackup"
#define ORVA_SATA_DESCRIPTION "External SATA Disk"

/* The disk on the eSATA port, named by SZK_ESATA_DISK_NAME of the model's defaults. It needs no
 * number: a vfat disk is mounted on its share path ("/volumeSATA/satashare" for a share disk, kind 1,
 * "/volumeSATA/satabackup" for a backup disk, kind 0; the whole device when it is FAT without a
 * table), the appliance's own layout read-only from partition 3 on "/volumeSATA/satashare", any
 * other ext3 or reiserfs disk from partition 1 on "/volumeSATA". fsType is ORVA_FS_.... */
/* Partitions (entry 1 at 16065 for a backup disk, after its identification sector) and formats the
 * eSATA disk, marks a backup disk, and mounts and exports it, except a backup disk while another disk
 * is the online backup disk: 0, or -1 with BAD_ARGUMENT (a bad type or kind, a device that is not the
 * eSATA disk, or one of whose partitions an array lists or is mounted as a data volume) or the failed
 * step's code. */
ORVA_API int ORVASATAVolInit(const char *device, int fsType, int kind);
/* Mounts the disk (unmounting it first) and, with exportShare, exports "satashare" or, for a backup
 * disk, "satabackup" readable by admin only: 0, or -1 with BAD_ARGUMENT, MOUNT (the mount failed, or
 * something is mounted at or below the mount point, which is then left as it was) or the export's
 * code. */
ORVA_API int ORVASATAVolMount(const char *device, int fsType, int kind, int exportShare);
/* Deletes the disk's share and unmounts it (its data partition, else the whole device); the record
 * is the eSATA one for the eSATA disk, the USB one for another disk. With removeMetadata 1 a vfat
 * disk's AppleTalk metadata goes too. 0, also when it is not mounted, or -1 with BAD_ARGUMENT or the
 * code of the failed record read, share deletion or unmount. */
ORVA_API int ORVASATAVolUnMount(const char *device, int removeMetadata);
/* ORVADiskUSBDevGetVolInfo for the eSATA disk: the description ORVA_SATA_DESCRIPTION, no number, the
 * share among the eSATA shares only; a disk that is not mounted gets an empty mount point and 0. */
ORVA_API int ORVASATAGetVolInfo(const char *device, PORVADISKVOLINFO info);
/* Plug-in of a share disk: "init" in SZF_USBDISKAPPLYING and the device in SZF_SATATAB (under
 * lock_usbidmap), then a mount and export as ext3, reiserfs or vfat, the first that fits, and
 * "success": 0 whether or not a mount fitted, or -1 with BAD_ARGUMENT, LOCK or the table's code. */
ORVA_API int ORVASATAMount(const char *device);
/* Plug-in of a backup disk with the identification sector USBBKPIsDevBkpDisk read: with no backup disk
 * online, or the online one's id (no backup running) in its sector, it becomes the online backup disk
 * and is mounted and exported; while a backup runs to that id its own id is emptied; it stays offline
 * otherwise. 0, or -1 with BAD_ARGUMENT, LOCK, or after a failed record read or write or mount. */
ORVA_API int ORVASATAHotPlugIn(const char *device, const unsigned char *sector, int fsType);
/* Pull-out: unmounts the disk (with its metadata) and removes it from SZF_SATATAB: the unmount's
 * result, or -1 with BAD_ARGUMENT or when the table cannot be changed. */
ORVA_API int ORVASATAUnMount(const char *device);
/* USBBKPHotPullOutEx(device, 1). */
ORVA_API int ORVASATAHotPullOut(const char *device);
/* The eSATA disk's turn to take over as the backup disk: 0; no eSATA disk ever reports itself present. */
ORVA_API int ORVASATASetAlternativeBkpDisk(const char *device);
/* 0: the port has no presence test. */
ORVA_API int BlORVASATAIsPresent(void);
/* 0. */
ORVA_API int ORVASATAIAlwaysZero(void);
/* 0 when SZK_SUPPORT_SATA of SZF_ORVAINFO is "yes", else 1 (also when it cannot be read). */
ORVA_API int ORVASATACheckSupport(void);

ORVA_END_DECLS

#endif
