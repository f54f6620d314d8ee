// USB devices as the kernel lists them: the device list "/proc/bus/usb/devices" (usbfs text
// layout), the vendor and product names of the system's name map, and the devices the appliance
// has taken into "/tmp/usbtab".
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/strlist.h>
#include <orva/strutil.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/device_name.h"
#include "lib/orvamisc/packed_names.h"
#include "lib/orvastr/tokens.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/disk_internal.h"
#include "sdk/orvadisk/usb_devices.h"

namespace orva::disk {
namespace {

// The longest text that fits szDriver with its terminator. copyField takes its target as an array
// of exactly kTextField + 1 characters, so szManufacturer and szProduct must keep the same size as
// szDriver or the calls in finish stop compiling.
constexpr size_t kTextField = sizeof(ORVAUSBDEVINFO::szDriver) - 1;
constexpr int kUsbtabValueSize = 256;
// Caller's text in a message stays on its line.
constexpr size_t kLoggedText = 255;

std::string logged(std::string_view text) {
    return storableDeviceText(text, kLoggedText);
}

// The whole file at an appliance path: none with the code stored (a missing or unopenable file is
// OpenFailed).
std::optional<std::string> readWholeFile(const char *appliancePath) {
    io::File file;
    if (io::openExisting(hostPath(appliancePath), "r", file) != io::Opened::Yes) {
        setErrorCode(err::OpenFailed);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        text.append(chunk, got);
    // fread returns 0 both at the end and on an error. Without this check a partly read file would
    // pass for the whole one.
    if (std::ferror(file.get())) {
        setErrorCode(err::ReadFailed);
        return std::nullopt;
    }
    return text;
}

// Visits lines without their '\n'. Empty lines are visited, a last line without '\n' is too, and a
// closing '\n' adds no extra line: "a\n\nb\n" gives "a", "" and "b". A visitor cannot stop the
// walk, so those that are finished early keep a flag and return at once.
template <class Visit> void forEachLine(std::string_view text, Visit &&visit) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        visit(line);
        // Must come before the cut below: npos + 1 wraps to 0, nothing would be removed and the
        // loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The leading decimal digits as strtol reads them ("1.5" gives 1); 0 without digits, INT_MAX past it.
int leadingDecimal(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (!isDigit(c)) break;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most INT_MAX before the next multiplication and
        // the long long cannot overflow however long the digit run is.
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

// The leading hexadecimal digits of at most maxDigits characters.
long leadingHex(std::string_view text, size_t maxDigits) {
    long value = 0;
    for (size_t i = 0; i < text.size() && i < maxDigits; ++i) {
        int digit = hexDigit(text[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

// The item following the first field equal to name, as a view into the line that was split. It is
// empty when the name is missing or is the last field, which leadingDecimal and leadingHex then
// turn into 0.
std::string_view after(const std::vector<std::string_view> &fields, std::string_view name) {
    for (size_t i = 0; i + 1 < fields.size(); ++i)
        if (fields[i] == name) return fields[i + 1];
    return {};
}

// "Manufacturer=..." of an "S:" line: the name and the text after its first '=', trimmed.
std::pair<std::string_view, std::string_view> stringPair(std::string_view line) {
    // Drops the "S:". The minimum is needed because removing more characters than the view holds
    // is undefined, as with a line of just "S".
    line.remove_prefix(std::min<size_t>(2, line.size()));
    line = text::trimSpace(line);
    const auto cut = keyfile::cutAtEquals(line);
    // Without '=' the whole remaining line becomes the name and the value is empty.
    if (!cut) return {line, {}};
    return {text::trimSpace(cut->before), text::trimSpace(cut->after)};
}

// What the reader has gathered of the device and interface under reading.
struct Collected {
    ORVAUSBDEVINFO info{};
    // Set once a "T:" line has been read. findUsbDevice requires it, as a freshly reset record has
    // bus 0 and device 0 and would otherwise match a search for these numbers.
    bool topology = false;
    long vendorId = 0;
    long productId = 0;
    std::string manufacturer;
    std::string product;
    std::string driver;
};

// From "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=480" this stores bus 1, level 1,
// port 0, device 2 and speed 480. The blanks after "Dev#=" do no harm because the splitter drops
// empty items.
void readTopology(const std::vector<std::string_view> &fields, Collected &c) {
    c.topology = true;
    c.info.iBus = leadingDecimal(after(fields, "Bus"));
    c.info.iLevel = leadingDecimal(after(fields, "Lev"));
    c.info.iPort = leadingDecimal(after(fields, "Port"));
    c.info.iDevNum = leadingDecimal(after(fields, "Dev#"));
    c.info.iSpeed = leadingDecimal(after(fields, "Spd"));
}

// Reading at most four digits keeps both ids within 0..0xFFFF, the range lookupUsbMap accepts.
void readIds(const std::vector<std::string_view> &fields, Collected &c) {
    c.vendorId = leadingHex(after(fields, "Vendor"), 4);
    c.productId = leadingHex(after(fields, "ProdID"), 4);
}

// Class and subclass are two hexadecimal digits: "Cls=08(stor.)" is split into "Cls", "08" and
// "stor.", which gives 8. As parentheses are delimiters, "Driver=(none)" stores the driver text
// "none".
void readInterface(const std::vector<std::string_view> &fields, Collected &c) {
    c.info.iClass = static_cast<int>(leadingHex(after(fields, "Cls"), 2));
    c.info.iSubClass = static_cast<int>(leadingHex(after(fields, "Sub"), 2));
    c.driver = std::string(after(fields, "Driver"));
}

// Keeps only these two strings; other "S:" lines, such as a serial number, are passed over. If a
// name comes twice before the record is finished, the later value wins.
void readString(std::string_view line, Collected &c) {
    auto [name, value] = stringPair(line);
    if (name == "Manufacturer")
        c.manufacturer = std::string(value);
    else if (name == "Product")
        c.product = std::string(value);
}

void copyField(char (&field)[kTextField + 1], std::string_view text) {
    // The copy below includes the terminator and has no bound of its own: it relies on
    // storableDeviceText returning at most kTextField characters.
    std::string stored = storableDeviceText(text, kTextField);
    std::memcpy(field, stored.c_str(), stored.size() + 1);
}

// The record as the functions hand it out: names through the map, text fields cleaned and cut.
ORVAUSBDEVINFO finish(const Collected &c, const NameLookup &names) {
    ORVAUSBDEVINFO info = c.info;
    // The lookup starts from the names the device gave itself and overwrites just those the map
    // knows, so a device absent from the map keeps its own.
    std::string vendor = c.manufacturer;
    std::string product = c.product;
    // An empty lookup is allowed: listedDevices passes nullptr because it only wants to know
    // whether the device exists.
    if (names) names(c.vendorId, c.productId, vendor, product);
    copyField(info.szDriver, c.driver);
    copyField(info.szManufacturer, vendor);
    copyField(info.szProduct, product);
    return info;
}

// Feeds every line of interest to the handlers by its first character.
template <class OnFields, class OnString>
void readDeviceLines(std::string_view text, OnFields &&onFields, OnString &&onString) {
    forEachLine(text, [&](std::string_view line) {
        // An empty line has no first character to switch on.
        if (line.empty()) return;
        switch (line[0]) {
        case 'T':
        case 'P':
        case 'I': {
            onFields(line[0], splitUsbFields(line));
            break;
        }
        case 'S':
            onString(line);
            break;
        default:
            break;
        }
    });
}

// A lookup that reads the name map at its first use and keeps it for the rest of the call.
NameLookup mapLookup() {
    struct Map {
        bool tried = false;
        std::optional<std::string> text;
    };
    // std::function copies its target along with itself. The shared pointer makes such copies use
    // one Map, so the file is still read once.
    auto map = std::make_shared<Map>();
    return [map](long vendorId, long productId, std::string &vendor, std::string &product) {
        if (!map->tried) {
            // Set before the read, so that a map that cannot be read is not tried again for each
            // further record.
            map->tried = true;
            ErrorStateKeeper keep; // a missing map only means no names
            map->text = readWholeFile(SZF_USB_MAP);
        }
        if (!map->text) return;
        MapNames found = lookupUsbMap(*map->text, vendorId, productId);
        if (found.vendor) vendor = *found.vendor;
        if (found.product) product = *found.product;
    };
}

// Finds the device by bus and devNum alone; name only decides the record's type. *info is written
// on success and left as it was otherwise.
int deviceGetInfo(const char *name, PORVAUSBDEVINFO info, int bus, int devNum) {
    if (name == nullptr || info == nullptr) return fail(err::BadArgument);
    const std::optional<std::string> text = readWholeFile(SZF_USB_DEVICES);
    if (!text) return -1;
    auto found = findUsbDevice(*text, bus, devNum, usbDeviceType(name), mapLookup());
    if (!found) return -1;
    *info = *found;
    return 0;
}

// Goes from a device name to its place on the bus through "/tmp/usbtab", whose value is a bus
// path: "/proc/bus/usb/001/002" gives bus 1 and device 2. Both outputs are written together at the
// end, so a failed call leaves them untouched.
int getNumByName(const char *name, int *bus, int *devNum) {
    if (name == nullptr || bus == nullptr || devNum == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", "ORVAUSBIGetNumByName", __LINE__);
        return fail(err::BadArgument);
    }
    // The table is searched with the name kernelDeviceName returns, not with the caller's
    // spelling.
    const auto device = kernelDeviceName(name);
    if (!device) return fail(err::BadArgument);
    const auto read = keyfile::readValue(hostPath(SZF_USBTAB), device->c_str(), kUsbtabValueSize);
    if (!read || !read->found) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get the value for key [%s]", "ORVAUSBIGetNumByName", __LINE__,
                        device->c_str());
        return -1;
    }
    const std::string &value = read->value;
    const auto position = splitBusPath(value);
    if (!position) {
        ORVA_SYSLOG_ERR("%s(%d): format error, szValue = [%s]", "ORVAUSBIGetNumByName", __LINE__,
                        logged(value).c_str());
        return fail(err::MalformedLine);
    }
    *bus = position->bus;
    *devNum = position->devNum;
    return 0;
}

// Chains two lookups: the table turns the name into bus and device number, then deviceGetInfo
// finds these in the kernel's list.
int devGetInfo(const char *name, PORVAUSBDEVINFO info) {
    if (name == nullptr || info == nullptr) return fail(err::BadArgument);
    int bus = 0;
    int devNum = 0;
    const auto device = kernelDeviceName(name);
    if (!device || getNumByName(device->c_str(), &bus, &devNum) != 0) {
        ORVA_SYSLOG_ERR("%s: get devnum & busnum for [%s]", "ORVAUSBDevGetInfo", logged(name).c_str());
        // A missing table entry and a malformed one both end here as BadArgument, in place of the
        // more exact MalformedLine from getNumByName.
        return fail(err::BadArgument);
    }
    return deviceGetInfo(device->c_str(), info, bus, devNum);
}

// Takes the numbers straight from the bus path, without the table. busPath must be writable: a
// well-formed path is shortened in the caller's buffer.
int busnoGetInfo(char *busPath, PORVAUSBDEVINFO info) {
    if (busPath == nullptr || info == nullptr) return fail(err::BadArgument);
    const auto position = splitBusPath(busPath);
    if (!position) {
        ORVA_SYSLOG_ERR("%s(%d): format error, szDeviceBusno = [%s]", "ORVAUSBDevBusnoGetInfo", __LINE__,
                        logged(busPath).c_str());
        return fail(err::BadArgument);
    }
    // "/proc/bus/usb/001/002" becomes "/proc/bus/usb/001" and stays so even if the device is not
    // found. The numbers were already taken from the path, so the cut does not affect the search.
    // The shortened path is then used for the type, and one starting with '/' gives
    // ORVA_USB_TYPE_OTHER.
    busPath[position->cut] = '\0';
    return deviceGetInfo(busPath, info, position->bus, position->devNum);
}

// Whether a "/tmp/usbtab" key is listed for the mask: a disk only while its node opens, a printer
// also only then when disks are asked for too.
bool listed(const std::string &key, int mask) {
    // Two characters are the least the prefix tests below can tell apart.
    if (key.size() < 2 || !isKernelDeviceName(key)) return false;
    const bool disk = key.compare(0, 2, "sd") == 0;
    const bool printer = key.compare(0, 2, "lp") == 0;
    if (disk && (mask & ORVA_USB_TYPE_DISK) == 0) return false;
    if (printer && (mask & ORVA_USB_TYPE_PRINTER) == 0) return false;
    if (!disk && !printer) return false;
    // With printers alone asked for, the name is enough and no node is opened. With both bits in
    // the mask, "lp0" has to open as "/dev/usb/lp0", just as "sda" has to open as "/dev/sda".
    if (printer && (mask & ORVA_USB_TYPE_DISK) == 0) return true;
    platform::Device node((disk ? "/dev/" : "/dev/usb/") + key, O_RDONLY);
    return node.ok();
}

} // namespace

Status listedNames(int mask, std::vector<std::string> &names) {
    names.clear();
    io::File table;
    // A table that cannot be opened counts as one without devices: the result is Ok with names
    // empty.
    if (io::openExisting(hostPath(SZF_USBTAB), "r", table) != io::Opened::Yes) return Status::Ok();
    size_t length = 0;
    while (char *line = readLine(table.get(), &length)) {
        std::string_view text(line, length);
        // The key is the first run of characters that are not blank, tab, '=' or line end, so
        // "sda=/proc/bus/usb/001/002" yields "sda". Lines without such a run are skipped.
        size_t start = text.find_first_not_of(" =\t\n");
        if (start == std::string_view::npos) continue;
        size_t end = text.find_first_of(" =\t\n", start);
        std::string key(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (listed(key, mask)) names.push_back(std::move(key));
    }
    // The loop ends without telling the end of the file from a read error, so the stream is asked.
    // On ReadFailed, names may already hold the keys read before it.
    return std::ferror(table.get()) ? Status(err::ReadFailed) : Status::Ok();
}

namespace {

// Works in two calls. With a null buffer and size 0 it returns the number of names and stores the
// space they need in *needed; with a buffer it packs the names and returns how many were packed.
// The mask must have the disk or the printer bit.
int devEnum(int mask, char **buffer, int size, int *needed) {
    if (needed == nullptr || (mask & (ORVA_USB_TYPE_DISK | ORVA_USB_TYPE_PRINTER)) == 0 || size < 0 ||
        (size > 0 && buffer == nullptr))
        return fail(err::BadArgument);
    std::vector<std::string> names;
    if (Status s = listedNames(mask, names); !s.ok()) return fail(s);
    NameListPacker packer(buffer, static_cast<size_t>(size));
    for (const std::string &name : names)
        packer.add(name);
    *needed = static_cast<int>(packer.needed());
    if (buffer == nullptr) return static_cast<int>(names.size());
    // *needed is already set at this point, so a caller that gets BufferTooSmall can allocate that
    // much and call again.
    if (!packer.fits()) {
        ORVA_SYSLOG_ERR("%s(%d): not enough memory", "ORVAUSBDevEnum", __LINE__);
        return fail(err::BufferTooSmall);
    }
    return static_cast<int>(packer.count());
}

// The names of "/tmp/usbtab" (disks and printers) with where the kernel has them.
struct ListedDevice {
    int type = 0;
    int bus = 0;
    int devNum = 0;
};

// Joins the table with the kernel's list. A name whose entry cannot be read, or whose device the
// kernel no longer lists, is left out without failing the others; an unreadable table gives an
// empty result.
std::vector<ListedDevice> listedDevices(std::string_view devicesText) {
    std::vector<ListedDevice> found;
    std::vector<std::string> names;
    if (!listedNames(ORVA_USB_TYPE_DISK | ORVA_USB_TYPE_PRINTER, names).ok()) return found;
    for (const std::string &listedName : names) {
        const char *name = listedName.c_str();
        ListedDevice device;
        if (getNumByName(name, &device.bus, &device.devNum) != 0) continue;
        // Only a device the kernel lists is marked.
        if (!findUsbDevice(devicesText, device.bus, device.devNum, 0, nullptr)) continue;
        device.type = usbDeviceType(name);
        found.push_back(device);
    }
    return found;
}

// Returns the number of records. 0 also stands for failure, so only the stored error code tells an
// empty list from one that could not be read.
int devListGetInfo(PORVAUSBDEVINFO *list) {
    if (list == nullptr) {
        setErrorCode(err::BadArgument);
        return 0;
    }
    std::vector<ORVAUSBDEVINFO> records;
    const std::optional<std::string> text = readWholeFile(SZF_USB_DEVICES);
    if (text) {
        std::vector<ListedDevice> marked;
        {
            ErrorStateKeeper keep; // a table that cannot be read leaves nothing marked
            marked = listedDevices(*text);
        }
        records = listUsbInterfaces(*text, mapLookup());
        // If "sda" stands in the table with bus 1 and device 2, the record with these numbers gets
        // the disk type plus ORVA_USB_TYPE_IN_TABLE. Later interfaces of a device carry bus 0 and
        // device 0 and the last condition keeps them unmarked. When two table names share a
        // position, the later one decides the type.
        for (ORVAUSBDEVINFO &record : records)
            for (const ListedDevice &device : marked)
                if (record.iBus == device.bus && record.iDevNum == device.devNum &&
                    (record.iBus != 0 || record.iDevNum != 0))
                    record.iType = device.type + ORVA_USB_TYPE_IN_TABLE;
    }
    // The array keeps a zeroed record after the last, as it grows one at a time, and exists also
    // without a device list (the caller frees it either way).
    auto *array = static_cast<PORVAUSBDEVINFO>(std::calloc(records.size() + 1, sizeof(ORVAUSBDEVINFO)));
    *list = array;
    if (array == nullptr) {
        setErrorCode(err::NoMemory);
        return 0;
    }
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!records.empty()) std::memcpy(array, records.data(), records.size() * sizeof(ORVAUSBDEVINFO));
    return text ? static_cast<int>(records.size()) : 0;
}

// Names the map lacks leave the caller's buffers unchanged. The result follows MapNames::complete:
// 0 is possible with product untouched, when the vendor's block ended without that id, and -1 is
// possible with vendor already filled, when the text ended inside the block.
int mapGetNames(long vendorId, char *vendor, int vendorSize, long productId, char *product, int productSize) {
    if (vendor == nullptr || product == nullptr || vendorSize < 0 || productSize < 0)
        return fail(err::BadArgument);
    const std::optional<std::string> map = readWholeFile(SZF_USB_MAP);
    if (!map) return -1;
    MapNames found = lookupUsbMap(*map, vendorId, productId);
    auto copy = [](char *out, int size, const std::optional<std::string> &name) {
        // With size 0 there is no room even for a terminator, and size - 1 would wrap to a huge
        // limit.
        if (!name || size == 0) return;
        std::string stored = storableDeviceText(*name, static_cast<size_t>(size) - 1);
        std::memcpy(out, stored.c_str(), stored.size() + 1);
    };
    copy(vendor, vendorSize, found.vendor);
    copy(product, productSize, found.product);
    return found.complete ? 0 : -1;
}

// Gives the item after the first one equal to item, or null if that is the last or none is equal.
// With duplicates the first is used each time, so a walk by this function would circle between
// them. The returned pointer belongs to the list.
const char *strListGetNext(POLIBSZLIST list, const char *item) {
    if (list == nullptr || item == nullptr) return nullptr;
    for (int i = 0; i + 1 < list->nItem; ++i)
        if (std::strcmp(list->pszItem[i], item) == 0) return list->pszItem[i + 1];
    return nullptr;
}

// Tests whether text starts with id, ignoring the case of the digits; whatever follows in text is
// not looked at.
bool iequalHex(std::string_view text, std::string_view id) {
    if (text.size() < id.size()) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        int a = hexDigit(text[i]);
        // hexDigit gives -1 for any other character, so without the test for a < 0 two characters
        // that are not digits would count as equal.
        if (a < 0 || a != hexDigit(id[i])) return false;
    }
    return true;
}

// What the C string in text holds, trimmed as OLIBStrTrimSpace does.
std::string trimmedName(std::string_view text) {
    return std::string(text::trimSpace(text.substr(0, text.find('\0'))));
}

// Stricter than leadingDecimal: the whole text must be digits and the value must fit an int. "002"
// gives 2, while "", "2a" and "2147483648" give none.
std::optional<int> decimalComponent(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

std::optional<BusPosition> splitBusPath(std::string_view path) {
    // In "/proc/bus/usb/001/002" the last slash is at 17 and "002" gives device 2; the one before
    // it is at 13 and "001" gives bus 1. "001/002" has a single slash and is refused, and a
    // trailing slash leaves an empty number, which is refused too.
    const size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string_view::npos) return std::nullopt;
    const auto devNum = decimalComponent(path.substr(lastSlash + 1));
    const std::string_view busPart = path.substr(0, lastSlash);
    const size_t busSlash = busPart.rfind('/');
    if (!devNum || busSlash == std::string_view::npos) return std::nullopt;
    const auto bus = decimalComponent(busPart.substr(busSlash + 1));
    if (!bus) return std::nullopt;
    return BusPosition{*bus, *devNum, lastSlash};
}

// Looks at the first two characters only: "sda1" counts as a disk, but "/dev/sda" as other, so
// callers pass the bare kernel name.
int usbDeviceType(std::string_view name) {
    if (name.substr(0, 2) == "lp") return ORVA_USB_TYPE_PRINTER;
    if (name.substr(0, 2) == "sd") return ORVA_USB_TYPE_DISK;
    return ORVA_USB_TYPE_OTHER;
}

MapNames lookupUsbMap(std::string_view mapText, long vendorId, long productId) {
    MapNames found;
    if (vendorId < 0 || vendorId > 0xFFFF) return found;
    char vendorKey[8];
    char productKey[8];
    std::snprintf(vendorKey, sizeof vendorKey, "%04lx", vendorId);
    std::snprintf(productKey, sizeof productKey, "%04lx", productId);
    // A product id out of range may be cut short in productKey. This flag keeps that key from
    // being compared, while the vendor is still looked up.
    const bool productInRange = productId >= 0 && productId <= 0xFFFF;
    bool inBlock = false;
    bool done = false;
    forEachLine(mapText, [&](std::string_view line) {
        if (done) return;
        // Until the vendor is found, lines are only tested as vendor lines. Product lines of other
        // vendors cannot match, as they begin with a tab, which is not a hexadecimal digit.
        if (!inBlock) {
            if (line.size() >= 4 && iequalHex(line, vendorKey)) {
                found.vendor = trimmedName(line.substr(4));
                inBlock = true;
            }
            return;
        }
        // Product lines are indented by a tab, so an empty line, a comment or the next vendor ends
        // the block. Stopping here keeps the same product id under another vendor from being
        // taken.
        if (line.empty() || line[0] != '\t') {
            done = true;
            return;
        }
        // A product line is a tab, four digits and the name: for product 5, "\t0005  Printer"
        // gives "Printer". Lines indented by two tabs fail, as the second tab stands where the
        // first digit should be.
        if (productInRange && line.size() >= 5 && iequalHex(line.substr(1), productKey)) {
            found.product = trimmedName(line.substr(5));
            done = true;
        }
    });
    found.complete = done;
    return found;
}

// "I:* If#= 0 Cls=08(stor.)" gives "I:*", "If#", "0", "Cls", "08" and "stor.". The fields are
// views into line, so they must not outlive the text behind it.
std::vector<std::string_view> splitUsbFields(std::string_view line) {
    constexpr std::string_view kDelimiters = " \t\n\r()=";
    std::vector<std::string_view> fields;
    for (size_t at = line.find_first_not_of(kDelimiters); at != std::string_view::npos;
         at = line.find_first_not_of(kDelimiters, at)) {
        const size_t end = line.find_first_of(kDelimiters, at);
        fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end;
    }
    return fields;
}

std::optional<ORVAUSBDEVINFO> findUsbDevice(std::string_view devicesText, int bus, int devNum, int type,
                                            const NameLookup &names) {
    Collected c;
    std::optional<ORVAUSBDEVINFO> found;
    // Captures c by reference, so each call tests the record as gathered so far.
    auto matches = [&] { return c.topology && c.info.iBus == bus && c.info.iDevNum == devNum; };
    readDeviceLines(
        devicesText,
        [&](char kind, const std::vector<std::string_view> &fields) {
            // The walk over the lines cannot be stopped, so once the device is found the rest is
            // ignored and its first interface stands.
            if (found) return;
            if (kind == 'T') {
                // A new device: nothing of the one before may stick to it.
                c = Collected{};
                readTopology(fields, c);
            } else if (kind == 'P') {
                readIds(fields, c);
            } else {
                readInterface(fields, c);
                // The decision falls at the interface line because ids and strings come before it
                // in the device list; by then c is complete. A device that does not match is
                // dropped, and its further interfaces cannot match since topology is false again.
                if (matches())
                    found = finish(c, names);
                else
                    c = Collected{};
            }
        },
        [&](std::string_view line) {
            if (!found) readString(line, c);
        });
    // Completes a matching device that ends the text without an interface line; its class,
    // subclass and driver stay empty.
    if (!found && matches()) found = finish(c, names);
    if (found) found->iType = type;
    return found;
}

std::vector<ORVAUSBDEVINFO> listUsbInterfaces(std::string_view devicesText, const NameLookup &names) {
    std::vector<ORVAUSBDEVINFO> records;
    Collected c;
    readDeviceLines(
        devicesText,
        [&](char kind, const std::vector<std::string_view> &fields) {
            if (kind == 'T') {
                // A device that had no interface line is discarded here and gives no record.
                c = Collected{};
                readTopology(fields, c);
            } else if (kind == 'P') {
                readIds(fields, c);
            } else {
                readInterface(fields, c);
                records.push_back(finish(c, names));
                records.back().iType = 0;
                // The record must be finished before this reset. The reset is what leaves a
                // device's later interfaces with bus 0 and device 0, which devListGetInfo relies
                // on when it marks records.
                c = Collected{};
            }
        },
        [&](std::string_view line) { readString(line, c); });
    return records;
}

} // namespace orva::disk

using namespace orva::disk;

extern "C" {

ORVA_API int ORVAUSBDevEnum(int mask, char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, devEnum(mask, buffer, size, needed));
}

ORVA_API int ORVAUSBIGetNumByName(const char *device, int *bus, int *devNum) {
    return ORVA_C_EDGE(-1, getNumByName(device, bus, devNum));
}

ORVA_API int ORVAUSBDevGetInfo(const char *device, PORVAUSBDEVINFO info) {
    return ORVA_C_EDGE(-1, devGetInfo(device, info));
}

ORVA_API int ORVAUSBDevBusnoGetInfo(char *busPath, PORVAUSBDEVINFO info) {
    return ORVA_C_EDGE(-1, busnoGetInfo(busPath, info));
}

ORVA_API int ORVAUSBIDevGetInfo(const char *device, PORVAUSBDEVINFO info, int bus, int devNum) {
    return ORVA_C_EDGE(-1, deviceGetInfo(device, info, bus, devNum));
}

// The fallback value is 0 here instead of -1, in line with devListGetInfo, which returns a count
// and reports failure as 0.
ORVA_API int ORVAUSBDevListGetInfo(PORVAUSBDEVINFO *list) {
    return ORVA_C_EDGE(0, devListGetInfo(list));
}

// -1 means only that info is null; a record without topology, such as a device's second interface
// in the list, gives port 0.
ORVA_API int ORVAUSBDevGetPort(const ORVAUSBDEVINFO *info) {
    return info == nullptr ? -1 : info->iPort;
}

ORVA_API int ORVAIUSBMapGetNames(long vendorId, char *vendor, int vendorSize, long productId, char *product,
                                 int productSize) {
    return ORVA_C_EDGE(-1, mapGetNames(vendorId, vendor, vendorSize, productId, product, productSize));
}

ORVA_API const char *ORVAIStrListGetNext(POLIBSZLIST list, const char *item) {
    return strListGetNext(list, item);
}

} // extern "C"
