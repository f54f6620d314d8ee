// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/error.h>
#include <orva/usbbkp.h>

extern "C" {

int ORVAUSBIProcessSharedInfo(PORVAUSBBKPINFO, int, unsigned int) {
    return -1;
}

// No backup disk is online until the record is built: all zero, 0.
int ORVAUSBGetBackupInfo(PORVAUSBBKPINFO info) {
    if (info == nullptr) {
        OLIBErrSet(OLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *info = ORVAUSBBKPINFO{};
    return 0;
}

int ORVAUSBSetBackupInfoEx(PORVAUSBBKPINFO, unsigned int) {
    return -1;
}

int ORVAUSBSetBackupInfo(PORVAUSBBKPINFO) {
    return -1;
}

int ORVAUSBSetBackupInfoStatus(unsigned int, int) {
    return -1;
}

int ORVAUSBResetBackupInfo(void) {
    return -1;
}

} // extern "C"
