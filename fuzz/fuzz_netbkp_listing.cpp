// The backup server's folder listing ("rsync --list-only" output) over arbitrary bytes. Nothing may
// crash, and every name taken is one that can become a share and a folder under "/volume1": not
// empty, not "." or "..", without '/', ':' or NUL, and accepted by the share-name check.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <orva/check.h>
#include <orva/strlist.h>

#include "sdk/orvanetbkp/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    POLIBSZLIST list = PslOLIBSzListAlloc(1024);
    if (list == nullptr) std::abort();
    (void)orva::netbkp::parseListing(std::string_view(reinterpret_cast<const char *>(data), size), &list);
    for (int i = 0; i < list->nItem; ++i) {
        const std::string name = list->pszItem[i];
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/:") != std::string::npos ||
            BlOLIBIsShareName(name.c_str()) != 1)
            std::abort();
    }
    OLIBSzListFree(list);
    return 0;
}
