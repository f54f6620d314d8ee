// The appliance's file-system root: "/" on the appliance, the directory named by ORVA_ROOT elsewhere.
#pragma once

#include <optional>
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

// The canonical appliance path that realpath() gives on the appliance: every symbolic link followed
// (an absolute target from the appliance's root, so a link never leads out of a simulated
// appliance), "." and ".." and repeated '/' removed; a relative path starts at the working
// directory. None, with errno set, when a component is missing or not a directory where one is
// needed, links nest too deep (ELOOP), or the working directory lies outside the root.
std::optional<std::string> resolvedPath(std::string_view appliancePath);

} // namespace orva
