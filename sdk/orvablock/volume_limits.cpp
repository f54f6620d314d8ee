// The number of data volumes and the appliance's RAID switch.
#include "sdk/orvablock/volume_limits.h"

#include <orva/keyvalue.h>

#include <optional>
#include <strings.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/kept_read.h"

namespace orva::block {

int maxVolumeNumber() {
    return kMaxVolumes;
}

bool supportRaid() {
    ErrorStateKeeper keep;
    // Nearly every volume lookup asks for the switch: it is kept while the defaults file stays as
    // it was.
    static auto *kept = new filestate::KeptReads<int, bool>;
    const HostPath path = hostPath(SZF_ORVAINFO_DEFAULTS);
    return kept->get(path, 0, false, [&path]() -> std::optional<bool> {
        char value[5] = {};
        setErrorCode(0);
        const int got = orva::getKeyValue(path, "supportraid", value, sizeof value, 0);
        if (got < 0 || (got == 0 && errorCode() != err::NotFound)) return std::nullopt;
        return got > 0 && strcasecmp(value, "yes") == 0;
    });
}

} // namespace orva::block
