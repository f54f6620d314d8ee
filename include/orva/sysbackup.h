/* The configuration backup: a chosen set of the appliance's settings saved into one binary file
 * ("configbackup.qbk" by custom) and restored from it. Categories are chosen by a mask of one-bit
 * ids; the file holds a 12-byte header and one record per exported category, every integer a 32-bit
 * big-endian number.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_SYSBACKUP_H
#define ORVA_SYSBACKUP_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Category ids (bits of a mask). */
#define ORVA_SYSBKP_TIME 0x1
#define ORVA_SYSBKP_HOSTNAME 0x2
#define ORVA_SYSBKP_LANGUAGE 0x8
#define ORVA_SYSBKP_MAIL 0x10
#define ORVA_SYSBKP_SHARE 0x20
#define ORVA_SYSBKP_APPLE 0x40
#define ORVA_SYSBKP_WINDOWS 0x80
#define ORVA_SYSBKP_USER 0x100
#define ORVA_SYSBKP_GROUP 0x200
#define ORVA_SYSBKP_HDSLEEP 0x400
#define ORVA_SYSBKP_FTP 0x800
#define ORVA_SYSBKP_USBBKP_SCHEDULE 0x1000
#define ORVA_SYSBKP_PPPOE 0x2000
#define ORVA_SYSBKP_USBBKP_SHARELIST 0x4000
#define ORVA_SYSBKP_PHOTO 0x8000
#define ORVA_SYSBKP_WEB 0x10000
#define ORVA_SYSBKP_MTU 0x20000
#define ORVA_SYSBKP_RCPOWER 0x40000
#define ORVA_SYSBKP_USBCOPY 0x80000
#define ORVA_SYSBKP_HTTPPORT 0x100000
#define ORVA_SYSBKP_DCACHE 0x200000
#define ORVA_SYSBKP_FETCHBAY 0x400000
#define ORVA_SYSBKP_MYSQL 0x800000
#define ORVA_SYSBKP_USER_QUOTA 0x1000000
/* Every category's id. */
#define ORVA_SYSBKP_ALL 0x1fffffb
/* The mask that the export alone takes as "every category". */
#define ORVA_SYSBKP_EXPORT_ALL 0x17ffffb

/* Writes the categories of mask, in the table's order, into a new file that replaces path (an
 * appliance path) only when the whole file was written; the file is created 0600. A category whose
 * model feature is off adds no record. 0, or -1 (NULL path, a file that cannot be made or written,
 * a failing category: the earlier file at path stays as it was). */
ORVA_API int ORVASysbkpExport(const char *path, int mask);
/* Restores the categories of mask from the file at path (an appliance path) with the network
 * services stopped around the restore. fOverConfig 0 restores only what the appliance lacks,
 * non-zero also replaces differing settings. The whole file is checked first: a malformed or
 * truncated file is refused with nothing applied. One import runs at a time: a second one while one
 * runs is refused at once. 0, or -1 (NULL path, a file that cannot be read, a malformed file, an
 * import running, services that cannot be stopped, any failing category; the other categories are
 * still restored then). Logs the restore event on success. */
ORVA_API int ORVASysbkpImport(const char *path, int mask, int fOverConfig);

ORVA_END_DECLS

#endif
