// Backup disks over the shared status record: plug-in and pull-out as the hot-plug program calls
// them, the batch mount, the status functions, the backup task's cancellation, and a backup disk's
// life from formatting to being pulled out. Sparse images with real ext3, the mount stand-ins, and
// helper processes standing for the backup task.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>
#include <orva/usbbkp.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "status_record.h"
#include "usb_disk_support.h"

namespace orva {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kPartitionSectors = 65536;
// Both ids are 27 characters long, so they fill bytes 16 to 42 of the sector and need a 28-byte
// buffer as C strings.
const std::string kLocalId = "20261213193100-0011322A3B4C";
const std::string kOtherId = "20250101000000-0011322A3B4D";

std::string hostProgram(const std::string &name) {
    return ::access(("/usr/sbin/" + name).c_str(), X_OK) == 0 ? "/usr/sbin/" + name : "/sbin/" + name;
}

std::string busPathOf(const std::string &disk) {
    // The last letter gives the device number: sdb becomes 'b' - 'a' + 1 = 2 and so
    // "/proc/bus/usb/001/002". The fixed "00" before it keeps three digits for the letters a to i
    // only.
    return "/proc/bus/usb/001/00" + std::to_string(disk.back() - 'a' + 1);
}

ORVAUSBBKPINFO record() {
    // The check is non-fatal because a function that returns a value cannot use ASSERT_.
    ORVAUSBBKPINFO info{};
    EXPECT_EQ(ORVAUSBGetBackupInfo(&info), 0);
    return info;
}

// The record as the backup task and the status functions see it: status word and device name.
void seed(unsigned status, const char *device, unsigned taskWord = 0) {
    // Replaces the whole record: fields not named here become zero. The zeroed struct also
    // supplies the final NUL, as strncpy copies at most one byte less than the name field holds.
    ORVAUSBBKPINFO info{};
    info.ulStatus = status;
    info.ulTaskData1 = taskWord;
    std::strncpy(info.szDevName, device, sizeof info.szDevName - 1);
    ASSERT_EQ(ORVAUSBSetBackupInfo(&info), 0);
}

// Gives the tests a sandboxed appliance with a configured id, ready-made backup disks and the
// hot-plug program's call sequence. The helpers read disks, mounts and tables straight from the
// sandbox, so results are checked apart from the functions under test.
class BackupHotplug : public test::UsbDiskTest {
  protected:
    BackupHotplug() : test::UsbDiskTest("root with blank.d-") {}

    void SetUp() override {
        // The base class sets up first; the two files then give this appliance its backup id and
        // ext3 as the default file system.
        UsbDiskTest::SetUp();
        sandbox.write("/etc/orvainfo.conf", "usbbkpid=\"" + kLocalId + "\"\n");
        sandbox.write("/etc.defaults/orvainfo.conf", "defaultfs=\"ext3\"\n");
    }

