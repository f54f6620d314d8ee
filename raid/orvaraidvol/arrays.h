// The md arrays' names and the command runner the array and disk modules share. md0 is the system
// array, md1 the swap array, md2..md5 the data arrays of "/volume1".."/volume4".
#pragma once

#include <string>

#include "base/status.h"

namespace orva::raidvol {

constexpr int kArrayCount = 6;
constexpr int kFirstDataArray = 2;

// True for the md numbers 0..5.
bool isValidArray(int md);
// "/dev/mdN" (appliance path).
std::string arrayDevice(int md);
// "/volume(N-1)", where a data array's volume is mounted (appliance path).
std::string arrayMountPoint(int md);

// Runs a command through the shell and tells whether it exited with status 0. A failure is logged
// in the modules' shared form, "<source>(<line>)Failed to fork : status = -1" when no shell could
// be started, "<source>(<line>)Failed to execute cmd : <command> , status = <wait status> ,
// WEXITSTATUS(status) = <exit status>" otherwise (a command killed by a signal included).
bool runLoggingFailure(const char *source, int line, const std::string &command);

// The exit status as the system reads it from a wait status (its second byte); -1 for a command
// that could not be started and for one killed by a signal, which has failed too.
int exitStatusOf(int waitStatus);

} // namespace orva::raidvol

namespace orva::raidvol {

// Stores the module error code; returns 1, the module's failure result.
int fail(int code);
// The module error code of the last failure.
int moduleError();

// The module reports through its own code only: whatever the calls beneath it store in the library
// error code (and errno) is put back.
template <class F> int keepingLibraryCode(F &&body) {
    ErrorStateKeeper keep;
    return body();
}

} // namespace orva::raidvol
