// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/disk.h>

extern "C" {

int ORVAUSBVolInit(const char *) {
    return -1;
}

int ORVAUSBVolInitFAT(const char *) {
    return -1;
}

int ORVAUSBBackupVolInit(const char *, int) {
    return -1;
}

int ORVAUSBVolMountEx(const char *, const char *, int, int *, int) {
    return -1;
}

int ORVAUSBVolMount(const char *, const char *, int, int *) {
    return -1;
}

int ORVAUSBBackupVolMount(const char *, const char *, int, int *, int) {
    return -1;
}

int ORVAUSBVolUnMount(const char *, int) {
    return -1;
}

} // extern "C"
