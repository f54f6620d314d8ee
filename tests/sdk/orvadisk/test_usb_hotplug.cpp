// USB disks coming and going as the hot-plug program reports them: it lists the device in the
// kernel's USB list and makes the disk image, then calls the plug-in; it drops the device from the
// list before the pull-out. Real file systems on sparse images, the mount stand-ins, smb.conf read
// back by testparm, the event log read back record by record.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/share.h>
#include <orva/usbbkp.h>
#include <orva/user.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"
#include "lock_holder.h"
#include "printer.h"
#include "removable_disks.h"
#include "shell_peer.h"
#include "usb_disk_support.h"

namespace orva {
namespace {

using test::DiskContent;

constexpr unsigned kMounted = 0x12300001;
constexpr unsigned kRemoved = 0x12300002;
constexpr char kGuidMap[] = "/usr/orva/etc/usbno_guid.map";

// The USB device number of a disk in this test's bus: sdb is 2, sdc 3, ...
int deviceNumberOf(const std::string &disk) {
    return disk.back() - 'a' + 1;
}

std::string busPathOf(const std::string &disk) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/bus/usb/001/%03d", deviceNumberOf(disk));
    return path;
}

class UsbHotplugTest : public test::UsbDiskTest {
  protected:
    void SetUp() override {
        UsbDiskTest::SetUp();
        sandbox.mkdir("/var/log");
        sandbox.mkdir("/usr/orva/etc");
        writeKernelList();
    }

    // The hot-plug program's part of a plug-in: the disk's image and its entry in the kernel's list.
    // The device tables are the plug-in's to write.
    void attach(const std::string &disk, DiskContent content) {
        const std::string tab = readOr("/tmp/usbtab");
        const std::string guids = readOr("/tmp/usbguidtab");
        plug(disk, content, "unused");
        sandbox.write("/tmp/usbtab", tab);
        sandbox.write("/tmp/usbguidtab", guids);
        present_.insert(disk);
        writeKernelList();
    }
    // The device leaves the kernel's list (its node stays until the kernel gets round to it).
    void detach(const std::string &disk) {
        present_.erase(disk);
        writeKernelList();
    }

    void writeKernelList() const {
        std::string list = "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n"
                           "P:  Vendor=0000 ProdID=0000 Rev= 2.04\n"
                           "S:  Product=EHCI Host Controller\n"
                           "I:  If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n";
        for (const std::string &disk : present_) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "\nT:  Bus=01 Lev=01 Prnt=01 Port=%02d Cnt=01 Dev#=%3d Spd=480 MxCh= 0\n",
                          deviceNumberOf(disk) % 4, deviceNumberOf(disk));
            list += line;
            list += "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
                    "S:  Manufacturer=SanDisk\n"
                    "S:  Product=Cruzer Blade\n"
                    "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n";
        }
        sandbox.write("/proc/bus/usb/devices", list);
    }

    std::string readOr(const std::string &path) const {
        return sandbox.exists(path) ? sandbox.read(path) : "";
    }
    // A key's value in one of the key=value tables, "<none>" when it is not there.
    std::string keyOf(const std::string &file, const std::string &key) const {
        for (const std::string &line : test::splitLines(readOr(file)))
            if (line.rfind(key + "=\"", 0) == 0)
                return line.substr(key.size() + 2, line.size() - key.size() - 3);
        return "<none>";
    }
    std::string syslog() const { return readOr("/.platform/syslog"); }

    // The events of the system log as "id arg1 arg2".
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string &record : test::readRing(readOr("/var/log/orvasys.log")).records) {
            char id[16];
            std::snprintf(id, sizeof id, "%08X", test::get32(record, 12));
            const auto args = test::argsOf(record);
            std::string line = id;
            for (const std::string &arg : {args[0], args[1]})
                if (arg.find_first_not_of(' ') != std::string::npos) line += " " + arg;
            out.push_back(line);
        }
        return out;
    }

    std::string lastEvent() const {
        const auto all = events();
        return all.empty() ? "<none>" : all.back();
    }

    // The numbers in "used", sorted.
    std::set<int> usedNumbers() const {
        std::set<int> numbers;
        std::string value = used();
        for (std::size_t at = 0; at < value.size();) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            numbers.insert(std::stoi(value.substr(at, comma - at)));
            at = comma + 1;
        }
        return numbers;
    }

    void expectTestparmAccepts() const { EXPECT_EQ(test::smbConfComplaintsBesidesPrinterAdmin(sandbox), ""); }

    std::set<std::string> present_;
};

