// Reading an array's state from the kernel's "/proc/mdstat" (the 2.4 shape: the array's line, a
// line with its size and slot map, and a progress line while it recovers or resyncs).
#pragma once

#include <orva/raidvol.h>

#include "base/status.h"

namespace orva::raidvol {

// The array's state as the block layer reads it from "/proc/mdstat" and "/proc/mounts"; sets the
// module error code on failure.
int statusGet(int md, PORVARAIDSTATUS status);

// What ORVARaidVolEnum answers: the data arrays there are, as a mask of their numbers from the
// first data array, the lowest and their count; ARGUMENT when every pointer is null. Each array
// found missing leaves its code as the module's own code, as statusGet does. The library error
// code may change: the exported function keeps it.
Status enumerate(int *mask, int *first, int *count);

} // namespace orva::raidvol
