// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/usbbkp.h>

extern "C" {

// The caller's buffer is left unwritten, as in the other readers of this group, so it holds
// nothing to use after -1.
int USBBKPIGetDevPath(char *, int) {
    return -1;
}

int USBBKPGetUBDI(unsigned char *) {
    return -1;
}

int USBBKPSetUBDI(const unsigned char *) {
    return -1;
}

int USBBKPGetBkpIDFromUSB(char *, int) {
    return -1;
}

int USBBKPSetBkpIDToUSB(const char *) {
    return -1;
}

int USBBKPGetBkpIDFromLocal(char *, int) {
    return -1;
}

int USBBKPSetBkpIDToLocal(const char *) {
    return -1;
}

int USBBKPSetBkpResult(unsigned long) {
    return -1;
}

int USBBKPSetBkpID(const char *) {
    return -1;
}

int USBBKPIsSameBkpID(void) {
    return -1;
}

int ORVAUSBGetBackupID(char *, int) {
    return -1;
}

int USBBKPSetAlternativeBkpDisk(const char *) {
    return -1;
}

int USBBKPCancelTask(int) {
    return -1;
}

int USBBKPIClearStatus(unsigned int) {
    return -1;
}

int USBBKPChangeStatus(const char *, int) {
    return -1;
}

int USBBKPCleanStatus(const char *) {
    return -1;
}

// The answer is -1, neither yes nor no: a plain non-zero test would take the disk as backing up.
int USBBKPIsBackingUp(const char *) {
    return -1;
}

int USBBKPSetFormatting(const char *, int) {
    return -1;
}

int USBBKPIsAnyBackupDiskOnLine(char *, int) {
    return -1;
}

// Neither the buffer nor needed is written. The function of this name in orva::usbbkp is a
// separate one, declared to report 0 shares where this C function reports failure.
int USBBKPGetBackupShares(char **, int, int *) {
    return -1;
}

int USBBKPSetBackupShares(char **, int) {
    return -1;
}

int USBBKPDeleteBackupShare(char **, const char *, int) {
    return -1;
}

int USBBKPRenameBackupShare(char **, const char *, const char *, int) {
    return -1;
}

} // extern "C"
