// The output of "du -sk". A size comes only from a positive count at the start of the first line,
// and it is that count of KiB in bytes, never a wrapped or negative number.
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/orvamisc/tool_text.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view output(reinterpret_cast<const char *>(data), size);
    const long long bytes = orva::parseDuBytes(output);
    check(bytes >= 0);
    check(bytes % 1024 == 0);

    // The count as strtoll reads it: blanks, an optional sign, digits, up to the first line's end or
    // a NUL byte.
    std::string_view line = output.substr(0, output.find('\n'));
    line = line.substr(0, line.find('\0'));
    size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    const bool negative = at < line.size() && line[at] == '-';
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) ++at;
    long long kib = 0;
    bool overflow = false;
    bool any = false;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        any = true;
        if (kib > (LLONG_MAX - (line[at] - '0')) / 10) overflow = true;
        if (!overflow) kib = kib * 10 + (line[at] - '0');
    }
    const bool counted = any && !negative && !overflow && kib > 0 && kib <= LLONG_MAX / 1024;
    check(bytes == (counted ? kib * 1024 : 0));
    return 0;
}
