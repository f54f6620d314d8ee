// USB devices as the kernel lists them: lookups by kernel name and by bus path, the device list
// with its table marks, the devices taken into "/tmp/usbtab", and the name map.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>
#include <orva/strlist.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disks.h"
#include "printer.h"
#include "sandbox.h"
#include "sdk/orvadisk/usb_devices.h"

namespace orva {
namespace {

// A 2.4 kernel's usbfs list: an EHCI root hub; a stick at the front port (99); a bridge with a
// storage and a HID interface; a full-speed root hub with a printer and a low-speed mouse whose
// vendor string holds an escape byte and whose product string is longer than a record's field.
const std::string kLongProduct(150, 'P');
// The list holds six devices in blocks parted by empty lines, but seven "I:" lines, as the bridge
// has two. Tests index the listed records in this order: 0 is the first hub, 1 the stick, 2 and 3
// the bridge, 4 the second hub, 5 the printer and 6 the mouse. A block added or moved here shifts
// those indexes.
const std::string kDevices = "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n"
                             "B:  Alloc=  0/800 us ( 0%), #Int=  1, #Iso=  0\n"
                             "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=01 MxPS= 8 #Cfgs=  1\n"
                             "P:  Vendor=0000 ProdID=0000 Rev= 2.04\n"
                             "S:  Manufacturer=Linux 2.4.22 ehci_hcd\n"
                             "S:  Product=EHCI Host Controller\n"
                             "S:  SerialNumber=00:0e.2\n"
                             "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
                             "I:  If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
                             "E:  Ad=81(I) Atr=03(Int.) MxPS=   2 Ivl=256ms\n"
                             "\n"
                             "T:  Bus=01 Lev=01 Prnt=01 Port=99 Cnt=01 Dev#=  2 Spd=480 MxCh= 0\n"
                             "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
                             "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
                             "S:  Manufacturer=SanDisk\n"
                             "S:  Product=Cruzer Blade\n"
                             "S:  SerialNumber=4C530001230306108072\n"
                             "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=200mA\n"
                             "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
                             "E:  Ad=81(I) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n"
                             "E:  Ad=02(O) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n"
                             "\n"
                             "T:  Bus=01 Lev=01 Prnt=01 Port=01 Cnt=02 Dev#=  3 Spd=480 MxCh= 0\n"
                             "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
                             "P:  Vendor=152d ProdID=2338 Rev= 1.00\n"
                             "S:  Manufacturer=JMicron\n"
                             "S:  Product=USB to ATA/ATAPI Bridge\n"
                             "C:* #Ifs= 2 Cfg#= 1 Atr=c0 MxPwr=  2mA\n"
                             "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
                             "E:  Ad=81(I) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n"
                             "I:  If#= 1 Alt= 0 #EPs= 1 Cls=03(HID  ) Sub=01 Prot=01 Driver=usbhid\n"
                             "E:  Ad=83(I) Atr=03(Int.) MxPS=   8 Ivl=10ms\n"
                             "\n"
                             "T:  Bus=02 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=12  MxCh= 2\n"
                             "P:  Vendor=0000 ProdID=0000 Rev= 0.00\n"
                             "S:  Product=USB UHCI Root Hub\n"
                             "I:  If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
                             "\n"
                             "T:  Bus=02 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=12  MxCh= 0\n"
                             "P:  Vendor=04b8 ProdID=0005 Rev= 1.00\n"
                             "S:  Manufacturer=EPSON\n"
                             "S:  Product=USB Printer\n"
                             "I:  If#= 0 Alt= 0 #EPs= 2 Cls=07(print) Sub=01 Prot=02 Driver=usblp\n"
                             "\n"
                             "T:  Bus=02 Lev=01 Prnt=01 Port=01 Cnt=02 Dev#=  3 Spd=1.5 MxCh= 0\n"
                             "P:  Vendor=046d ProdID=c016 Rev= 3.40\n"
                             "S:  Manufacturer=Logi\x1btech\n"
                             "S:  Product=" +
                             kLongProduct +
                             "\n"
                             "I:  If#= 0 Alt= 0 #EPs= 1 Cls=03(HID  ) Sub=01 Prot=02 Driver=(none)\n";

// Vendor ids in either case; Epson lacks the printer's product; the last vendor's block runs to
// the end of the file.
const std::string kMap = "# USB names of this appliance\n"
                         "0781  SanDisk Corp.\n"
                         "\t5567  Cruzer Blade\n"
                         "\t5571  \"Cruzer Fit\"\n"
                         "04b8  Seiko Epson Corp.\n"
                         "\t0007  Stylus Printer\n"
                         "152D  JMicron Technology Corp.\n"
                         "\t2338  JM20337 Hi-Speed USB to SATA Bridge\n"
                         "\n"
                         "0bda  Realtek\x07 Semiconductor Corp.\n"
                         "\t0151  Mass Storage Device\n";

// sdc's bus path names no device the kernel lists, and its node is gone.
const std::string kUsbtab = "sda=\"/proc/bus/usb/001/002\"\n"
                            "sdb=\"/proc/bus/usb/001/003\"\n"
                            "sdc=\"/proc/bus/usb/001/004\"\n"
                            "lp0=\"/proc/bus/usb/002/002\"\n"
                            "sdd=\"nowhere\"\n";

// Every test starts from the same kernel list, name map, table and nodes, and then breaks one of
// them by removing its file. The table and the nodes disagree on purpose: sdd has a node but no
// usable bus path, so it is enumerated as a disk while a lookup by its name fails.
class UsbDevices : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.write(SZF_USB_DEVICES, kDevices);
        sandbox.write(SZF_USB_MAP, kMap);
        sandbox.write(SZF_USBTAB, kUsbtab);
        // Only sda, sdb and sdd get an image. Making one for sdc would add it to the disks that
        // the enumeration test expects.
        test::makeDiskImage(sandbox, "/dev/sda", 2048);
        test::makeDiskImage(sandbox, "/dev/sdb", 2048);
        test::makeDiskImage(sandbox, "/dev/sdd", 2048);
        test::plugPrinter(sandbox, "lp0", "MFG:EPSON;CMD:ESCPL2;");
    }
    // The printer model answers "/dev/usb/lp0" while it holds the printer's ID.
    void unplugPrinter() { std::remove(sandbox.path("/.platform/printer/lp0/id").c_str()); }
};

