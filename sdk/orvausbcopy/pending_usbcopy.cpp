// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/usbcopy.h>

extern "C" {

int USBCOPYIsDeviceAtFrontPort(const ORVAUSBDEVINFO *) {
    return -1;
}

int USBCOPYIsTaskRunning(void) {
    return -1;
}

int USBCOPYCancelTask(void) {
    return -1;
}

int USBCOPYINotifyEventDaemon(int) {
    return -1;
}

int USBCopyGetDestFolder(char *, int) {
    return -1;
}

int USBCopySetDestFolder(const char *) {
    return -1;
}

int SetUSBCopyFolderToDefault(void) {
    return -1;
}

int CheckUsbDefaultFolderExist(char *, int) {
    return -1;
}

int USBCopyResetShareFolder(const char *, const char *) {
    return -1;
}

} // extern "C"
