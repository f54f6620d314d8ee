// The appliance's scripts as the peer of the key=value files they source: a POSIX shell that sources
// one, in a clean environment with the root as its working directory, and says what it read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace orva::test {

struct Sourced {
    // The shell sourced the file to its end and exited with status 0.
    bool ok = false;
    // The variable OTHER, which no file of the appliance sets, is set afterwards.
    bool otherSet = false;
    // What "$key" expands to afterwards.
    std::string value;
    // The shell's complaints, for the failure message.
    std::string errors;
};

// Sources the file and reads the key. A key that is no shell variable name (the numbers of the USB
// GUID map) cannot be read that way: only the lines of the key are sourced then, each with the key
// renamed, which reads the value part of the line exactly as the assignment would.
Sourced sourceAndRead(const Sandbox &sandbox, std::string_view appliancePath, const std::string &key);

// Values that would run a command, set another variable or break the file when stored as given.
// A command they run creates "x", "y" or "z" in the working directory, the root.
const std::vector<std::string> &hostileValues();
// Whether such a command ran.
bool hostileCommandRan(const Sandbox &sandbox);

} // namespace orva::test