// The numbers stand in the order type, bus, level, device number, speed, class, subclass, port, so
// {2, 1, 1, 2, 480, 8, 6, 99} is a type 2 device on bus 1, level 1, number 2, at port 99. The type
// depends on the call: 2 or 4 from a lookup by name, 1 for the devices read by bus path here, and
// 0, 0x8002 or 0x8004 in the device list.
struct Expected {
    int type, bus, level, devNum, speed, cls, subClass, port;
    const char *driver, *manufacturer, *product;
};

// Uses EXPECT throughout, so one wrong record reports all its wrong fields, each with the text
// that names the record. The strings of e must be set: an Expected left as {} holds null pointers,
// which EXPECT_STREQ does not take as equal to an empty string.
void expectRecord(const ORVAUSBDEVINFO &info, const Expected &e, const std::string &what) {
    EXPECT_EQ(info.iType, e.type) << what;
    EXPECT_EQ(info.iBus, e.bus) << what;
    EXPECT_EQ(info.iLevel, e.level) << what;
    EXPECT_EQ(info.iDevNum, e.devNum) << what;
    EXPECT_EQ(info.iSpeed, e.speed) << what;
    EXPECT_EQ(info.iClass, e.cls) << what;
    EXPECT_EQ(info.iSubClass, e.subClass) << what;
    EXPECT_EQ(info.iPort, e.port) << what;
    EXPECT_STREQ(info.szDriver, e.driver) << what;
    EXPECT_STREQ(info.szManufacturer, e.manufacturer) << what;
    EXPECT_STREQ(info.szProduct, e.product) << what;
}

