/* The updater's functions. The program's main() calls UPDTMain(); tests link the same library and
 * call each stage in-process, on a run object they set up (updater/update_run.h). */
#ifndef ORVA_UPDATER_H
#define ORVA_UPDATER_H

#include <stdint.h>

#include <orva/manutil.h>
#include <orva/mtd.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Exit codes ---- */
#define UPDT_OK 0
#define UPDT_ERR_OPTION (-1)
#define UPDT_ERR_OPENDIR 1
#define UPDT_ERR_FCHDIR 2
#define UPDT_ERR_CHDIR 3
#define UPDT_ERR_RECOVER 4 /* the flash of an interrupted run could not be restored */
#define UPDT_ERR_READ_VER 6
#define UPDT_ERR_READ_PATCH_VER 7
#define UPDT_ERR_READ_MOD 8
#define UPDT_ERR_READ_PATCH_MOD 9
#define UPDT_ERR_VERSION 10
#define UPDT_ERR_COMPANY 12
#define UPDT_ERR_PATCH 13
#define UPDT_ERR_BACKUP 15
#define UPDT_ERR_NOMEM 16
#define UPDT_ERR_CONFIG 17
#define UPDT_ERR_READ_PARTS 18
#define UPDT_ERR_PLAN 19
#define UPDT_ERR_WRITE 20
#define UPDT_ERR_BUSY 21 /* another run holds the update lock */
#define UPDT_ERR_DEFAULTFS 22
#define UPDT_ERR_DRIVER_BUFFER 23
#define UPDT_ERR_REBOOT 24

/* The message key of each exit code 0..24 (NULL where the table has none). */
extern const char *const gszUpdtMessageKey[25];

/* ---- Plan records ---- */
typedef struct _tag_PATCHINFO_ {
    const char *szPartName; /* partition name; NULL ends the table */
    const char *szFileName; /* image file, relative to the update directory */
    uint32_t ulStart;       /* flash address */
    uint32_t ulDataLen;     /* bytes to write */
    uint32_t ulSize;        /* partition size in bytes */
    int32_t nBalance;       /* size in erase blocks minus the blocks the data needs */
    int32_t nBlockAdded;    /* erase blocks received (+) or given (-) */
    int fUpdate;            /* 1: the partition is written */
} PATCHINFO, *PPATCHINFO;

typedef struct _tag_PARTDEVICE_ {
    const char *szName;
    const char *szDevice;
} PARTDEVICE;

#define UPDT_MAX_PATCH 8
#define UPDT_VOLUME_SIZE 32
#define UPDT_DIR_SIZE 256

/* ---- The program ---- */
int UPDTMain(int argc, char **argv);

/* ---- Progress, message and update-log files ---- */
int UPDTIWriteStatusFile(const char *path, const char *text, int wait);
int UPDTSetProgress(char stage, int value);
int UPDTSetMessage(const char *key, const char *value);
void UPDTLogWrite(const char *text);
void UPDTLogTrim(void);

/* ---- Package analysis ---- */
int ErrUPDTIAnalyze(void);
int ErrUPDTIAnalyze_WholeSystem(void);
int ErrUPDTIAnalyze_Partial(void);
int UPDTCompareVersion(const char *a, const char *b);

/* ---- Partition plan ---- */
int UPDTInitPatchInfo(FISENTRY *entries, int count);
int ErrUPDTAdjustPartitionSize(PATCHINFO *table, int count);
int BlUPDTNeedResize(const PATCHINFO *table, int count);
int BlUPDTIsFixedPartition(const char *name);
const char *SzUPDTGetDeviceByName(const char *name);
int GetIdxByName(const char *name, const FISENTRY *entries, int count);

/* ---- Backup, patch and rollback ---- */
int UPDTExecute(const char *command);
int UPDTBackupOldPartition(FISENTRY *entries, int count);
int UPDTDoPatch(FISENTRY *entries, int count);
int UPDTRollBack(FISENTRY *entries, int count);
int UPDTLockAll(int lock);
int UPDTUnlockAllPartition(void);
int UPDTLockAllPartition(void);
int RecoverFISDirTable_M20QPlus_V284(void);

/* ---- DiskOnChip path ---- */
int UPDTMSysUpdate(char *stage);
int UPDTMSysGetPartitionInfo(FISENTRY *list);
int UPDTMSysInitPatchInfo(FISENTRY *list, int count);
int UPDTMSysFormat(const uint32_t *counts, int count);
int UPDTMSysDoPatch(FISENTRY *list, int count, int *repartitioned);
int UPDTMSysRollBack(FISENTRY *list, int count, int repartitioned);

/* ---- Configuration migration ---- */
int UPDTUpdateConfig(void);
int UPDTFixFtpAccounts(void);
int UPDTRenameFtpUser(const char *name);
/* Puts back the files the migration removed (after a rollback of the flash); 0 or -1. */
int UPDTIRestoreRemovedFiles(void);

/* ---- Flash configuration area ---- */
int UPDTSetReinstallFlag(void);

#ifdef __cplusplus
}
#endif

#endif
