// Creating, growing and removing arrays and changing their members, with mdadm as a fake tool that
// logs its calls and answers with a scripted status, on sparse disk images that carry the
// appliance's partition layout. Each call runs in a fresh process, so the module error code it
// leaves is its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include "base/shell.h"
#include "disks.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::FakeTool;
using test::freshCall;
using test::Outcome;
using test::Shared;

// Sizes here are counted in sectors of 512 bytes.
constexpr uint64_t kDiskSectors = 8388608; // 4 GiB
constexpr uint64_t kDataStart = test::kDataPartitionStart;
// What remains after the system area, so the data partition runs to the end of the disk.
constexpr uint64_t kDataSectors = kDiskSectors - kDataStart;
using test::kSystemArrays;

// Lays out disk images, an md status file and a mount table in a sandbox, then runs one array
// function in a fresh process and compares three things: the outcome, the exact mdadm and umount
// command lines, and the log. The fake mdadm changes no array, so a test must write the status
// file for the state it wants the code to see. Values handed back through pointers need shared
// memory, because the call does not run in the process of the test.
class RaidArraysTest : public ::testing::Test {
  protected:
    // The root's name holds a blank and a dot: a path that reaches a shell unquoted breaks the call.
    test::Sandbox sandbox{"root with blank.d-"};
    test::CanaryDisk canary{sandbox};

    void SetUp() override {
        sandbox.write("/proc/mounts", "/dev/root / ext3 rw 0 0\n");
        // Success is the default; a test that needs a failure installs the tool again with another
        // status.
        mdadm(0);
    }
    // mdadm as a fake tool: logs each call and exits with status.
    void mdadm(int status) const { sandbox.install(FakeTool("mdadm").exits(status)); }
    // Adds the header and the closing line around the given arrays. Tests that need md0 and md1 to
    // be in use have to pass them along.
    void writeMdstat(const std::string &arrays) const {
        sandbox.write("/proc/mdstat",
                      "Personalities : [raid1] [raid5]\n" + arrays + "unused devices: <none>\n");
    }
    // A present disk carrying the layout: partitions 1 and 2 of the system area, 3 to the end.
    void layoutDisk(int disk, uint64_t dataSectors = kDataSectors) const {
        const std::string device = raiddisk::diskDevice(disk);
        test::makeDiskImage(sandbox, device, kDataStart + dataSectors);
        test::writePartitionTable(sandbox, device, test::systemLayoutScript(dataSectors));
        // The image alone is not enough: this folder in the sysfs tree stands for the disk being
        // present.
        sandbox.mkdir(raiddisk::diskSysDir(disk));
    }
    // An md 0.90 superblock at the end of a data partition that records kib as its member size.
    void writeSuperblock(int disk, uint64_t dataSectors, uint32_t kib) const {
        // The member size is in sectors counted from the start of the data partition, and the
        // superblock follows it directly; multiplying by 512 gives the byte position on the whole
        // disk.
        const uint64_t at = (kDataStart + raiddisk::mdMemberSize(dataSectors)) * 512;
        // The first words are the magic number and the version, 0 and 90. The ninth is the member
        // size in KiB, not in sectors.
        uint32_t words[9] = {0xa92b4efc, 0, 90, 0, 0, 0, 0, 0, kib};
        // Opened without creating or truncating, so the partition table and the rest of the image
        // stay as they are.
        const int fd = ::open(sandbox.path(raiddisk::diskDevice(disk)).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, words, sizeof words, static_cast<off_t>(at)),
                  static_cast<ssize_t>(sizeof words));
        ::close(fd);
    }
    std::string host(const std::string &appliancePath) const { return sandbox.path(appliancePath); }
    std::string typed(const std::vector<std::string> &words) const { return test::commandLine(words); }
    // No log exists until a tool has run, and that case has to read as an empty list.
    std::vector<std::string> calls() const {
        return sandbox.exists("/.fakebin/calls.log") ? sandbox.toolCalls() : std::vector<std::string>{};
    }
    void clearCalls() const { sandbox.write("/.fakebin/calls.log", ""); }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

