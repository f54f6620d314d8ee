/* USB copy: the contents of a USB disk at the front port copied into a destination share by a task
 * outside this library; its settings and the signals to the event daemon and the copy task. */
#ifndef ORVA_USBCOPY_H
#define ORVA_USBCOPY_H

#include <orva/common.h>
#include <orva/disk.h>

ORVA_BEGIN_DECLS

#define SZK_USB_COPY "usbcopy"
#define SZK_USB_COPY_FOLDER "usbcopyfolder"
#define SZF_USB_COPY_PID "/var/run/orvausbcopy.pid"
#define SZF_EVENT_DAEMON_PID "/var/run/scemd.pid"
#define ORVA_USB_FRONT_PORT 99

ORVA_API int USBCOPYIsDeviceAtFrontPort(const ORVAUSBDEVINFO *info);
ORVA_API int USBCOPYIsTaskRunning(void);
ORVA_API int USBCOPYCancelTask(void);
ORVA_API int USBCOPYINotifyEventDaemon(int signalNumber);
ORVA_API int USBCopyGetDestFolder(char *buffer, int size);
ORVA_API int USBCopySetDestFolder(const char *folder);
ORVA_API int SetUSBCopyFolderToDefault(void);
ORVA_API int CheckUsbDefaultFolderExist(char *buffer, int size);
ORVA_API int USBCopyResetShareFolder(const char *current, const char *deleted);

ORVA_END_DECLS

#endif
