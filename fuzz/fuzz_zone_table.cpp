// The installation's zone table as the zone list and the value reader take it: every name listed is
// a word of the input before an '=', never a piece of a long value; the list fills exactly the size
// it asked for, with its pointers inside the buffer; a listed name's value fits the reader's limit or
// is refused, never cut.
#include <orva/error.h>
#include <orva/zone.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_root.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string root = orva::test::scratchRoot();
    static const bool made = [] {
        std::filesystem::create_directories(root + SZF_ZONEINFO_DIR);
        return true;
    }();
    (void)made;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    {
        std::ofstream out(root + SZF_TZTABLE, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    int needed = 0;
    check(ORVAZoneEnum(nullptr, 0, &needed) == 0);
    check(needed >= static_cast<int>(sizeof(char *)));
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    char *const start = reinterpret_cast<char *>(buffer.data());
    if (needed > static_cast<int>(sizeof(char *))) {
        check(ORVAZoneEnum(buffer.data(), needed - 1, &needed) == -1 &&
              OLIBErrGet() == OLIB_ERR_BUFFER_TOO_SMALL);
    }
    const int count = ORVAZoneEnum(buffer.data(), needed, &needed);
    check(count >= 0);
    check(buffer[static_cast<size_t>(count)] == nullptr);

    size_t lines = 0;
    for (size_t at = 0; at < input.size();
         at = input.find('\n', at) == std::string_view::npos ? input.size() : input.find('\n', at) + 1)
        ++lines;
    check(static_cast<size_t>(count) <= lines);

    for (int i = 0; i < count; ++i) {
        const char *name = buffer[static_cast<size_t>(i)];
        check(name >= start + (count + 1) * sizeof(char *) && name < start + needed);
        const std::string_view word(name);
        check(!word.empty() && word.find_first_of(" \t\r\n=") == std::string_view::npos);
        check(input.find(std::string(word) + "=") != std::string_view::npos ||
              input.find(std::string(word) + " ") != std::string_view::npos ||
              input.find(std::string(word) + "\t") != std::string_view::npos ||
              input.find(std::string(word) + "\r") != std::string_view::npos);

        int valueNeeded = 0;
        const int sized = ORVAZoneTableGet(name, nullptr, 0, &valueNeeded);
        if (sized == 0) {
            check(valueNeeded >= 1 && valueNeeded <= 1024);
            std::vector<char> value(static_cast<size_t>(valueNeeded));
            check(ORVAZoneTableGet(name, value.data(), valueNeeded, &valueNeeded) == 1);
            check(std::strlen(value.data()) + 1 == static_cast<size_t>(valueNeeded));
        } else {
            check(sized == -1);
        }
    }
    return 0;
}
