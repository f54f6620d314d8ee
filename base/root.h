// The appliance's file-system root: "/" on the appliance, the directory named by ORVA_ROOT elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace orva {

// The directory named by ORVA_ROOT, or "" when it is unset or empty (the appliance itself).
std::string rootDir();

// True when the process runs against a simulated appliance (ORVA_ROOT set).
bool inSandbox();

// Turns an appliance path ("/etc/passwd") into the path this process opens. Relative paths are
// returned unchanged.
std::string hostPath(std::string_view appliancePath);

} // namespace orva
