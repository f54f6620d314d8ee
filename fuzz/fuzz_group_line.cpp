// The group scanner and the packed group entry over an arbitrary group file (both line forms).
// Nothing may crash; every entry answered has a type of 0 to 3, members that are whole list
// elements, a name that finds the entry again, and a packed form whose size query tells the truth.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <orva/group.h>
#include <orva/unicode.h>

#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = std::filesystem::create_directories(scratchDir() + "/etc") || true;
    (void)made;
    writeInput(data, size, "etc/group");

    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i) {
        PORVAGROUP g = PgrpOLIBGetLocalGrEnt();
        if (g == nullptr) break;
        check(g->type >= 0 && g->type <= 3);
        check(std::strpbrk(g->szName, ":\n") == nullptr);
        for (char **m = g->pszMembers; *m != nullptr; ++m)
            check(**m != '\0' && std::strpbrk(*m, ",:\n") == nullptr);
        names.emplace_back(g->szName);
    }
    OLIBLocalGrEnd();

    for (const std::string &name : names) {
        PORVAGROUP again = PgrpOLIBGetLocalGrName(name.c_str());
        // Found again, unless the name is not UTF-8 and so never compares equal.
        if (OLIBUnicodeUTF8StrLen(name.c_str()) >= 0) check(again != nullptr);
        int needed = 0;
        if (OLIBGetLocalGrInfo(name.c_str(), nullptr, 0, &needed) != 0) continue;
        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
        int members = OLIBGetLocalGrInfo(name.c_str(), buffer.data(), needed, &needed);
        check(members >= 1);
    }
    return 0;
}
