// What a disk's first sector and its sector 16064 say of it as a backup disk: any bytes give one of
// the layouts, and a sector counts as an identification sector exactly when it starts with the magic
// and its NUL.
#include <cstdint>
#include <cstring>

#include "sdk/orvadisk/backup_disks.h"
#include "support.h"

using namespace orva::fuzz;
using orva::usbbkp::Layout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    orva::usbbkp::Sector sector{};
    std::memcpy(sector.data(), data, size < sector.size() ? size : sector.size());
    const Layout layout = orva::usbbkp::backupLayout(sector);
    const bool signature = sector[510] == 0x55 && sector[511] == 0xAA;
    const bool type = sector[450] == 0x0B || sector[450] == 0x83;
    // The start is little-endian whatever the host: 16065 is C1 3E 00 00.
    const bool start = sector[454] == 0xC1 && sector[455] == 0x3E && sector[456] == 0 && sector[457] == 0;
    check((layout == Layout::Backup) == (signature && type && start));
    check((layout == Layout::NoSignature) == !signature);
    check(layout != Layout::OtherType || (signature && !type));
    check(layout != Layout::OtherStart || (signature && type && !start));

    const bool magic = std::memcmp(sector.data(), "U6S5B4B3K2P1M0G", 16) == 0;
    check(orva::usbbkp::isValidUbdi(sector) == magic);
    check(orva::usbbkp::isValidUbdi(orva::usbbkp::freshUbdi()));
    return 0;
}
