// The hexadecimal decoder over arbitrary text, and encoding followed by decoding. Buffers are
// exactly as large as the size passed, so a write past them is caught by the address sanitizer.
// Input: one selector byte (ignored), then the text up to its first NUL byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <orva/strtools.h>

#include "support.h"

namespace {

using namespace orva::fuzz;

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plain reading of the format: pairs of upper-case digits, one 'x' allowed before each pair.
std::string referenceDecode(const std::string &text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == 'x') ++i;
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) break;
        out.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string src(text.c_str());

    const size_t decodeSize = src.empty() ? 1 : src.size();
    std::vector<char> decoded(decodeSize);
    const int bytes = OLIBStrHexDecode(src.c_str(), decoded.data(), static_cast<unsigned>(decodeSize));
    const std::string expected = referenceDecode(src);
    check(bytes == static_cast<int>(expected.size()));
    check(std::string(decoded.data(), static_cast<size_t>(bytes)) == expected && decoded[bytes] == '\0');
    if (src.size() > 1)
        check(OLIBStrHexDecode(src.c_str(), decoded.data(), static_cast<unsigned>(src.size() - 1)) == -1);

    std::vector<char> digits(2 * src.size() + 1);
    check(OLIBStrHexEncode(src.c_str(), digits.data(), static_cast<unsigned>(digits.size())) ==
          static_cast<int>(2 * src.size()));
    check(OLIBStrHexEncode(src.c_str(), digits.data(), static_cast<unsigned>(digits.size() - 1)) == -1);
    std::vector<char> back(digits.size());
    check(OLIBStrHexDecode(digits.data(), back.data(), static_cast<unsigned>(back.size())) ==
          static_cast<int>(src.size()));
    check(std::string(back.data()) == src);
    return 0;
}
