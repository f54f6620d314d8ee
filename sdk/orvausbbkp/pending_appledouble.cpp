// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/usbbkp.h>

extern "C" {

int g_blCopyCancel = 0;

int ORVAAppleDoubleCopy(const char *, const char *, int) {
    return -1;
}

} // extern "C"
