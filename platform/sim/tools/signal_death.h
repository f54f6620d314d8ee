// How a stand-in tool dies by a scripted signal so that its caller sees what the appliance shows.
#pragma once

#include <string>

namespace orva::sim::tools {

// True when a shell command line is one simple command: no ';', '&', '|' or line end outside quotes
// ("2>&1" duplicates a descriptor and starts no second command).
bool isSimpleCommand(const std::string &command);

// Dies by the signal. A shell given one simple command with -c may exec it, and its caller then
// sees the tool's own signal death; the host's shell forks instead and reports 128+n. When this run
// is that one command, the shell that ran it dies with it, as the appliance's shell would show it.
[[noreturn]] void dieBySignal(int signal);

} // namespace orva::sim::tools
