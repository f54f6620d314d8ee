/*
 * Holds device names and device-reported text to plain ASCII byte tests, so no locale can widen
 * them; kernelDeviceName only strips a prefix and leaves the verdict to isKernelDeviceName.
 */
#include "lib/orvamisc/device_name.h"

namespace orva {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool isKernelDeviceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxKernelName || !isLetter(name[0])) return false;
    std::size_t at = 0;
    while (at < name.size() && isLetter(name[at]))
        ++at;
    while (at < name.size() && isDigit(name[at]))
        ++at;
    // Leftover characters refuse the name: "sd1b" stops at 3 of 4.
    return at == name.size();
}

std::optional<std::string> kernelDeviceName(std::string_view device) {
    constexpr std::string_view prefix = "/dev/";
    // Only one prefix goes, so "/dev//dev/sdb" is still refused.
    if (device.substr(0, prefix.size()) == prefix) device.remove_prefix(prefix.size());
    if (!isKernelDeviceName(device)) return std::nullopt;
    return std::string(device);
}

std::string storableDeviceText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        // Skipped bytes use no room: "a\nbc" cut to 2 gives "ab".
        if (out.size() == maxBytes) break;
        out.push_back(c);
    }
    return out;
}

} // namespace orva
