// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/disk.h>

extern "C" {

int ORVAUSBDevEnum(int, char **, int, int *) {
    return -1;
}

int ORVAUSBIGetNumByName(const char *, int *, int *) {
    return -1;
}

int ORVAUSBDevGetInfo(const char *, PORVAUSBDEVINFO) {
    return -1;
}

int ORVAUSBDevBusnoGetInfo(char *, PORVAUSBDEVINFO) {
    return -1;
}

int ORVAUSBIDevGetInfo(const char *, PORVAUSBDEVINFO, int, int) {
    return -1;
}

int ORVAUSBDevListGetInfo(PORVAUSBDEVINFO *) {
    return -1;
}

int ORVAUSBDevGetPort(const ORVAUSBDEVINFO *) {
    return -1;
}

int ORVAIUSBMapGetNames(long, char *, int, long, char *, int) {
    return -1;
}

const char *ORVAIStrListGetNext(POLIBSZLIST, const char *) {
    return nullptr;
}

} // extern "C"