TEST_F(UsbHotplugTest, PlugInMountsAndSharesAnExt3DiskAndPullOutForgetsIt) {
    attach("sdb", DiskContent::Ext3);
    ASSERT_EQ(ORVAUSBMount("sdb", busPathOf("sdb").c_str(), "GUID-B"), 0) << syslog();
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdb"), busPathOf("sdb"));
    EXPECT_EQ(keyOf("/tmp/usbguidtab", "sdb"), "GUID-B");
    EXPECT_EQ(keyOf("/tmp/usbdiskapplying", "sdb"), "success");
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "1"), "GUID-B");
    EXPECT_EQ(used(), "1");
    ASSERT_EQ(usbMounts().size(), 1u);
    EXPECT_EQ(usbMounts()[0].rfind("/dev/sdb1 /volumeUSB1 ext3", 0), 0u) << usbMounts()[0];
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare"});
    EXPECT_EQ(events(), std::vector<std::string>{"12300001 USB Disk 1 usbshare1"});
    expectTestparmAccepts();

    detach("sdb");
    ASSERT_EQ(ORVAUSBUnMount("sdb"), 0) << syslog();
    EXPECT_TRUE(usbMounts().empty());
    EXPECT_TRUE(usbShares().empty());
    EXPECT_EQ(used(), "");
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdb"), "<none>");
    EXPECT_EQ(keyOf("/tmp/usbguidtab", "sdb"), "<none>");
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "1"), "GUID-B");
    EXPECT_EQ(lastEvent(), "12300002 USB Disk 1");
    expectTestparmAccepts();
}

TEST_F(UsbHotplugTest, LifeCycleKeepsTheNumberAndTheRightsOfADisk) {
    attach("sdb", DiskContent::Ext3);
    ASSERT_EQ(ORVAUSBMount("sdb", busPathOf("sdb").c_str(), "GUID-LIFE"), 0) << syslog();
    ASSERT_EQ(usbShares(), std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare"});

    // Rights as the management interface sets them.
    int needed = 0;
    ASSERT_EQ(ORVAShareGet(1, "usbshare1", nullptr, 0, &needed), 0);
    std::vector<char> record(static_cast<std::size_t>(needed));
    auto *share = reinterpret_cast<PORVASHARE>(record.data());
    ASSERT_EQ(ORVAShareGet(1, "usbshare1", share, needed, &needed), 1);
    char writeList[] = "admin,alice";
    char readList[] = "bob";
    share->szWriteList = writeList;
    share->szReadList = readList;
    ASSERT_EQ(ORVAShareSet(1, "usbshare1", share), 1) << syslog();
    expectTestparmAccepts();

    detach("sdb");
    ASSERT_EQ(ORVAUSBUnMount("sdb"), 0) << syslog();
    EXPECT_TRUE(usbShares().empty());
    EXPECT_EQ(used(), "");
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "1"), "GUID-LIFE");
    expectTestparmAccepts();

    // bob is deleted while the disk is away.
    char bob[] = "bob";
    char *deleted[] = {bob};
    ASSERT_EQ(ORVAUserDelete(deleted, 1), 1);

    attach("sdb", DiskContent::Ext3);
    ASSERT_EQ(ORVAUSBMount("sdb", busPathOf("sdb").c_str(), "GUID-LIFE"), 0) << syslog();
    EXPECT_EQ(used(), "1");
    ASSERT_EQ(ORVAShareGet(1, "usbshare1", nullptr, 0, &needed), 0);
    record.assign(static_cast<std::size_t>(needed), '\0');
    share = reinterpret_cast<PORVASHARE>(record.data());
    ASSERT_EQ(ORVAShareGet(1, "usbshare1", share, needed, &needed), 1);
    EXPECT_STREQ(share->szPath, "/volumeUSB1/usbshare");
    EXPECT_STREQ(share->szWriteList, "alice,admin");
    EXPECT_STREQ(share->szReadList, "");
    expectTestparmAccepts();

    ASSERT_EQ(ORVAUSBVolInitFAT("sdb"), 0) << syslog();
    EXPECT_EQ(used(), "1");
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare"});
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "1"), "GUID-LIFE");
    EXPECT_EQ(test::blkidType(sandbox, "/dev/sdb", 2048), "vfat");
    expectTestparmAccepts();
}