TEST_F(RaidArraysTest, CreateRunsMdadmOnTheLowestFreeArray) {
    for (int disk : {0, 1})
        layoutDisk(disk);
    // With md0 and md1 taken, the lowest free array is md2, which is what each case expects.
    writeMdstat(kSystemArrays);
    struct Case {
        const char *what;
        // Bit n of the mask picks disk n, so 0x3 is sda and sdb and 0x2 is sdb alone. The
        // partition index counts from 0, so 2 means sda3. Slots beyond the chosen disks are passed
        // as "missing": two disks with four slots give two of them.
        int mask, part, level, slots;
        // The limit is in the name of the file, in GiB: "volume.100" becomes 100 * 1024 * 1024 =
        // 104857600, the KiB that mdadm expects after -z.
        const char *limitFile;
        std::vector<std::string> tail;
    } cases[] = {
        {"raid5 of two disks with two slots missing",
         0x3,
         2,
         5,
         4,
         nullptr,
         {"-amd", "-R", "-l5", "-n4", host("/dev/sda3"), host("/dev/sdb3"), "missing", "missing"}},
        {"one slot is forced", 0x2, 2, 1, 1, nullptr, {"-amd", "-R", "-l1", "-f", "-n1", host("/dev/sdb3")}},
        {"a data array under a size limit",
         0x3,
         2,
         1,
         2,
         "/tmp/volume.100",
         {"-amd", "-R", "-l1", "-n2", host("/dev/sda3"), host("/dev/sdb3"), "-z", "104857600"}},
        {"the limit is for data arrays only",
         0x1,
         0,
         1,
         4,
         "/tmp/volume.100",
         {"-amd", "-R", "-l1", "-n4", host("/dev/sda1"), "missing", "missing", "missing"}},
    };
    for (const Case &c : cases) {
        clearCalls();
        // The file is written empty, because its name carries the limit. It is removed after the
        // case, or it would apply to the next one too.
        if (c.limitFile != nullptr) sandbox.write(c.limitFile, "");
        // Lives in memory shared with the fresh process; a plain int would be changed there and
        // still read -1 here.
        Shared<int> md;
        *md = -1;
        const Outcome out =
            freshCall([&] { return ORVARaidVolCreate(c.mask, c.part, c.level, c.slots, md.get()); });
        EXPECT_EQ(out.result, 0) << c.what << " error " << out.volError;
        EXPECT_EQ(*md, 2) << c.what;
        std::vector<std::string> words = {"mdadm", "-C", host("/dev/md2")};
        words.insert(words.end(), c.tail.begin(), c.tail.end());
        // The whole command line is compared, since the order of the members decides which slot
        // each disk gets.
        EXPECT_EQ(calls(), std::vector<std::string>{typed(words)}) << c.what;
        if (c.limitFile != nullptr) ::unlink(host(c.limitFile).c_str());
    }
}

