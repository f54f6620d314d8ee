// The stored list of backup shares: any value splits into non-empty names without a comma, which pack
// into a buffer of the size asked for and never past a smaller one; joining them gives the value back
// without its empty items.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/orvausbbkp/backup_share_list.h"
#include "support.h"

using namespace orva::fuzz;
using namespace orva::usbbkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The value is read from the settings file as a C string: it ends at its first NUL.
    std::string_view value(reinterpret_cast<const char *>(data), size);
    value = value.substr(0, value.find('\0'));
    const std::vector<std::string_view> names = splitShareList(value);
    bool fits = true;
    for (const std::string_view name : names) {
        check(!name.empty() && name.find(',') == std::string_view::npos);
        if (name.size() >= static_cast<size_t>(kShareSlotBytes)) fits = false;
    }

    int needed = -1;
    const int counted = packShareList(names, nullptr, 0, &needed);
    if (!fits) {
        check(counted == -1);
        return 0;
    }
    check(counted == static_cast<int>(names.size()) && needed == counted * kSharePackedBytes);

    // The exact size packs all; one name's room less fails; guard bytes around stay untouched.
    for (int less : {0, 1, kSharePackedBytes}) {
        const int room = needed - less;
        if (room <= 0) continue;
        std::vector<char *> storage(static_cast<size_t>(room) / sizeof(char *) + 3);
        auto *bytes = reinterpret_cast<unsigned char *>(storage.data());
        std::memset(bytes, 0xA5, storage.size() * sizeof(char *));
        char **buffer = storage.data() + 1;
        const int packed = packShareList(names, buffer, room, &needed);
        check(packed == (less == 0 ? counted : -1));
        for (size_t i = 0; i < sizeof(char *); ++i)
            check(bytes[i] == 0xA5);
        for (size_t i = sizeof(char *) + static_cast<size_t>(room); i < storage.size() * sizeof(char *); ++i)
            check(bytes[i] == 0xA5);
        if (packed < 0) continue;
        std::vector<char *> list(buffer, buffer + packed);
        for (int i = 0; i < packed; ++i)
            check(std::string_view(list[static_cast<size_t>(i)]) == names[static_cast<size_t>(i)]);
        std::string joined;
        if (joinShareList(list.data(), packed, joined)) {
            std::string expected;
            for (const std::string_view name : names)
                expected += (expected.empty() ? "" : ",") + std::string(name);
            check(joined == expected);
        }
    }
    return 0;
}