TEST_F(UsbHotplugTest, PlugInOutcomes) {
    // A disk none of the file systems fits stays listed with a number; the plug-in succeeds.
    attach("sdb", DiskContent::Blank);
    ASSERT_EQ(ORVAUSBMount("sdb", busPathOf("sdb").c_str(), "GUID-BLANK"), 0);
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdb"), busPathOf("sdb"));
    EXPECT_EQ(keyOf("/tmp/usbdiskapplying", "sdb"), "success");
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "1"), "GUID-BLANK");
    EXPECT_EQ(used(), "1");
    EXPECT_NE(syslog().find("mount usb disk sdb failed."), std::string::npos);
    EXPECT_TRUE(usbMounts().empty());

    // A vfat disk with a GUID holding control characters and more than 63 bytes: stored cleaned and
    // cut, so the number is found again by what every reader reads.
    const std::string longGuid = "VFAT\x01\n" + std::string(80, 'x');
    const std::string stored = "VFAT" + std::string(59, 'x');
    attach("sdc", DiskContent::Vfat);
    ASSERT_EQ(ORVAUSBMount("sdc", busPathOf("sdc").c_str(), longGuid.c_str()), 0) << syslog();
    EXPECT_EQ(keyOf("/tmp/usbguidtab", "sdc"), stored);
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "2"), stored);
    int number = 0;
    EXPECT_EQ(ORVAIUSBDevGetPostfixNumber("sdc", &number), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(lastEvent(), "12300001 USB Disk 2 usbshare2");
    ASSERT_EQ(usbMounts().size(), 1u);
    expectTestparmAccepts();

    // The pull-out of the disk that was never mounted frees its number.
    detach("sdb");
    ASSERT_EQ(ORVAUSBUnMount("sdb"), 0) << syslog();
    EXPECT_EQ(used(), "2");
    EXPECT_EQ(lastEvent(), "12300002 USB Disk 1");
}

// The device tables are sourced by the appliance's scripts, and a GUID is whatever the device
// reports: in "/tmp/usbguidtab" and in the GUID map it must read back in the shell as the library
// reads it, and run nothing.
TEST_F(UsbHotplugTest, AGuidReadsTheSameInTheShellAsInTheLibrary) {
    const std::string bus = busPathOf("sdb");
    for (const std::string &guid : test::hostileValues()) {
        if (guid.empty()) continue; // a disk without a GUID is refused
        SCOPED_TRACE(guid);
        attach("sdb", DiskContent::Blank);
        ASSERT_EQ(ORVAUSBMount("sdb", bus.c_str(), guid.c_str()), 0) << syslog();
        for (const auto &[file, key] : {std::pair{"/tmp/usbguidtab", "sdb"}, std::pair{kGuidMap, "1"}}) {
            char stored[64] = "";
            EXPECT_GT(OLIBFileGetKeyValue(sandbox.path(file).c_str(), key, stored, sizeof stored, 0), 0)
                << file;
            EXPECT_EQ(stored, guid) << file;
            const test::Sourced sourced = test::sourceAndRead(sandbox, file, key);
            EXPECT_TRUE(sourced.ok) << file << ": " << sourced.errors;
            EXPECT_FALSE(sourced.otherSet) << file;
            EXPECT_EQ(sourced.value, guid) << file;
        }
        int number = 0;
        EXPECT_EQ(ORVAIUSBGuidGetPostfixNumber(guid.c_str(), &number), 0);
        EXPECT_EQ(number, 1);
        detach("sdb");
        ASSERT_EQ(ORVAUSBUnMount("sdb"), 0) << syslog();
    }
    EXPECT_FALSE(test::hostileCommandRan(sandbox));
}

