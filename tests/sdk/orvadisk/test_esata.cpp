// The disk on the eSATA port, on real disk images: where each kind of disk is mounted and shared,
// the commands as typed, formatting and the disks that must never be formatted, the volume record,
// the unmount that the USB code reaches through "esatadiskname", and the plug-in and pull-out with
// their device tables.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/usbbkp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "eventlog_support.h"
#include "lock_holder.h"
#include "status_record.h"
#include "usb_disk_support.h"

namespace orva::test {
namespace {

// The vfat options as /proc/mounts lists them. The mount command is given the same ones without
// the leading "rw", so the expected command and the expected table line differ by that word.
constexpr const char *kVfatOptions = "rw,utf8,umask=000,shortname=mixed";
// The two disk kinds, passed as the third argument of ORVASATAVolInit and ORVASATAVolMount. They
// decide between "satabackup" and "satashare" for the share name and folder; other values such as
// 2 or -1 are refused as bad arguments.
constexpr int kBackup = 0;
constexpr int kShare = 1;

// Base of the eSATA tests: a sandbox in which sdb is the disk on the eSATA port and any other disk
// is a USB disk. The helpers read back what a call left behind (tool calls, mount table, smb.conf,
// key tables, event log), so tests compare whole lists and an extra command or share fails them
// too.
class EsataTest : public UsbDiskTest {
  protected:
    EsataTest() = default;
    explicit EsataTest(std::string_view rootPrefix) : UsbDiskTest(rootPrefix) {}

    // The base class sets up first, because the defaults file it leaves is read back here and
    // extended by one key. Writing only the new line would drop the keys already in that file.
    void SetUp() override {
        UsbDiskTest::SetUp();
        sandbox.linkGuardedTools({"rmdir"});
        sandbox.mkdir("/var/log");
        sandbox.write("/etc.defaults/orvainfo.conf",
                      sandbox.read("/etc.defaults/orvainfo.conf") + "esatadiskname=\"sdb\"\n");
    }

    // The eSATA disk (sdb) or a USB disk: the image, and for USB the device tables.
    void attach(const std::string &disk, DiskContent content) {
        // The tables are saved before plug() and put back afterwards for sdb, so an eSATA disk has
        // its image but no USB registration. A table that did not exist before is left as an empty
        // file. The volume record test relies on this when it expects the USB lookup of sdb to
        // fail.
        const std::string tab = readOr("/tmp/usbtab"), guids = readOr("/tmp/usbguidtab");
        plug(disk, content, "GUID-" + disk);
        if (disk == "sdb") {
            sandbox.write("/tmp/usbtab", tab);
            sandbox.write("/tmp/usbguidtab", guids);
        }
    }

    std::string readOr(const std::string &path) const {
        return sandbox.exists(path) ? sandbox.read(path) : "";
    }

    // The shares of smb.conf named "sata...", with their paths and read lists.
    std::vector<std::string> sataShares() const {
        // The section name is carried from its header line to the path line below it.
        // "[satashare]" followed by a tab and "path=/volumeSATA/satashare" gives "satashare
        // /volumeSATA/satashare"; the 6 skipped characters are the tab and "path=".
        std::vector<std::string> shares;
        std::string section;
        for (const std::string &line : splitLines(readOr("/usr/orva/etc/smb.conf"))) {
            if (line.size() > 2 && line.front() == '[') section = line.substr(1, line.size() - 2);
            if (section.rfind("sata", 0) == 0 && line.rfind("\tpath=", 0) == 0)
                shares.push_back(section + " " + line.substr(6));
        }
        return shares;
    }

    // The blank after the tool's name and the match at position 0 keep similar names apart: asking
    // for "mount" does not return the "umount" calls.
    std::vector<std::string> callsOf(const std::string &tool) const {
        std::vector<std::string> calls;
        for (const std::string &call : sandbox.toolCalls())
            if (call.rfind(tool + " ", 0) == 0) calls.push_back(call);
        return calls;
    }

    // A command as the fake tools log it, appliance paths (words starting with '/') under the root.
    std::string typed(std::vector<std::string> words) const {
        // Words must not be empty, since front() is taken of each one. Options such as "-t" or
        // "utf8,umask=000,shortname=mixed" pass unchanged because they do not start with '/'.
        for (std::string &word : words)
            if (word.front() == '/') word = sandbox.path(word);
        return commandLine(words);
    }

    std::string keyOf(const std::string &file, const std::string &key) const {
        for (const std::string &line : splitLines(readOr(file)))
            if (line.rfind(key + "=\"", 0) == 0)
                return line.substr(key.size() + 2, line.size() - key.size() - 3);
        return "<none>";
    }

    // One line for each event: the id as eight hex digits, then those of the first two arguments
    // that are not blank. A plug-in reads "12300001 External SATA Disk satashare"; a pull-out has
    // no share name and ends after "Disk".
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string &record : readRing(readOr("/var/log/orvasys.log")).records) {
            char id[16];
            std::snprintf(id, sizeof id, "%08X", get32(record, 12));
            const auto args = argsOf(record);
            std::string line = id;
            for (const std::string &arg : {args[0], args[1]})
                if (arg.find_first_not_of(' ') != std::string::npos) line += " " + arg;
            out.push_back(line);
        }
        return out;
    }

