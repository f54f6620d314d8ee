// The model words of an IDENTIFY DEVICE block: any block gives at most 40 characters with no NUL,
// never starting with the blank words that pad a short model at the front.
#include <cstdint>
#include <cstring>
#include <string>

#include "raid/orvaraiddisk/raid_disk.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char block[512] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    const std::string model = orva::raiddisk::decodeIdentifyModel(block, sizeof block);
    check(model.size() <= 40);
    check(model.find('\0') == std::string::npos);
    check(!model.starts_with("  "));
    // A shorter block only ever gives a prefix of the text.
    const std::string part = orva::raiddisk::decodeIdentifyModel(block, size < 512 ? size : 512);
    check(model.starts_with(part));
    return 0;
}
