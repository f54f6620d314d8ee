// The reinstall flag in the flash configuration area: after new firmware has been written, the boot
// code reinstalls the libraries from it.
#include <orva/manutil.h>

#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "updater/updater.h"

namespace orva::updater {
namespace {

int setReinstallFlag() {
    // Junior models keep no install options.
    if (BlORVAIsJuniorModel()) return 0;
    ORVAINSTOPTIONS options;
    // The block is written back only after it was read whole, so no byte of it is ever lost.
    if (int result = ErrORVAInstIReadOptionss(&options); result != 0) {
        ORVA_SYSLOG_ERR("ErrORVAInstIReadOptionss return failed and errno[%d]", result);
        return -1;
    }
    if (options.rgb[ORVA_INSTOPT_LEVEL] <= 1) options.rgb[ORVA_INSTOPT_LEVEL] = 2;
    options.rgb[ORVA_INSTOPT_BITS] |= ORVA_INSTOPT_REINSTALL_LIB;
    if (int result = ErrORVAInstIWriteOptionss(&options); result != 0) {
        ORVA_SYSLOG_ERR("ErrORVAInstIWriteOptionss return failed and errno[%d]", result);
        return -1;
    }
    return 0;
}

} // namespace
} // namespace orva::updater

extern "C" int UPDTSetReinstallFlag(void) {
    return ORVA_C_EDGE(-1, orva::updater::setReinstallFlag());
}
