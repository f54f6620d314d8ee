// The array module's own error code, and the md arrays' names and command runner it takes from the
// block layer.
#pragma once

#include "base/status.h"
#include "sdk/orvablock/md_arrays.h"

namespace orva::raidvol {

using block::arrayDevice;
using block::arrayMountPoint;
using block::exitStatusOf;
using block::isValidArray;
using block::kArrayCount;
using block::kFirstDataArray;
using block::runLoggingFailure;

// Stores the module error code; returns 1, the module's failure result.
int fail(int code);
// The module error code of the last failure.
int moduleError();
// 0, or 1 with the failure's module error code stored: the result of an exported function.
int zeroOrOne(Status status);
// A disk module step taken by an array function: its failure's code is left in the disk module's
// error code (ORVARaidDiskGetErr), as the disk module's own functions leave it.
Status diskStep(Status status);

// The module reports through its own code only: whatever the calls beneath it store in the library
// error code (and errno) is put back.
template <class F> int keepingLibraryCode(F &&body) {
    ErrorStateKeeper keep;
    return body();
}

} // namespace orva::raidvol
