/* A build without the simulator, run with ORVA_ROOT naming a directory that holds "/etc/orva-marker"
 * (one line "marker" and one "key=value"): the library must refuse the root. Reading the file there
 * would find the line (1, the value); looking for "/etc/orva-marker" on this machine instead would
 * fail to open it (OPEN). A refusal fails with BAD_ARGUMENT and leaves the caller's buffer alone. */
#include <orva/orva.h>

#include <stdio.h>
#include <string.h>

static int refused(const char *call, int result, int failure) {
    const int code = OLIBErrGet();
    if (result == failure && code == OLIB_ERR_BAD_ARGUMENT) return 1;
    fprintf(stderr, "no_simulator: %s gave %d with library error 0x%04X, not %d with 0x%04X\n", call, result,
            code, failure, OLIB_ERR_BAD_ARGUMENT);
    return 0;
}

int main(void) {
    int passed = refused("OLIBFileFindLine", OLIBFileFindLine("/etc/orva-marker", "marker"), -1);

    char value[16] = "untouched";
    OLIBErrSet(0);
    passed &= refused("OLIBFileGetKeyValue",
                      OLIBFileGetKeyValue("/etc/orva-marker", "key", value, sizeof value, 0), -1);
    if (strcmp(value, "untouched") != 0) {
        fprintf(stderr, "no_simulator: OLIBFileGetKeyValue wrote \"%s\" into the buffer\n", value);
        passed = 0;
    }
    return passed ? 0 : 1;
}
