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

/* 1 when the device sits at the front port (iPort 99), 0 when not or the model's "usbcopy" is "no",
 * -1 with BAD_ARGUMENT for no record. */
ORVA_API int USBCOPYIsDeviceAtFrontPort(const ORVAUSBDEVINFO *info);
/* 1 when the copy task of SZF_USB_COPY_PID runs, 0 when it has gone, -1 when the file names no
 * process that may be asked (no number, 0, 1, this process or its parent). */
ORVA_API int USBCOPYIsTaskRunning(void);
/* Sends SIGUSR2 to a running copy task: 0 (also when none runs), or -1 with SYSTEM_CALL. */
ORVA_API int USBCOPYCancelTask(void);
/* Sends SIGUSR1 or SIGUSR2 to the event daemon of SZF_EVENT_DAEMON_PID when the model's "usbcopy"
 * is "yes": 0 (also when nothing is sent), or -1 with BAD_ARGUMENT for another signal or SYSTEM_CALL. */
ORVA_API int USBCOPYINotifyEventDaemon(int signalNumber);
/* The destination share as "usbcopyfolder" holds it into buffer: 0, or -1 with BAD_ARGUMENT,
 * NO_MEMORY or a file code. A destination that is unset or names no share is set to the default for
 * the next call; this call still answers what it read. */
ORVA_API int USBCopyGetDestFolder(char *buffer, int size);
/* Sets the destination ("" for none) under lock_orvainfo, then sends the event daemon SIGUSR1 for a
 * name while a front-port disk is mounted (else runs the camera detector) and SIGUSR2 for none: 0,
 * or -1 with BAD_ARGUMENT (NULL, or a name the file cannot hold), a code of ErrOLIBFileLock, UNLOCK
 * or a file code, the setting unchanged. */
ORVA_API int USBCopySetDestFolder(const char *folder);
/* Sets the destination to the share "public" in any case, or to none without it: 0 or -1. */
ORVA_API int SetUSBCopyFolderToDefault(void);
/* The name of the share "public" (any case) into buffer (size at least 8): 1, 0 without one, or -1
 * with BAD_ARGUMENT, BUFFER_TOO_SMALL or 0x9400 (the shares could not be listed). */
ORVA_API int CheckUsbDefaultFolderExist(char *buffer, int size);
/* After the share deleted was deleted: when it is the destination current, the destination becomes
 * the default (none when "public" itself went): 1, 0 when not concerned, -1 with BAD_ARGUMENT or as
 * the setter fails. */
ORVA_API int USBCopyResetShareFolder(const char *current, const char *deleted);

ORVA_END_DECLS

#endif