TEST_F(RaidArraysTest, CreateRefusesBeforeRunningAnything) {
    // Just sda gets an image, so mask 0x3 names one disk whose size cannot be read.
    layoutDisk(0);
    writeMdstat(kSystemArrays);
    Shared<int> md;
    struct Case {
        const char *what;
        // Mask 0x11 has bits 0 and 4 set: sda is fine, but a fifth disk is past the last one
        // supported. One bad bit is enough to refuse the whole mask.
        int mask, part, level, slots;
        int *md;
        int error;
    } cases[] = {
        {"empty mask", 0, 2, 1, 2, md.get(), ORVA_RAIDVOL_ERR_ARGUMENT},
        {"negative mask", -1, 2, 1, 2, md.get(), ORVA_RAIDVOL_ERR_ARGUMENT},
        {"level 4", 0x1, 2, 4, 2, md.get(), ORVA_RAIDVOL_ERR_ARGUMENT},
        {"a disk past sdd", 0x11, 2, 1, 2, md.get(), ORVA_RAIDVOL_ERR_ARGUMENT},
        {"partition index 4", 0x1, 4, 1, 2, md.get(), ORVA_RAIDVOL_ERR_ARGUMENT},
        {"no slot", 0x1, 2, 1, 0, md.get(), ORVA_RAIDVOL_ERR_ARGUMENT},
        {"more slots than the command's member list holds", 0x1, 2, 1, 100, md.get(),
         ORVA_RAIDVOL_ERR_ARGUMENT},
        {"no md pointer", 0x1, 2, 1, 2, nullptr, ORVA_RAIDVOL_ERR_ARGUMENT},
        {"a disk without an image", 0x3, 2, 1, 2, md.get(), ORVA_RAIDVOL_ERR_SIZE_READ},
    };
    for (const Case &c : cases) {
        *md = -1;
        const Outcome out =
            freshCall([&] { return ORVARaidVolCreate(c.mask, c.part, c.level, c.slots, c.md); });
        EXPECT_EQ(out.result, 1) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        // The output keeps its old value after a refusal, so a caller never gets the number of an
        // array that was not made.
        EXPECT_EQ(*md, -1) << c.what;
    }
    std::string all = kSystemArrays;
    // Together with md0 and md1 this takes the numbers 0 to 5, which leaves no free one.
    for (int n = 2; n <= 5; ++n)
        all += "md" + std::to_string(n) + " : active raid1 sda3[0]\n      1024 blocks [2/1] [U_]\n      \n";
    writeMdstat(all);
    const Outcome full = freshCall([&] { return ORVARaidVolCreateData(0x1, 1, 2, md.get()); });
    EXPECT_EQ(full.result, 1);
    EXPECT_EQ(full.volError, ORVA_RAIDVOL_ERR_NO_ARRAY_SLOT);
    // One check after the loop covers each refusal above, since the log was not cleared in
    // between.
    EXPECT_TRUE(calls().empty()) << "nothing runs: " << testing::PrintToString(calls());
}

