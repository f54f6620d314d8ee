// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/disk.h>

extern "C" {

int ORVAIUSBVolExport(const char *, const char *, const char *, int) {
    return -1;
}

int ORVAIUSBVolExportEx(const char *, const char *, const char *, int, const char *, const char *,
                        const char *, const char *) {
    return -1;
}

int ORVAIUSBShareRightGet(const char *, const char *, POLIBSZHASH *, int) {
    return -1;
}

int ORVAUSBShareDeleteAll(void) {
    return -1;
}

int ORVAIMacRemoveDb(const char *, int, int) {
    return -1;
}

const char *ORVAIMacDbPath(const char *, int) {
    return nullptr;
}

} // extern "C"