    // Each kind of disk is mounted where it belongs with the appliance's command and shared; the
    // unmount deletes the share, unmounts the partition and leaves the port free.
    void mountsAndUnmountsEachKind() {
        // "mount" holds the exact words of the one expected command, "mountLine" the resulting
        // line of the mount table, and "unmounts" the devices in the order in which umount must be
        // called for them.
        struct Case {
            DiskContent content;
            int type, kind;
            std::vector<std::string> mount; // the words after "mount"
            std::string mountLine, share;
            std::vector<std::string> unmounts;
        };
        const std::string vfat = "vfat " + std::string(kVfatOptions) + " 0 0";
        // Ext3 and reiserfs are mounted on /volumeSATA with the share as a folder below it, while
        // vfat is mounted on the share's own folder. A FAT file system on the whole device is
        // mounted from /dev/sdb, and its unmount is expected to go to sdb1 first and then to sdb.
        // The system layout is mounted read-only from its third partition.
        const std::vector<Case> cases = {
            {DiskContent::Ext3,
             ORVA_FS_EXT3,
             kShare,
             {"-t", "ext3", "/dev/sdb1", "/volumeSATA"},
             "/dev/sdb1 /volumeSATA ext3 rw 0 0",
             "satashare /volumeSATA/satashare",
             {"/dev/sdb1"}},
            {DiskContent::Reiserfs,
             ORVA_FS_REISERFS,
             kShare,
             {"-t", "reiserfs", "/dev/sdb1", "/volumeSATA"},
             "/dev/sdb1 /volumeSATA reiserfs rw 0 0",
             "satashare /volumeSATA/satashare",
             {"/dev/sdb1"}},
            {DiskContent::Vfat,
             ORVA_FS_VFAT,
             kShare,
             {"-o", "utf8,umask=000,shortname=mixed", "-t", "vfat", "/dev/sdb1", "/volumeSATA/satashare"},
             "/dev/sdb1 /volumeSATA/satashare " + vfat,
             "satashare /volumeSATA/satashare",
             {"/dev/sdb1"}},
            {DiskContent::WholeFat,
             ORVA_FS_VFAT,
             kShare,
             {"-o", "utf8,umask=000,shortname=mixed", "-t", "vfat", "/dev/sdb", "/volumeSATA/satashare"},
             "/dev/sdb /volumeSATA/satashare " + vfat,
             "satashare /volumeSATA/satashare",
             {"/dev/sdb1", "/dev/sdb"}},
            {DiskContent::SystemLayout,
             ORVA_FS_EXT3,
             kShare,
             {"-t", "ext3", "-o", "ro", "/dev/sdb3", "/volumeSATA/satashare"},
             "/dev/sdb3 /volumeSATA/satashare ext3 ro 0 0",
             "satashare /volumeSATA/satashare",
             {"/dev/sdb3"}},
            // The appliance's layout goes to the share path for a backup disk too, and its share
            // is where its data is.
            {DiskContent::SystemLayout,
             ORVA_FS_EXT3,
             kBackup,
             {"-t", "ext3", "-o", "ro", "/dev/sdb3", "/volumeSATA/satashare"},
             "/dev/sdb3 /volumeSATA/satashare ext3 ro 0 0",
             "satabackup /volumeSATA/satashare",
             {"/dev/sdb3"}},
            {DiskContent::Vfat,
             ORVA_FS_VFAT,
             kBackup,
             {"-o", "utf8,umask=000,shortname=mixed", "-t", "vfat", "/dev/sdb1", "/volumeSATA/satabackup"},
             "/dev/sdb1 /volumeSATA/satabackup " + vfat,
             "satabackup /volumeSATA/satabackup",
             {"/dev/sdb1"}},
        };
        // Each case starts from a free port, since the one before ended with an unmount that left
        // no mount and no share. A new case must keep to that, because attach() puts a new image
        // under the same name.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.mountLine + " as " + c.share);
            attach("sdb", c.content);
            // The log is emptied here and again before the unmount, so that each comparison sees
            // only the commands of the step it checks.
            sandbox.write("/.fakebin/calls.log", "");
            ASSERT_EQ(ORVASATAVolMount("sdb", c.type, c.kind, 1), 0);
            std::vector<std::string> mount = {"mount"};
            mount.insert(mount.end(), c.mount.begin(), c.mount.end());
            // The whole list is compared, so a second mount attempt with another file system or
            // partition would fail the case even if the disk ended up in the right place.
            EXPECT_EQ(callsOf("mount"), std::vector<std::string>{typed(mount)});
            EXPECT_EQ(usbMounts(), std::vector<std::string>{c.mountLine});
            EXPECT_EQ(sataShares(), std::vector<std::string>{c.share});
            EXPECT_EQ(smbConfComplaints(sandbox), "");

            sandbox.write("/.fakebin/calls.log", "");
            EXPECT_EQ(ORVASATAVolUnMount("sdb", 1), 0);
            std::vector<std::string> unmounts;
            for (const std::string &device : c.unmounts)
                unmounts.push_back(typed({"umount", "-f", device}));
            EXPECT_EQ(callsOf("umount"), unmounts);
            EXPECT_EQ(usbMounts(), std::vector<std::string>{});
            EXPECT_EQ(sataShares(), std::vector<std::string>{});
        }
        // The check inside the loop runs while the share exists; this one covers smb.conf after
        // the last share has been deleted.
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
};

TEST_F(EsataTest, MountsEachKindWhereItBelongsAndUnmountsIt) {
    mountsAndUnmountsEachKind();
}

// Runs the same cases with a blank in the sandbox root. typed() puts that root before each
// appliance path, so a path that is split at the blank on its way to a tool no longer matches the
// expected call.
class EsataOddRootTest : public EsataTest {
  protected:
    EsataOddRootTest() : EsataTest("root with blank.d-") {}
};

TEST_F(EsataOddRootTest, MountsAndUnmountsUnderARootWithABlankAndADot) {
    mountsAndUnmountsEachKind();
}

