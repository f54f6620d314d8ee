// The readers behind the USB device functions, as tests and fuzz targets reach them without files:
// the kernel's device list in its usbfs text layout, the USB name map and the bus paths of
// "/tmp/usbtab".
#pragma once

#include <orva/disk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::disk {

// A device's place on the bus as a bus path names it.
struct BusPosition {
    int bus = 0;
    int devNum = 0;
    // Where the path is cut to leave the bus part ("/proc/bus/usb/001/002" → 17, before "/002").
    size_t cut = 0;
};

// The bus path's last component as the device number and the one before it as the bus number.
// None when either is missing (fewer than two '/'), empty, not all decimal digits, or past an int.
std::optional<BusPosition> splitBusPath(std::string_view path);

// The kind of a device by its kernel name: printer ("lp..."), disk ("sd...") or other.
int usbDeviceType(std::string_view name);

// What the name map knows of a vendor and product id.
struct MapNames {
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    // The vendor's block was left (a line not beginning with a tab) or the product was found; false
    // when the vendor is missing or the text ends inside its block before the product.
    bool complete = false;
};
// Looks the ids up in the text of a name map in the layout of the public USB id list. Ids outside
// 0..0xFFFF are in no map.
MapNames lookupUsbMap(std::string_view mapText, long vendorId, long productId);

// Fills a record's vendor and product names for the ids; the names read from the device stay where
// the map has none.
using NameLookup =
    std::function<void(long vendorId, long productId, std::string &vendor, std::string &product)>;

// The record of the device at bus and devNum in the text of the kernel's device list: its topology,
// its first interface and its names. type is stored as the record's kind.
std::optional<ORVAUSBDEVINFO> findUsbDevice(std::string_view devicesText, int bus, int devNum, int type,
                                            const NameLookup &names);

// One record per interface line of the device list, in file order: the first interface of a
// device carries its topology and names, a later one only its interface data. iType is 0.
std::vector<ORVAUSBDEVINFO> listUsbInterfaces(std::string_view devicesText, const NameLookup &names);

// The fields of a "T:", "P:" or "I:" line split at blanks, tabs, line ends, parentheses and '=' with
// empty items dropped, so that a field's value is the item after its name.
std::vector<std::string_view> splitUsbFields(std::string_view line);

} // namespace orva::disk
