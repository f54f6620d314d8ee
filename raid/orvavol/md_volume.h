// The md volume functions' own error code: set by every failure, never reset by a success. These
// functions never change the library error code.
#pragma once

namespace orva::mdvolume {

// Stores the module error code; returns 1, the md functions' failure result.
int fail(int code);

// True for the volume indexes 0..3.
bool isValidIndex(int index);

// Whether the model supports RAID ("supportraid" of the model defaults). The library error code may
// change: BlORVASupportRaid keeps it.
bool supportRaid();

} // namespace orva::mdvolume