TEST_F(UsbHotplugTest, PlugInRefusesBadArgumentsAndDisksNotInTheKernel) {
    attach("sdb", DiskContent::Blank);
    const std::string bus = busPathOf("sdb");
    struct Case {
        const char *device;
        const char *busPath;
        const char *guid;
        int forced;
        int code;
    };
    const std::vector<Case> cases = {
        {nullptr, bus.c_str(), "G", 0, OLIB_ERR_BAD_ARGUMENT},
        {"sdb", nullptr, "G", 0, OLIB_ERR_BAD_ARGUMENT},
        {"sdb", bus.c_str(), nullptr, 0, OLIB_ERR_BAD_ARGUMENT},
        {"../sdb", bus.c_str(), "G", 0, OLIB_ERR_BAD_ARGUMENT},
        {"sdb", bus.c_str(), "\x01\x02", 0, OLIB_ERR_BAD_ARGUMENT},
        {"sdb", bus.c_str(), "G", 16, OLIB_ERR_BAD_ARGUMENT},
        {"sdb", "/proc/bus/usb/001/077", "G", 0, OLIB_ERR_USB_NOT_IN_KERNEL},
        {"sdb", "nonsense", "G", 0, OLIB_ERR_USB_NOT_IN_KERNEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "NULL") + " " + (c.busPath ? c.busPath : "NULL"));
        EXPECT_EQ(ORVAUSBMountEx(c.device, c.busPath, c.guid, c.forced), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    EXPECT_NE(syslog().find("ORVAUSBMount: Bad Parameters: NULL,"), std::string::npos);
    EXPECT_EQ(readOr("/tmp/usbtab"), "");
    EXPECT_EQ(readOr("/tmp/usbguidtab"), "");
    EXPECT_EQ(readOr("/tmp/usbdiskapplying"), "");
    EXPECT_EQ(ORVAUSBUnMount(nullptr), -1);
    EXPECT_EQ(ORVAUSBUnMount("../sdb"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(UsbHotplugTest, SixteenthDiskIsListedButNeitherNumberedNorMounted) {
    sandbox.write("/tmp/usbdiskapplying", "used=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\"\n");
    attach("sdq", DiskContent::Ext3);
    ASSERT_EQ(ORVAUSBMount("sdq", busPathOf("sdq").c_str(), "GUID-16"), 0) << syslog();
    EXPECT_TRUE(usbMounts().empty());
    EXPECT_TRUE(usbShares().empty());
    EXPECT_FALSE(sandbox.exists("/usr/orva/etc/usbno_guid.map") &&
                 readOr("/usr/orva/etc/usbno_guid.map").find("GUID-16") != std::string::npos);
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdq"), busPathOf("sdq"));
    EXPECT_EQ(keyOf("/tmp/usbdiskapplying", "sdq"), "success");
    EXPECT_EQ(usedNumbers().size(), 15u);
}

TEST_F(UsbHotplugTest, DisksTheKernelNoLongerListsArePulledOutBeforeAPlugIn) {
    attach("sdb", DiskContent::Ext3);
    ASSERT_EQ(ORVAUSBMount("sdb", busPathOf("sdb").c_str(), "GUID-B"), 0) << syslog();
    EXPECT_EQ(ORVAIUSBCleanRemovedDev(), 0);
    detach("sdb"); // its pull-out never came
    attach("sdc", DiskContent::Vfat);
    ASSERT_EQ(ORVAUSBMount("sdc", busPathOf("sdc").c_str(), "GUID-C"), 0) << syslog();
    EXPECT_NE(syslog().find("device sdb is not in kernel."), std::string::npos);
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdb"), "<none>");
    // sdb's number was freed first, so sdc takes it.
    EXPECT_EQ(used(), "1");
    EXPECT_EQ(usbShares(), std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare"});
    ASSERT_EQ(usbMounts().size(), 1u);
    EXPECT_EQ(usbMounts()[0].rfind("/dev/sdc1 /volumeUSB1/usbshare vfat", 0), 0u) << usbMounts()[0];
    EXPECT_EQ(ORVAIUSBCleanRemovedDev(), 0);
}

TEST_F(UsbHotplugTest, LongLockWaitsRunOnTheVirtualClock) {
    using std::chrono::seconds;
    attach("sdb", DiskContent::Blank);
    ASSERT_EQ(ORVAUSBMount("sdb", busPathOf("sdb").c_str(), "GUID-B"), 0) << syslog();
    test::LockHolder holder(sandbox, "lock_usbidmap");
    ASSERT_TRUE(holder.holding());
    // The pull-out waits 510 seconds: five polled by the lock, then one try a second.
    EXPECT_EQ(ORVAUSBUnMount("sdb"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(holder.waited(), seconds(510));
    // The plug-in makes 101 attempts of five seconds: the first polled by the lock, the others one
    // try a second.
    attach("sdc", DiskContent::Blank);
    EXPECT_EQ(ORVAUSBMount("sdc", busPathOf("sdc").c_str(), "GUID-C"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(holder.waited(), seconds(510 + 505));
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdb"), busPathOf("sdb"));
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdc"), "<none>");
}

TEST_F(UsbHotplugTest, BatchMountAppliesTwentyOneDisksOnePrinterAndTheHelpers) {
    sandbox.install(test::FakeTool("papd").at("/usr/orva/sbin/papd"));
    sandbox.install(test::FakeTool("ups.sh").at("/usr/orva/bin/ups.sh"));
    sandbox.install(test::FakeTool("orvausbcam").at("/usr/orva/bin/orvausbcam").prints("camera found\n"));
    test::plugPrinter(sandbox, "lp0", "MFG:EPSON;CMD:ESCPL2;MDL:Stylus C42;");
    test::plugPrinter(sandbox, "lp1", "MFG:EPSON;CMD:ESCPL2;MDL:Stylus C44;");
    // sdx has a number from an earlier life; the other disks are new, and blank, so that each is
    // applied quickly and still counts.
    sandbox.write("/usr/orva/etc/usbno_guid.map", "3=\"GUID-sdx\"\n");
    std::string info =
        "lp0=\"/proc/bus/usb/002/002\"\nlp1=\"/proc/bus/usb/002/003\"\nhiddev0=\"\"\nusbcam0=\"\"\n";
    std::vector<std::string> disks;
    for (char letter = 'b'; letter <= 'z'; ++letter) {
        const std::string disk = std::string("sd") + letter;
        disks.push_back(disk);
        test::makeDiskImage(sandbox, "/dev/" + disk, 2048);
        present_.insert(disk);
        info += disk + "=\"" + busPathOf(disk) + ",GUID-" + disk + "\"\n";
    }
    writeKernelList();
    sandbox.write("/tmp/usbinfoall", info);

    ASSERT_EQ(ORVAUSBBatchMount(), 0) << syslog();
    std::vector<std::string> applied;
    for (const std::string &disk : disks)
        if (keyOf("/tmp/usbtab", disk) != "<none>") applied.push_back(disk);
    EXPECT_EQ(applied.size(), 21u);
    // The numbered disk goes first, with its number; fifteen of the others are numbered.
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdx"), busPathOf("sdx"));
    EXPECT_EQ(keyOf("/usr/orva/etc/usbno_guid.map", "3"), "GUID-sdx");
    EXPECT_EQ(usedNumbers().size(), 15u);
    for (const std::string &disk : applied)
        EXPECT_EQ(keyOf("/tmp/usbdiskapplying", disk), "success") << disk;

    const std::vector<std::string> calls = sandbox.toolCalls();
    auto callsOf = [&](const std::string &prefix) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string &call) { return call.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(callsOf("papd "), 1);
    EXPECT_EQ(callsOf("ups.sh restart"), 1);
    EXPECT_EQ(callsOf("orvausbcam --detect"), 1);
    EXPECT_EQ(readOr("/tmp/usbdebug"), "camera found\n");
    EXPECT_NE(readOr("/usr/orva/etc/smb.conf").find("[printers]"), std::string::npos);
    const int printers =
        (keyOf("/tmp/usbtab", "lp0") != "<none>") + (keyOf("/tmp/usbtab", "lp1") != "<none>");
    EXPECT_EQ(printers, 1);
    expectTestparmAccepts();

    // Nothing to do without the list.
    std::remove(sandbox.path("/tmp/usbinfoall").c_str());
    EXPECT_EQ(ORVAUSBBatchMount(), 0);
}

TEST_F(UsbHotplugTest, BatchMountHelpersThatFailAreLoggedWithTheirExitCode) {
    sandbox.install(test::FakeTool("ups.sh").at("/usr/orva/bin/ups.sh").exits(3));
    sandbox.install(test::FakeTool("orvausbcam").at("/usr/orva/bin/orvausbcam").runs("kill -9 $$"));
    sandbox.write("/tmp/usbinfoall", "hiddev0=\"\"\nusbcam0=\"\"\nfoo=\"bar\"\n");
    ASSERT_EQ(ORVAUSBBatchMount(), 0);
    EXPECT_NE(syslog().find("[/usr/orva/bin/ups.sh restart] failed (ret=3)."), std::string::npos) << syslog();
    EXPECT_NE(syslog().find("[/usr/orva/bin/orvausbcam --detect] failed"), std::string::npos) << syslog();
}

// The camera detector's output goes to the end of "/tmp/usbdebug", never through a link planted
// there: neither a file outside the root nor a missing one it names is written.
TEST_F(UsbHotplugTest, BatchMountNeverWritesTheCameraOutputThroughALink) {
    sandbox.install(test::FakeTool("orvausbcam").at("/usr/orva/bin/orvausbcam").prints("camera found\n"));
    sandbox.write("/tmp/usbinfoall", "usbcam0=\"\"\n");
    const std::string outside = sandbox.root() + "-outside-file";
    const std::string absent = sandbox.root() + "-outside-absent";
    for (const std::string &target : {outside, absent}) {
        SCOPED_TRACE(target);
        { std::ofstream(outside) << "keep\n"; }
        std::filesystem::remove(sandbox.path("/tmp/usbdebug"));
        std::filesystem::create_symlink(target, sandbox.path("/tmp/usbdebug"));
        EXPECT_EQ(ORVAUSBBatchMount(), 0);
        std::ifstream in(outside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
        EXPECT_FALSE(std::filesystem::exists(absent));
    }
    std::filesystem::remove(outside);

    std::filesystem::remove(sandbox.path("/tmp/usbdebug"));
    sandbox.write("/tmp/usbdebug", "earlier\n");
    EXPECT_EQ(ORVAUSBBatchMount(), 0);
    EXPECT_EQ(readOr("/tmp/usbdebug"), "earlier\ncamera found\n");
}

// Eight hot-plug programs at once, as the kernel reports disks coming and going: four disks are
// pulled out while four others are plugged in, two of them with one GUID.
TEST_F(UsbHotplugTest, ConcurrentPlugInsAndPullOutsKeepNumbersAndMountsApart) {
    const std::vector<std::pair<std::string, DiskContent>> first = {{"sdb", DiskContent::Ext3},
                                                                    {"sdc", DiskContent::Vfat},
                                                                    {"sdd", DiskContent::Ext3},
                                                                    {"sde", DiskContent::Vfat}};
    for (const auto &[disk, content] : first) {
        attach(disk, content);
        ASSERT_EQ(ORVAUSBMount(disk.c_str(), busPathOf(disk).c_str(), ("GUID-" + disk).c_str()), 0)
            << syslog();
    }
    ASSERT_EQ(usbMounts().size(), 4u);
    // Files on every mounted disk, which nobody else's mount or unmount may touch.
    const std::vector<std::string> second = {"sdf", "sdg", "sdh", "sdi"};
    const std::map<std::string, std::string> guids = {
        {"sdf", "GUID-sdf"}, {"sdg", "GUID-SHARED"}, {"sdh", "GUID-SHARED"}, {"sdi", "GUID-sdi"}};
    attach("sdf", DiskContent::Ext3);
    attach("sdg", DiskContent::Ext3);
    attach("sdh", DiskContent::Vfat);
    attach("sdi", DiskContent::Vfat);
    for (const char *disk : {"sdb", "sdc", "sdd", "sde"})
        detach(disk);

    std::vector<std::pair<pid_t, std::string>> children;
    for (const std::string disk : {"sdb", "sdf", "sdc", "sdg", "sdd", "sdh", "sde", "sdi"}) {
        const bool plugIn = guids.count(disk) != 0;
        const std::string guid = plugIn ? guids.at(disk) : "";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int result = plugIn ? ORVAUSBMount(disk.c_str(), busPathOf(disk).c_str(), guid.c_str())
                                      : ORVAUSBUnMount(disk.c_str());
            ::_exit(result == 0 ? 0 : 1);
        }
        children.emplace_back(pid, disk);
    }
    for (const auto &[pid, disk] : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << disk;
        // A pull-out may find its disk forgotten already: a plug-in pulls out first whatever the
        // kernel no longer lists.
        if (guids.count(disk) != 0) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << disk << "\n" << syslog();
        }
    }

    // Every disk plugged in is numbered and listed; each is mounted at its own number, except that of
    // the two with one GUID only the first can be: the second finds its folder taken.
    std::map<std::string, std::string> mountPoints;
    for (const std::string &line : usbMounts()) {
        const std::size_t blank = line.find(' ');
        mountPoints[line.substr(5, blank - 6)] =
            line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1);
    }
    std::set<int> numbers;
    std::set<std::string> mountedAt;
    for (const std::string &disk : second) {
        int number = 0;
        ASSERT_EQ(ORVAIUSBDevGetPostfixNumber(disk.c_str(), &number), 0) << disk;
        numbers.insert(number);
        EXPECT_EQ(keyOf("/tmp/usbdiskapplying", disk), "success");
        if (mountPoints.count(disk) == 0) continue;
        const std::string volume = "/volumeUSB" + std::to_string(number);
        EXPECT_TRUE(mountPoints[disk] == volume || mountPoints[disk] == volume + "/usbshare")
            << mountPoints[disk];
        mountedAt.insert(volume);
    }
    EXPECT_EQ(mountPoints.count("sdf") + mountPoints.count("sdi"), 2u) << syslog();
    EXPECT_EQ(mountPoints.count("sdg") + mountPoints.count("sdh"), 1u) << syslog();
    EXPECT_EQ(mountedAt.size(), mountPoints.size());
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(usedNumbers(), numbers);
    for (const char *disk : {"sdb", "sdc", "sdd", "sde"})
        EXPECT_EQ(keyOf("/tmp/usbtab", disk), "<none>");
    expectTestparmAccepts();

    // Data on the mounted disks survives the unmounted twin trying again while a newcomer arrives.
    for (const auto &[disk, mountPoint] : mountPoints)
        sandbox.write(mountPoint + "/keep-" + disk, disk);
    const std::string twin = mountPoints.count("sdg") != 0 ? "sdh" : "sdg";
    attach("sdj", DiskContent::Vfat);
    std::vector<pid_t> again;
    for (int job = 0; job < 2; ++job) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int result = job == 0 ? ORVAUSBMount(twin.c_str(), busPathOf(twin).c_str(), "GUID-SHARED")
                                        : ORVAUSBMount("sdj", busPathOf("sdj").c_str(), "GUID-sdj");
            ::_exit(result == 0 ? 0 : 1);
        }
        again.push_back(pid);
    }
    for (pid_t pid : again) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << syslog();
    }
    for (const auto &[disk, mountPoint] : mountPoints)
        EXPECT_EQ(readOr(mountPoint + "/keep-" + disk), disk);
    EXPECT_EQ(usbMounts().size(), mountPoints.size() + 1) << syslog();
    expectTestparmAccepts();
}

} // namespace
} // namespace orva
