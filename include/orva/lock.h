/* Advisory lock files under "/tmp/lock/". */
#ifndef ORVA_LOCK_H
#define ORVA_LOCK_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define OLIB_LOCK_ORVAINFO 0x800u
#define OLIB_LOCK_PW 0x10u
#define OLIB_LOCK_GR 0x20u
#define OLIB_LOCK_SMB 0x40u
#define OLIB_LOCK_RC 0x80u
#define OLIB_LOCK_HOST 0x100u
#define OLIB_LOCK_EXPORTS 0x200u
#define OLIB_LOCK_NW 0x400u
#define OLIB_LOCK_APPLE 0x1000u
#define OLIB_LOCK_SNMP 0x2000u
#define OLIB_LOCK_WIN 0x4000u
#define OLIB_LOCK_TAPEBKP 0x8000u
#define OLIB_LOCK_CONNECT 0x10000u
#define OLIB_LOCK_USBIDMAP 0x20000u
#define OLIB_LOCK_DUSERUID 0x40000u
#define OLIB_LOCK_DUSERGID 0x80000u
#define OLIB_LOCK_FSTAB 0x100000u
#define OLIB_LOCK_HOTSWAP 0x200000u

/* Takes every lock named in request, all or none, with LOCK_SH or LOCK_EX (| LOCK_NB) of <sys/file.h>
 * in its low four bits, retrying every 50 ms for up to seconds (0: one try); takes nest within a
 * process. 0, or -1 with LOCK (busy, a bad operation, or a shared lock asked to become exclusive) or
 * a code of ErrOLIBFileLockInit. */
ORVA_API int ErrOLIBFileLock(unsigned int request, int seconds);
/* Releases one take of each held lock in mask; the last take unlocks: 0, or -1 with UNLOCK. */
ORVA_API int OLIBErrOLIBFileUnlock(unsigned int mask);
/* Makes "/tmp/lock" and the lock files when missing: 0, or -1 with CREATE (the directory) or OPEN. */
ORVA_API int ErrOLIBFileLockInit(void);
/* Closes this process's lock files, CloseOthers all but those in mask (a child does so before it
 * runs a program): 0, or -1 with UNLOCK. */
ORVA_API int OLIBFileLockCloseAll(void);
ORVA_API int OLIBFileLockCloseOthers(unsigned int mask);

ORVA_END_DECLS

#endif
