// The mdadm stand-in: the kernel's view of the arrays it keeps ("/proc/mdstat" in the 2.4 shape,
// "/sys/block/mdN/md/", the "/dev/mdN" image), the version-0.90 superblock it leaves in each member,
// clearing it, scripted failures, and the refusals that keep it inside the root.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/shell.h"
#include "disk_tools.h"
#include "disks.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::Sandbox;

constexpr uint64_t kSector = 512;
constexpr uint32_t kMagic = 0xa92b4efc;
// The internal disks' layout: system, swap, and the data partition after the gap.
constexpr uint64_t kDataStart = 2634660;

const char *const kHeader = "Personalities : [raid0] [raid1] [raid5] \nread_ahead 1024 sectors\n";
const char *const kFooter = "unused devices: <none>\n";

class SimMdadmTest : public ::testing::Test {
  protected:
    Sandbox sandbox{"root with blank.d-"};

    void SetUp() override { test::installDiskTools(sandbox); }

    std::string host(const std::string &appliance) const { return sandbox.path(appliance); }

    // A sparse disk image with the internal layout and a data partition of dataSectors.
    void makeDisk(const std::string &node, uint64_t dataSectors) {
        test::makeDiskImage(sandbox, node, kDataStart + dataSectors);
        test::writePartitionTable(sandbox, node,
                                  "label: dos\nstart=63, size=1574307, type=fd\nstart=1574370, size=787185, "
                                  "type=fd\nstart=" +
                                      std::to_string(kDataStart) + ", size=" + std::to_string(dataSectors) +
                                      ", type=fd\n");
    }

    void makeDisks(uint64_t dataSectors = 1271590) {
        for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"})
            makeDisk(disk, dataSectors);
    }

