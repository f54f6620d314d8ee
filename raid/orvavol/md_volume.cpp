// Data volumes on md arrays: volume index i is "/volume(i+1)" on "/dev/md(i+2)".
#include "raid/orvavol/md_volume.h"

#include <orva/keyvalue.h>
#include <orva/volume.h>

#include <strings.h>

#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"

namespace orva::mdvolume {
namespace {

constexpr int kMaxVolumes = 4;
int moduleError = 0;

} // namespace

int fail(int code) {
    moduleError = code;
    return 1;
}

bool supportRaid() {
    // This module reports through its own code only.
    ErrorStateKeeper keep;
    char value[5] = {};
    if (OLIBFileGetKeyValue(hostPath(SZF_ORVAINFO_DEFAULTS).c_str(), "supportraid", value, sizeof value, 0) <=
        0)
        return false;
    return strcasecmp(value, "yes") == 0;
}

} // namespace orva::mdvolume

extern "C" ORVA_API int ORVAVolGetErr(void) {
    return orva::mdvolume::moduleError;
}

extern "C" ORVA_API int ORVAVolGetMaxNum(void) {
    return orva::mdvolume::kMaxVolumes;
}

extern "C" ORVA_API int BlORVASupportRaid(void) {
    return ORVA_C_EDGE(0, orva::mdvolume::supportRaid() ? 1 : 0);
}
