// Reading an array's state from the kernel's "/proc/mdstat" (the 2.4 shape: the array's line, a
// line with its size and slot map, and a progress line while it recovers or resyncs).
#pragma once

#include <orva/raidvol.h>

#include <string_view>

namespace orva::raidvol {

// Fills the fields of status that the mdstat text gives for array md (0..5): active, level, the
// masks, size, the slot counts, status and the sync fields. 0, or the module error code: NOT_LISTED,
// ARGUMENT (a progress text without '%'), COMMAND (a progress number longer than 20 characters or
// without its '='). Logs as the system does; sets no module error itself.
int parseArrayState(std::string_view mdstat, int md, ORVARAIDSTATUS &status);

// The same, the text read from "/proc/mdstat" and the mount fields from "/proc/mounts"; sets the
// module error code on failure.
int statusGet(int md, PORVARAIDSTATUS status);

// What ORVARaidVolEnum answers: the data arrays there are, as a mask of their numbers from the
// first data array, the lowest and their count; 0, else 1 with the module's own code set. The
// library error code may change: the exported function keeps it.
int enumerate(int *mask, int *first, int *count);

} // namespace orva::raidvol