TEST_F(EsataTest, BackupShareIsReadableByAdminOnly) {
    attach("sdb", DiskContent::Ext3);
    ASSERT_EQ(ORVASATAVolMount("sdb", ORVA_FS_EXT3, kBackup, 1), 0);
    EXPECT_EQ(usbMounts(), std::vector<std::string>{"/dev/sdb1 /volumeSATA ext3 rw 0 0"});
    const std::string conf = sandbox.read("/usr/orva/etc/smb.conf");
    const size_t section = conf.find("[satabackup]");
    ASSERT_NE(section, std::string::npos) << conf;
    // Cuts out the one section, so that the comment and read list found below cannot come from
    // another share. When it is the last section the search returns npos, and substr then stops at
    // the end of the text.
    const std::string body = conf.substr(section, conf.find("\n[", section + 1) - section);
    EXPECT_NE(body.find("comment=\"SATA Backup Disk\""), std::string::npos) << body;
    EXPECT_NE(body.find("read list=nobody,admin,nobody"), std::string::npos) << body;
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

// The folder is wiped before the mount only when nothing is mounted in it: an unmount that failed
// unnoticed must not cost the files of the disk still there.
TEST_F(EsataTest, MountLeavesAFolderAloneWhileSomethingIsMountedInIt) {
    attach("sdb", DiskContent::Ext3);
    attach("sdc", DiskContent::Ext3);
    sandbox.write("/volumeSATA/satashare/inner/kept", "data");
    // The table is replaced as a whole, so the lines already there are written back together with
    // the new one. The added mount lies below the share's folder, not on it: comparing the mount
    // point with the folder alone would miss it.
    writeMountTable(sandbox,
                    sandbox.read("/proc/mounts") + "/dev/sdc1 /volumeSATA/satashare/inner ext3 rw 0 0\n");
    sandbox.write("/.fakebin/calls.log", "");

    EXPECT_EQ(ORVASATAVolMount("sdb", ORVA_FS_EXT3, kShare, 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MOUNT);
    // Neither the wipe nor the mount may have been started: the refusal has to come before the
    // first command that changes anything, and the error code says that the mount failed.
    EXPECT_EQ(callsOf("rm"), std::vector<std::string>{});
    EXPECT_EQ(callsOf("mount"), std::vector<std::string>{});
    EXPECT_EQ(sandbox.read("/volumeSATA/satashare/inner/kept"), "data");
    EXPECT_EQ(sataShares(), std::vector<std::string>{});
}

// A tool that a signal ends has failed, whatever the shell around it makes of it.
TEST_F(EsataTest, ToolsKilledByASignalFail) {
    attach("sdb", DiskContent::Ext3);
    struct Case {
        const char *tool;
        std::function<int()> call;
    };
    // Each entry pairs a tool with a call that depends on it. The calls capture nothing, so each
    // one finds its disk only through the sandbox as the loop has prepared it.
    const std::vector<Case> cases = {
        {"/bin/mount", [] { return ORVASATAVolMount("sdb", ORVA_FS_EXT3, kShare, 1); }},
        {"/sbin/mkfs.ext3", [] { return ORVASATAVolInit("sdb", ORVA_FS_EXT3, kShare); }},
        {"/bin/umount", [] { return ORVASATAVolUnMount("sdb", 0); }},
    };
    for (const Case &c : cases) {
        const std::string saved = sandbox.read(c.tool);
        // The script kills its own shell, so the caller sees a process ended by a signal rather
        // than an exit code. The mode is given because the replacement must stay executable.
        sandbox.write(c.tool, "#!/bin/sh\nkill -KILL $$\n", 0755);
        // An unmount needs something mounted. The working umount is put back while the disk is
        // mounted, and only then replaced again, so that the signal hits the unmount under test
        // and not its preparation.
        if (std::string(c.tool) == "/bin/umount") {
            sandbox.write(c.tool, saved, 0755);
            ASSERT_EQ(ORVASATAVolMount("sdb", ORVA_FS_EXT3, kShare, 0), 0);
            sandbox.write(c.tool, "#!/bin/sh\nkill -KILL $$\n", 0755);
        }
        EXPECT_EQ(c.call(), -1) << c.tool;
        // Restored after each case, because the later ones need the tools of the earlier ones: the
        // umount case begins with a mount that has to succeed.
        sandbox.write(c.tool, saved, 0755);
    }
    EXPECT_EQ(sataShares(), std::vector<std::string>{});
}

TEST_F(EsataTest, BadArgumentsChangeNothing) {
    attach("sdb", DiskContent::Ext3);
    // A valid pointer to an all-zero sector, so that in the case with type 3 the file system type
    // is the argument being refused and not a null sector.
    const unsigned char sector[512] = {};
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"init type 3", [] { return ORVASATAVolInit("sdb", 3, kShare); }},
        {"init type -1", [] { return ORVASATAVolInit("sdb", -1, kShare); }},
        {"init kind 2", [] { return ORVASATAVolInit("sdb", ORVA_FS_EXT3, 2); }},
        {"init no device", [] { return ORVASATAVolInit(nullptr, ORVA_FS_EXT3, kShare); }},
        {"mount a partition's name", [] { return ORVASATAVolMount("sdb1", ORVA_FS_EXT3, kShare, 1); }},
        {"mount a path out of /dev", [] { return ORVASATAVolMount("../sdb", ORVA_FS_EXT3, kShare, 1); }},
        {"mount a quote", [] { return ORVASATAVolMount("sd'b", ORVA_FS_EXT3, kShare, 1); }},
        {"mount kind -1", [] { return ORVASATAVolMount("sdb", ORVA_FS_EXT3, -1, 1); }},
        {"unmount no device", [] { return ORVASATAVolUnMount(nullptr, 0); }},
        {"record no device", [] { return ORVASATAGetVolInfo(nullptr, nullptr); }},
        {"plug-in no device", [] { return ORVASATAMount(nullptr); }},
        {"plug-in a blank", [] { return ORVASATAMount("sd b"); }},
        {"backup plug-in no sector", [] { return ORVASATAHotPlugIn("sdb", nullptr, ORVA_FS_EXT3); }},
        {"backup plug-in type 3", [&] { return ORVASATAHotPlugIn("sdb", sector, 3); }},
        {"pull-out a path", [] { return ORVASATAUnMount("/tmp/sdb"); }},
    };
    for (const Case &c : cases) {
        // Reset before each call; otherwise the code left by the previous case would satisfy the
        // check even if this call set none.
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.what;
    }
    // Checked once after all cases: the refusals ran no tool, mounted nothing and did not even
    // create the table of plugged-in disks.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    EXPECT_EQ(usbMounts(), std::vector<std::string>{});
    EXPECT_FALSE(sandbox.exists("/tmp/satatab"));
}

