// The converter table found through ICU_DATA: whatever the file holds, a lookup either finds
// nothing or a converter name made only of the characters such names use.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/unicode/codepage.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = orva::fuzz::scratchDir();
    orva::fuzz::writeInput(data, size, orva::codepage::kTableFile);
    ::setenv("ICU_DATA", dir.c_str(), 1);
    for (const char *name : {"orva_win_english", "orva_euc_chintrad", "orva_"}) {
        auto mapped = orva::codepage::mappedConverter(name);
        if (!mapped) continue;
        if (mapped->empty() || mapped->size() > 60) std::abort();
        for (char c : *mapped)
            if (!std::isalnum(static_cast<unsigned char>(c)) &&
                std::string_view("-_.,=@").find(c) == std::string_view::npos)
                std::abort();
    }
    return 0;
}
