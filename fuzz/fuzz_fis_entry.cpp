// The FIS directory entry codec over any bytes: every 256-byte entry decodes and encodes back to the
// same bytes, so the reader hands out exactly what the flash holds and the updater's template
// writes exactly what it means.
#include <cstdint>
#include <cstring>

#include "sdk/orvamanutil/flash.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t at = 0; at + orva::flash::kFisEntrySize <= size; at += orva::flash::kFisEntrySize) {
        FISENTRY entry;
        orva::flash::decodeFisEntry(data + at, entry);
        unsigned char back[orva::flash::kFisEntrySize];
        orva::flash::encodeFisEntry(entry, back);
        orva::fuzz::check(std::memcmp(back, data + at, sizeof back) == 0);
    }
    return 0;
}
