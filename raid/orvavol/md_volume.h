// The md volume functions' own error code: set by every failure, never reset by a success. These
// functions never change the library error code.
#pragma once

namespace orva::mdvolume {

// Stores the module error code; returns 1, the md functions' failure result.
int fail(int code);

// True for the volume indexes 0..3.
bool isValidIndex(int index);

// The number of data volumes (ORVAVolGetMaxNum).
int maxVolumeNumber();

// True when the defaults file says "supportraid=yes" (any case): BlORVASupportRaid, which also puts
// back the library error code and errno.
bool supportRaid();

// Which volumes have a file system mounted (ORVAVolGetMounted): 0, or 1 with the module code set.
// The library error code may change on the way; ORVAVolGetMounted puts it back.
int mounted(int *mask, int *first, int *count);

} // namespace orva::mdvolume
