// The md volume functions' own error code: set by every failure, never reset by a success.
#pragma once

namespace orva::mdvolume {

// Stores the module error code; returns 1, the md functions' failure result.
int fail(int code);

} // namespace orva::mdvolume
