// The number of data volumes and the appliance's RAID switch.
#include "sdk/orvablock/volume_limits.h"

#include <orva/keyvalue.h>

#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/file_state.h"
#include "lib/orvafile/files.h"

namespace orva::block {
namespace {

// The switch as the defaults file gave it when last read, kept while the file's state stays the
// same: nearly every volume lookup asks for it. The fault seam sees the same calls either way.
struct RaidSwitch {
    std::mutex mutex;
    HostPath path;
    std::optional<filestate::FileState> state;
    bool on = false;
    int seamCalls = 0; // the open, reads and close the read took through the seam, two at least
};

RaidSwitch &raidSwitch() {
    static RaidSwitch *kept = new RaidSwitch;
    return *kept;
}

// Takes the seam calls a read of the file would take; false when one of them fails, as the read
// would have.
bool seamAllowsRead(int calls) {
    if (io::injectedFault(io::Op::Open)) return false;
    for (int i = 0; i < calls - 2; ++i)
        if (io::injectedFault(io::Op::Read)) return false;
    io::injectedFault(io::Op::Close); // a failed close of a file read does not fail the read
    return true;
}

} // namespace

int maxVolumeNumber() {
    return kMaxVolumes;
}

bool supportRaid() {
    ErrorStateKeeper keep;
    const HostPath path = hostPath(SZF_ORVAINFO_DEFAULTS);
    RaidSwitch &kept = raidSwitch();
    struct stat st;
    std::optional<filestate::FileState> state;
    if (::stat(path.c_str(), &st) == 0) state.emplace(st);
    {
        std::lock_guard<std::mutex> hold(kept.mutex);
        if (state && kept.state == state && kept.path == path)
            return seamAllowsRead(kept.seamCalls) && kept.on;
    }
    char value[5] = {};
    const int callsBefore = io::callsSoFar();
    setErrorCode(0);
    const int got = orva::getKeyValue(path, "supportraid", value, sizeof value, 0);
    const bool read = got > 0 || (got == 0 && errorCode() == err::NotFound);
    const bool on = got > 0 && strcasecmp(value, "yes") == 0;
    // A read the seam did not count (it was paused) is not kept: a kept read would then pass the
    // seam by when it counts again.
    const int seamCalls = io::callsSoFar() - callsBefore;
    std::lock_guard<std::mutex> hold(kept.mutex);
    kept.state.reset();
    if (read && state && filestate::settled(*state) && seamCalls >= 2) {
        kept.path = path;
        kept.state = state;
        kept.on = on;
        kept.seamCalls = seamCalls;
    }
    return on;
}

} // namespace orva::block