// ---- Formatting ----

class EsataFormatTest : public EsataTest {
  protected:
    // The partitioning commands as the appliance's sfdisk logs them, after those of earlier runs.
    std::vector<std::string> partitioning(const std::string &entry) const {
        // The order is part of the expectation: first the -M0 call, then partitions 2 to 4 set to
        // start, size and type 0, and last partition 1 with the entry under test. Formatting
        // therefore leaves one partition, whatever the disk held before.
        std::vector<std::string> calls = {"/sbin/sfdisk -M0 /dev/sdb"};
        for (int n = 2; n <= 4; ++n)
            calls.push_back("/sbin/sfdisk -N" + std::to_string(n) +
                            " -uS -q -f --no-reread -o0 -z0 -t0 -F /dev/sdb");
        calls.push_back("/sbin/sfdisk -N1 -uS -q -f --no-reread " + entry + " -F /dev/sdb");
        return calls;
    }
    // Returns the calls added since "before", a count taken ahead of the formatting. The min()
    // keeps the start inside the list if it has become shorter than that count.
    std::vector<std::string> newSfdiskCalls(size_t before) const {
        const auto all = sfdiskCalls();
        return std::vector<std::string>(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    }

    // Reads one 512-byte sector of the whole disk's image, counted from 0, so it also reaches
    // sectors outside the partition. Bytes that cannot be read stay zero.
    std::string rawSector(uint64_t sector) const {
        std::ifstream in(sandbox.path("/dev/sdb"), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(sector * 512));
        std::string bytes(512, '\0');
        in.read(bytes.data(), 512);
        return bytes;
    }
};

TEST_F(EsataFormatTest, FormatsShareAndBackupDisksAndMountsThem) {
    // "before" is the content the disk arrives with, "entry" the last part of the sfdisk call for
    // partition 1, and "start" the first sector that partition must have afterwards.
    struct Case {
        DiskContent before;
        int type, kind;
        std::string entry, mkfs, fileSystem, mountLine, share;
        uint64_t start;
    };
    // Share disks are asked for with offset 0 and their partition is expected at sector 2048;
    // backup disks ask for 16065 and get exactly that. The type is 83 for ext3 and b for vfat.
    // Three of the four cases change what is on the disk to a different file system or start from
    // a blank one, and the first goes from vfat to ext3.
    const std::vector<Case> cases = {
        {DiskContent::Vfat, ORVA_FS_EXT3, kShare, "-o0 -z-1 -t83", "mkfs.ext3 -m 1", "ext3",
         "/dev/sdb1 /volumeSATA ext3 rw 0 0", "satashare /volumeSATA/satashare", 2048},
        {DiskContent::Ext3, ORVA_FS_VFAT, kShare, "-o0 -z-1 -tb", "mkfs.vfat -F 32", "vfat",
         "/dev/sdb1 /volumeSATA/satashare vfat " + std::string(kVfatOptions) + " 0 0",
         "satashare /volumeSATA/satashare", 2048},
        {DiskContent::Blank, ORVA_FS_VFAT, kBackup, "-o16065 -z-1 -tb", "mkfs.vfat -F 32", "vfat",
         "/dev/sdb1 /volumeSATA/satabackup vfat " + std::string(kVfatOptions) + " 0 0",
         "satabackup /volumeSATA/satabackup", 16065},
        {DiskContent::Blank, ORVA_FS_EXT3, kBackup, "-o16065 -z-1 -t83", "mkfs.ext3 -m 1", "ext3",
         "/dev/sdb1 /volumeSATA ext3 rw 0 0", "satabackup /volumeSATA/satabackup", 16065},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mkfs + " " + c.entry);
        attach("sdb", c.before);
        // The disk is mounted and shared as it comes: the formatting unmounts it first.
        if (c.before != DiskContent::Blank) {
            // Mounted through the plug-in, so the formatting meets a disk in use. Its commands are
            // logged before the log is emptied below and do not count as the formatting's.
            ASSERT_EQ(ORVASATAMount("sdb"), 0);
        }
        sandbox.write("/.fakebin/calls.log", "");
        const size_t before = sfdiskCalls().size();

        ASSERT_EQ(ORVASATAVolInit("sdb", c.type, c.kind), 0);
        EXPECT_EQ(newSfdiskCalls(before), partitioning(c.entry));
        std::vector<std::string> mkfs;
        // Splits the command at its blanks so that typed() can put the root before the device
        // only: "mkfs.ext3 -m 1 /dev/sdb1" becomes four words, of which just the last is a path.
        std::istringstream words(c.mkfs + " /dev/sdb1");
        for (std::string word; words >> word;)
            mkfs.push_back(word);
        EXPECT_EQ(callsOf(mkfs.front()), std::vector<std::string>{typed(mkfs)});
        EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdb1"), c.fileSystem);
        const auto table = readPartitionTable(sandbox, "/dev/sdb");
        // Has to be an ASSERT, because table[0] is read next and would not exist in an empty
        // table.
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, c.start);
        EXPECT_EQ(usbMounts(), std::vector<std::string>{c.mountLine});
        EXPECT_EQ(sataShares(), std::vector<std::string>{c.share});
        // The mark is read straight from the disk rather than through the library. On a backup
        // disk it is the magic with its closing zero in the first 16 bytes and 496 zero bytes
        // after it (16 + 496 = 512), so a newly formatted disk carries no id yet.
        const std::string mark = rawSector(ORVA_UBDI_SECTOR);
        if (c.kind == kBackup) {
            EXPECT_EQ(mark.substr(0, 16), std::string(ORVA_UBDI_MAGIC) + '\0');
            EXPECT_EQ(mark.substr(16), std::string(496, '\0'));
            unsigned char sector[512];
            // Starts at a value that is no file system type, so a call that returned 0 without
            // setting it would be noticed.
            int fsType = -1;
            EXPECT_EQ(USBBKPIsDevBkpDisk("sdb", sector, &fsType), 0);
            EXPECT_EQ(fsType, c.type);
        } else {
            EXPECT_EQ(mark.find(ORVA_UBDI_MAGIC), std::string::npos);
        }
        EXPECT_EQ(smbConfComplaints(sandbox), "");
        ASSERT_EQ(ORVASATAVolUnMount("sdb", 0), 0);
    }
}

