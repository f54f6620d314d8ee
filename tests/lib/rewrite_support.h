// Finding the temporary copies that a rewrite makes beside its target ("<name>.tmp.<pid>." and six
// unique characters), so that a test can tell that none was left behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace orva::test {

inline std::vector<std::string> temporariesOf(const Sandbox &sandbox, std::string_view appliancePath) {
    const size_t slash = appliancePath.rfind('/');
    const std::string dir(slash == 0 ? "/" : appliancePath.substr(0, slash));
    const std::string prefix = std::string(appliancePath.substr(slash + 1)) + ".tmp.";
    std::vector<std::string> found;
    for (const std::string &name : sandbox.list(dir)) {
        if (!name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dot = rest.find('.');
        if (dot != 0 && dot != std::string::npos && rest.size() == dot + 7 &&
            rest.find_first_not_of("0123456789") == dot)
            found.push_back(name);
    }
    return found;
}

inline bool temporaryLeft(const Sandbox &sandbox, std::string_view appliancePath) {
    return !temporariesOf(sandbox, appliancePath).empty();
}

} // namespace orva::test
