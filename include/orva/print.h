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

ORVA_API int ORVAPrinterEnableExt(int enable, const char *key, const char *szDevice);
ORVA_API int ORVAPrinterEnable(int enable);
ORVA_API int BlORVAPrinterSectionValid(void);
ORVA_API int ORVAPrinterGetID(const char *device, char *buffer, int size);
ORVA_API int ORVAPrinterSupportPostScript(const char *device);
ORVA_API int ORVAStartupPapd(const char *device);
ORVA_API int ORVAPrinterCleanSpool(void);
ORVA_API int ORVAPrinterClearDriverDb(void);
ORVA_API int ORVAPrinterDevCtl(int flag);

ORVA_END_DECLS

#endif