// Only the disk that "esatadiskname" names is formatted, and only while no array lists one of its
// partitions and none is mounted as a data volume.
TEST_F(EsataFormatTest, RefusesEveryDiskButAFreeEsataDisk) {
    struct Case {
        const char *what;
        const char *device;
        std::string mdstat, mounts;
    };
    // The first two cases fail on the device name alone. The other two use the right disk and
    // differ only in one fact: sdb3 is listed in an array, or sdb1 is mounted on /volume2.
    const std::vector<Case> cases = {
        {"a USB disk", "sdc", "", ""},
        {"a disk the eSATA name does not name", "sdd", "", ""},
        {"a partition in an array", "sdb",
         "Personalities : [raid1]\nmd2 : active raid1 sdb3[0] sda3[1]\n      1000 blocks\n", ""},
        {"a partition mounted as a data volume", "sdb", "", "/dev/sdb1 /volume2 ext3 rw 0 0\n"},
    };
    attach("sdb", DiskContent::Ext3);
    attach("sdc", DiskContent::Ext3);
    // The table without any added line; each case is built from it, so the data volume of one case
    // does not stay for the next.
    const std::string mounts = sandbox.read("/proc/mounts");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write("/proc/mdstat", c.mdstat);
        writeMountTable(sandbox, mounts + c.mounts);
        sandbox.write("/.fakebin/calls.log", "");
        for (int kind : {kBackup, kShare}) {
            OLIBErrSet(0);
            EXPECT_EQ(ORVASATAVolInit(c.device, ORVA_FS_EXT3, kind), -1);
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        }
        // Refused before the first tool runs, for both kinds. The disk on the eSATA port must also
        // still hold its ext3, including in the cases that named another disk.
        EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
        EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdb1"), "ext3");
    }
    // With the array and the data volume gone, the same disk is formatted. This shows that the
    // refusals above came from those facts and not from the disk or the arguments.
    sandbox.write("/proc/mdstat", "");
    writeMountTable(sandbox, mounts);
    EXPECT_EQ(ORVASATAVolInit("sdb", ORVA_FS_VFAT, kShare), 0);
    EXPECT_EQ(probeFileSystem(sandbox, "/dev/sdb1"), "vfat");
}

// ---- Backup disks over the status record ----

class EsataBackupTest : public EsataTest {
  protected:
    // The id that ties a disk to the configuration: it is written behind the mark's first 16 bytes
    // and, for a match, also stands as "usbbkpid" in /etc/orvainfo.conf. Its 26 characters fill
    // bytes 16 to 41 of the sector.
    static constexpr const char *kId = "20261213204800001122334455";

    // The record starts zeroed and the copy stops one byte short of the field, so the device name
    // is terminated even if it is cut.
    static ORVAUSBBKPINFO onlineRecord(unsigned status, const char *name) {
        ORVAUSBBKPINFO info{};
        info.ulStatus = status;
        std::strncpy(info.szDevName, name, sizeof info.szDevName - 1);
        return info;
    }
    static ORVAUSBBKPINFO currentRecord() {
        ORVAUSBBKPINFO info{};
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns the record. After a failure the tests go on with the zeroed
        // record.
        EXPECT_EQ(ORVAUSBGetBackupInfo(&info), 0);
        return info;
    }

    // sdb formatted as an ext3 backup disk while the USB disk sdc is the online backup disk: marked,
    // given the id, and left unmounted.
    void formatMarkedDisk() {
        attach("sdb", DiskContent::Blank);
        // Must come before the formatting. With no backup disk online, formatting a backup disk
        // mounts and shares it, as the formatting tests expect; with sdc online it stays unmounted
        // and the record is left to sdc.
        ORVAUSBBKPINFO usbOnline = onlineRecord(USB_BKP_STATUS_ONLINE, "sdc");
        ASSERT_EQ(ORVAUSBSetBackupInfo(&usbOnline), 0);
        ASSERT_EQ(ORVASATAVolInit("sdb", ORVA_FS_EXT3, kBackup), 0);
        ASSERT_EQ(usbMounts(), std::vector<std::string>{});
        ASSERT_EQ(sataShares(), std::vector<std::string>{});
        ASSERT_EQ(currentRecord().ulStatus, unsigned{USB_BKP_STATUS_ONLINE});
        int fsType = -1;
        // The mark is read from the disk, given the id behind its first 16 bytes and written back,
        // so the rest of the sector stays as the formatting left it.
        ASSERT_EQ(USBBKPIsDevBkpDisk("sdb", sector.data(), &fsType), 0);
        ASSERT_EQ(fsType, ORVA_FS_EXT3);
        std::memcpy(sector.data() + 16, kId, std::strlen(kId));
        ASSERT_EQ(USBBKPSetUBDIToDev("sdb", sector.data()), 0);
        sandbox.write("/etc/orvainfo.conf", std::string("usbbkpid=\"") + kId + "\"\n");
    }

