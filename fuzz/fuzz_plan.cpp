// The partition plan's lending and shifting over any table of partitions: it never crashes, and a
// plan it accepts has every balance at 0 or more and every window inside the flash and apart from
// every other one, fixed partitions included.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace {

uint32_t take32(const uint8_t *&data, size_t &size) {
    uint32_t value = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size)
        value = value << 8 | *data;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const names[] = {"RedBoot", "zImage",  "rd.gz",          "AllLib.tgz",
                                        "vendor",  "orvacfg", "RedBoot Config", "FIS Directory"};
    orva::fuzz::scratchDir(); // diagnostics go to the scratch root, never to the machine's log
    startRun();
    // Erase blocks of 4 KiB to 1 MiB, as flash chips have them.
    currentRun().eraseBlockSize = 0x1000u << (take32(data, size) % 9);
    const uint32_t block = currentRun().eraseBlockSize;

    PATCHINFO table[9] = {};
    int count = 0;
    for (; count < 8 && size >= 13; ++count) {
        PATCHINFO &record = table[count];
        record.szPartName = names[count];
        record.szFileName = names[count];
        record.ulStart = take32(data, size) / block * block;
        record.ulSize = (take32(data, size) % 64) * block;
        record.ulDataLen = take32(data, size) % (record.ulSize + 4 * block + 1);
        int64_t needed = (int64_t{record.ulDataLen} + block - 1) / block;
        record.nBalance = static_cast<int32_t>(record.ulSize / block - needed);
        record.fUpdate = take32(data, size) & 1;
    }
    if (count == 0) return 0;

    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < count; ++i) {
        if (table[i].ulSize == 0) continue;
        low = std::min<uint64_t>(low, table[i].ulStart);
        high = std::max<uint64_t>(high, uint64_t{table[i].ulStart} + table[i].ulSize);
    }
    PATCHINFO before[9];
    std::memcpy(before, table, sizeof table);

    if (ErrUPDTAdjustPartitionSize(table, count) != 0) {
        // A refused plan leaves the table as it was.
        if (std::memcmp(before, table, sizeof table) != 0) std::abort();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const PATCHINFO &a = table[i];
        if (a.nBalance < 0) std::abort();
        if (a.ulSize == 0) continue;
        uint64_t aEnd = uint64_t{a.ulStart} + a.ulSize;
        if (a.ulStart < low || aEnd > high) std::abort();
        for (int j = i + 1; j < count; ++j) {
            const PATCHINFO &b = table[j];
            if (b.ulSize == 0) continue;
            if (a.ulStart < uint64_t{b.ulStart} + b.ulSize && b.ulStart < aEnd) std::abort();
        }
    }
    return 0;
}