// The 150 characters of the mouse's product come back as 127, which is what 128 bytes hold beside
// the terminating zero.
const std::string kCutProduct(127, 'P');

// A lookup goes from the name to its bus path in the table, from there to the device in the
// kernel's list, and then to the map for better names. The rows fail at different stages: sdz has
// no table entry, sdd has an entry that is no bus path, and sdc has a well-formed path that the
// list does not contain.
TEST_F(UsbDevices, LooksDevicesUpByTheirTableNames) {
    struct Case {
        const char *name;
        int result;
        int code; // stored on failure, 0 for none
        Expected record;
    };
    const Case cases[] = {
        {"sda", 0, 0, {2, 1, 1, 2, 480, 8, 6, 99, "usb-storage", "SanDisk Corp.", "Cruzer Blade"}},
        // The first interface describes a two-interface device.
        {"/dev/sdb",
         0,
         0,
         {2, 1, 1, 3, 480, 8, 6, 1, "usb-storage", "JMicron Technology Corp.",
          "JM20337 Hi-Speed USB to SATA Bridge"}},
        // The map knows the vendor but not the product: the device's own product string stays.
        {"lp0", 0, 0, {4, 2, 1, 2, 12, 7, 1, 0, "usblp", "Seiko Epson Corp.", "USB Printer"}},
        // The table names a place where the kernel lists nothing.
        {"sdc", -1, 0, {}},
        {"sdd", -1, OLIB_ERR_BAD_ARGUMENT, {}},
        {"sdz", -1, OLIB_ERR_BAD_ARGUMENT, {}},
        {"../sda", -1, OLIB_ERR_BAD_ARGUMENT, {}},
        {"", -1, OLIB_ERR_BAD_ARGUMENT, {}},
    };
    for (const Case &c : cases) {
        ORVAUSBDEVINFO info;
        // The fill makes an untouched int read 0x5A5A5A5A, which no row expects. It also shows
        // that a successful call writes its zeros, such as the printer's port 0, and does not rely
        // on a cleared record.
        std::memset(&info, 0x5A, sizeof info);
        // Clears the code of the row before. The sdc row depends on this: it expects a failure
        // that stores no code at all, so a leftover value would break it.
        OLIBErrSet(0);
        ASSERT_EQ(ORVAUSBDevGetInfo(c.name, &info), c.result) << c.name;
        if (c.result == 0) {
            expectRecord(info, c.record, c.name);
            EXPECT_EQ(ORVAUSBDevGetPort(&info), c.record.port) << c.name;
            continue;
        }
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name;
        EXPECT_EQ(info.iBus, 0x5A5A5A5A) << c.name << ": the record is written only on success";
    }
    EXPECT_EQ(ORVAUSBDevGetInfo(nullptr, nullptr), -1);
    EXPECT_EQ(ORVAUSBDevGetPort(nullptr), -1);
}

// The numbers come from the last two parts of the table's path: "/proc/bus/usb/002/002" gives bus
// 2 and device 2, leading zeros dropped. An entry without such a path fails just as a missing one
// does.
TEST_F(UsbDevices, ANameOfTheTableGivesItsBusAndDeviceNumber) {
    int bus = -1, devNum = -1;
    ASSERT_EQ(ORVAUSBIGetNumByName("lp0", &bus, &devNum), 0);
    EXPECT_EQ(bus, 2);
    EXPECT_EQ(devNum, 2);
    EXPECT_EQ(ORVAUSBIGetNumByName("sdd", &bus, &devNum), -1);
    EXPECT_EQ(ORVAUSBIGetNumByName("sdz", &bus, &devNum), -1);
    EXPECT_EQ(ORVAUSBIGetNumByName("sda", nullptr, &devNum), -1);
}