    // Runs mdadm bare, as the array module does: an appliance path "/dev/..." goes as its quoted host
    // path, any other path quoted as it is, "" (an empty option slot) vanishes. The exit status, or -1
    // for a death by a signal.
    // shellFirst runs in the same shell before mdadm (a limit, say).
    int mdadm(const std::vector<std::string> &words, std::string *err = nullptr,
              const std::string &shellFirst = "") {
        std::string command = shellFirst + "mdadm";
        for (const auto &w : words)
            command += " " + (w.rfind("/dev/", 0) == 0 ? shellQuote(host(w))
                              : w.rfind('/', 0) == 0   ? shellQuote(w)
                                                       : w);
        std::string errFile = host("/.mdadm-stderr");
        int status = runShellStatus(command + " > /dev/null 2>" + shellQuote(errFile));
        if (err != nullptr) *err = sandbox.read("/.mdadm-stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string mdstat() { return sandbox.exists("/proc/mdstat") ? sandbox.read("/proc/mdstat") : ""; }

    // The 32-bit words of the superblock at a partition's md member offset.
    std::vector<uint32_t> superblock(const std::string &disk, uint64_t partStart, uint64_t partSectors) {
        uint64_t offset = (partStart + (partSectors & ~127ULL) - 128) * kSector;
        std::vector<uint32_t> words(1024);
        int fd = ::open(host(disk).c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, words.data(), 4096, static_cast<off_t>(offset)), 4096);
        ::close(fd);
        return words;
    }
    std::vector<uint32_t> dataSuperblock(const std::string &disk, uint64_t dataSectors = 1271590) {
        return superblock(disk, kDataStart, dataSectors);
    }

    off_t imageSize(const std::string &node) {
        struct stat st {};
        return ::stat(host(node).c_str(), &st) == 0 ? st.st_size : -1;
    }
};

// md member size of the 1271590-sector data partitions, in KiB, cut to whole 64 KiB chunks.
constexpr uint64_t kDataKib = ((1271590 & ~127ULL) - 128) / 2 / 64 * 64;

TEST_F(SimMdadmTest, MdstatFollowsCreateFailRemoveAddAndStop) {
    makeDisks();
    ASSERT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l5", "", "-n4", "/dev/sda3", "/dev/sdb3", "/dev/sdc3",
                     "/dev/sdd3"}),
              0);
    std::string blocks = std::to_string(3 * kDataKib);
    EXPECT_EQ(mdstat(), std::string(kHeader) + "md2 : active raid5 sdd3[3] sdc3[2] sdb3[1] sda3[0]\n      " +
                            blocks + " blocks level 5, 64k chunk, algorithm 2 [4/4] [UUUU]\n      \n" +
                            kFooter);
    EXPECT_EQ(sandbox.read("/sys/block/md2/md/level"), "raid5\n");
    EXPECT_EQ(sandbox.read("/sys/block/md2/md/raid_disks"), "4\n");
    EXPECT_EQ(sandbox.read("/sys/block/md2/md/dev-sdc3/state"), "in_sync\n");
    EXPECT_EQ(imageSize("/dev/md2"), static_cast<off_t>(3 * kDataKib * 1024));

    // The shape the array module reads: a failed member stays listed with its mark, and its slot
    // (the number in brackets) shows '_' in the map, as the kernel prints it.
    ASSERT_EQ(mdadm({"/dev/md2", "-f", "/dev/sdb3"}), 0);
    EXPECT_EQ(mdstat(), std::string(kHeader) +
                            "md2 : active raid5 sdd3[3] sdc3[2] sdb3[1](F) sda3[0]\n      " + blocks +
                            " blocks level 5, 64k chunk, algorithm 2 [4/3] [U_UU]\n      \n" + kFooter);
    EXPECT_EQ(sandbox.read("/sys/block/md2/md/dev-sdb3/state"), "faulty\n");

    // An in-sync member cannot be removed without being failed first.
    EXPECT_NE(mdadm({"/dev/md2", "-r", "/dev/sda3"}), 0);
    ASSERT_EQ(mdadm({"/dev/md2", "-f", "/dev/sdb3", "-r", "/dev/sdb3"}), 0);
    ASSERT_EQ(mdadm({"/dev/md2", "-a", "/dev/sdb3"}), 0);
    EXPECT_EQ(mdstat(),
              std::string(kHeader) + "md2 : active raid5 sdb3[1] sdd3[3] sdc3[2] sda3[0]\n      " + blocks +
                  " blocks level 5, 64k chunk, algorithm 2 [4/3] [U_UU]\n      [>....................]  "
                  "recovery =  0.0% (0/" +
                  std::to_string(kDataKib) + ") finish=0.0min speed=0K/sec\n" + kFooter);
    EXPECT_EQ(sandbox.read("/sys/block/md2/md/dev-sdb3/state"), "recovering\n");

    // Mounted, the array keeps running.
    sandbox.write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n");
    std::string running = mdstat();
    EXPECT_EQ(mdadm({"-S", "/dev/md2"}), 1);
    EXPECT_EQ(mdstat(), running);
    sandbox.write("/proc/mounts", "/dev/md20 /volume19 ext3 rw 0 0\n");
    ASSERT_EQ(mdadm({"-S", "/dev/md2"}), 0);
    EXPECT_EQ(mdstat(), std::string(kHeader) + kFooter);
    EXPECT_FALSE(sandbox.exists("/sys/block/md2"));
    EXPECT_FALSE(sandbox.exists("/dev/md2"));
    EXPECT_NE(mdadm({"-S", "/dev/md2"}), 0); // stopping an absent array fails

    EXPECT_EQ(
        test::diskToolCalls(sandbox, "mdadm"),
        (std::vector<std::string>{"mdadm -C /dev/md2 -amd -R -l5 -n4 /dev/sda3 /dev/sdb3 /dev/sdc3 /dev/sdd3",
                                  "mdadm /dev/md2 -f /dev/sdb3", "mdadm /dev/md2 -r /dev/sda3",
                                  "mdadm /dev/md2 -f /dev/sdb3 -r /dev/sdb3", "mdadm /dev/md2 -a /dev/sdb3",
                                  "mdadm -S /dev/md2", "mdadm -S /dev/md2", "mdadm -S /dev/md2"}));
}