    // A backup disk as formatting leaves it: partition 1 at 16065 with ext3, the sector before it
    // with the magic and the id.
    void backupDisk(const std::string &disk, const std::string &id) {
        const std::string node = "/dev/" + disk;
        test::makeDiskImage(sandbox, node, ORVA_BACKUP_PARTITION_START + kPartitionSectors);
        // No size is given, so sfdisk lets the partition take what is left of the disk. The
        // literal 16065 has to agree with ORVA_BACKUP_PARTITION_START, from which the image size
        // and the mke2fs offset are computed.
        test::writePartitionTable(sandbox, node, "label: dos\nstart=16065, type=83\n");
        // The offset is in bytes, 16065 * 512 = 8225280, and the size is 65536 / 2 = 32768 KiB. A
        // failure here returns from this helper only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(runShell(hostProgram("mke2fs") + " -F -q -t ext3 -E offset=" +
                             std::to_string(ORVA_BACKUP_PARTITION_START * kSector) + " " +
                             shellQuote(sandbox.path(node)) + " " + std::to_string(kPartitionSectors / 2) +
                             "k > /dev/null 2>&1"));
        std::string sector(kSector, '\0');
        std::memcpy(sector.data(), ORVA_UBDI_MAGIC, sizeof ORVA_UBDI_MAGIC);
        std::memcpy(sector.data() + 16, id.data(), id.size());
        writeSector(disk, sector);
    }

    void writeSector(const std::string &disk, const std::string &sector) const {
        // Input and output together overwrite in place; output alone would truncate the image and
        // lose its table and file system.
        std::fstream out(sandbox.path("/dev/" + disk), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(ORVA_UBDI_SECTOR * kSector));
        out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    }

    std::string idOnDisk(const std::string &disk) const {
        std::ifstream in(sandbox.path("/dev/" + disk), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(ORVA_UBDI_SECTOR * kSector + 16));
        // One byte more than the id and zeroed, so the text always ends. An id that was emptied on
        // the disk starts with a NUL and comes back as "".
        char id[28] = {};
        in.read(id, 27);
        return id;
    }

    // What the hot-plug program does: the sector USBBKPIsDevBkpDisk reads, then the plug-in.
    int plugIn(const std::string &disk, int forced = 0) {
        unsigned char sector[kSector];
        int fsType = -1;
        // -2 tells a disk that was not recognised from a plug-in that failed. The sector and type
        // read here are handed on to USBBKPHotPlugIn, so the two calls belong together in this
        // order.
        if (USBBKPIsDevBkpDisk(disk.c_str(), sector, &fsType) != 0) return -2;
        return USBBKPHotPlugIn(disk.c_str(), busPathOf(disk).c_str(), ("GUID-" + disk).c_str(), sector,
                               fsType, forced);
    }

    bool mounted(const std::string &disk) const {
        // The blank after the partition number is part of the match, so "/dev/sdb1 " does not
        // match a line for sdb10.
        for (const std::string &line : usbMounts())
            if (line.rfind("/dev/" + disk + "1 ", 0) == 0) return true;
        return false;
    }

    int numberOf(const std::string &disk) const {
        // Stays -1 unless the lookup writes a number, and then fails a check for a number above 0.
        int number = -1;
        (void)ORVAIUSBDevGetPostfixNumber(disk.c_str(), &number);
        return number;
    }

    std::string keyOf(const std::string &file, const std::string &key) const {
        if (!sandbox.exists(file)) return "<none>";
        for (const std::string &line : test::splitLines(sandbox.read(file)))
            if (line.rfind(key + "=\"", 0) == 0)
                return line.substr(key.size() + 2, line.size() - key.size() - 3);
        return "<none>";
    }

    std::string syslog() const {
        // Serves as the failure message of many checks, so a log that does not exist must give an
        // empty text.
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }

    test::StatusRecordObjects objects;
};