TEST_F(UsbDevices, ReadsTheDeviceOfABusPathAndCutsThePathBeforeTheDeviceNumber) {
    // The call writes into its argument, so the path has to be a writable array and not a string
    // literal. After the call it no longer names a device, and a second lookup needs a fresh path.
    char path[] = "/proc/bus/usb/002/003";
    ORVAUSBDEVINFO info{};
    ASSERT_EQ(ORVAUSBDevBusnoGetInfo(path, &info), 0);
    EXPECT_STREQ(path, "/proc/bus/usb/002");
    // A low-speed device's "1.5" reads as 1; the escape byte is dropped and the long product cut.
    expectRecord(info, {1, 2, 1, 3, 1, 3, 1, 1, "none", "Logitech", kCutProduct.c_str()}, path);

    char root[] = "/proc/bus/usb/001/001";
    ASSERT_EQ(ORVAUSBDevBusnoGetInfo(root, &info), 0);
    // The map has no vendor 0000, so the hub keeps the strings from its own "S:" lines.
    expectRecord(info, {1, 1, 0, 1, 480, 9, 0, 0, "hub", "Linux 2.4.22 ehci_hcd", "EHCI Host Controller"},
                 root);
}

// Both parts must be plain decimal numbers that fit an int, with a slash before the bus number
// too, which is why "002/003" is refused. The value 4294967298 is 2^32 + 2: cut to 32 bits it
// would become 2 and find the mouse at 002/003. The value 2147483648 is one more than the largest
// int.
TEST_F(UsbDevices, RefusesMalformedBusPathsAndLeavesThemAsTheyWere) {
    const char *malformed[] = {
        "",
        "003",
        "/003",
        "002/003",
        "/proc/bus/usb/002/",
        "/proc/bus/usb//003",
        "/proc/bus/usb/x2/003",
        "/proc/bus/usb/002/3a",
        "/proc/bus/usb/002/-3",
        "/proc/bus/usb/002/ 3",
        "/proc/bus/usb/002/99999999999999999999",
        "/proc/bus/usb/4294967298/003",
        "/proc/bus/usb/002/2147483648",
    };
    for (const char *text : malformed) {
        // A fresh writable copy for each text, compared with the original afterwards: a path that
        // is refused must not have been cut at its last slash.
        std::string path = text;
        ORVAUSBDEVINFO info{};
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUSBDevBusnoGetInfo(path.data(), &info), -1) << text;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << text;
        EXPECT_EQ(path, text);
    }
    // The largest numbers that fit still name a place, one the kernel does not list.
    const auto big = disk::splitBusPath("/x/2147483647/2147483647");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->bus, 2147483647);
    EXPECT_EQ(big->devNum, 2147483647);
    // The offset of the last slash: "/x/" takes 3 characters and the ten digits of the bus end at
    // 12, so the slash is at 13. Ending the string there leaves the path of the bus.
    EXPECT_EQ(big->cut, 13u);
    char farAway[] = "usb/7/9";
    ORVAUSBDEVINFO info{};
    EXPECT_EQ(ORVAUSBDevBusnoGetInfo(farAway, &info), -1);
}