    // The marked sector with its id, filled by formatMarkedDisk(). A test has to call that first;
    // until then these are 512 zero bytes.
    std::vector<unsigned char> sector = std::vector<unsigned char>(512);
};

// The plug-in over the record: none online, the same id idle, the same id while a backup runs to
// it, another id.
TEST_F(EsataBackupTest, PlugInTakesOverOnlyWhereTheRecordLetsIt) {
    formatMarkedDisk();
    // "before" is the record found by the plug-in, "statusAfter" and "nameAfter" what it must hold
    // later. "idEmptied" tells whether the id on the disk itself has been cleared.
    struct Case {
        const char *what;
        ORVAUSBBKPINFO before;
        unsigned statusAfter;
        const char *nameAfter;
        bool mounted;
        bool idEmptied;
    };
    // The disk takes over when no other is online, or when the online one has the same id and is
    // idle. During a running backup the record stays with sdc and the newcomer loses its id, so
    // that two disks do not both claim it. With another id neither the record nor the disk
    // changes.
    const std::vector<Case> cases = {
        {"none online", ORVAUSBBKPINFO{}, USB_BKP_STATUS_ONLINE, "sdb", true, false},
        {"same id, idle", onlineRecord(USB_BKP_STATUS_ONLINE, "sdc"), USB_BKP_STATUS_ONLINE, "sdb", true,
         false},
        {"same id, backing up", onlineRecord(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, "sdc"),
         USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, "sdc", false, true},
        {"other id", onlineRecord(USB_BKP_STATUS_ONLINE, "sdc"), USB_BKP_STATUS_ONLINE, "sdc", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This case has to stay last: the changed id is not put back, and the cases before it
        // depend on the one written by formatMarkedDisk().
        if (std::string(c.what) == "other id") sandbox.write("/etc/orvainfo.conf", "usbbkpid=\"another\"\n");
        ORVAUSBBKPINFO before = c.before;
        ASSERT_EQ(ORVAUSBSetBackupInfo(&before), 0);
        // Written anew for each case, because the case with a running backup empties the id on the
        // disk and the next one needs it again.
        ASSERT_EQ(USBBKPSetUBDIToDev("sdb", sector.data()), 0);

        // Returns 0 in all four cases: not taking over is a normal outcome. The disk is entered in
        // satatab and its plug-in closed with "success" either way, and only the mount and the
        // share depend on the record.
        EXPECT_EQ(ORVASATAHotPlugIn("sdb", sector.data(), ORVA_FS_EXT3), 0);
        const ORVAUSBBKPINFO after = currentRecord();
        EXPECT_EQ(after.ulStatus, c.statusAfter);
        EXPECT_STREQ(after.szDevName, c.nameAfter);
        EXPECT_EQ(keyOf("/tmp/satatab", "sdb"), "");
        EXPECT_EQ(keyOf("/tmp/usbdiskapplying", "sdb"), "success");
        EXPECT_EQ(usbMounts(), c.mounted ? std::vector<std::string>{"/dev/sdb1 /volumeSATA ext3 rw 0 0"}
                                         : std::vector<std::string>{});
        EXPECT_EQ(sataShares(), c.mounted ? std::vector<std::string>{"satabackup /volumeSATA/satabackup"}
                                          : std::vector<std::string>{});
        unsigned char onDisk[512];
        ASSERT_EQ(USBBKPGetUBDIFromDev("sdb", onDisk), 0);
        // Emptying the id means clearing its first byte, which ends the string there. Bytes 17 to
        // 511 must be unchanged, and that includes the remaining characters of the old id.
        EXPECT_EQ(onDisk[16], c.idEmptied ? 0 : static_cast<unsigned char>(kId[0]));
        EXPECT_EQ(std::memcmp(onDisk + 17, sector.data() + 17, 512 - 17), 0);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
        ASSERT_EQ(ORVASATAVolUnMount("sdb", 0), 0);
    }
}

// Pulling the online eSATA backup disk out unmounts and forgets it and takes it offline; a share
// disk's pull-out leaves the record alone.
TEST_F(EsataBackupTest, PullOutOfTheOnlineDiskTakesItOffline) {
    formatMarkedDisk();
    // An empty record, so that the plug-in below makes sdb the online backup disk instead of
    // leaving that to sdc.
    ORVAUSBBKPINFO none{};
    ASSERT_EQ(ORVAUSBSetBackupInfo(&none), 0);
    ASSERT_EQ(ORVASATAHotPlugIn("sdb", sector.data(), ORVA_FS_EXT3), 0);
    // Adds a second bit to the status, as the next check shows. The pull-out must then clear the
    // whole status to 0 and not just the online bit.
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(USB_BKP_STATUS_FORMATTING, 0), 0);
    ASSERT_EQ(currentRecord().ulStatus, unsigned{USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_FORMATTING});

    EXPECT_EQ(ORVASATAHotPullOut("sdb"), 0);
    EXPECT_EQ(currentRecord().ulStatus, 0u);
    EXPECT_EQ(keyOf("/tmp/satatab", "sdb"), "<none>");
    EXPECT_EQ(usbMounts(), std::vector<std::string>{});
    EXPECT_EQ(sataShares(), std::vector<std::string>{});
    // The pull-out's event is the only one in the log, so neither the formatting nor the backup
    // plug-in before it is expected to write any.
    EXPECT_EQ(events(), std::vector<std::string>{"12300002 External SATA Disk"});

    // The second half has sdc online with a backup running while sdb comes and goes. Both status
    // bits must survive, since the pulled disk is not the one in the record.
    ORVAUSBBKPINFO usbOnline = onlineRecord(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, "sdc");
    ASSERT_EQ(ORVAUSBSetBackupInfo(&usbOnline), 0);
    ASSERT_EQ(ORVASATAMount("sdb"), 0);
    EXPECT_EQ(ORVASATAHotPullOut("sdb"), 0);
    EXPECT_EQ(currentRecord().ulStatus, unsigned{USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING});
    EXPECT_EQ(keyOf("/tmp/satatab", "sdb"), "<none>");
}