TEST_F(RaidArraysTest, AFailedCreateStopsTheHalfMadeArray) {
    layoutDisk(0);
    writeMdstat(kSystemArrays);
    // Every mdadm call fails now, the clean-up included.
    mdadm(1);
    Shared<int> md;
    *md = -1;
    const Outcome out = freshCall([&] { return ORVARaidVolCreateData(0x1, 1, 2, md.get()); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.volError, ORVA_RAIDVOL_ERR_COMMAND);
    // The number was already chosen when the command failed, but it must not reach the caller.
    EXPECT_EQ(*md, -1);
    // The create may have left the device running, so a stop for the same array follows it. The
    // stop fails here as well, and the code reported is still that of a failed command.
    EXPECT_EQ(calls(), (std::vector<std::string>{typed({"mdadm", "-C", host("/dev/md2"), "-amd", "-R", "-l1",
                                                        "-n2", host("/dev/sda3"), "missing"}),
                                                 typed({"mdadm", "-S", host("/dev/md2")})}));
}

TEST_F(RaidArraysTest, AddDiskChecksTheSystemPartitionsSize) {
    layoutDisk(0);
    test::makeDiskImage(sandbox, "/dev/sdb", kDiskSectors);
    // The first partition is 1574300 sectors long, 7 fewer than the 1574307 the system array asks
    // for. A member that is too small could not join the mirror.
    test::writePartitionTable(sandbox, "/dev/sdb", "label: dos\nstart=63, size=1574300, type=fd\n");
    struct Case {
        const char *what;
        int md, disk, part, status;
        // Several failures return 1 with a code of 0 and are told apart by their log line alone.
        // The result has to be tested first, not the code.
        int result, error;
        std::vector<std::string> calls;
        std::string logged;
    } cases[] = {
        {"system member",
         0,
         0,
         0,
         0,
         0,
         0,
         {typed({"mdadm", host("/dev/md0"), "-a", host("/dev/sda1")})},
         ""},
        {"swap member", 1, 0, 1, 0, 0, 0, {typed({"mdadm", host("/dev/md1"), "-a", host("/dev/sda2")})}, ""},
        {"data member of any size",
         3,
         0,
         2,
         0,
         0,
         0,
         {typed({"mdadm", host("/dev/md3"), "-a", host("/dev/sda3")})},
         ""},
        {"a system partition of another size",
         0,
         1,
         0,
         0,
         1,
         ORVA_RAIDVOL_ERR_PART_SIZE,
         {},
         "Partition size not equals : volume number = 0, part size=1574307; disk number 1 ,part number = 0, "
         "size=1574300"},
        {"partition 4 is no member", 2, 0, 3, 0, 1, 0, {}, "unknown part number = 3"},
        {"an unreadable size", 0, 2, 0, 0, 1, 0, {}, "Failed to get part size of disk 2 ,part number = 0"},
        {"mdadm fails",
         0,
         0,
         0,
         4,
         1,
         0,
         {typed({"mdadm", host("/dev/md0"), "-a", host("/dev/sda1")})},
         "Failed to execute cmd : mdadm " + shellQuote(host("/dev/md0")) + " -a " +
             shellQuote(host("/dev/sda1")) + " > /dev/null 2>&1 , status = 1024 , WEXITSTATUS(status) = 4"},
        {"a bad md number", 6, 0, 2, 0, 1, ORVA_RAIDVOL_ERR_ARGUMENT, {}, ""},
        {"a bad disk", 0, 4, 0, 0, 1, ORVA_RAIDVOL_ERR_ARGUMENT, {}, ""},
    };
    for (const Case &c : cases) {
        clearCalls();
        // Emptied for each case, so a message from an earlier one cannot satisfy the search below.
        sandbox.write("/.platform/syslog", "");
        mdadm(c.status);
        const Outcome out = freshCall([&] { return ORVARaidVolAddDisk(c.md, c.disk, c.part); });
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        // A wrong or unreadable size has to be found before mdadm runs, hence the empty lists in
        // those cases. When mdadm exits with 4, the log shows the raw status too: 4 * 256 = 1024.
        EXPECT_EQ(calls(), c.calls) << c.what;
        // An empty expected text is found in any log, so the cases without a message pass this
        // check without saying anything about the log.
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what << ": " << syslog();
    }
}

TEST_F(RaidArraysTest, TheAddShorthandsNameTheirArrayAndPartition) {
    // Disk 2 is sdc, and it is the one disk laid out here.
    layoutDisk(2);
    EXPECT_EQ(freshCall([] { return ORVARaidVolAddSysDisk(2); }).result, 0);
    EXPECT_EQ(freshCall([] { return ORVARaidVolAddSwapDisk(2); }).result, 0);
    EXPECT_EQ(freshCall([] { return ORVARaidVolAddDataDisk(4, 2); }).result, 0);
    EXPECT_EQ(freshCall([] { return ORVARaidVolRemoveDataDisk(4, 2); }).result, 0);
    // The system and swap calls take just the disk and fix both array and partition: md0 with
    // partition 1, md1 with partition 2. The data calls take the array as well and use partition
    // 3.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  typed({"mdadm", host("/dev/md0"), "-a", host("/dev/sdc1")}),
                  typed({"mdadm", host("/dev/md1"), "-a", host("/dev/sdc2")}),
                  typed({"mdadm", host("/dev/md4"), "-a", host("/dev/sdc3")}),
                  typed({"mdadm", host("/dev/md4"), "-f", host("/dev/sdc3"), "-r", host("/dev/sdc3")}),
              }));
}

