// Finding the temporary copies that a rewrite makes beside its target ("<name>.tmp" and six unique
// characters), so that a test can tell that none was left behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace orva::test {

inline std::vector<std::string> temporariesOf(const Sandbox &sandbox, std::string_view appliancePath) {
    const size_t slash = appliancePath.rfind('/');
    const std::string dir(slash == 0 ? "/" : appliancePath.substr(0, slash));
    const std::string prefix = std::string(appliancePath.substr(slash + 1)) + ".tmp";
    std::vector<std::string> found;
    for (const std::string &name : sandbox.list(dir))
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) found.push_back(name);
    return found;
}

inline bool temporaryLeft(const Sandbox &sandbox, std::string_view appliancePath) {
    return !temporariesOf(sandbox, appliancePath).empty();
}

} // namespace orva::test
