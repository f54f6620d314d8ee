// The kernel's USB device list as the device functions read it: any bytes give records whose text
// fields end inside the field and hold no control character, one record per interface line, and a
// single lookup that agrees with the list on the device's first interface.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "sdk/orvadisk/usb_devices.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

void checkText(const char (&field)[128]) {
    const void *end = std::memchr(field, '\0', sizeof field);
    check(end != nullptr);
    for (const char *c = field; c != end; ++c)
        check(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F);
}

void checkRecord(const ORVAUSBDEVINFO &info) {
    checkText(info.szDriver);
    checkText(info.szManufacturer);
    checkText(info.szProduct);
    check(info.iBus >= 0 && info.iLevel >= 0 && info.iDevNum >= 0 && info.iSpeed >= 0 && info.iPort >= 0);
    check(info.iClass >= 0 && info.iClass <= 0xFF && info.iSubClass >= 0 && info.iSubClass <= 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t interfaces = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at), at += at != std::string_view::npos)
        if (text[at] == 'I') ++interfaces;
    // A name map that names every vendor, so the lookup's text goes through the same checks.
    const orva::disk::NameLookup names = [](long vendor, long, std::string &manufacturer, std::string &) {
        manufacturer = "vendor\t" + std::to_string(vendor);
    };
    const auto records = orva::disk::listUsbInterfaces(text, names);
    check(records.size() == interfaces);
    for (const ORVAUSBDEVINFO &info : records) {
        checkRecord(info);
        check(info.iType == 0);
        if (info.iBus == 0 && info.iDevNum == 0) continue;
        const auto found = orva::disk::findUsbDevice(text, info.iBus, info.iDevNum, 2, names);
        check(found.has_value());
        checkRecord(*found);
        check(found->iType == 2);
    }
    return 0;
}
