// The USB name map lookup: any map text and ids give names without a line end, a product only with
// its vendor, and a finished block only for a vendor that was found.
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/orvadisk/usb_devices.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    // Ids up to 0x1FFFF and sign: the ids a caller could pass beyond the map's four digits.
    const long vendor =
        static_cast<long>((data[0] & 0x1u) << 16 | data[1] << 8 | data[2]) * ((data[0] & 2) ? -1 : 1);
    const long product = static_cast<long>((data[3] & 0x1u) << 16 | data[4] << 8 | data[5]);
    const std::string_view map(reinterpret_cast<const char *>(data) + 6, size - 6);
    const orva::disk::MapNames found = orva::disk::lookupUsbMap(map, vendor, product);
    if (vendor < 0 || vendor > 0xFFFF) check(!found.vendor && !found.product && !found.complete);
    if (found.product) check(found.vendor.has_value());
    if (found.complete) check(found.vendor.has_value());
    for (const auto *name : {&found.vendor, &found.product})
        if (*name) check((*name)->find('\n') == std::string::npos);
    return 0;
}
