// The scheduler's pid file. A number is read only from a text that is blanks, decimal digits and
// blanks, and it is the value those digits spell, never more than an int holds.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/orvamisc/tool_text.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<pid_t> pid = orva::parsePidFile(text);

    const std::string_view blanks = " \t\n\r";
    const size_t first = text.find_first_not_of(blanks);
    const size_t last = text.find_last_not_of(blanks);
    const std::string_view digits =
        first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
    bool allDigits = !digits.empty();
    for (char c : digits)
        allDigits = allDigits && c >= '0' && c <= '9';
    if (!allDigits) {
        check(!pid.has_value());
        return 0;
    }
    const std::string_view significant =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::string intMax = std::to_string(INT_MAX);
    const bool fits = significant.size() < intMax.size() ||
                      (significant.size() == intMax.size() && significant <= std::string_view(intMax));
    check(pid.has_value() == fits);
    if (pid) check(std::to_string(*pid) == significant);
    return 0;
}
