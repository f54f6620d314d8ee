#include "base/root.h"

#include <cstdlib>

namespace orva {

std::string rootDir() {
    const char *root = std::getenv("ORVA_ROOT");
    if (root == nullptr || *root == '\0') return {};
    std::string dir(root);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // A root of "/" is the appliance's own root.
    if (dir == "/") return {};
    return dir;
}

bool inSandbox() {
    return !rootDir().empty();
}

std::string hostPath(std::string_view appliancePath) {
    if (appliancePath.empty() || appliancePath.front() != '/') return std::string(appliancePath);
    return rootDir() + std::string(appliancePath);
}

} // namespace orva
