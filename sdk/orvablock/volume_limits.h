// How many data volumes the appliance has room for, and whether it builds them on md arrays: the
// volume numbers every volume, quota and backup module counts with.
#pragma once

namespace orva::block {

// Volume indexes 0..3: "/volume1".."/volume4" on "/dev/md2".."/dev/md5".
inline constexpr int kMaxVolumes = 4;

// The number of data volumes.
int maxVolumeNumber();

// True when the appliance's defaults file says "supportraid=yes" (any case). Leaves the library
// error code and errno as they were.
bool supportRaid();

} // namespace orva::block