TEST_F(SimMdadmTest, SystemArraysKeepMissingSlotsAndOtherArraysAsWritten) {
    makeDisks();
    // An array the stand-in did not make stays as the kernel wrote it.
    std::string foreign = "md3 : active raid1 sdd3[1] sdc3[0]\n      488386496 blocks [2/2] [UU]\n      "
                          "[=>...................]  resync =  5.5% (26862257/488386496) finish=9.9min\n";
    sandbox.write("/proc/mdstat", std::string(kHeader) + foreign + kFooter);
    ASSERT_EQ(mdadm({"-C", "/dev/md0", "-amd", "-R", "-l1", "", "-n4", "/dev/sda1", "/dev/sdb1", "missing",
                     "missing"}),
              0);
    uint64_t systemKib = ((1574307 & ~127ULL) - 128) / 2 / 64 * 64;
    EXPECT_EQ(mdstat(), std::string(kHeader) + "md0 : active raid1 sdb1[1] sda1[0]\n      " +
                            std::to_string(systemKib) + " blocks [4/2] [UU__]\n      \n" + foreign + kFooter);
    // A member of an array cannot join another one.
    EXPECT_NE(mdadm({"-C", "/dev/md1", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "missing"}), 0);
    // One slot needs -f.
    EXPECT_EQ(mdadm({"-C", "/dev/md1", "-amd", "-R", "-l1", "", "-n1", "/dev/sda2"}), 2);
    EXPECT_EQ(mdadm({"-C", "/dev/md1", "-amd", "-R", "-l1", "-f", "-n1", "/dev/sda2"}), 0);
    EXPECT_NE(mdstat().find("md1 : active raid1 sda2[0]\n"), std::string::npos) << mdstat();
}

TEST_F(SimMdadmTest, SuperblockLiesAtTheMemberOffsetBeyondFourGiB) {
    constexpr uint64_t kBig = 976773168; // its md member size is 976772992 sectors
    makeDisk("/dev/sda", kBig);
    makeDisk("/dev/sdb", kBig);
    ASSERT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "/dev/sdb3"}), 0);
    for (const char *disk : {"/dev/sda", "/dev/sdb"}) {
        auto words = superblock(disk, kDataStart, kBig);
        EXPECT_EQ(words[0], kMagic) << disk;
        EXPECT_EQ(words[2], 90u) << disk;            // version 0.90
        EXPECT_EQ(words[7], 1u) << disk;             // level
        EXPECT_EQ(words[8], 976772992u / 2) << disk; // member size in KiB
        EXPECT_EQ(words[10], 2u) << disk;            // raid disks
        EXPECT_EQ(words[11], 2u) << disk;            // md minor
        // The checksum covers the whole superblock with its own word taken as 0.
        uint64_t sum = 0;
        for (size_t i = 0; i < words.size(); ++i)
            sum += i == 38 ? 0 : words[i];
        EXPECT_EQ(words[38], static_cast<uint32_t>((sum & 0xffffffffu) + (sum >> 32))) << disk;
    }
    // The member number in this disk's own descriptor.
    EXPECT_EQ(superblock("/dev/sdb", kDataStart, kBig)[992], 1u);

    // Growing changes the size everywhere: superblocks, the array's blocks, its image.
    ASSERT_EQ(mdadm({"-S", "/dev/md2"}), 0);
    ASSERT_EQ(
        mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "/dev/sdb3", "-z", "1048576"}),
        0);
    EXPECT_EQ(superblock("/dev/sda", kDataStart, kBig)[8], 1048576u);
    ASSERT_EQ(mdadm({"--grow", "/dev/md2", "-z", "2097152"}), 0);
    EXPECT_EQ(superblock("/dev/sdb", kDataStart, kBig)[8], 2097152u);
    EXPECT_NE(mdstat().find("      2097152 blocks [2/2] [UU]\n"), std::string::npos) << mdstat();
    EXPECT_EQ(imageSize("/dev/md2"), static_cast<off_t>(2097152) * 1024);
    // Past what the members hold: refused, nothing changed.
    EXPECT_NE(mdadm({"--grow", "/dev/md2", "-z", "488386497"}), 0);
    EXPECT_EQ(superblock("/dev/sdb", kDataStart, kBig)[8], 2097152u);
}