TEST_F(RaidArraysTest, RemoveDiskFailsAndRemovesTheMember) {
    struct Case {
        const char *what;
        int md, disk, part, status, result, error;
        // Cases with bad arguments expect 0 calls, so the range checks must come before the
        // command.
        size_t calls;
    } cases[] = {
        {"removed", 2, 1, 2, 0, 0, 0, 1},
        {"mdadm fails", 2, 1, 2, 1, 1, ORVA_RAIDVOL_ERR_COMMAND, 1},
        {"a bad partition", 2, 1, 4, 0, 1, ORVA_RAIDVOL_ERR_ARGUMENT, 0},
        {"a bad disk", 2, -1, 2, 0, 1, ORVA_RAIDVOL_ERR_ARGUMENT, 0},
        {"a bad md number", -1, 1, 2, 0, 1, ORVA_RAIDVOL_ERR_ARGUMENT, 0},
    };
    for (const Case &c : cases) {
        clearCalls();
        mdadm(c.status);
        const Outcome out = freshCall([&] { return ORVARaidVolRemoveDisk(c.md, c.disk, c.part); });
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        // Stops the test on a mismatch, because the check below reads the first entry of the list.
        ASSERT_EQ(calls().size(), c.calls) << c.what;
        if (c.calls == 1) {
            // One command marks the member as failed and then removes it, in this order, because
            // mdadm does not remove a member that is still active.
            EXPECT_EQ(calls()[0],
                      typed({"mdadm", host("/dev/md2"), "-f", host("/dev/sdb3"), "-r", host("/dev/sdb3")}));
        }
    }
}

TEST_F(RaidArraysTest, RemoveUnmountsStopsAndClearsEveryMember) {
    // The members are listed out of order and sdb3 is marked as failed. It still carries a
    // superblock, so it has to be cleared with the others; the expected order is by disk, not by
    // the listing.
    writeMdstat(std::string(kSystemArrays) +
                "md3 : active raid5 sdd3[2] sdb3[1](F) sda3[0]\n      2048 blocks [3/2] [U_U]\n      \n");
    sandbox.write("/proc/mounts", "/dev/root / ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n");
    sandbox.install(FakeTool("umount").at("/bin/umount"));
    // The order matters: a mounted array cannot be stopped, and the members of a running one are
    // in use, so their superblocks are cleared last.
    const std::vector<std::string> all = {
        // The fake stands at "/bin/umount" only: a bare "umount" would have reached the host's.
        typed({"umount", "-f", host("/volume2")}),
        typed({"mdadm", "-S", host("/dev/md3")}),
        typed({"mdadm", "--zero-superblock", host("/dev/sda3")}),
        typed({"mdadm", "--zero-superblock", host("/dev/sdb3")}),
        typed({"mdadm", "--zero-superblock", host("/dev/sdd3")}),
    };
    const Outcome out = freshCall([] { return ORVARaidVolRemove(3); });
    EXPECT_EQ(out.result, 0) << out.volError;
    EXPECT_EQ(calls(), all);

    // The superblock of a member that cannot be cleared: statuses 1, 5 and 6 are told apart from
    // others, and from a clearing killed by a signal; the other members are still cleared.
    struct Case {
        // Exit code 6 arrives as the raw status 6 * 256 = 1536, a death by signal 6 as 6 in the
        // low bits. Code that took the raw status for the exit code would confuse the two, hence
        // the pairs with 5 and 6.
        const char *zeroBody;
        int error;
    } cases[] = {
        {"exit 1", ORVA_RAIDVOL_ERR_ZERO_SUPER},  {"exit 5", ORVA_RAIDVOL_ERR_ZERO_SUPER},
        {"exit 6", ORVA_RAIDVOL_ERR_ZERO_SUPER},  {"exit 2", ORVA_RAIDVOL_ERR_COMMAND},
        {"kill -6 $$", ORVA_RAIDVOL_ERR_COMMAND}, {"kill -5 $$", ORVA_RAIDVOL_ERR_COMMAND},
    };
    for (const Case &c : cases) {
        clearCalls();
        // Fails just the clearing of sdb3, the middle member; the stop and the other two clearings
        // succeed.
        sandbox.install(FakeTool("mdadm").runs(
            std::string("if [ \"$1\" = --zero-superblock ]; then case \"$2\" in *sdb3) ") + c.zeroBody +
            ";; esac; fi; exit 0"));
        const Outcome failed = freshCall([] { return ORVARaidVolRemove(3); });
        EXPECT_EQ(failed.result, 1) << c.zeroBody;
        EXPECT_EQ(failed.volError, c.error) << c.zeroBody;
        // The list is the same as after a success, so sdd3 was still cleared after the failure on
        // sdb3, while the error was kept for the result.
        EXPECT_EQ(calls(), all) << c.zeroBody;
    }
}

