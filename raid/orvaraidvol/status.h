// Reading an array's state from the kernel's "/proc/mdstat" (the 2.4 shape: the array's line, a
// line with its size and slot map, and a progress line while it recovers or resyncs).
#pragma once

#include <orva/raidvol.h>

namespace orva::raidvol {

// The array's state as the block layer reads it from "/proc/mdstat" and "/proc/mounts"; sets the
// module error code on failure.
int statusGet(int md, PORVARAIDSTATUS status);

} // namespace orva::raidvol