// A plugged disk comes online when none is online, or when it has the id of an idle online disk,
// which it then replaces. With another id it stays offline and keeps that id. With the same id
// during a backup it stays offline and loses the id.
TEST_F(BackupHotplug, PlugInOverTheRecord) {
    struct Case {
        const char *what;
        unsigned status; // of the online disk sdb; 0: none online
        std::string id;  // on the plugged disk sdc
        bool online;     // sdc becomes the online disk
        std::string idAfter;
    } cases[] = {
        {"none online", 0, kOtherId, true, kOtherId},
        {"same id, idle", 0x01, kLocalId, true, kLocalId},
        {"same id while backing up", 0x03, kLocalId, false, ""},
        {"other id", 0x01, kOtherId, false, kOtherId},
        {"other id while backing up", 0x03, kOtherId, false, kOtherId},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty record; rows with a status then bring sdb online through
        // a real plug-in.
        seed(0, "");
        if (c.status != 0) {
            ASSERT_NO_FATAL_FAILURE(backupDisk("sdb", kLocalId));
            ASSERT_EQ(plugIn("sdb"), 0) << syslog();
            ASSERT_TRUE(mounted("sdb"));
            // Changes the record only, after sdb has been mounted: the status of the case, and 7
            // as a task word whose survival shows whether the record was started afresh.
            seed(c.status, "sdb", 7);
        }
        ASSERT_NO_FATAL_FAILURE(backupDisk("sdc", c.id));
        ASSERT_EQ(plugIn("sdc"), 0) << syslog();

        const ORVAUSBBKPINFO after = record();
        EXPECT_STREQ(after.szDevName, c.online ? "sdc" : "sdb");
        EXPECT_EQ(after.ulStatus, c.online ? 0x01u : c.status);
        EXPECT_EQ(after.ulTaskData1, c.online ? 0u : 7u)
            << "a new online disk starts the task's words afresh";
        EXPECT_EQ(mounted("sdc"), c.online);
        EXPECT_EQ(idOnDisk("sdc"), c.idAfter);
        EXPECT_GT(numberOf("sdc"), 0) << "an offline disk is numbered too";
        EXPECT_EQ(keyOf("/tmp/usbdiskapplying", "sdc"), "success");
        if (c.status != 0) {
            EXPECT_EQ(mounted("sdb"), !c.online) << "the previous disk is unmounted";
            EXPECT_NE(used().find(std::to_string(numberOf("sdb"))), std::string::npos)
                << "and keeps its number while attached: " << used();
        }
        if (c.online) {
            EXPECT_NE(sandbox.read("/usr/orva/etc/smb.conf").find("[usbbackup]"), std::string::npos);
        }
        // Both go before the next case, the offline one first.
        seed(after.ulStatus & ~0x02u, after.szDevName);
        for (const char *disk : {c.online ? "sdb" : "sdc", c.online ? "sdc" : "sdb"})
            if (keyOf("/tmp/usbtab", disk) != "<none>") {
                EXPECT_EQ(USBBKPHotPullOut(disk), 0) << disk << syslog();
            }
        EXPECT_TRUE(usbMounts().empty());
        EXPECT_EQ(record().ulStatus, 0u);
    }
}

