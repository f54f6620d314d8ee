// Scaffold: answers failure until this group of functions is built; removed with it.
#include <orva/misc.h>
#include <orva/print.h>

extern "C" {

int ORVAPrinterEnableExt(int, const char *, const char *) {
    return -1;
}

int ORVAPrinterEnable(int) {
    return -1;
}

int BlORVAPrinterSectionValid(void) {
    return -1;
}

int ORVAPrinterGetID(const char *, char *, int) {
    return -1;
}

int ORVAPrinterSupportPostScript(const char *) {
    return -1;
}

int ORVAStartupPapd(const char *) {
    return -1;
}

int ORVAPrinterCleanSpool(void) {
    return -1;
}

int ORVAPrinterClearDriverDb(void) {
    return -1;
}

int ORVAPrinterDevCtl(int) {
    return -1;
}

int ORVAResetPrinter(const char *) {
    return -1;
}

} // extern "C"
