// The scan for data arrays that lost their disks, inside the library. What the scan does to the
// services and shares on an array is the caller's: the scan hands it over as reactions.
#pragma once

#include <chrono>
#include <functional>

namespace orva::mdvolume {

// The source name the scan's messages carry.
inline constexpr char kCrashScanSource[] = "raid/orvavol";

struct CrashReactions {
    // Stops (ORVA_SERVICE_ACT_STOP) or starts (ORVA_SERVICE_ACT_START) all services; the result
    // does not count.
    std::function<void(int kind)> actOnAllServices;
    // Switches off the services placed on the volume: 0, or non-zero with the library error code.
    std::function<int(int volume)> disableServicesOn;
    // Drops the ordinary shares on the volume from smb.conf, their folders kept; logs what fails.
    std::function<void(int volume)> dropSharesOn;
};

// Remounts the array's device read-only when "/proc/mounts" has it writable, the services stopped
// around it: 0, or -1 when the table cannot be read or the device is not mounted writable.
int remountReadOnly(const char *device, const CrashReactions &reactions);

// Looks at every md array in "/sys/block": one that lost every member is unmounted with its
// services switched off and its shares dropped (all services stopped once before the first and
// started again at the end), a crashed RAID 0 or 5 array is remounted read-only. Gives the number of
// arrays unmounted.
int scanCrash(const CrashReactions &reactions);

// How long ORVAVolMdScanCrash waits after it has stopped the services before it unmounts the first
// array (1 s).
void setServiceStopPause(std::chrono::milliseconds pause);

} // namespace orva::mdvolume
