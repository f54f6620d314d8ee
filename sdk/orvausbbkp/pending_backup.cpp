// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/usbbkp.h>

extern "C" {

int USBBKPIsDevBkpDisk(const char *, unsigned char *, int *) {
    return -1;
}

int USBBKPIMakeUBDI(const char *) {
    return -1;
}

int USBBKPGetUBDIFromDev(const char *, unsigned char *) {
    return -1;
}

int USBBKPSetUBDIToDev(const char *, const unsigned char *) {
    return -1;
}

} // extern "C"
