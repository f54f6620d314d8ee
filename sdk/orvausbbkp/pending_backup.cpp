// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/usbbkp.h>

extern "C" {

int USBBKPHotPlugIn(const char *, const char *, const char *, const unsigned char *, int, int) {
    return -1;
}

int USBBKPHotPullOutEx(const char *, int) {
    return -1;
}

int USBBKPHotPullOut(const char *) {
    return -1;
}

int ORVAUSBGetBackupInfo(PORVAUSBBKPINFO) {
    return -1;
}

} // extern "C"
