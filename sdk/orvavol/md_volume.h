// The md volume functions' own error code: set by every failure, never reset by a success. These
// functions never change the library error code.
#pragma once

namespace orva::mdvolume {

// Stores the module error code; returns 1, the md functions' failure result.
int fail(int code);

// True for the volume indexes 0..3.
bool isValidIndex(int index);

// What ORVAVolGetMounted does, for the modules above: 0, or 1 with the module error code.
int mounted(int *mask, int *first, int *count);

} // namespace orva::mdvolume
