// The module's own error code: set by failures, never reset by a success, separate from the
// library error code.
#include <orva/raiddisk.h>

#include "platform/c_edge.h"
#include "raid/orvaraiddisk/raid_disk.h"

namespace orva::raiddisk {
namespace {

int errorCode = 0;

} // namespace

int fail(int code) {
    errorCode = code;
    return 1;
}

int zeroOrOne(Status status) {
    if (status.ok()) return 0;
    if (status.code() != kNoModuleCode) return fail(status.code());
    return 1;
}

int moduleError() {
    return errorCode;
}

} // namespace orva::raiddisk

extern "C" ORVA_API int ORVARaidDiskGetErr(void) {
    return orva::raiddisk::moduleError();
}
