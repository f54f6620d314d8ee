// The bus path split: a path is taken only with two decimal components after its last two '/', and
// the numbers and the cut are the ones the text holds.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/orvadisk/usb_devices.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

bool decimalText(std::string_view text, int value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
    return text == std::to_string(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view path(reinterpret_cast<const char *>(data), size);
    const auto position = orva::disk::splitBusPath(path);
    if (!position) return 0;
    check(position->cut < path.size() && path[position->cut] == '/' && path.rfind('/') == position->cut);
    check(position->bus >= 0 && position->devNum >= 0);
    check(decimalText(path.substr(position->cut + 1), position->devNum));
    const std::string_view busPart = path.substr(0, position->cut);
    const size_t slash = busPart.rfind('/');
    check(slash != std::string_view::npos);
    check(decimalText(busPart.substr(slash + 1), position->bus));
    return 0;
}
