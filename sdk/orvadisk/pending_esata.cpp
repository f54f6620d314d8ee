// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/disk.h>

extern "C" {

// Gives every function here the fixed result -1. No argument is read, no device is touched and no
// error code is stored, so a caller that looks up the code after such a failure finds whatever an
// earlier call left there.
int ORVASATAVolInit(const char *, int, int) {
    return -1;
}

int ORVASATAVolMount(const char *, int, int, int) {
    return -1;
}

int ORVASATAVolUnMount(const char *, int) {
    return -1;
}

int ORVASATAGetVolInfo(const char *, PORVADISKVOLINFO) {
    return -1;
}

int ORVASATAMount(const char *) {
    return -1;
}

int ORVASATAHotPlugIn(const char *, const unsigned char *, int) {
    return -1;
}

int ORVASATAUnMount(const char *) {
    return -1;
}

int ORVASATAHotPullOut(const char *) {
    return -1;
}

int ORVASATASetAlternativeBkpDisk(const char *) {
    return -1;
}

int BlORVASATAIsPresent(void) {
    return -1;
}

int ORVASATAIAlwaysZero(void) {
    return -1;
}

int ORVASATACheckSupport(void) {
    return -1;
}

} // extern "C"