TEST_F(RaidArraysTest, RemoveStopsAtAFailedUnmountOrStop) {
    writeMdstat(std::string(kSystemArrays) +
                "md2 : active raid1 sdb3[1] sda3[0]\n      2048 blocks [2/2] [UU]\n\n");
    struct Case {
        const char *what;
        // An empty entry means that the volume is not mounted, so the one call expected there is
        // the stop. With a busy volume the one call is the unmount, and mdadm is not reached.
        const char *mounts;
        int umountStatus, mdadmStatus, error;
        size_t calls;
    } cases[] = {
        {"a busy volume", "/dev/md2 /volume1 ext3 rw 0 0\n", 1, 0, ORVA_RAIDVOL_ERR_UMOUNT, 1},
        {"a refused stop", "", 0, 1, ORVA_RAIDVOL_ERR_STOP, 1},
        {"a stop killed by a signal", "", 0, -9, ORVA_RAIDVOL_ERR_STOP, 1},
    };
    for (const Case &c : cases) {
        clearCalls();
        sandbox.write("/proc/mounts", std::string("/dev/root / ext3 rw 0 0\n") + c.mounts);
        sandbox.install(FakeTool("umount").at("/bin/umount").exits(c.umountStatus));
        // A negative status stands for a tool killed by a signal, which an exit code cannot
        // express.
        if (c.mdadmStatus < 0)
            sandbox.install(FakeTool("mdadm").runs("kill -9 $$"));
        else
            mdadm(c.mdadmStatus);
        const Outcome out = freshCall([] { return ORVARaidVolRemove(2); });
        EXPECT_EQ(out.result, 1) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        EXPECT_EQ(calls().size(), c.calls) << c.what << ": " << testing::PrintToString(calls());
    }
    // md5 is a valid number but is missing from the status file, which has a code of its own and
    // is not an argument error.
    const Outcome absent = freshCall([] { return ORVARaidVolRemove(5); });
    EXPECT_EQ(absent.result, 1);
    EXPECT_EQ(absent.volError, ORVA_RAIDVOL_ERR_NOT_LISTED);
}

