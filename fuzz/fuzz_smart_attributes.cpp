// The SMART data block: the temperature search reads only the 30 attribute entries and finds the
// first attribute 194 there, and bringing a big-endian host's block into the standard layout is
// undone by delivering it again, whatever the block holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "sdk/orvadisk/disk_internal.h"
#include "support.h"

using namespace orva::fuzz;
using orva::disk::SmartBlock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SmartBlock block{};
    std::memcpy(block.data(), data, std::min(size, block.size()));

    const auto found = orva::disk::smartTemperature(block);
    std::optional<int> expected;
    for (size_t k = 0; k < 30 && !expected; ++k) {
        const size_t at = 2 + 12 * k;
        if (block[at] == 194) expected = block[at + 5] | block[at + 6] << 8;
    }
    check(found == expected);
    check(!found || (*found >= 0 && *found <= 0xFFFF));

    // Delivering the standard block again swaps every pair; swapping the fields back and every pair
    // once more gives the input.
    SmartBlock converted = block;
    orva::disk::smartBlockToStandard(converted);
    SmartBlock back = converted;
    for (size_t at : {size_t{0}, size_t{364}, size_t{368}})
        std::swap(back[at], back[at + 1]);
    for (size_t k = 0; k < 30; ++k)
        std::swap(back[3 + 12 * k], back[4 + 12 * k]);
    for (size_t at = 0; at < back.size(); at += 2)
        std::swap(back[at], back[at + 1]);
    check(back == block);
    return 0;
}
