// The backup server's folder listing ("rsync --list-only" output) over arbitrary bytes. Nothing may
// crash, and every name taken is one that can become a share and a folder under "/volume1": not
// empty, not "." or "..", without '/', ':' or NUL, and accepted by the share-name check.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <orva/check.h>

#include "sdk/orvanetbkp/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> names =
        orva::netbkp::parseListing(std::string_view(reinterpret_cast<const char *>(data), size));
    for (const std::string &name : names) {
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/:") != std::string::npos ||
            name.find('\0') != std::string::npos || BlOLIBIsShareName(name.c_str()) != 1)
            std::abort();
    }
    return 0;
}