TEST_F(RaidArraysTest, ExpansibleComparesTheSmallestUsableSizeWithTheSizeInUse) {
    // Two disks of different size: a mirror can use no more of each than the smaller one offers.
    constexpr uint64_t kSmall = 2000000, kLarge = 3000000;
    layoutDisk(0, kLarge);
    layoutDisk(1, kSmall);
    // The member size is in sectors of 512 bytes, so half of it is the figure in KiB.
    const uint32_t smallestKiB = static_cast<uint32_t>(raiddisk::mdMemberSize(kSmall) / 2);
    // The 999 blocks differ from each size used below. The first case expects no room to grow, so
    // the size in use must come from the superblock and not from this listing.
    writeMdstat(std::string(kSystemArrays) +
                "md2 : active raid1 sdb3[1] sda3[0]\n      999 blocks [2/2] [UU]\n\n" +
                "md3 : active raid0 sdb3[1] sda3[0]\n      999 blocks 64k chunks\n\n");
    Shared<unsigned long> size;
    struct Case {
        const char *what;
        // The size recorded in the superblock, in KiB. A result of 0 means that there is nothing
        // to gain: the array already fills the smaller disk, or the limit file allows no more. The
        // call itself still succeeds.
        uint32_t inUse;
        const char *limitFile;
        unsigned long size;
    } cases[] = {
        {"in use equals the smallest usable size", smallestKiB, nullptr, 0},
        {"room to grow", 500000, nullptr, smallestKiB},
        {"a limit below the usable size", 500000, "/tmp/volume.0", 0},
    };
    for (const Case &c : cases) {
        // Written to the first disk alone, which is the larger one, so the recorded size and the
        // smallest usable size come from different disks.
        writeSuperblock(0, kLarge, c.inUse);
        if (c.limitFile != nullptr) sandbox.write(c.limitFile, "");
        *size = 12345;
        const Outcome out = freshCall([&] { return ORVARaidVolExpansible(2, size.get()); });
        EXPECT_EQ(out.result, 0) << c.what << " error " << out.volError;
        EXPECT_EQ(*size, c.size) << c.what;
        if (c.limitFile != nullptr) ::unlink(host(c.limitFile).c_str());
    }
    *size = 12345;
    const Outcome raid0 = freshCall([&] { return ORVARaidVolExpansible(3, size.get()); });
    EXPECT_EQ(raid0.result, 1);
    // An unsuitable level is reported with the same code as a lack of free arrays, so the log line
    // is needed to tell them apart. The output keeps its value.
    EXPECT_EQ(raid0.volError, ORVA_RAIDVOL_ERR_NO_ARRAY_SLOT);
    EXPECT_EQ(*size, 12345u);
    // The text is searched in two parts that leave out what stands between the colon and the
    // bracket, so the test does not depend on it.
    EXPECT_NE(syslog().find("ORVARaidVolExpansible(raid/orvaraidvol:"), std::string::npos) << syslog();
    EXPECT_NE(syslog().find("): volume 3 is not RAID1/5"), std::string::npos) << syslog();
    EXPECT_EQ(freshCall([] { return ORVARaidVolExpansible(2, nullptr); }).volError,
              ORVA_RAIDVOL_ERR_ARGUMENT);
}

TEST_F(RaidArraysTest, ExpandGrowsToTheExpansibleSize) {
    constexpr uint64_t kData = 2000000;
    layoutDisk(0, kData);
    layoutDisk(1, kData);
    // Both disks are the same size, so this is the most the array can grow to, in KiB as -z
    // expects it.
    const unsigned long usableKiB = raiddisk::mdMemberSize(kData) / 2;
    writeMdstat(std::string(kSystemArrays) +
                "md2 : active raid1 sdb3[1] sda3[0]\n      999 blocks [2/2] [UU]\n\n");
    // Records 1000 KiB in use, far below what the partitions offer, so both cases have room to
    // grow.
    writeSuperblock(0, kData, 1000);
    struct Case {
        const char *what;
        int status, result, error;
        const char *logged;
    } cases[] = {
        {"grown", 0, 0, 0, ""},
        {"mdadm refuses", 1, 1, ORVA_RAIDVOL_ERR_COMMAND, "mdadm failed to grow volume 2"},
    };
    for (const Case &c : cases) {
        clearCalls();
        mdadm(c.status);
        const Outcome out = freshCall([] { return ORVARaidVolExpand(2); });
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        // The command is the same whether mdadm accepts it or not; just the result, the code and
        // the log differ.
        EXPECT_EQ(calls(), std::vector<std::string>{typed(
                               {"mdadm", "--grow", host("/dev/md2"), "-z", std::to_string(usableKiB)})})
            << c.what;
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what;
    }
    clearCalls();
    // Now the recorded size equals the usable one, which leaves nothing to grow.
    writeSuperblock(0, kData, static_cast<uint32_t>(usableKiB));
    const Outcome full = freshCall([] { return ORVARaidVolExpand(2); });
    EXPECT_EQ(full.result, 1);
    // The fresh process starts without an earlier code, so the 0 shows that this call set none.
    // The caller has to go by the result.
    EXPECT_EQ(full.volError, 0) << "an array that cannot grow is no module error";
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(syslog().find("): Volume 2 is not expansible"), std::string::npos) << syslog();
}

} // namespace
} // namespace orva