TEST_F(SimMdadmTest, DetailAnswersForAnArrayAndFailsForAnAbsentOne) {
    makeDisks();
    ASSERT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "missing"}), 0);
    auto out = captureShell("mdadm -D " + shellQuote(host("/dev/md2")));
    ASSERT_TRUE(out.succeeded());
    EXPECT_NE(out.output.find("Raid Level : raid1"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("State : clean, degraded"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("/dev/sda3"), std::string::npos) << out.output;
    EXPECT_NE(mdadm({"-D", "/dev/md3"}), 0);
}

TEST_F(SimMdadmTest, ZeroSuperblockClearsAndAnswersAsScripted) {
    makeDisks();
    ASSERT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l5", "", "-n4", "/dev/sda3", "/dev/sdb3", "/dev/sdc3",
                     "/dev/sdd3"}),
              0);
    // A member of an active array is never cleared.
    EXPECT_EQ(mdadm({"--zero-superblock", "/dev/sda3"}), 2);
    EXPECT_EQ(dataSuperblock("/dev/sda")[0], kMagic);
    ASSERT_EQ(mdadm({"-S", "/dev/md2"}), 0);

    test::scriptDiskTool(sandbox, "mdadm", "status 5", "--zero-superblock /dev/sdb3");
    test::scriptDiskTool(sandbox, "mdadm", "kill SIGKILL", "--zero-superblock /dev/sdc3");
    struct Case {
        const char *member;
        int status; // -1: killed
        bool cleared;
    };
    const Case cases[] = {
        {"/dev/sda3", 0, true},   // a superblock was there
        {"/dev/sda3", 0, true},   // none is there any more: said, not failed
        {"/dev/sdb3", 5, true},   // cleared, with the scripted status
        {"/dev/sdc3", -1, false}, // killed before it did anything
        {"/dev/sda1", 0, true},   // never a member
    };
    for (const auto &c : cases) {
        std::string disk = std::string(c.member).substr(0, 8);
        EXPECT_EQ(mdadm({"--zero-superblock", c.member}), c.status) << c.member;
        if (std::string(c.member).back() == '3') {
            EXPECT_EQ(dataSuperblock(disk)[0] == kMagic, !c.cleared) << c.member;
        }
    }
    // A signal death reaches the caller of system() as one.
    int status =
        runShellStatus("mdadm --zero-superblock " + shellQuote(host("/dev/sdd3")) + " > /dev/null 2>&1");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    test::scriptDiskTool(sandbox, "mdadm", "kill SIGKILL", "--zero-superblock *");
    status = runShellStatus("mdadm --zero-superblock " + shellQuote(host("/dev/sdd3")) + " > /dev/null 2>&1");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// --zero-superblock answers as mdadm: per device 0 cleared, 1 the cleared block not written, 2 not
// opened for writing (missing, or held by an array) or no superblock there; every device is tried and
// the statuses are joined bit by bit. A refused operand stops the call before any device is touched.
TEST_F(SimMdadmTest, ZeroSuperblockTriesEveryDeviceAndJoinsTheirStatuses) {
    // No image for sdc; sdd's partition 4 is not in its table.
    for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdd"})
        makeDisk(disk, 1271590);
    ASSERT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "/dev/sdb3"}), 0);
    test::CanaryDisk canary(sandbox);
    // With writesLimited, writes past 1 GiB into an image fail (EFBIG): the superblocks of sda1 and
    // sdb1 lie below that, the one of sdd3 above.
    const std::string limit = "trap '' XFSZ; ulimit -f 2097152; ";

    auto hasSuperblock = [&](const std::string &member) {
        const std::string disk = member.substr(0, 8);
        return (member.back() == '1' ? superblock(disk, 63, 1574307) : dataSuperblock(disk))[0] == kMagic;
    };
    struct Case {
        std::vector<std::string> operands;
        int status;
        std::vector<std::string> cleared, kept;
        bool writesLimited;
    };
    const Case cases[] = {
        {{"/dev/sda1"}, 0, {"/dev/sda1"}, {"/dev/sdb1"}, false},
        {{"/dev/sdd1"}, 0, {}, {}, false},                         // no superblock: said, not failed
        {{"/dev/sdc3"}, 2, {}, {}, false},                         // no such disk
        {{"/dev/sdd4"}, 2, {}, {}, false},                         // no such partition
        {{"/dev/sda3"}, 2, {}, {"/dev/sda3"}, false},              // held by md2
        {{"/dev/sdd3"}, 1, {}, {"/dev/sdd3"}, true},               // the write fails
        {{"/dev/sdc3", "/dev/sda1"}, 2, {"/dev/sda1"}, {}, false}, // an early device missing
        {{"/dev/sda3", "/dev/sdb1"}, 2, {"/dev/sdb1"}, {"/dev/sda3"}, false},
        {{"/dev/sdd3", "/dev/sdd1", "/dev/sda1"}, 1, {"/dev/sda1"}, {"/dev/sdd3"}, true},
        {{"/dev/sdd3", "/dev/sdc3", "/dev/sda1"}, 3, {"/dev/sda1"}, {"/dev/sdd3"}, true},
        {{"/dev/sda1", canary.path()}, 1, {}, {"/dev/sda1"}, false}, // refused: nothing touched
        {{"/dev/sda1", "/dev/sdd"}, 1, {}, {"/dev/sda1"}, false},    // a whole disk is refused too
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"--zero-superblock"};
        words.insert(words.end(), c.operands.begin(), c.operands.end());
        SCOPED_TRACE(test::commandLine(words));
        // Fresh superblocks on sda1, sdb1 and sdd3, in no running array.
        ASSERT_EQ(mdadm({"-C", "/dev/md0", "-amd", "-R", "-l1", "", "-n2", "/dev/sda1", "/dev/sdb1"}), 0);
        ASSERT_EQ(mdadm({"-S", "/dev/md0"}), 0);
        ASSERT_EQ(mdadm({"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdd3", "missing"}), 0);
        ASSERT_EQ(mdadm({"-S", "/dev/md3"}), 0);

        std::string err;
        EXPECT_EQ(mdadm(words, &err, c.writesLimited ? limit : ""), c.status) << err;
        for (const auto &member : c.cleared)
            EXPECT_FALSE(hasSuperblock(member)) << member;
        for (const auto &member : c.kept)
            EXPECT_TRUE(hasSuperblock(member)) << member;
    }
    EXPECT_TRUE(canary.unchanged());
}

