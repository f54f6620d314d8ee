// The probes over one raw sector: any 512 bytes (shorter input padded with zeros) give answers that
// agree with the bytes they stand on, and the probes read nothing outside the sector.
#include <cstdint>
#include <cstring>

#include "sdk/orvadisk/removable_probe.h"
#include "support.h"

using namespace orva::fuzz;
using orva::disk::Sector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Sector sector{};
    std::memcpy(sector.data(), data, size < sector.size() ? size : sector.size());
    const bool signed55AA = sector[510] == 0x55 && sector[511] == 0xAA;

    if (orva::disk::isWholeDeviceFat(sector)) {
        check(signed55AA && sector[0] == 0xEB && sector[2] == 0x90);
        check(!orva::disk::isFatPartitionType(sector[450]));
        check((sector[1] == 0x3C && std::memcmp(sector.data() + 54, "FAT16", 5) == 0) ||
              (sector[1] == 0x58 && std::memcmp(sector.data() + 82, "FAT32", 5) == 0));
    }
    check(orva::disk::hasReiserfsMark(sector) == (std::memcmp(sector.data() + 52, "OrVaRs2Fs", 9) == 0));
    check(orva::disk::hasExt3Magic(sector) == (sector[56] == 0x53 && sector[57] == 0xEF));

    for (int n = 0; n <= 5; ++n) {
        const auto entry = orva::disk::primaryEntry(sector, n);
        if (!entry) continue;
        check(n >= 1 && n <= 4 && signed55AA && entry->sectors > 0 && entry->sectors <= 0xFFFFFFFFu &&
              entry->start <= 0xFFFFFFFFu && entry->type == sector[446 + 16 * (n - 1) + 4]);
    }
    if (orva::disk::isSystemLayout(sector)) {
        check(orva::disk::primaryEntry(sector, 1)->start == 63);
        check(orva::disk::primaryEntry(sector, 2)->sectors == 787185);
        check(orva::disk::primaryEntry(sector, 3)->type == 0x83);
    }
    return 0;
}
