// The NetBIOS lookup answer of the backup server's name over arbitrary bytes: the first line's
// first byte up to a newline is the name looked up, the rest is nmblookup's output. Nothing may
// crash, and an address taken is a valid host address of at most 15 characters from a line that
// holds the name followed by '#'.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <orva/check.h>

#include "sdk/orvanetbkp/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    const std::string_view name = input.substr(0, newline);
    const std::string_view output = input.substr(newline + 1);
    std::string address = orva::netbkp::lookupAnswer(output, name);
    if (address.empty()) return 0;
    if (address.size() > 15 || BlOLIBNetIsHostIP(address.data()) != 1) std::abort();
    if (output.find(std::string(name) + "#") == std::string_view::npos) std::abort();
    return 0;
}
