// The "nmblookup -A" answer as a join reads it: a workgroup comes only from a line holding the
// domain-master group entry, and it is the start of that line's text, without blanks or line ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/orvawin/domain.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<std::string> name = orva::win::nmblookupWorkgroup(text);
    const bool grouped = text.find("#1c$ - #GROUP$") != std::string_view::npos ||
                         text.find("<1c> - <GROUP>") != std::string_view::npos;
    check(name.has_value() == grouped);
    if (!name) return 0;
    check(name->find(' ') == std::string::npos && name->find('\n') == std::string::npos);
    // It is taken from the first such line, from its second byte up to a blank.
    std::string_view rest = text;
    while (true) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        if (line.find("#1c$ - #GROUP$") != std::string_view::npos ||
            line.find("<1c> - <GROUP>") != std::string_view::npos) {
            check(line.substr(1).starts_with(*name));
            check(line.size() == 1 + name->size() || line[1 + name->size()] == ' ');
            break;
        }
        check(line.size() < rest.size());
        rest.remove_prefix(line.size() + 1);
    }
    return 0;
}
