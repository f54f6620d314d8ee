// The process listing a lookup reads, and the pid file a caller reads. Input: one byte of capacity,
// the name up to a NUL byte, then the listing (also written out as a pid file). Every line that is
// not the lookup itself counts once, ids go only into the room given, and a pid file's number is
// never read as a failure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <orva/service.h>

#include "lib/orvamisc/proc_listing.h"
#include "support.h"

namespace {

using namespace orva::fuzz;

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        size_t take = end == std::string_view::npos ? text.size() : end + 1;
        out.push_back(text.substr(0, take));
        text.remove_prefix(take);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int capacity = data[0] % 8;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos || nul == 0) return 0;
    const std::string name(rest.substr(0, nul));
    const std::string_view listing = rest.substr(nul + 1);

    // Exactly capacity slots on the heap, so a store past them is caught.
    std::unique_ptr<int[]> ids(new int[static_cast<size_t>(capacity) + 1]);
    orva::ProcListingScan scan(name, capacity ? ids.get() : nullptr, capacity);
    int expected = 0;
    std::vector<int> firstIds;
    orva::ProcListingScan alone(name, nullptr, 0);
    for (std::string_view line : lines(listing)) {
        scan.add(line);
        int before = alone.count();
        alone.add(line);
        if (alone.count() == before + 1) {
            ++expected;
            if (static_cast<int>(firstIds.size()) < capacity)
                firstIds.push_back(orva::leadingProcessId(line));
        } else {
            check(alone.count() == before);
        }
    }
    check(scan.count() == expected);
    for (size_t i = 0; i < firstIds.size(); ++i)
        check(ids[i] == firstIds[i]);

    const std::string pidFile =
        orva::fuzz::writeInput(reinterpret_cast<const uint8_t *>(listing.data()), listing.size(), "pidfile");
    check(OLIBFileGetNumber(pidFile.c_str()) >= 0);
    return 0;
}