TEST_F(BackupHotplug, PullingTheOnlineDiskCancelsTheTaskAndPromotesAnother) {
    ASSERT_NO_FATAL_FAILURE(backupDisk("sdb", kLocalId));
    ASSERT_NO_FATAL_FAILURE(backupDisk("sdc", kOtherId));
    ASSERT_EQ(plugIn("sdb"), 0) << syslog();
    ASSERT_EQ(plugIn("sdc"), 0) << syslog();
    // sdc has another id than the online sdb, so it is attached but offline. That makes it the
    // candidate for the takeover.
    ASSERT_FALSE(mounted("sdc"));
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x02 | 0x20, 0), 0);
    test::HelperProcess task;
    // The pid file has to be in place before the pull-out, since it is how the task to be
    // signalled is found.
    sandbox.write("/var/run/orvausbbkp.pid", std::to_string(task.pid()) + "\n");

    ASSERT_EQ(USBBKPHotPullOut("sdb"), 0) << syslog();
    EXPECT_EQ(task.endingSignal(), SIGUSR1);
    EXPECT_FALSE(mounted("sdb"));
    EXPECT_EQ(keyOf("/tmp/usbtab", "sdb"), "<none>");
    const ORVAUSBBKPINFO after = record();
    EXPECT_STREQ(after.szDevName, "sdc") << "the other attached backup disk takes over";
    // The pull-out starts from 0x01 with 0x02 and 0x20 set, that is 0x23. Clearing 0x63 leaves 0,
    // and sdc coming online sets 0x01. Its different id did not stop it here, as no disk was
    // online any more.
    EXPECT_EQ(after.ulStatus, 0x01u) << "0x63 cleared, then online";
    EXPECT_TRUE(mounted("sdc"));

    // A disk that is not the online one is pulled as any USB disk; no other backup disk: none online.
    ASSERT_EQ(USBBKPHotPullOut("sdc"), 0) << syslog();
    // sdc had become the online disk and no further backup disk is attached, so nothing takes over
    // and the record ends without an online disk.
    EXPECT_EQ(record().ulStatus, 0u);
    EXPECT_EQ(USBBKPHotPullOut("../sdc"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(BackupHotplug, BatchMountBringsABackupDiskOnline) {
    ASSERT_NO_FATAL_FAILURE(backupDisk("sdb", kLocalId));
    // The batch mount gets no disk name. It has to find sdb through this table, whose path 001/002
    // matches bus 1, device 2 in the device list written next, where the interface has the mass
    // storage class 08.
    sandbox.write("/tmp/usbinfoall", "sdb=\"/proc/bus/usb/001/002,GUID-sdb\"\n");
    sandbox.write("/proc/bus/usb/devices",
                  "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n"
                  "I:  If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n\n"
                  "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  2 Spd=480 MxCh= 0\n"
                  "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
                  "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n");
    ASSERT_EQ(ORVAUSBBatchMount(), 0) << syslog();
    EXPECT_STREQ(record().szDevName, "sdb");
    EXPECT_EQ(record().ulStatus, 0x01u);
    EXPECT_TRUE(mounted("sdb"));
}

TEST_F(BackupHotplug, StatusFunctions) {
    struct Case {
        const char *what;
        unsigned status;
        const char *name;
        int (*call)();
        int result;
        unsigned statusAfter;
        const char *nameAfter;
    } cases[] = {
        {"clear bits", 0x63, "sdb", [] { return USBBKPIClearStatus(0x22); }, 0, 0x41, "sdb"},
        {"backing up", 0x03, "sdb", [] { return USBBKPIsBackingUp("sdb"); }, 1, 0x03, "sdb"},
        {"backing up, other disk", 0x03, "sdb", [] { return USBBKPIsBackingUp("/dev/sdc"); }, 0, 0x03, "sdb"},
        {"online, idle", 0x01, "sdb", [] { return USBBKPIsBackingUp("sdb"); }, 0, 0x01, "sdb"},
        {"formatting on", 0x01, "sdb", [] { return USBBKPSetFormatting("sdb", 1); }, 0, 0x21, "sdb"},
        {"formatting refused while backing up", 0x03, "sdb", [] { return USBBKPSetFormatting("sdb", 1); }, 0,
         0x03, "sdb"},
        {"formatting off", 0x21, "sdb", [] { return USBBKPSetFormatting("sdb", 0); }, 0, 0x01, "sdb"},
        {"formatting, not the online disk", 0x01, "sdb", [] { return USBBKPSetFormatting("sdc", 1); }, 0,
         0x01, "sdb"},
        {"clean the online disk", 0x23, "sdb", [] { return USBBKPCleanStatus("sdb"); }, 0, 0x20, ""},
        {"clean another disk", 0x03, "sdb", [] { return USBBKPCleanStatus("sdc"); }, 0, 0x03, "sdb"},
        {"change to offline", 0x03, "sdb", [] { return USBBKPChangeStatus("sdb", 0); }, 0, 0x00, ""},
        {"change to online, none online", 0x02, "", [] { return USBBKPChangeStatus("sdc", 1); }, 0, 0x01,
         "sdc"},
        {"change to online, not a backup disk", 0x00, "", [] { return USBBKPChangeStatus("sdd", 1); }, 0,
         0x00, ""},
        {"change to online, one online", 0x01, "sdb", [] { return USBBKPChangeStatus("sdc", 1); }, 0, 0x01,
         "sdb"},
        {"a name the record cannot hold", 0x00, "", [] { return USBBKPChangeStatus("sdabcdefg", 1); }, -1,
         0x00, ""},
        {"not a kernel name", 0x03, "sdb", [] { return USBBKPIsBackingUp("sd/b"); }, -1, 0x03, "sdb"},
    };
    // sdc is the one disk here that can be recognised as a backup disk. sdd is a bare image
    // without a table, and this test creates no image for sdb, which appears in the seeded records
    // by name.
    ASSERT_NO_FATAL_FAILURE(backupDisk("sdc", kLocalId));
    test::makeDiskImage(sandbox, "/dev/sdd", 2048);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding inside the loop keeps the rows independent of their order.
        seed(c.status, c.name);
        EXPECT_EQ(c.call(), c.result);
        const ORVAUSBBKPINFO after = record();
        EXPECT_EQ(after.ulStatus, c.statusAfter);
        EXPECT_STREQ(after.szDevName, c.nameAfter);
    }

    char name[8];
    seed(0x01, "sdb");
    EXPECT_EQ(USBBKPIsAnyBackupDiskOnLine(name, sizeof name), 1);
    EXPECT_STREQ(name, "sdb");
    char path[16];
    EXPECT_EQ(USBBKPIGetDevPath(path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/sdb");
    // "/dev/sdb" has 8 characters and needs a ninth byte for its NUL, so a size of 8 is just too
    // small.
    EXPECT_EQ(USBBKPIGetDevPath(path, 8), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    // A buffer below 8 bytes is refused as a bad argument even though "sdb" would fit into it.
    EXPECT_EQ(USBBKPIsAnyBackupDiskOnLine(name, 7), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Bit 0x01 alone decides whether a disk is online; a name in the record together with 0x02 is
    // not enough. The first function answers 0 for that, the second fails.
    seed(0x02, "sdb");
    EXPECT_EQ(USBBKPIsAnyBackupDiskOnLine(name, sizeof name), 0);
    EXPECT_EQ(USBBKPIGetDevPath(path, sizeof path), -1) << "not online";
}

TEST_F(BackupHotplug, CancellingSignalsOnlyTheTaskItsPidFileNames) {
    // No pid file, or a task that is gone: the running bit is simply cleared.
    seed(0x03, "sdb");
    ASSERT_EQ(USBBKPCancelTask(1), 0);
    EXPECT_EQ(record().ulStatus, 0x01u);
    {
        test::HelperProcess gone;
        const pid_t pid = gone.pid();
        ::kill(pid, SIGKILL);
        // Getting the signal back shows that the process has ended before its pid is written to
        // the file.
        EXPECT_EQ(gone.endingSignal(), SIGKILL);
        sandbox.write("/var/run/orvausbbkp.pid", std::to_string(pid) + "\n");
    }
    seed(0x03, "sdb");
    ASSERT_EQ(USBBKPCancelTask(0), 0);
    EXPECT_EQ(record().ulStatus, 0x01u);

    // A pull-out sends SIGUSR1, a release SIGUSR2; the bit is the task's to clear.
    for (auto [pulledOut, signal] : {std::pair{1, SIGUSR1}, std::pair{0, SIGUSR2}}) {
        // A new helper for each pass, since the signal ends the previous one.
        test::HelperProcess task;
        sandbox.write("/var/run/orvausbbkp.pid", std::to_string(task.pid()) + "\n");
        seed(0x03, "sdb");
        ASSERT_EQ(USBBKPCancelTask(pulledOut), 0);
        EXPECT_EQ(task.endingSignal(), signal);
        // With a live task the record still reads 0x03 after the call, unlike the two cases above,
        // where no task was left to clear the bit.
        EXPECT_EQ(record().ulStatus, 0x03u);
    }

    // Numbers that name no task of ours are never signalled.
    for (const std::string &content : {std::string("1\n"), std::string("0\n"), std::string("-5\n"),
                                       std::to_string(::getpid()) + "\n", std::string("12abc\n")}) {
        SCOPED_TRACE(content);
        // Passed to kill, 0 would reach the test's own process group, -5 the process group 5, and
        // the own pid this test itself. "12abc" begins with a number but is not one, so it must
        // not be taken as 12.
        sandbox.write("/var/run/orvausbbkp.pid", content);
        EXPECT_EQ(USBBKPCancelTask(1), -1);
        // Nothing is seeded in this loop: 0x03 is what the previous loop left, so each refusal
        // also has to leave the running bit alone.
        EXPECT_EQ(record().ulStatus, 0x03u);
    }
}

TEST_F(BackupHotplug, ABackupDiskFromFormattingToPullOut) {
    // A disk the table lists is formatted for backup, comes online and gets this appliance's id.
    plug("sdb", test::DiskContent::Blank, "GUID-sdb");
    // Puts an image in place that is large enough for the backup layout: the space before
    // partition 1 and 65536 sectors, 32 MiB, after it.
    test::makeDiskImage(sandbox, "/dev/sdb", ORVA_BACKUP_PARTITION_START + kPartitionSectors);
    ASSERT_EQ(ORVAUSBBackupVolInit("sdb", ORVA_FS_EXT3), 0) << syslog();
    EXPECT_TRUE(mounted("sdb"));
    ASSERT_EQ(USBBKPChangeStatus("sdb", 1), 0);
    // Read from the image itself, so that the check does not rely on the library's own reader. The
    // 16 bytes include the NUL after the magic.
    std::ifstream in(sandbox.path("/dev/sdb"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(ORVA_UBDI_SECTOR * kSector));
    char magic[16] = {};
    in.read(magic, 16);
    EXPECT_EQ(std::memcmp(magic, ORVA_UBDI_MAGIC, 16), 0);
    EXPECT_EQ(record().ulStatus, 0x01u);
    EXPECT_STREQ(record().szDevName, "sdb");
    EXPECT_NE(sandbox.read("/usr/orva/etc/smb.conf").find("[usbbackup]"), std::string::npos);
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");

    // The id is checked twice, raw on the disk and through USBBKPGetBkpIDFromUSB, whose 28-byte
    // buffer just holds the 27 characters and the NUL.
    ASSERT_EQ(USBBKPSetBkpID(kOtherId.c_str()), 0);
    EXPECT_EQ(idOnDisk("sdb"), kOtherId);
    EXPECT_EQ(USBBKPIsSameBkpID(), 0);
    char id[28];
    ASSERT_EQ(USBBKPGetBkpIDFromUSB(id, sizeof id), 0);
    EXPECT_EQ(id, kOtherId);

    // The task starts a backup; a second disk with the same id arrives and stays out.
    test::HelperProcess task;
    sandbox.write("/var/run/orvausbbkp.pid", std::to_string(task.pid()) + "\n");
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x02, 0), 0);
    // Carries the id just given to sdb and arrives while the running bit is set. This is the case
    // in which the newcomer's id is emptied and it is left unmounted.
    ASSERT_NO_FATAL_FAILURE(backupDisk("sdc", kOtherId));
    ASSERT_EQ(plugIn("sdc"), 0) << syslog();
    EXPECT_EQ(idOnDisk("sdc"), "");
    EXPECT_FALSE(mounted("sdc"));
    EXPECT_EQ(USBBKPIsBackingUp("sdb"), 1);

    // The online disk is pulled: the task hears of it, and sdc (no id now, still a backup disk) takes over.
    ASSERT_EQ(USBBKPHotPullOut("sdb"), 0) << syslog();
    EXPECT_EQ(task.endingSignal(), SIGUSR1);
    // sdc had its id emptied on arrival and still takes over: the magic and the layout make it a
    // backup disk, the id is not needed for that.
    EXPECT_STREQ(record().szDevName, "sdc");
    EXPECT_EQ(record().ulStatus, 0x01u);
    EXPECT_EQ(USBBKPIsSameBkpID(), -1) << "its id was emptied";
}

} // namespace
} // namespace orva
