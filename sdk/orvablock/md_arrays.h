// The md arrays: their names, their state as "/proc/mdstat" and "/proc/mounts" give it, and the
// command runner the array and disk modules share. md0 is the system array, md1 the swap array,
// md2..md5 the data arrays of "/volume1".."/volume4".
#pragma once

#include <orva/raidvol.h>

#include <string>
#include <string_view>

#include "base/status.h"

namespace orva::block {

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

// Fills the fields of status that the mdstat text gives for array md (0..5): active, level, the
// masks, size, the slot counts, status and the sync fields. 0, or the array module's error code:
// NOT_LISTED, ARGUMENT (a progress text without '%'), COMMAND (a progress number longer than 20
// characters or without its '='). Logs as the system does.
int parseArrayState(std::string_view mdstat, int md, ORVARAIDSTATUS &status);

// The same, the text read from "/proc/mdstat", and the device and mount fields from "/proc/mounts"
// for an md number of 0..5. A failure carries the array module's error code (COMMAND for a file that
// cannot be read).
Status readArrayState(int md, ORVARAIDSTATUS &status);

} // namespace orva::block