// ---- The volume record ----

TEST_F(EsataTest, VolumeRecordDescribesTheDiskAndFindsOnlyAnEsataShare) {
    attach("sdb", DiskContent::Ext3);
    // An ordinary share on the volume comes first: only the eSATA share is the disk's.
    writeSmbConf(
        sandbox,
        {{"public", "/volume1/public"}, {"odd", "/volumeSATA/odd"}, {"satashare", "/volumeSATA/satashare"}});
    struct Case {
        const char *what;
        std::string mountLine;
        const char *mountPoint, *fsType, *share;
        long long totalMB;
    };
    // The size comes from the file system facts written below: 262144 blocks of 4096 bytes are
    // 1024 MB and the 196608 free ones 768 MB, which leaves 256 MB used, a quarter of the total. A
    // disk that is not mounted has empty strings and zero sizes, and the call still succeeds.
    const Case cases[] = {
        {"not mounted", "", "", "", "", 0},
        {"ext3 on the volume", "/dev/sdb1 /volumeSATA ext3 rw 0 0\n", "/volumeSATA", "ext3", "satashare",
         1024},
        {"whole-device vfat", "/dev/sdb /volumeSATA/satashare vfat rw 0 0\n", "/volumeSATA/satashare", "vfat",
         "satashare", 1024},
    };
    const std::string mounts = sandbox.read("/proc/mounts");
    for (const Case &c : cases) {
        writeMountTable(sandbox, mounts + c.mountLine);
        // Removes the facts of the previous case, so that a size can only come from the mount
        // point of this one.
        std::filesystem::remove_all(sandbox.path("/.platform/statfs"));
        if (c.mountPoint[0] != '\0') writeStatfsFacts(sandbox, c.mountPoint, 4096, 262144, 196608);
        ORVADISKVOLINFO record;
        // Filled with a non-zero pattern, so that a field the call leaves untouched shows up. This
        // matters most for the disk that is not mounted, where the expected values are empty
        // strings and zeros.
        std::memset(&record, 0x7F, sizeof record);
        ASSERT_EQ(ORVASATAGetVolInfo("sdb", &record), 0) << c.what;
        EXPECT_STREQ(record.szDescription, ORVA_SATA_DESCRIPTION) << c.what;
        EXPECT_STREQ(record.szMountPoint, c.mountPoint) << c.what;
        EXPECT_STREQ(record.szFSType, c.fsType) << c.what;
        EXPECT_STREQ(record.szShareName, c.share) << c.what;
        EXPECT_EQ(record.llTotalMB, c.totalMB) << c.what;
        EXPECT_EQ(record.llUsedMB, c.totalMB / 4) << c.what;
        EXPECT_EQ(record.iStatus, 0) << c.what;
    }
    // The same disk as a USB disk is not registered: the USB record fails where the eSATA one does not.
    writeMountTable(sandbox, mounts);
    ORVADISKVOLINFO usb{};
    EXPECT_EQ(ORVADiskUSBDevGetVolInfo("sdb", &usb), -1);
}

// ---- The unmount from both sides ----