TEST_F(UsbDevices, WithoutTheDeviceListNothingIsFound) {
    std::remove(sandbox.path(SZF_USB_DEVICES).c_str());
    ORVAUSBDEVINFO info{};
    OLIBErrSet(0);
    EXPECT_EQ(ORVAUSBDevGetInfo("sda", &info), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);

    // Starts as null so that the check below proves the call itself supplied the array.
    PORVAUSBDEVINFO list = nullptr;
    // Unlike the lookup by name, the list call does not return -1 here. It answers a count of 0,
    // and only the stored code tells a missing list from an empty one.
    EXPECT_EQ(ORVAUSBDevListGetInfo(&list), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_NE(list, nullptr) << "the caller frees the array also with no record";
    std::free(list);
}

// The bit 0x8000 is added to the kind of a device that the table names: the stick is 0x8002 here
// and plain 2 when looked up by name. Hubs and the mouse are not in the table and stay 0. A
// further interface of a device carries no bus or device number, so it can be tied to its device
// only by following that device's first record.
TEST_F(UsbDevices, ListsOneRecordPerInterfaceAndMarksTheDevicesOfTheTable) {
    PORVAUSBDEVINFO list = nullptr;
    const int count = ORVAUSBDevListGetInfo(&list);
    ASSERT_NE(list, nullptr);
    const Expected expected[] = {
        {0, 1, 0, 1, 480, 9, 0, 0, "hub", "Linux 2.4.22 ehci_hcd", "EHCI Host Controller"},
        {0x8002, 1, 1, 2, 480, 8, 6, 99, "usb-storage", "SanDisk Corp.", "Cruzer Blade"},
        {0x8002, 1, 1, 3, 480, 8, 6, 1, "usb-storage", "JMicron Technology Corp.",
         "JM20337 Hi-Speed USB to SATA Bridge"},
        // The bridge's second interface: only its interface data.
        {0, 0, 0, 0, 0, 3, 1, 0, "usbhid", "", ""},
        {0, 2, 0, 1, 12, 9, 0, 0, "hub", "", "USB UHCI Root Hub"},
        {0x8004, 2, 1, 2, 12, 7, 1, 0, "usblp", "Seiko Epson Corp.", "USB Printer"},
        {0, 2, 1, 3, 1, 3, 1, 1, "none", "Logitech", kCutProduct.c_str()},
    };
    // Has to stop the test on a mismatch, because the loop below reads as many records as the call
    // reported and indexes expected with the same number.
    ASSERT_EQ(count, static_cast<int>(std::size(expected)));
    for (int i = 0; i < count; ++i)
        expectRecord(list[i], expected[i], "record " + std::to_string(i));
    std::free(list);

    // A printer whose node is gone is not in the table with the disks, and so not marked.
    unplugPrinter();
    // The count stays the same because the kernel still lists the printer; only its mark goes.
    // Record 1 shows that the disks keep theirs.
    ASSERT_EQ(ORVAUSBDevListGetInfo(&list), count);
    EXPECT_EQ(list[5].iType, 0);
    EXPECT_EQ(list[1].iType, 0x8002);
    std::free(list);
    EXPECT_EQ(ORVAUSBDevListGetInfo(nullptr), 0);
}

// Walks the pointers up to the null one that ends them, so it may be given only a buffer that a
// successful call has filled.
std::vector<std::string> names(char **buffer) {
    std::vector<std::string> out;
    for (char **at = buffer; *at != nullptr; ++at)
        out.emplace_back(*at);
    return out;
}

// The size counts one pointer for the closing null, and for each name a pointer, its characters
// and a zero. With 8-byte pointers, sda, sdb and sdd need 8 + 3 * (8 + 3 + 1) = 44 bytes.
int neededFor(const std::vector<std::string> &list) {
    size_t needed = sizeof(char *);
    for (const std::string &name : list)
        needed += sizeof(char *) + name.size() + 1;
    return static_cast<int>(needed);
}

// Mask 2 asks for disks, 4 for printers and 6 for both, in the order of the table. A missing
// printer node matters only when disks are asked for too: mask 4 still gives lp0, while mask 6
// drops it. The extra bit in 0x12 changes nothing beside a kind, though 0x10 alone is refused.
TEST_F(UsbDevices, EnumeratesTheTableByKindAndOnlyDisksWhoseNodeOpens) {
    struct Case {
        int mask;
        bool printerNode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {2, true, {"sda", "sdb", "sdd"}},
        {4, true, {"lp0"}},
        {4, false, {"lp0"}},
        {6, true, {"sda", "sdb", "lp0", "sdd"}},
        {6, false, {"sda", "sdb", "sdd"}},
        {0x12, true, {"sda", "sdb", "sdd"}},
    };
    for (const Case &c : cases) {
        // Each row sets the printer's state itself, since the row before may have removed the ID.
        if (c.printerNode)
            test::plugPrinter(sandbox, "lp0", "MFG:EPSON;CMD:ESCPL2;");
        else
            unplugPrinter();
        const std::string what = "mask " + std::to_string(c.mask) + (c.printerNode ? "" : " without lp0");
        int needed = -1;
        // A null buffer of size 0 asks for the size alone: the call returns the count and stores
        // the bytes needed.
        ASSERT_EQ(ORVAUSBDevEnum(c.mask, nullptr, 0, &needed), static_cast<int>(c.expected.size())) << what;
        EXPECT_EQ(needed, neededFor(c.expected)) << what;

        // The buffer is made of pointers because it begins with them and must be aligned for them.
        // The size is rounded up, 44 bytes to six pointers or 48, but the call is told the exact
        // need, so the limit itself is tested.
        std::vector<char *> buffer((static_cast<size_t>(needed) + sizeof(char *) - 1) / sizeof(char *));
        int again = -1;
        ASSERT_EQ(ORVAUSBDevEnum(c.mask, buffer.data(), needed, &again), static_cast<int>(c.expected.size()))
            << what;
        EXPECT_EQ(again, needed) << what;
        EXPECT_EQ(names(buffer.data()), c.expected) << what;

        OLIBErrSet(0);
        // One byte less fails the whole call; the names that would still fit are not returned as a
        // shorter list.
        EXPECT_EQ(ORVAUSBDevEnum(c.mask, buffer.data(), needed - 1, &again), -1) << what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL) << what;
    }
}

