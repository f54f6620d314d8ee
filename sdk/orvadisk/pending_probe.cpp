// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/disk.h>

extern "C" {

int ORVAReadOneSectorFromDev(const char *, unsigned int, void *) {
    return -1;
}

int ORVAWriteOneSectorToDev(const char *, unsigned int, const void *) {
    return -1;
}

int ORVAIDevGetSize(const char *, long long *) {
    return -1;
}

int ORVAIIsWholeDiskFat(const char *) {
    return -1;
}

int ORVAIIsPathMounted(const char *) {
    return -1;
}

long long ORVAIPartGetInfo(int, const char *, unsigned long long *, unsigned int *) {
    return -1;
}

int BlORVAIIsSysDiskLayout(const char *) {
    return -1;
}

int BlORVAIIsReiserfs(const char *) {
    return -1;
}

int BlORVAIIsExt3(const char *) {
    return -1;
}

int ORVADiskUSBDevGetVolInfo(const char *, PORVADISKVOLINFO) {
    return -1;
}

} // extern "C"