TEST_F(EsataTest, UnmountOfANotMountedDiskSucceeds) {
    attach("sdb", DiskContent::Ext3);
    // Nothing to unmount counts as success, and no umount is started to find that out. The callers
    // in these tests can therefore unmount at the end of a case whether or not the disk was
    // mounted.
    EXPECT_EQ(ORVASATAVolUnMount("sdb", 1), 0);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

// The USB unmount reads the eSATA disk's record through ORVASATAGetVolInfo, and the eSATA unmount
// reads a USB disk's through ORVADiskUSBDevGetVolInfo.
TEST_F(EsataTest, UsbAndEsataUnmountsEachServeTheOtherKindOfDisk) {
    attach("sdb", DiskContent::Ext3);
    attach("sdc", DiskContent::Vfat);
    ASSERT_EQ(ORVASATAVolMount("sdb", ORVA_FS_EXT3, kShare, 1), 0);
    int number = 0;
    // Gives the USB disk share number 1, which is in use during the first unmount below and must
    // not be released by it.
    ASSERT_EQ(ORVAUSBVolMountEx("sdc", "vfat", 1, &number, 0), 0);
    ASSERT_EQ(usbShares(), std::vector<std::string>{"usbshare1 /volumeUSB1/usbshare"});
    sandbox.write("/.fakebin/calls.log", "");

    // The USB function is given the eSATA disk. It has to unmount sdb1, delete the "satashare"
    // entry and leave the number of sdc alone; further down, the eSATA function does the same job
    // for sdc.
    EXPECT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);
    EXPECT_EQ(callsOf("umount"), std::vector<std::string>{typed({"umount", "-f", "/dev/sdb1"})});
    EXPECT_EQ(sataShares(), std::vector<std::string>{});
    EXPECT_EQ(used(), "1") << "the eSATA disk has no number to give back";

    sandbox.write("/.fakebin/calls.log", "");
    EXPECT_EQ(ORVASATAVolUnMount("sdc", 1), 0);
    EXPECT_EQ(callsOf("umount"), std::vector<std::string>{typed({"umount", "-f", "/dev/sdc1"})});
    EXPECT_EQ(usbShares(), std::vector<std::string>{});
    EXPECT_EQ(usbMounts(), std::vector<std::string>{});
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

// ---- Plug-in and pull-out of a share disk ----

TEST_F(EsataTest, PlugInMountsTheFirstFileSystemThatFitsAndPullOutForgetsTheDisk) {
    struct Case {
        DiskContent content;
        std::string mountLine, event;
    };
    const std::vector<Case> cases = {
        {DiskContent::Ext3, "/dev/sdb1 /volumeSATA ext3 rw 0 0", "12300001 External SATA Disk satashare"},
        {DiskContent::Reiserfs, "/dev/sdb1 /volumeSATA reiserfs rw 0 0",
         "12300001 External SATA Disk satashare"},
        {DiskContent::Vfat, "/dev/sdb1 /volumeSATA/satashare vfat " + std::string(kVfatOptions) + " 0 0",
         "12300001 External SATA Disk satashare"},
        {DiskContent::Blank, "", ""},
    };
    // A key of some other disk, there from the start: the plug-in and the pull-out must change
    // only the line of sdb and write the rest of the table back.
    sandbox.write("/tmp/satatab", "sdz=\"\"\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mountLine);
        attach("sdb", c.content);
        // The event log is removed before each step, so that events() returns only what that step
        // wrote. Removing a file that does not exist is no error here, which covers the first
        // pass.
        std::filesystem::remove(sandbox.path("/var/log/orvasys.log"));
        // A blank disk is a success too: it is entered in satatab and closed with "success", but
        // nothing is mounted or shared and no event is logged.
        EXPECT_EQ(ORVASATAMount("sdb"), 0);
        EXPECT_EQ(keyOf("/tmp/satatab", "sdb"), "");
        EXPECT_EQ(keyOf("/tmp/satatab", "sdz"), "") << "another key stays";
        EXPECT_EQ(keyOf("/tmp/usbdiskapplying", "sdb"), "success");
        EXPECT_EQ(usbMounts(),
                  c.mountLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.mountLine});
        EXPECT_EQ(sataShares(), c.mountLine.empty()
                                    ? std::vector<std::string>{}
                                    : std::vector<std::string>{"satashare /volumeSATA/satashare"});
        EXPECT_EQ(events(), c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
        EXPECT_EQ(smbConfComplaints(sandbox), "");

        std::filesystem::remove(sandbox.path("/var/log/orvasys.log"));
        EXPECT_EQ(ORVASATAUnMount("sdb"), 0);
        EXPECT_EQ(keyOf("/tmp/satatab", "sdb"), "<none>");
        EXPECT_EQ(keyOf("/tmp/satatab", "sdz"), "");
        EXPECT_EQ(usbMounts(), std::vector<std::string>{});
        EXPECT_EQ(sataShares(), std::vector<std::string>{});
        EXPECT_EQ(events(), std::vector<std::string>{"12300002 External SATA Disk"});
    }
}

// The tables are shared with the USB plug-ins: a write without lock_usbidmap lost their entries.
TEST_F(EsataTest, PlugInWritesNoTableWhileAnotherHoldsTheLock) {
    attach("sdb", DiskContent::Ext3);
    sandbox.write("/tmp/usbdiskapplying", "used=\"1\"\n");
    {
        // The inner block bounds the holder's life: the lock is free again at its end, and the
        // last plug-in of the test needs that.
        LockHolder holder(sandbox, "lock_usbidmap");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(ORVASATAMount("sdb"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
        // The record of the plug-in and its closing "success" are each tried for five seconds.
        EXPECT_EQ(holder.waited(), std::chrono::seconds(10));
        // The backup plug-in meets the same lock and waits through two tries as well. The holder's
        // count runs on from the first call, so 10 more seconds make 20.
        EXPECT_EQ(ORVASATAHotPlugIn("sdb", std::vector<unsigned char>(512).data(), ORVA_FS_EXT3), -1);
        EXPECT_EQ(holder.waited(), std::chrono::seconds(20));
    }
    EXPECT_FALSE(sandbox.exists("/tmp/satatab"));
    EXPECT_EQ(sandbox.read("/tmp/usbdiskapplying"), "used=\"1\"\n");
    // Nothing is mounted either: a disk that could not be entered in the table must not be in use
    // without a trace of it there.
    EXPECT_EQ(usbMounts(), std::vector<std::string>{});

    // The same call succeeds once the lock is free. It adds its line behind "used" and keeps that
    // entry, which belongs to the USB side.
    EXPECT_EQ(ORVASATAMount("sdb"), 0);
    EXPECT_EQ(sandbox.read("/tmp/usbdiskapplying"), "used=\"1\"\nsdb=\"success\"\n");
}

// The result is 0 for supported and 1 for not supported, the reverse of a truth value. Only the
// exact value "yes" counts: "yes2" merely begins with it, and a missing key or a missing file
// means no support.
TEST_F(EsataTest, SupportFollowsTheModelSwitch) {
    struct Case {
        const char *content; // nullptr: no file
        int result;
    };
    const Case cases[] = {
        {"supportSATA=\"yes\"\n", 0},
        {"supportSATA=\"no\"\n", 1},
        {"supportSATA=\"yes2\"\n", 1},
        {"other=\"yes\"\n", 1},
        {nullptr, 1},
    };
    for (const Case &c : cases) {
        // The last case has to remove the file, because the cases before it have left one behind.
        if (c.content != nullptr)
            sandbox.write("/etc/orvainfo.conf", c.content);
        else
            std::filesystem::remove(sandbox.path("/etc/orvainfo.conf"));
        EXPECT_EQ(ORVASATACheckSupport(), c.result) << (c.content != nullptr ? c.content : "no file");
    }
}

} // namespace
} // namespace orva::test
