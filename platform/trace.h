// The trace of a simulated appliance: one line per device call, vendor call, machine fact, signal
// and progress record, in "<root>/.platform/trace", where tests read what the code asked of the
// machine. On the appliance nothing is traced.
#pragma once

#include <string>

#include "base/root.h"

namespace orva::platform {

// Host path of the trace file of a simulated appliance.
HostPath tracePath();
// Appends one line to the trace (no-op on the appliance).
void trace(const std::string &line);

} // namespace orva::platform
