// The number of data volumes and the appliance's RAID switch.
#include "sdk/orvablock/volume_limits.h"

#include <orva/keyvalue.h>

#include <strings.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"

namespace orva::block {

int maxVolumeNumber() {
    return kMaxVolumes;
}

bool supportRaid() {
    ErrorStateKeeper keep;
    char value[5] = {};
    if (orva::getKeyValue(hostPath(SZF_ORVAINFO_DEFAULTS), "supportraid", value, sizeof value, 0) <= 0)
        return false;
    return strcasecmp(value, "yes") == 0;
}

} // namespace orva::block