TEST_F(UsbDevices, EnumerationRefusesBadArgumentsAndAnswersNothingWithoutTheTable) {
    int needed = 0;
    char *slots[4];
    struct Case {
        int mask;
        char **buffer;
        int size;
        int *needed;
    };
    // In turn: two masks that name no kind, no place for the needed size, a null buffer said to
    // hold 16 bytes, and a negative size.
    const Case bad[] = {
        {1, nullptr, 0, &needed},  {0x10, nullptr, 0, &needed}, {2, nullptr, 0, nullptr},
        {2, nullptr, 16, &needed}, {2, slots, -1, &needed},
    };
    for (const Case &c : bad) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUSBDevEnum(c.mask, c.buffer, c.size, c.needed), -1) << c.mask << " " << c.size;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    std::remove(sandbox.path(SZF_USBTAB).c_str());
    // A missing table counts as an empty one: the answer is 0 names, not -1.
    EXPECT_EQ(ORVAUSBDevEnum(6, nullptr, 0, &needed), 0);
}

// The result tells whether the search came to an end, not whether both names were found: a known
// vendor without the product gives 0 when its block is closed by another vendor or an empty line.
// The ids are compared whole: 0x10781 and 0x15567 share their low 16 bits with real entries and
// must not match. Quotes around a name and control bytes in it are dropped, and a size of 4 leaves
// "San" and the zero.
TEST_F(UsbDevices, NameMapGivesTheVendorAndProductNames) {
    struct Case {
        long vendor, product;
        int vendorSize;
        int result;
        const char *vendorName, *productName; // "-" for a buffer left as it was
    };
    const Case cases[] = {
        {0x0781, 0x5567, 128, 0, "SanDisk Corp.", "Cruzer Blade"},
        {0x0781, 0x5571, 128, 0, "SanDisk Corp.", "Cruzer Fit"},
        // The block ends at the next vendor: the product is not there.
        {0x04b8, 0x0005, 128, 0, "Seiko Epson Corp.", "-"},
        {0x152d, 0x2338, 128, 0, "JMicron Technology Corp.", "JM20337 Hi-Speed USB to SATA Bridge"},
        // An empty line ends the block as well.
        {0x152d, 0x1111, 128, 0, "JMicron Technology Corp.", "-"},
        // The map ends inside the vendor's block: the vendor name is copied all the same.
        {0x0bda, 0x9999, 128, -1, "Realtek Semiconductor Corp.", "-"},
        {0x0bda, 0x0151, 128, 0, "Realtek Semiconductor Corp.", "Mass Storage Device"},
        {0x1234, 0x5567, 128, -1, "-", "-"},
        {0x10781, 0x5567, 128, -1, "-", "-"},
        {-1, 0x5567, 128, -1, "-", "-"},
        {0x0781, 0x15567, 128, 0, "SanDisk Corp.", "-"},
        {0x0781, 0x5567, 4, 0, "San", "Cruzer Blade"},
    };
    for (const Case &c : cases) {
        // The dash marks a buffer as untouched, which an empty string could not tell from an empty
        // name written by the call.
        char vendor[128] = "-";
        char product[128] = "-";
        const std::string what = std::to_string(c.vendor) + ":" + std::to_string(c.product);
        EXPECT_EQ(ORVAIUSBMapGetNames(c.vendor, vendor, c.vendorSize, c.product, product, sizeof product),
                  c.result)
            << what;
        EXPECT_STREQ(vendor, c.vendorName) << what;
        EXPECT_STREQ(product, c.productName) << what;
    }
    char vendor[8] = "-";
    char product[8] = "-";
    // Size 0 is allowed and writes nothing, not even a terminating zero. A null buffer with a
    // size, or a negative size, fails.
    EXPECT_EQ(ORVAIUSBMapGetNames(0x0781, vendor, 0, 0x5567, product, 0), 0);
    EXPECT_STREQ(vendor, "-");
    EXPECT_EQ(ORVAIUSBMapGetNames(0x0781, nullptr, 8, 0x5567, product, 8), -1);
    EXPECT_EQ(ORVAIUSBMapGetNames(0x0781, vendor, -1, 0x5567, product, 8), -1);
    std::remove(sandbox.path(SZF_USB_MAP).c_str());
    OLIBErrSet(0);
    EXPECT_EQ(ORVAIUSBMapGetNames(0x0781, vendor, 8, 0x5567, product, 8), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    // Without a map the device's own strings describe it.
    ORVAUSBDEVINFO info{};
    ASSERT_EQ(ORVAUSBDevGetInfo("sda", &info), 0);
    // The manufacturer shows which source was used: "SanDisk" is the device's own string, "SanDisk
    // Corp." the map's. The product reads the same in both.
    EXPECT_STREQ(info.szManufacturer, "SanDisk");
    EXPECT_STREQ(info.szProduct, "Cruzer Blade");
}

// The list is flat and knows no pairs of key and value, so a value can be matched like a key. "01"
// stands at positions 1 and 3; the first one counts, and the answer is "Lev", not "Dev#". The last
// item has nothing after it and gives null, and case matters.
TEST(UsbFieldList, GivesTheItemAfterTheFirstEqualItem) {
    POLIBSZLIST list = PslOLIBSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    for (const char *item : {"Bus", "01", "Lev", "01", "Dev#", "2"})
        ASSERT_GE(OLIBSzListPush(&list, item), 0);
    EXPECT_STREQ(ORVAIStrListGetNext(list, "Bus"), "01");
    EXPECT_STREQ(ORVAIStrListGetNext(list, "01"), "Lev");
    EXPECT_STREQ(ORVAIStrListGetNext(list, "Dev#"), "2");
    EXPECT_EQ(ORVAIStrListGetNext(list, "2"), nullptr);
    EXPECT_EQ(ORVAIStrListGetNext(list, "bus"), nullptr);
    EXPECT_EQ(ORVAIStrListGetNext(list, nullptr), nullptr);
    EXPECT_EQ(ORVAIStrListGetNext(nullptr, "Bus"), nullptr);
    OLIBSzListFree(list);
}

} // namespace
} // namespace orva
