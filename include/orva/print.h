/* The USB printer "/dev/usb/lp0": its sharing through the Samba section [printers] and the
 * removable-device table, its IEEE 1284 device ID, the AppleTalk print server papd, the spool. */
#ifndef ORVA_PRINT_H
#define ORVA_PRINT_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_PRINTER_DEVICE "/dev/usb/lp0"
#define SZF_USB_INFO "/usr/orva/etc/usb.info"
#define SZK_PRINTER_ID "printer_id"
#define SZF_START_PAPD "/tmp/start_papd"
#define SZF_START_APPLE "/var/tmp/startapple"
#define SZF_ATALKD_PID "/var/run/atalkd.pid"
#define ORVA_PRINTER_SECTION "printers"
#define ORVA_PRINTER_KEYS 15

/* Switches printer sharing under lock_usbidmap and lock_smb: enabling sets key="szDevice" in
 * "/tmp/usbtab" (key a kernel name such as "lp0"; szDevice loses its control characters), clears the
 * Windows driver database when the printer's ID differs from "printer_id" of usb.info or cannot be
 * read, and adds [printers] to smb.conf; disabling drops the key and removes [printers]. A NULL key
 * leaves the table alone. 1 done, 0 the section already existed (enable) or was not removed, the key
 * not in the table (disable), or -1 with BAD_ARGUMENT, LOCK, UNLOCK, NO_MEMORY or a file code. */
ORVA_API int ORVAPrinterEnableExt(int enable, const char *key, const char *szDevice);
/* ORVAPrinterEnableExt(enable, NULL, NULL). */
ORVA_API int ORVAPrinterEnable(int enable);
/* 1 when smb.conf holds [printers] with exactly ORVA_PRINTER_KEYS keys, else 0 (NO_MEMORY stored
 * when a hash could not be had). */
ORVA_API int BlORVAPrinterSectionValid(void);
/* The IEEE 1284 device ID text of "/dev/usb/<device>" ("lp0") into buffer, cut to size - 1
 * characters: the ID's announced length when it exceeds size, else 0; -1 when the device cannot be
 * opened (9 tries a second apart while it is busy) or the ID read (8 tries), or with BAD_ARGUMENT for
 * a device that is no kernel name, a NULL buffer or a size below 1. */
ORVA_API int ORVAPrinterGetID(const char *device, char *buffer, int size);
/* 1 when the ID's command set ("CMD:" up to its ';') names POSTSCRIPT, 0 when not or when the ID has
 * none, -1 when the device cannot be opened or the ID read (BAD_ARGUMENT for a bad name). */
ORVA_API int ORVAPrinterSupportPostScript(const char *device);
/* For a printer that may be a PostScript one: with the AppleTalk daemon running, waits at most 60
 * seconds for "/var/tmp/startapple" to go and runs papd (0, or -1 when it failed or a signal ended
 * it); else, or when the wait ran out, creates the marker SZF_START_PAPD (0, or -1 when it cannot be
 * made or a link or another kind of file stands there). 0 at once for a printer without PostScript. */
ORVA_API int ORVAStartupPapd(const char *device);
/* Cancels every job (lprm all) and empties "/volume1/@spool": 0, or -1 when the spool could not be
 * emptied. */
ORVA_API int ORVAPrinterCleanSpool(void);
/* Clears the Windows printer-driver database; its tool's result is not examined: 0. */
ORVA_API int ORVAPrinterClearDriverDb(void);
/* The vendor request 0x40005007 (flag non-zero) or 0x40005008 on SZF_PRINTER_DEVICE: its result, -1
 * when the device cannot be opened. */
ORVA_API int ORVAPrinterDevCtl(int flag);

ORVA_END_DECLS

#endif
