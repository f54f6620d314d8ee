// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/disk.h>

extern "C" {

// Answers -1 from every function here without looking at its arguments. The number and name
// outputs stay unwritten and no error code is stored, so a caller has to test the result before it
// reads a number or buffer it passed in.
int ORVAIUSBGuidGetPostfixNumber(const char *, int *) {
    return -1;
}

int ORVAIUSBDevGetPostfixNumber(const char *, int *) {
    return -1;
}

int ORVAIUSBGetFreePostfixNumber(const char *) {
    return -1;
}

int ORVAIModifyUSBUsedList(int, int) {
    return -1;
}

int ORVAUSBRegisterPostFixNumberEx(const char *, int *, char *, int, int) {
    return -1;
}

int ORVAUSBRegisterPostFixNumber(const char *, int *, char *, int) {
    return -1;
}

int ORVAUSBRollBackPostFixNumberMap(int, const char *) {
    return -1;
}

int ORVAUSBMountEx(const char *, const char *, const char *, int) {
    return -1;
}

int ORVAUSBMount(const char *, const char *, const char *) {
    return -1;
}

int ORVAUSBUnMount(const char *) {
    return -1;
}

int ORVAIUSBCleanRemovedDev(void) {
    return -1;
}

int ORVAUSBBatchMount(void) {
    return -1;
}

} // extern "C"
