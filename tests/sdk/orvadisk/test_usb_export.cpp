// Exporting removable disks: the rights remembered per disk in share_right.map (golden files), the
// share the share writer receives, read back and checked by Samba's checker, the removal of every
// removable share, and the AppleTalk metadata of removable volumes.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>
#include <orva/share.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gpl/orvashare/share_lookup.h"
#include "lock_holder.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvanetserv/net_service.h"
#include "services.h"
#include "share_support.h"
#include "shares.h"

namespace orva::test {
namespace {

// Appliance paths are written as the device sees them. The sandbox helpers resolve them below the
// temporary root, and direct filesystem calls must go through sandbox.path() first.
constexpr const char *kMap = "/usr/orva/etc/share_right.map";
constexpr const char *kSmbConf = "/usr/orva/etc/smb.conf";
using Record = std::vector<std::string>;

// A map section as the export writes it: the hash's pair order, the comment quoted.
std::string mapSection(const std::string &name, const std::string &guid, const std::string &comment,
                       const std::string &writeList, const std::string &readList,
                       const std::string &invalid) {
    // The order here is invalid users, guid, comment, read list, write list, while the
    // hand-written sections in the tests start with guid. A golden map in this order therefore
    // shows that the section was rewritten, and one in the hand-written order shows that it was
    // left alone. The comparison is byte for byte, so tabs and quotes count.
    return "[" + name + "]\n\tinvalid users=" + invalid + "\n\tguid=" + guid + "\n\tcomment=\"" + comment +
           "\"\n\tread list=" + readList + "\n\twrite list=" + writeList + "\n";
}

// Each test starts with two known disks: sdb has a GUID but no device record, sdc has both. Other
// names, such as sdd or sdz, have no GUID, and the tests use them for exactly that.
class UsbExportTest : public SandboxTest {
  protected:
    void SetUp() override {
        layShareAppliance(sandbox);
        // The GUID decides whose rights a map section holds. A section named usbshare1 that
        // carries GUID-C does not belong to sdb, and the tests use that mismatch to force a
        // rewrite.
        sandbox.write("/tmp/usbguidtab", "sdb=\"GUID-B\"\nsdc=\"GUID-C\"\n");
        // sdc is a stick the kernel lists and the name map knows; sdb is in no device table.
        sandbox.write("/tmp/usbtab", "sdc=\"/proc/bus/usb/001/002\"\n");
        // The tables chain together for sdc: usbtab gives 001/002, which is Bus=01 with Dev#=2
        // here, whose Vendor=0781 leads to a row of usb.map. The spacing follows the kernel's
        // listing, so keep it when editing.
        sandbox.write("/proc/bus/usb/devices",
                      "T:  Bus=01 Lev=01 Prnt=01 Port=99 Cnt=01 Dev#=  2 Spd=480 MxCh= 0\n"
                      "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
                      "S:  Manufacturer=SanDisk\n"
                      "S:  Product=Cruzer Blade\n"
                      "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n");
        // The vendor text differs on purpose from the Manufacturer line above. Shares of sdc are
        // expected to be called "SanDisk Corp.", which shows that the name comes from this map and
        // not from the kernel's "SanDisk".
        sandbox.write("/usr/orva/etc/usb.map", "0781  SanDisk Corp.\n\t5567  Cruzer Blade\n");
        sandbox.mkdir("/volumeUSB1/usbshare");
        // The short wait keeps the test that holds the smb lock from stalling. The setting
        // outlives the fixture, so TearDown puts 5 back.
        share::setLockSeconds(1);
    }
    void TearDown() override {
        share::setLockSeconds(5);
        // Every test of this fixture must leave an smb.conf that the checker accepts. A test that
        // deletes or damages the file has to restore it before it ends.
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }

    // The fakes are built on the sandbox of the base class, so they start after it exists and are
    // destroyed before it goes.
    ServiceFakes services{sandbox};
};

// Each case pairs a map before the export with the exact map after it and the share the writer
// received. Together they cover the choices between remembered rights, cleaned rights and
// defaults.
TEST_F(UsbExportTest, ExportTakesTheRightsRememberedForTheDisk) {
    // This section belongs to another disk and must come through unchanged. Placing it before or
    // after usbshare1 also shows that a replaced section keeps its position, while a new one is
    // appended at the end.
    const std::string otherShare = mapSection("usbshare2", "GUID-C", "kept", "bob", "", "");
    struct Case {
        const char *what;
        const char *device;
        std::string mapBefore; // "-" for no map at all
        std::string mapAfter;
        // The fields are name, comment, path, invalid users, write list, read list, right and a
        // last "1". The right is a number in text: "2" for ORVA_SHARE_RW, "1" for ORVA_SHARE_RO
        // and "4" for ORVA_SHARE_NA. Invalid users come before the two lists here, unlike in the
        // arguments of ORVAIUSBVolExportEx.
        Record share;
    } cases[] = {
        {"no map yet: the defaults are written (after the blank line the section writer starts a file with)",
         "sdb",
         "-",
         "\n" + mapSection("usbshare1", "GUID-B", "USB Disk", "@users", "", ""),
         {"usbshare1", "USB Disk", "/volumeUSB1/usbshare", "", "@users", "", "2", "1"}},
        {"the known disk takes its lists back",
         "/dev/sdb",
         otherShare + "[usbshare1]\n\tguid=GUID-B\n\tcomment=\"my stick\"\n\twrite list=alice,@staff\n"
                      "\tread list=bob\n\tinvalid users=guest\n",
         otherShare + "[usbshare1]\n\tguid=GUID-B\n\tcomment=\"my stick\"\n\twrite list=alice,@staff\n"
                      "\tread list=bob\n\tinvalid users=guest\n",
         {"usbshare1", "my stick", "/volumeUSB1/usbshare", "guest", "alice,@staff", "bob", "2", "1"}},
        {"users and groups deleted meanwhile are dropped and the map is cleaned",
         "sdb",
         "[usbshare1]\n\tguid=GUID-B\n\tcomment=\"my stick\"\n\twrite list=ghost,alice,@gone,@staff\n"
         "\tread list=bob,olduser\n\tinvalid users=\n" +
             otherShare,
         mapSection("usbshare1", "GUID-B", "my stick", "alice,@staff", "bob", "") + otherShare,
         {"usbshare1", "my stick", "/volumeUSB1/usbshare", "", "alice,@staff", "bob", "2", "1"}},
        {"another disk had the number: its section gives way to the defaults",
         "sdb",
         "[usbshare1]\n\tguid=GUID-C\n\tcomment=\"other\"\n\twrite list=alice\n\tread list=\n"
         "\tinvalid users=bob\n" +
             otherShare,
         mapSection("usbshare1", "GUID-B", "USB Disk", "@users", "", "") + otherShare,
         {"usbshare1", "USB Disk", "/volumeUSB1/usbshare", "", "@users", "", "2", "1"}},
        {"a new disk the kernel lists: its vendor names the share",
         "sdc",
         otherShare,
         otherShare + mapSection("usbshare1", "GUID-C", "SanDisk Corp.", "@users", "", ""),
         {"usbshare1", "SanDisk Corp.", "/volumeUSB1/usbshare", "", "@users", "", "2", "1"}},
        {"a section of fewer than five pairs counts as absent",
         "sdb",
         otherShare + "[usbshare1]\n\tguid=GUID-B\n\twrite list=alice\n\tread list=\n\tinvalid users=bob\n",
         otherShare + mapSection("usbshare1", "GUID-B", "USB Disk", "@users", "", ""),
         {"usbshare1", "USB Disk", "/volumeUSB1/usbshare", "", "@users", "", "2", "1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The export refuses a share that already exists, so usbshare1 from the round before has
        // to be gone from smb.conf.
        sandbox.write(kSmbConf, kShareConf);
        // The map is removed first so that the "-" case really starts without one. Removing a file
        // that is not there is no error.
        std::filesystem::remove(sandbox.path(kMap));
        if (c.mapBefore != "-") sandbox.write(kMap, c.mapBefore);

        // The last argument is 0 for a USB disk and 1 for the eSATA disk. The device may be given
        // with or without "/dev/", and both forms occur in the cases.
        EXPECT_EQ(ORVAIUSBVolExport(c.device, "usbshare1", "/volumeUSB1/usbshare", 0), 0);
        // In the case with deleted users, "ghost,alice,@gone,@staff" becomes "alice,@staff" and
        // "bob,olduser" becomes "bob", and the section is rewritten in place. Where no name has to
        // be dropped, the file stays byte for byte as it was, hand-written order included.
        EXPECT_EQ(sandbox.read(kMap), c.mapAfter);
        EXPECT_EQ(readShareRecord("usbshare1"), c.share);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
}

TEST_F(UsbExportTest, RightsGetFillsTheCallersHashWithoutTheQuotes) {
    sandbox.write(kMap, "[usbshare1]\n\tguid=GUID-B\n\tcomment=\"my stick\"\n\twrite list=alice\n"
                        "\tread list=bob\n\tinvalid users=\n");
    // The caller allocates the hash, passes its address and frees it afterwards. A null address
    // and the address of a null hash are both refused, as the test of bad arguments checks.
    POLIBSZHASH hash = PshOLIBSzHashAlloc(512);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(ORVAIUSBShareRightGet("sdb", "usbshare1", &hash, 0), 0);
    for (const auto &[key, value] :
         std::vector<std::pair<const char *, const char *>>{{"guid", "GUID-B"},
                                                            {"comment", "my stick"},
                                                            {"write list", "alice"},
                                                            {"read list", "bob"},
                                                            {"invalid users", ""}}) {
        // "(none)" keeps a missing key apart from an empty value: "invalid users" must be in the
        // hash even though its list is empty.
        const char *got = SzOLIBSzHashGetValue(hash, key);
        EXPECT_STREQ(got != nullptr ? got : "(none)", value) << key;
    }
    OLIBSzHashFree(hash);
}

// sdz is in neither the GUID table nor the device table, so only the last argument, 1, can lead to
// the fixed GUID and the "SATA Disk" comment.
TEST_F(UsbExportTest, TheEsataDiskIsRememberedUnderItsFixedGuid) {
    sandbox.mkdir("/volumeSATA/usbshare");
    // The eSATA disk has no GUID of its own and is no USB device.
    EXPECT_EQ(ORVAIUSBVolExport("sdz", "satashare", "/volumeSATA/usbshare", 1), 0);
    EXPECT_EQ(sandbox.read(kMap),
              "\n" + mapSection("satashare", "HAKULAMATATA", "SATA Disk", "@users", "", ""));
    EXPECT_EQ(readShareRecord("satashare"),
              (Record{"satashare", "SATA Disk", "/volumeSATA/usbshare", "", "@users", "", "2", "1"}));
}

// The map holds a section with the right share name but for GUID-B. Without a GUID for sdd there
// is no proof that the rights belong to this disk, so alice must not turn up in the share and the
// section must stay for its owner.
TEST_F(UsbExportTest, ADiskWithoutGuidIsExportedWithTheDefaultsAndTheMapIsLeftAlone) {
    const std::string map = mapSection("usbshare1", "GUID-B", "my stick", "alice", "", "");
    sandbox.write(kMap, map);
    POLIBSZHASH hash = PshOLIBSzHashAlloc(512);
    // The stored error is cleared first, so that the code checked below can only come from this
    // call.
    OLIBErrSet(0);
    EXPECT_EQ(ORVAIUSBShareRightGet("sdd", "usbshare1", &hash, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    OLIBSzHashFree(hash);

    // The same lookup failure does not stop the export: it falls back to "USB Disk" and "@users"
    // and still returns 0.
    EXPECT_EQ(ORVAIUSBVolExport("sdd", "usbshare1", "/volumeUSB1/usbshare", 0), 0);
    EXPECT_EQ(sandbox.read(kMap), map);
    EXPECT_EQ(readShareRecord("usbshare1"),
              (Record{"usbshare1", "USB Disk", "/volumeUSB1/usbshare", "", "@users", "", "2", "1"}));
}

// Whatever stands at the map's path is swapped for a fresh regular file. Writing through a link
// would change a file outside the appliance root, and a folder cannot be opened for writing at
// all.
TEST_F(UsbExportTest, AMapThatIsNoRegularFileIsReplacedNeverWrittenThrough) {
    // A file beside the root that a link would lead to.
    const std::string outside = sandbox.root() + "-outside-map";
    struct Case {
        const char *what;
        // Each function lays one obstacle at the map's path. It runs after the path has been
        // cleared, since creating a link fails when the name is taken.
        std::function<void()> lay;
    } cases[] = {
        {"a folder", [&] { sandbox.write(std::string(kMap) + "/inner", "x"); }},
        {"a link to a file outside the root",
         [&] {
             sandbox.mkdir("/usr/orva/etc");
             std::filesystem::create_symlink(outside, sandbox.path(kMap));
         }},
        {"a dangling link", [&] { std::filesystem::create_symlink("/nowhere", sandbox.path(kMap)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write(kSmbConf, kShareConf);
        // remove_all copes with a file, a filled folder or a link alike, and removes a link itself
        // rather than what it leads to.
        std::filesystem::remove_all(sandbox.path(kMap));
        { std::ofstream(outside) << "[usbshare1]\n\tguid=GUID-B\n"; }
        c.lay();

        EXPECT_EQ(ORVAIUSBVolExport("sdb", "usbshare1", "/volumeUSB1/usbshare", 0), 0);
        struct stat st {};
        // lstat looks at the entry itself. stat would follow a surviving link and report the
        // regular file behind it, and the check below would pass wrongly.
        ASSERT_EQ(::lstat(sandbox.path(kMap).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        // The result is that of a missing map, leading blank line included. The file behind the
        // link does hold a usbshare1 section with GUID-B, but nothing of it is taken over.
        EXPECT_EQ(sandbox.read(kMap), "\n" + mapSection("usbshare1", "GUID-B", "USB Disk", "@users", "", ""));
        std::ifstream in(outside);
        // The empty braces make the end-of-stream iterator, so the whole file is compared with
        // what was laid before the export.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[usbshare1]\n\tguid=GUID-B\n");
    }
    // This file lies beside the sandbox root, not in it, so the test removes it itself.
    std::filesystem::remove(outside);
}

// Reading the rights can also write the map, here because the section carries GUID-C while sdb has
// GUID-B. That is why the lookup needs the lock and fails as a whole without it.
TEST_F(UsbExportTest, TheMapIsWrittenOnlyUnderTheSmbLock) {
    const std::string map = "[usbshare1]\n\tguid=GUID-C\n";
    sandbox.write(kMap, map);
    LockHolder holder(sandbox, "lock_smb");
    // Without this check, a holder that failed to get the lock would make the failure expected
    // below meaningless.
    ASSERT_TRUE(holder.holding());
    POLIBSZHASH hash = PshOLIBSzHashAlloc(512);
    OLIBErrSet(0);
    EXPECT_EQ(ORVAIUSBShareRightGet("sdb", "usbshare1", &hash, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    OLIBSzHashFree(hash);
    EXPECT_EQ(sandbox.read(kMap), map);

    holder.release();
    // The failed call's hash was freed, so the second attempt starts with an empty one and no
    // leftover pairs can help it.
    hash = PshOLIBSzHashAlloc(512);
    EXPECT_EQ(ORVAIUSBShareRightGet("sdb", "usbshare1", &hash, 0), 0);
    OLIBSzHashFree(hash);
    // With the lock free the same call succeeds and replaces the other disk's section with
    // defaults, without any export taking place.
    EXPECT_EQ(sandbox.read(kMap), mapSection("usbshare1", "GUID-B", "USB Disk", "@users", "", ""));
}

// This variant takes the rights from its arguments instead of the map. The order is right, write
// list, read list, invalid users, comment.
TEST_F(UsbExportTest, ExportExHandsTheShareWriterItsRecordAndReloadsSamba) {
    HelperProcess smbd;
    // The helper process plays smbd: the pid file names it, so the reload signal goes to it.
    sandbox.write("/var/run/smbd.pid", std::to_string(smbd.pid()) + "\n");
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\n");
    // The disks are mounted at their volume folders.
    sandbox.mkdir("/volumeUSB2");
    // Only the volume folders are laid. The shared folders below them are missing, and the export
    // has to make them, which is checked for usbbackup.
    sandbox.mkdir("/volumeUSB3");
    // The backup disk's share: only admin reads, no comment given (the device record has none).
    ASSERT_EQ(ORVAIUSBVolExportEx("sdb", "usbbackup", "/volumeUSB2/usbbackup", ORVA_SHARE_RW, nullptr,
                                  "admin", nullptr, nullptr),
              0);
    // SIGHUP asks Samba to read its configuration again, and it ends the helper, which makes the
    // signal visible. The later exports still return 0 although the process named in the pid file
    // has ended by then.
    EXPECT_EQ(smbd.endingSignal(), SIGHUP);
    EXPECT_EQ(readShareRecord("usbbackup"),
              (Record{"usbbackup", "USB Disk", "/volumeUSB2/usbbackup", "", "", "admin", "2", "1"}));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volumeUSB2/usbbackup")));

    // The unknown user ghost is dropped from the write list here too, leaving "alice". The given
    // comment wins over the vendor name that sdc would otherwise supply.
    EXPECT_EQ(ORVAIUSBVolExportEx("sdc", "usbshare3", "/volumeUSB3/usbshare", ORVA_SHARE_RO, "alice,ghost",
                                  "@staff", "bob", "holiday disk"),
              0);
    EXPECT_EQ(readShareRecord("usbshare3"), (Record{"usbshare3", "holiday disk", "/volumeUSB3/usbshare",
                                                    "bob", "alice", "@staff", "1", "1"}));

    // Without a comment the device's vendor names the share.
    sandbox.mkdir("/volumeUSB4");
    EXPECT_EQ(ORVAIUSBVolExportEx("/dev/sdc", "usbshare4", "/volumeUSB4/usbshare", ORVA_SHARE_NA, nullptr,
                                  "admin", nullptr, nullptr),
              0);
    EXPECT_EQ(readShareRecord("usbshare4"),
              (Record{"usbshare4", "SanDisk Corp.", "/volumeUSB4/usbshare", "", "", "admin", "4", "1"}));
}

// A failure can come before or after the share is made, and the two leave different states: a
// refusal leaves smb.conf untouched, while a failed reload leaves the new share in place.
TEST_F(UsbExportTest, ExportOfAShareTheWriterRefusesFails) {
    sandbox.write(kSmbConf, std::string(kShareConf) + shareSection({"usbshare1", "/volumeUSB1/usbshare"}));
    const std::string conf = sandbox.read(kSmbConf);
    struct Case {
        const char *what;
        const char *name;
        const char *path;
        // A plain int lets a case pass 8, which is none of the known rights.
        int right;
    } cases[] = {
        {"the share is there already", "usbshare1", "/volumeUSB1/usbshare", ORVA_SHARE_RW},
        {"a path off the removable volumes", "usbshare2", "/volume1/usbshare", ORVA_SHARE_RW},
        {"a right without a known bit", "usbshare2", "/volumeUSB2/usbshare", 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ORVAIUSBVolExportEx("sdb", c.name, c.path, c.right, "@users", nullptr, nullptr, "x"), -1)
            << c.what;
        // The file is compared with a copy read before the loop, so even a harmless rewrite by a
        // refused export would show.
        EXPECT_EQ(sandbox.read(kSmbConf), conf) << c.what;
    }

    // The share is made but the file services cannot be reloaded: the export has failed.
    sandbox.mkdir("/volumeUSB2");
    LockHolder holder(sandbox, "lock_apple");
    ASSERT_TRUE(holder.holding());
    // With the AppleTalk lock held, the reload cannot go through, and a wait of 0 spares the test
    // the usual delay. The setting is not part of the fixture, so it is put back by hand below.
    netserv::setLockSeconds(0);
    EXPECT_EQ(ORVAIUSBVolExportEx("sdb", "usbshare2", "/volumeUSB2/usbshare", ORVA_SHARE_RW, "@users",
                                  nullptr, nullptr, "x"),
              -1);
    netserv::setLockSeconds(5);
    // The export returned -1, yet the share is there in full. A caller must not take the failure
    // to mean that nothing was created.
    EXPECT_EQ(readShareRecord("usbshare2"),
              (Record{"usbshare2", "x", "/volumeUSB2/usbshare", "", "@users", "", "2", "1"}));
}

TEST_F(UsbExportTest, BadArgumentsAreRefusedAndChangeNothing) {
    const std::string map = "[usbshare1]\n\tguid=GUID-C\n";
    sandbox.write(kMap, map);
    // "usbshare" has 8 characters, and 56 more make 64. "/volumeUSB1/" has 12, and 116 more make
    // 128. Both lengths must already be refused, and the asserts guard the sums against later
    // edits.
    const std::string longName = "usbshare" + std::string(56, '1');
    const std::string longPath = "/volumeUSB1/" + std::string(116, 'p');
    ASSERT_EQ(longName.size(), 64u);
    ASSERT_EQ(longPath.size(), 128u);
    struct Case {
        const char *device;
        const char *name;
        const char *path;
    } cases[] = {
        {nullptr, "usbshare1", "/volumeUSB1/usbshare"},
        {"../sdb", "usbshare1", "/volumeUSB1/usbshare"},
        {"/dev/../sdb", "usbshare1", "/volumeUSB1/usbshare"},
        {"sdb", nullptr, "/volumeUSB1/usbshare"},
        {"sdb", "usbshare1", nullptr},
        {"sdb", longName.c_str(), "/volumeUSB1/usbshare"},
        {"sdb", "usbshare1", longPath.c_str()},
    };
    for (const Case &c : cases) {
        // Building a std::string from a null pointer is undefined, so null arguments are spelled
        // out as "NULL" for the message.
        const std::string what = std::string(c.device ? c.device : "NULL") + " " +
                                 (c.name ? c.name : "NULL") + " " + (c.path ? c.path : "NULL");
        OLIBErrSet(0);
        EXPECT_EQ(ORVAIUSBVolExport(c.device, c.name, c.path, 0), -1) << what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << what;
        // Cleared again so that the second function has to store the code itself and cannot pass
        // on the first one's.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAIUSBVolExportEx(c.device, c.name, c.path, 2, "@users", nullptr, nullptr, "x"), -1)
            << what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << what;
    }
    POLIBSZHASH hash = PshOLIBSzHashAlloc(512);
    POLIBSZHASH none = nullptr;
    // The name becomes a section header in brackets: a "]" would close it early, a line break
    // would split it, and an empty name would leave nothing to find it by.
    for (const char *name : {"usb]share1", "", "usbshare1\n"})
        EXPECT_EQ(ORVAIUSBShareRightGet("sdb", name, &hash, 0), -1) << name;
    EXPECT_EQ(ORVAIUSBShareRightGet("sdb", "usbshare1", nullptr, 0), -1);
    EXPECT_EQ(ORVAIUSBShareRightGet("sdb", "usbshare1", &none, 0), -1);
    OLIBSzHashFree(hash);
    EXPECT_EQ(sandbox.read(kSmbConf), kShareConf);
    // The section holds GUID-C, so any call that had gone through for sdb would have replaced it.
    EXPECT_EQ(sandbox.read(kMap), map);
}

// Removal covers numbered usbshare names, usbbackup and satashare, and touches only the share
// definitions.
TEST_F(UsbExportTest, DeleteAllRemovesTheUsbAndEsataSharesOnlyAndKeepsTheirFolders) {
    std::string conf = kShareConf;
    // USBSHARE12 must go despite its capitals and two digits. The last two entries only resemble
    // removable shares and lie on /volume1, so they must stay.
    for (const ShareDefinition &share : std::vector<ShareDefinition>{{"usbshare1", "/volumeUSB1/usbshare"},
                                                                     {"USBSHARE12", "/volumeUSB12/usbshare"},
                                                                     {"usbbackup", "/volumeUSB2/usbbackup"},
                                                                     {"satashare", "/volumeSATA/usbshare"},
                                                                     {"usbshareX", "/volume1/usbshareX"},
                                                                     {"usbbackup2", "/volume1/usbbackup2"}}) {
        conf += shareSection(share);
        sandbox.write(share.path + "/file", "data");
    }
    sandbox.write(kSmbConf, conf);
    const std::string map = mapSection("usbshare1", "GUID-B", "kept", "alice", "", "");
    sandbox.write(kMap, map);

    // The return value is the number of shares removed: two numbered ones, usbbackup and
    // satashare. No match gives 0, and a missing smb.conf gives -1, as checked further down.
    EXPECT_EQ(ORVAUSBShareDeleteAll(), 4);
    EXPECT_EQ(sandbox.read(kSmbConf), std::string(kShareConf) +
                                          shareSection({"usbshareX", "/volume1/usbshareX"}) +
                                          shareSection({"usbbackup2", "/volume1/usbbackup2"}));
    for (const char *folder :
         {"/volumeUSB1/usbshare", "/volumeUSB12/usbshare", "/volumeUSB2/usbbackup", "/volumeSATA/usbshare"})
        EXPECT_EQ(sandbox.read(std::string(folder) + "/file"), "data") << folder;
    // The rights stay for the disks' return.
    EXPECT_EQ(sandbox.read(kMap), map);

    // Nothing left to remove.
    const std::string rest = sandbox.read(kSmbConf);
    EXPECT_EQ(ORVAUSBShareDeleteAll(), 0);
    EXPECT_EQ(sandbox.read(kSmbConf), rest);

    std::filesystem::remove(sandbox.path(kSmbConf));
    EXPECT_EQ(ORVAUSBShareDeleteAll(), -1);
    // TearDown runs the checker on smb.conf, so the file has to be back.
    sandbox.write(kSmbConf, rest);
}

// On vfat the metadata is kept on /volume1 under the volume's name without "/volume":
// /volumeUSB3/usbshare/x becomes USB3/usbshare/x below @pplepriv@te. On ext3 and reiserfs it stays
// on the disk, with @pplepriv@te inserted after the volume folder. A path without a slash after
// the volume name has no metadata path.
TEST(UsbMacDbPath, NamesWhereAFilesMetadataLies) {
    struct Case {
        const char *path;
        int type;
        const char *expected; // nullptr: none
    } cases[] = {
        {"/volumeUSB3/usbshare/a/b.txt", ORVA_FS_VFAT, "/volume1/@pplepriv@te/USB3/usbshare/a/b.txt"},
        {"/volumeUSB13/usbshare/x", ORVA_FS_VFAT, "/volume1/@pplepriv@te/USB3/usbshare/x"},
        {"/volumeUSB3/", ORVA_FS_VFAT, "/volume1/@pplepriv@te/USB3/"},
        {"/volumeUSB3/usbshare/x", ORVA_FS_EXT3, "/volumeUSB3/@pplepriv@te/usbshare/x"},
        {"/volumeUSB3/usbshare/x", ORVA_FS_REISERFS, "/volumeUSB3/@pplepriv@te/usbshare/x"},
        {"/volumeSATA/usbshare", ORVA_FS_EXT3, "/volumeSATA/@pplepriv@te/usbshare"},
        {"/volumeUSB3", ORVA_FS_VFAT, nullptr},
        {"/", ORVA_FS_EXT3, nullptr},
        {"", ORVA_FS_EXT3, nullptr},
        {nullptr, ORVA_FS_VFAT, nullptr},
    };
    for (const Case &c : cases) {
        // The result is not freed here and is compared before the next call, so the test does not
        // depend on it lasting longer.
        const char *got = ORVAIMacDbPath(c.path, c.type);
        if (c.expected == nullptr)
            EXPECT_EQ(got, nullptr) << (c.path ? c.path : "NULL");
        else
            EXPECT_STREQ(got, c.expected) << c.path;
    }
}

// Destructive paths run with a root holding a blank and a '.'.
class UsbMacRemoveDbTest : public ::testing::Test {
  protected:
    // The mv and rm commands must quote their paths: a path left bare would be split at the blank.
    UsbMacRemoveDbTest() : sandbox("root with. blank-") {}
    void SetUp() override { sandbox.linkGuardedTools({"rm", "mv"}); }

    // The stem of every temporary name of this process: "DEVTMP<pid>." and a number.
    std::string tmpStem() const { return "/volume1/@pplepriv@te/DEVTMP" + std::to_string(::getpid()) + "."; }
    // The temporary names the mv calls so far moved metadata to (appliance paths), in order; "" for
    // a move to anything else.
    std::vector<std::string> movedTo(const std::string &from) const {
        // The target names carry a number that the test cannot predict, so they are recovered from
        // the logged mv commands.
        std::vector<std::string> names;
        // The trailing blank ends the source word, so a search for USB3 cannot match a longer name
        // that begins the same way.
        const std::string prefix = commandLine({"mv", sandbox.path(from)}) + " ";
        const std::string stem = sandbox.path(tmpStem());
        for (const std::string &call : sandbox.toolCalls()) {
            if (!call.starts_with(prefix)) continue;
            // The target word, quoted or not, holds the stem and the call's number.
            const std::string target = call.substr(prefix.size());
            std::string number;
            if (const size_t at = target.find(stem); at != std::string::npos) {
                const size_t from = at + stem.size();
                // For a target ending in DEVTMP123.7 the number is "7". A closing quote ends the
                // digits; without one, find_first_not_of returns npos and substr takes the rest of
                // the text.
                number = target.substr(from, target.find_first_not_of("0123456789", from) - from);
            }
            const std::string name = tmpStem() + number;
            // The name is rebuilt, quoted again and compared with the whole target, so a suffix, a
            // subfolder or a further argument yields "" instead of a name that looks right.
            names.push_back(!number.empty() && commandLine({sandbox.path(name)}) == target ? name : "");
        }
        return names;
    }
    // The background removal ends soon; false when the folder is still there after ten seconds.
    bool goneSoon(const std::string &path) const {
        // The removal may still be running when the call returns, so this polls 200 times at 50 ms
        // and stops as soon as the folder is gone.
        for (int i = 0; i < 200 && sandbox.exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !sandbox.exists(path);
    }

    Sandbox sandbox;
};

// Moving the metadata first frees its name at once, so the caller need not wait for the slow
// removal of a large tree.
TEST_F(UsbMacRemoveDbTest, MovesTheVolumesMetadataAsideAndRemovesItInTheBackground) {
    struct Case {
        const char *what;
        const char *path;
        int type;
        int esata;
        const char *metadata;
    } cases[] = {
        {"vfat USB disk", "/volumeUSB3/usbshare", ORVA_FS_VFAT, 0, "/volume1/@pplepriv@te/USB3"},
        {"vfat eSATA disk", "/volumeSATA/usbshare", ORVA_FS_VFAT, 1, "/volume1/@pplepriv@te/SATA"},
        {"ext3 disk", "/volumeUSB3/usbshare", ORVA_FS_EXT3, 0, "/volumeUSB3/@pplepriv@te"},
        {"reiserfs eSATA disk", "/volumeSATA/usbbackup", ORVA_FS_REISERFS, 1, "/volumeSATA/@pplepriv@te"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write(std::string(c.metadata) + "/.AppleDB/cnid.db", "db");
        sandbox.write("/volume1/@pplepriv@te/USB4/.AppleDB/cnid.db", "another disk's");
        sandbox.write("/volumeUSB3/usbshare/file", "data");
        sandbox.write("/volumeSATA/usbshare/file", "data");
        // Emptying the log makes the command list below cover this round alone.
        sandbox.write("/.fakebin/calls.log", "");

        EXPECT_EQ(ORVAIMacRemoveDb(c.path, c.type, c.esata), 0);
        EXPECT_FALSE(sandbox.exists(c.metadata));
        const std::vector<std::string> moved = movedTo(c.metadata);
        ASSERT_EQ(moved.size(), 1u);
        ASSERT_NE(moved[0], "");
        // This wait must come before the log is compared, because the background rm may not have
        // been started when the call returns.
        EXPECT_TRUE(goneSoon(moved[0]));
        EXPECT_EQ(
            sandbox.toolCalls(),
            (std::vector<std::string>{commandLine({"mv", sandbox.path(c.metadata), sandbox.path(moved[0])}),
                                      commandLine({"rm", "-r", sandbox.path(moved[0])})}));
        EXPECT_EQ(sandbox.read("/volume1/@pplepriv@te/USB4/.AppleDB/cnid.db"), "another disk's");
        EXPECT_EQ(sandbox.read("/volumeUSB3/usbshare/file"), "data");
        EXPECT_EQ(sandbox.read("/volumeSATA/usbshare/file"), "data");
    }
}

TEST_F(UsbMacRemoveDbTest, EveryCallMovesTheMetadataToANameNoOtherCallOrFolderHas) {
    // The one name every call of this process used to take, still being removed after a first call.
    const std::string old = "/volume1/@pplepriv@te/DEVTMP" + std::to_string(::getpid());
    // This folder has the process id in its name but no "." and number. It must be neither reused
    // nor removed.
    sandbox.write(old + "/USB3/.AppleDB/cnid.db", "being removed");
    for (const char *disk : {"USB3", "USB4", "USB5"})
        sandbox.write(std::string("/volume1/@pplepriv@te/") + disk + "/.AppleDB/cnid.db", disk);

    EXPECT_EQ(ORVAIMacRemoveDb("/volumeUSB3/usbshare", ORVA_FS_VFAT, 0), 0);
    const std::vector<std::string> first = movedTo("/volume1/@pplepriv@te/USB3");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_NE(first[0], "");
    // The name the next call would take is a folder already: the call passes it over rather than
    // moving the metadata inside it.
    const std::string taken = tmpStem() + std::to_string(std::stoul(first[0].substr(tmpStem().size())) + 1);
    // If the first call moved to DEVTMP123.4, this lays DEVTMP123.5. An mv onto an existing folder
    // would put the metadata inside it, and the rm that follows would then delete the folder's own
    // contents too.
    sandbox.write(taken + "/kept", "someone's");
    EXPECT_EQ(ORVAIMacRemoveDb("/volumeUSB4/usbshare", ORVA_FS_VFAT, 0), 0);
    EXPECT_EQ(ORVAIMacRemoveDb("/volumeUSB5/usbshare", ORVA_FS_VFAT, 0), 0);
    const std::vector<std::string> second = movedTo("/volume1/@pplepriv@te/USB4");
    const std::vector<std::string> third = movedTo("/volume1/@pplepriv@te/USB5");
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(third.size(), 1u);
    for (const std::string &name : {second[0], third[0]}) {
        EXPECT_NE(name, "");
        EXPECT_NE(name, taken);
        EXPECT_NE(name, first[0]);
    }
    EXPECT_NE(second[0], third[0]);
    for (const char *disk : {"USB3", "USB4", "USB5"})
        EXPECT_FALSE(sandbox.exists(std::string("/volume1/@pplepriv@te/") + disk)) << disk;
    for (const std::string &name : {first[0], second[0], third[0]})
        EXPECT_TRUE(goneSoon(name)) << name;
    EXPECT_EQ(sandbox.read(old + "/USB3/.AppleDB/cnid.db"), "being removed");
    EXPECT_EQ(sandbox.read(taken + "/kept"), "someone's");
    // The listing shows that nothing was moved into the folder, even for a moment that left
    // something behind.
    EXPECT_EQ(sandbox.list(taken), std::vector<std::string>{"kept"});
}

TEST_F(UsbMacRemoveDbTest, MissingMetadataFailedMovesAndRefusedPaths) {
    sandbox.write("/volume1/@pplepriv@te/.AppleDB/cnid.db", "volume 1");
    sandbox.write("/volume1/public/file", "data");
    // No metadata: nothing to do.
    EXPECT_EQ(ORVAIMacRemoveDb("/volumeUSB5/usbshare", ORVA_FS_VFAT, 0), 0);
    EXPECT_EQ(ORVAIMacRemoveDb("/volumeUSB5/usbshare", ORVA_FS_EXT3, 0), 0);
    // Missing metadata counts as success and is noticed before any command runs.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});

    // The move fails (the place it moves to is not there): the metadata stays.
    sandbox.write("/volumeUSB6/@pplepriv@te/.AppleDB/cnid.db", "db");
    // The temporary name always lies on /volume1, even for an ext3 disk, so taking this folder
    // away makes the mv fail.
    std::filesystem::rename(sandbox.path("/volume1/@pplepriv@te"), sandbox.path("/volume1/elsewhere"));
    OLIBErrSet(0);
    EXPECT_EQ(ORVAIMacRemoveDb("/volumeUSB6/usbshare", ORVA_FS_EXT3, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
    EXPECT_EQ(sandbox.read("/volumeUSB6/@pplepriv@te/.AppleDB/cnid.db"), "db");
    // Put back so that the checks at the end can read volume 1's metadata under its usual name.
    std::filesystem::rename(sandbox.path("/volume1/elsewhere"), sandbox.path("/volume1/@pplepriv@te"));

    // Paths that name no removable volume's folder: a data volume's metadata is never touched.
    sandbox.write("/.fakebin/calls.log", "");
    // A valid path needs a leading slash, a removable volume with a number, and a folder below it.
    // "/volumeUSB6" lacks the folder, "/volumeUSB/x" the number, and "/volumeUSB6x/y" has a letter
    // after it.
    for (const char *path : {"/volumeUSB6", "volumeUSB6/usbshare", "/volume1/public", "/volume2/x", "/../x",
                             "//volumeUSB6", "/volumeUSB/x", "/volumeUSB6x/y", ""}) {
        // Both types are tried because they choose different metadata places, on /volume1 and on
        // the disk itself, and the refusal must come before that choice matters.
        for (int type : {ORVA_FS_VFAT, ORVA_FS_EXT3}) {
            OLIBErrSet(0);
            EXPECT_EQ(ORVAIMacRemoveDb(path, type, 0), -1) << path;
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << path;
        }
    }
    EXPECT_EQ(ORVAIMacRemoveDb(nullptr, ORVA_FS_VFAT, 0), -1);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.read("/volume1/@pplepriv@te/.AppleDB/cnid.db"), "volume 1");
    EXPECT_EQ(sandbox.read("/volumeUSB6/@pplepriv@te/.AppleDB/cnid.db"), "db");
}

// A share the hook cannot make fails the export with the hook's code; the export stores no code,
// only its exported function does.
TEST_F(UsbExportTest, AShareHookFailureComesBackAsTheExportStatusWithNothingStored) {
    disk::RemovableHooks hooks;
    // Only the share creation is replaced, and it fails with a code that can be recognised when
    // the export returns it.
    hooks.shares.create = [](PORVASHARE) { return Status(err::WriteFailed); };
    OLIBErrSet(0);
    const Status exported = disk::usbVolExportEx("sdc", "usbshare1", "/volumeUSB1/usbshare", ORVA_SHARE_RW,
                                                 "@users", nullptr, nullptr, "Stick", hooks);
    EXPECT_EQ(exported.code(), err::WriteFailed);
    // The internal function reports through its Status alone, so the value cleared above must
    // still be 0.
    EXPECT_EQ(OLIBErrGet(), 0);
}

} // namespace
} // namespace orva::test