TEST_F(SimMdadmTest, ScriptedFailureStrikesTheFirstMatchingCallOnly) {
    makeDisks();
    test::scriptDiskTool(sandbox, "mdadm", "fail 1", "-C /dev/md2 *");
    EXPECT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "/dev/sdb3"}), 1);
    EXPECT_EQ(mdstat(), "");
    EXPECT_NE(dataSuperblock("/dev/sda")[0], kMagic);
    EXPECT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "/dev/sdb3"}), 0);
    test::scriptDiskTool(sandbox, "mdadm", "fail 3", "/dev/md2 -a *");
    EXPECT_EQ(mdadm({"/dev/md2", "-a", "/dev/sdc3"}), 3);
    EXPECT_EQ(mdstat().find("sdc3"), std::string::npos);
}

TEST_F(SimMdadmTest, BadCallsAndOperandsOutsideTheRootChangeNothing) {
    makeDisks();
    ASSERT_EQ(mdadm({"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sda3", "/dev/sdb3"}), 0);
    std::string before = mdstat();
    test::CanaryDisk canary(sandbox);
    std::string outside = canary.path();
    std::string leaf = outside.substr(outside.rfind('/') + 1);
    const std::vector<std::vector<std::string>> cases = {
        {"-C", "/dev/md2", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sdd3"}, // exists
        {"-C", "/dev/md3", "-amd", "-R", "-l4", "", "-n2", "/dev/sdc3", "/dev/sdd3"}, // level
        {"-C", "/dev/md3", "-amd", "-R", "-l5", "", "-n4", "/dev/sdc3", "/dev/sdd3"}, // too few listed
        {"-C", "/dev/md3", "-amd", "-R", "-l5", "", "-n3", "/dev/sdc3", "missing", "missing"},
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sdc3"},
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sdd3", "-z", "99999999"},
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sde3"}, // no such disk
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sdd"},  // a whole disk
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", outside},
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", host("/dev/../../" + leaf)},
        {"-C", "/dev/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sdd3", "/dev/sdd4"},
        {"-C", sandbox.root() + ".canary/md3", "-amd", "-R", "-l1", "", "-n2", "/dev/sdc3", "/dev/sdd3"},
        {"/dev/md2", "-a", "/dev/sda3"}, // already a member
        {"/dev/md2", "-a", outside},
        {"/dev/md2", "-f", "/dev/sdc3"}, // no member
        {"/dev/md3", "-a", "/dev/sdc3"}, // no array
        {"--grow", "/dev/md3", "-z", "1024"},
        {"--zero-superblock", outside},
        {"-S", "/dev/md3"},
        {"-X", "/dev/md2"},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_NE(mdadm(c, &err), 0) << test::commandLine(c);
        EXPECT_NE(err, "") << test::commandLine(c);
        EXPECT_EQ(mdstat(), before) << test::commandLine(c);
        EXPECT_NE(dataSuperblock("/dev/sdc")[0], kMagic) << test::commandLine(c);
    }
    EXPECT_FALSE(sandbox.exists("/dev/md3"));
    EXPECT_FALSE(sandbox.exists("/sys/block/md3"));
    EXPECT_TRUE(canary.unchanged());
}

} // namespace
} // namespace orva
