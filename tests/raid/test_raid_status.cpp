// The array state read from fixture "/proc/mdstat" and "/proc/mounts" files, and the queries built
// on it: which data arrays exist, how many arrays the kernel lists, whether the system arrays
// resync. Each call runs in a fresh process, so the module error code it leaves is its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <orva/error.h>
#include <orva/raidvol.h>

#include "raid_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::freshCall;
using test::Outcome;
using test::Shared;

// These lines stand above the arrays in every file writeMdstat makes. The closing kTail is also
// what a reader finds as the next line when the last array entry has only its members line.
constexpr char kHead[] = "Personalities : [raid0] [raid1] [raid5]\nread_ahead 1024 sectors\n";
using test::kSystemArrays;
constexpr char kTail[] = "unused devices: <none>\n";

// The root's name holds a blank and a dot: a path that reaches a shell unquoted breaks the call.
class RaidStatusTest : public ::testing::Test {
  protected:
    test::Sandbox sandbox{"root with blank.d-"};
    // Only the root is mounted here, so no array counts as mounted unless a test writes its own
    // mount table.
    void SetUp() override { sandbox.write("/proc/mounts", "/dev/root / ext3 rw 0 0\n"); }
    void writeMdstat(const std::string &arrays) const {
        sandbox.write("/proc/mdstat", std::string(kHead) + arrays + kTail);
    }
    // The record filled in a fresh process: the marks 7 and -1 show fields the call left alone.
    Outcome statusOf(int md, Shared<ORVARAIDSTATUS> &st) const {
        // The record is wiped before each call, so one record can serve several calls in a test.
        // Fields without a mark below start at 0; a 0 read back from them does not tell whether
        // the call wrote it.
        std::memset(st.get(), 0, sizeof *st);
        st->iLevel = 7;
        st->iSyncState = 7;
        st->fProgress = -1;
        st->fSize = -1;
        std::strcpy(st->szMountPoint, "untouched");
        // The call runs in another process, so its writes reach the test only because the record
        // is in a Shared. The module error code comes back in the Outcome for the same reason.
        return freshCall([&] { return ORVARaidVolStatusGet(md, st.get()); });
    }
    // Gives an empty text while no log file exists, so a search in it simply finds nothing.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

TEST_F(RaidStatusTest, ReadsMembersMarksSlotsAndStatus) {
    struct Case {
        const char *what;
        const char *arrays;
        int md;
        int level;
        // One bit for each disk letter, sda being bit 0 and sdd bit 3. In the first case sda to
        // sdd are members, 0xF; sdb3 carries (F), so failed is 0x2 and good is 0xF without 0x2,
        // 0xD. An (E) mark goes to the error mask instead and also takes the disk out of good.
        unsigned member, failed, error, good;
        // The counts follow the letters of the slot map: [UE_U] has 4 slots, 2 up and 3 working,
        // as E counts as working but not as up, even though the line also says [4/3]. The status
        // is 0 for a whole array, 1 for RAID 1 or 5 with redundancy lost but data still served,
        // and 2 for one with too few members up. A raid0 entry has no slot map, so its counts are
        // 0.
        int slots, up, working, status;
        // The blocks figure divided by 1024: 1000448 blocks give 977.
        float size;
    } cases[] = {
        {"raid5 with a failed member",
         "md2 : active raid5 sdd3[3] sdc3[2] sdb3[1](F) sda3[0]\n"
         "      2930279808 blocks level 5, 64k chunk, algorithm 2 [4/3] [UU_U]\n      \n",
         2, 5, 0xF, 0x2, 0, 0xD, 4, 3, 3, 1, 2930279808.0f / 1024},
        {"raid1 with one of two up",
         "md3 : active raid1 sdc3[1] sda3[0](F)\n      1000448 blocks [2/1] [_U]\n      \n", 3, 1, 0x5, 0x1,
         0, 0x4, 2, 1, 1, 1, 977.0f},
        {"raid1 with none up",
         "md3 : active raid1 sdc3[1](F) sda3[0](F)\n      1024 blocks [2/0] [__]\n      \n", 3, 1, 0x5, 0x5,
         0, 0, 2, 0, 0, 2, 1.0f},
        {"raid5 with two down",
         "md4 : active raid5 sdd3[3] sda3[0]\n      3072 blocks [4/2] [U__U]\n      \n", 4, 5, 0x9, 0, 0, 0x9,
         4, 2, 2, 2, 3.0f},
        {"raid5 whole",
         "md5 : active raid5 sdd3[3] sdc3[2] sdb3[1] sda3[0]\n      0 blocks [4/4] [UUUU]\n      \n", 5, 5,
         0xF, 0, 0, 0xF, 4, 4, 4, 0, 0.0f},
        {"an error mark and a spare slot",
         "md2 : active raid5 sdd3[3] sdc3[2] sdb3[1](E) sda3[0]\n      2048 blocks [4/3] [UE_U]\n      \n", 2,
         5, 0xF, 0, 0x2, 0xD, 4, 2, 3, 2, 2.0f},
        {"raid0 whole", "md2 : active raid0 sdb3[1] sda3[0]\n      2048 blocks 64k chunks\n      \n", 2, 0,
         0x3, 0, 0, 0x3, 0, 0, 0, 2, 2.0f},
        {"a disk letter beyond sdd gives no bit",
         "md2 : active raid1 sde3[1] sda3[0]\n      2048 blocks [2/2] [UU]\n      \n", 2, 1, 0x1, 0, 0, 0x1,
         2, 2, 2, 0, 2.0f},
        {"md12 answers for md1",
         "md12 : active raid1 sdd2[1] sdc2[0]\n      1024 blocks [2/2] [UU]\n      \n", 1, 1, 0xC, 0, 0, 0xC,
         2, 2, 2, 0, 1.0f},
        {"a line without members takes the slot map from itself", "md4 : active raid1 [2/2] [UU]\n", 4, 1, 0,
         0, 0, 0, 2, 2, 2, 0, -1.0f},
    };
    for (const Case &c : cases) {
        writeMdstat(c.arrays);
        Shared<ORVARAIDSTATUS> st;
        const Outcome out = statusOf(c.md, st);
        // A case that fails here ends the whole test, since the fields of a failed call mean
        // little; the checks below only note a mismatch and go on.
        ASSERT_EQ(out.result, 0) << c.what << " error " << out.volError;
        EXPECT_EQ(out.volError, 0) << c.what;
        // The number asked for, not the one found: the md12 line that answers for md1 is reported
        // as 1, and the device name further down as /dev/md1.
        EXPECT_EQ(st->iMdNum, c.md) << c.what;
        EXPECT_EQ(st->iLevel, c.level) << c.what;
        EXPECT_EQ(st->iActive, 1) << c.what;
        EXPECT_EQ(st->uMemberMask, c.member) << c.what;
        EXPECT_EQ(st->uFailedMask, c.failed) << c.what;
        EXPECT_EQ(st->uErrorMask, c.error) << c.what;
        EXPECT_EQ(st->uGoodMask, c.good) << c.what;
        EXPECT_EQ(st->iSlots, c.slots) << c.what;
        EXPECT_EQ(st->iUp, c.up) << c.what;
        EXPECT_EQ(st->iWorking, c.working) << c.what;
        EXPECT_EQ(st->iStatus, c.status) << c.what;
        // The case without a blocks line expects -1, the mark set before the call, so the size
        // must be left unwritten there.
        EXPECT_FLOAT_EQ(st->fSize, c.size) << c.what;
        EXPECT_EQ(std::string(st->szDevice), "/dev/md" + std::to_string(c.md)) << c.what;
        EXPECT_EQ(st->iMounted, 0) << c.what;
        // With no mount line for the array the call must leave the mount point as it was, not
        // empty it.
        EXPECT_STREQ(st->szMountPoint, "untouched") << c.what;
    }
}

TEST_F(RaidStatusTest, ReadsTheSyncStateFromTheProgressLine) {
    struct Case {
        const char *what;
        const char *progress; // the line after the blocks line, "" for none
        // The states are 0 for no sync, 1 for recovery, 2 for resync and 3 for a delayed resync.
        // The cases that return 1 still expect state 1 or 2, so the state is set from the word
        // before the percentage is parsed.
        int result, error, state;
        // The text between '=' and '%' may hold 20 characters, blanks included: "
        // 12345678901234567.0" is 1 + 17 + 2 = 20 and passes, while "123456789012345678.50" is 18
        // + 3 = 21 and is refused. Only an '=' after the word counts, not the one in the progress
        // bar. Text that is no decimal number gives 0 without an error, and a refused line leaves
        // 0 as well, not the mark -1.
        float progressValue;
    } cases[] = {
        {"recovery", "      [=>...................]  recovery =  5.5% (43392/787072) finish=1.2min\n", 0, 0,
         1, 5.5f},
        {"resync", "      [====>..............]  resync = 25.0% (196768/787072) finish=0.9min\n", 0, 0, 2,
         25.0f},
        {"resync without blanks", "      resync=87.25%\n", 0, 0, 2, 87.25f},
        {"delayed resync", "      resync=DELAYED\n", 0, 0, 3, 0.0f},
        {"a blank line", "      \n", 0, 0, 0, 0.0f},
        {"no '%'", "      recovery = 5.5 (43392/787072)\n", 1, ORVA_RAIDVOL_ERR_ARGUMENT, 1, 0.0f},
        {"no '=' after the word", "      [=>....]  recovery 5.5%\n", 1, ORVA_RAIDVOL_ERR_COMMAND, 1, 0.0f},
        {"21 characters", "      resync =123456789012345678.50%\n", 1, ORVA_RAIDVOL_ERR_COMMAND, 2, 0.0f},
        {"20 characters", "      resync = 12345678901234567.0%\n", 0, 0, 2, 12345678901234567.0f},
        {"no number", "      recovery = %\n", 0, 0, 1, 0.0f},
        {"hexadecimal is no decimal number", "      recovery = 0x10%\n", 0, 0, 1, 0.0f},
    };
    for (const Case &c : cases) {
        // The array entry is the same for all cases, so only the progress line can change the
        // outcome.
        writeMdstat(std::string("md0 : active raid1 sdb1[1] sda1[0]\n      1574208 blocks [4/2] [UU__]\n") +
                    c.progress);
        Shared<ORVARAIDSTATUS> st;
        const Outcome out = statusOf(0, st);
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        EXPECT_EQ(st->iSyncState, c.state) << c.what;
        EXPECT_FLOAT_EQ(st->fProgress, c.progressValue) << c.what;
    }
}

TEST_F(RaidStatusTest, ShortFilesAndStrangeLinesAreLoggedAsTheSystemLogsThem) {
    struct Case {
        const char *what;
        const char *mdstat; // the whole file
        int md, result, error;
        // A part of the expected message, cut off where the text varies, as after "errno = ".
        const char *logged;
        // A sync state of 7 is the mark from statusOf: the call ended, or found no further line,
        // before it could set the state. With a line there but no sync word in it, the state
        // becomes 0.
        int slots, up, syncState;
    } cases[] = {
        {"no line after a members line", "md2 : active raid1 sdb3[1] sda3[0]\n", 2, 1,
         ORVA_RAIDVOL_ERR_NOT_LISTED, "<3> raid/orvaraidvol(", 0, 0, 7},
        {"no progress line", "md2 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n", 2, 0, 0,
         "Failed to get sync progress of mdstat : md2", 2, 2, 7},
        {"a slot map with a strange slot",
         "md2 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/1] [UX]\n      \n", 2, 0, 0,
         "Failed to get [UU_U] for RAID status : mdstat =       1024 blocks [2/1] [UX]\n", 2, 1, 0},
        {"no slot map", "md2 : active raid1 sdb3[1] sda3[0]\n      1024 blocks\n      \n", 2, 0, 0,
         "Failed to get [UU_U] for RAID status : mdstat =       1024 blocks, errno = ", 0, 0, 0},
        {"an inactive array", "md3 : inactive sdc3[0]\n      1024 blocks\n      \n", 3, 0, 0, "errno = ", 0,
         0, 0},
        {"not listed", "md2 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n      \n", 3, 1,
         ORVA_RAIDVOL_ERR_NOT_LISTED, "", 0, 0, 7},
    };
    for (const Case &c : cases) {
        // The log is started anew for each case; otherwise the search below could find a message
        // left by an earlier one.
        sandbox.write("/.platform/syslog", "");
        sandbox.write("/proc/mdstat", c.mdstat);
        Shared<ORVARAIDSTATUS> st;
        const Outcome out = statusOf(c.md, st);
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.volError, c.error) << c.what;
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what << ": " << syslog();
        EXPECT_EQ(st->iSlots, c.slots) << c.what;
        EXPECT_EQ(st->iUp, c.up) << c.what;
        EXPECT_EQ(st->iSyncState, c.syncState) << c.what;
    }
    // The first case of the table once more, for the second message it logs and for the active
    // flag.
    sandbox.write("/.platform/syslog", "");
    sandbox.write("/proc/mdstat", "md2 : active raid1 sdb3[1] sda3[0]\n");
    Shared<ORVARAIDSTATUS> st;
    statusOf(2, st);
    EXPECT_NE(syslog().find("Failed to get nextline of mdstat : md2"), std::string::npos) << syslog();
    // The record started with 0 here, so the flag was taken from the members line before the
    // missing next line made the call fail.
    EXPECT_EQ(st->iActive, 1) << "an inactive line holds \"active\" too";
}

TEST_F(RaidStatusTest, MountedWhenAMountLineNamesTheDevice) {
    writeMdstat("md3 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n      \n");
    // Replaces the table from SetUp. The device is the first field of its line and the mount point
    // the second.
    sandbox.write("/proc/mounts", "/dev/root / ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw,data=ordered 0 0\n");
    Shared<ORVARAIDSTATUS> st;
    ASSERT_EQ(statusOf(3, st).result, 0);
    EXPECT_EQ(st->iMounted, 1);
    EXPECT_STREQ(st->szMountPoint, "/volume2");
    EXPECT_STREQ(st->szDevice, "/dev/md3");
}

TEST_F(RaidStatusTest, RefusesBadArgumentsAndMissingKernelFiles) {
    writeMdstat(kSystemArrays);
    Shared<ORVARAIDSTATUS> st;
    // Valid numbers run from 0 to 5, so -1 and 6 are the nearest ones outside; md5 is read
    // successfully in the first test.
    for (int md : {-1, 6, 48})
        EXPECT_EQ(statusOf(md, st).volError, ORVA_RAIDVOL_ERR_ARGUMENT) << md;
    Outcome out = freshCall([] { return ORVARaidVolStatusGet(0, nullptr); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.volError, ORVA_RAIDVOL_ERR_ARGUMENT);

    ::unlink(sandbox.path("/proc/mounts").c_str());
    // The mdstat file is still in place, so the missing mount table alone has to fail this call.
    out = statusOf(0, st);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.volError, ORVA_RAIDVOL_ERR_COMMAND) << "no mount table";
    ::unlink(sandbox.path("/proc/mdstat").c_str());
    out = statusOf(0, st);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.volError, ORVA_RAIDVOL_ERR_COMMAND) << "no mdstat";
}

TEST_F(RaidStatusTest, TheLibraryErrorCodeIsLeftAlone) {
    // The code is set and read back in this process, so the status call is made directly and not
    // through freshCall, where a change would be lost with the child.
    OLIBErrSet(0x7700);
    ORVARAIDSTATUS st{};
    // No mdstat was written in this test, so the call takes a failing path, where a code would be
    // most likely to be set.
    EXPECT_EQ(ORVARaidVolStatusGet(4, &st), 1);
    EXPECT_EQ(OLIBErrGet(), 0x7700);
}

TEST_F(RaidStatusTest, EnumTellsWhichDataArraysExist) {
    writeMdstat(std::string(kSystemArrays) +
                "md5 : active raid1 sdd3[1] sdc3[0]\n      1024 blocks [2/2] [UU]\n\n" +
                "md3 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n\n");
    Shared<int[3]> out;
    (*out)[0] = (*out)[1] = (*out)[2] = -1;
    const Outcome got = freshCall([&] { return ORVARaidVolEnum(&(*out)[0], &(*out)[1], &(*out)[2]); });
    EXPECT_EQ(got.result, 0);
    // Bit 0 stands for md2, so md3 sets bit 1 and md5 bit 3: 0x2 + 0x8 = 0xA. The system arrays
    // have no bit, and the order of the lines in the file does not matter.
    EXPECT_EQ((*out)[0], 0xA);
    // The second value only tells whether there is a data array, 1 or 0; the third is their
    // number.
    EXPECT_EQ((*out)[1], 1);
    EXPECT_EQ((*out)[2], 2);
    // The call succeeds and still leaves an error code, so callers have to go by the result and
    // not by the code.
    EXPECT_EQ(got.volError, ORVA_RAIDVOL_ERR_NOT_LISTED) << "the absent md2 and md4 leave their code";

    writeMdstat(kSystemArrays);
    (*out)[1] = -1;
    // Each output may be null as long as one is given; only the call with all three null is
    // refused.
    EXPECT_EQ(freshCall([&] { return ORVARaidVolEnum(nullptr, &(*out)[1], nullptr); }).result, 0);
    EXPECT_EQ((*out)[1], 0) << "no data array";
    const Outcome none = freshCall([] { return ORVARaidVolEnum(nullptr, nullptr, nullptr); });
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.volError, ORVA_RAIDVOL_ERR_ARGUMENT);
}

TEST_F(RaidStatusTest, CountAsksGrepForEachArray) {
    Shared<int> count;
    writeMdstat(std::string(kSystemArrays) +
                "md4 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n\n");
    *count = -1;
    EXPECT_EQ(freshCall([&] { return ORVARaidVolCount(count.get()); }).result, 0);
    // Here the system arrays count too: md0, md1 and md4 make 3, whereas the enumeration above
    // reports data arrays alone.
    EXPECT_EQ(*count, 3) << "grep gets the file as one word, though the root's name holds a blank";
    ::unlink(sandbox.path("/proc/mdstat").c_str());
    // Without the file the call still succeeds. The count held 3 from the call before, so the 0
    // below was written by this one.
    EXPECT_EQ(freshCall([&] { return ORVARaidVolCount(count.get()); }).result, 0);
    EXPECT_EQ(*count, 0);
    const Outcome out = freshCall([] { return ORVARaidVolCount(nullptr); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.volError, ORVA_RAIDVOL_ERR_ARGUMENT);
}

TEST_F(RaidStatusTest, SystemSyncingWhenMd0OrMd1Resyncs) {
    struct Case {
        const char *what;
        const char *arrays;
        // Recovery and a delayed resync both count as syncing, and either array is enough. The
        // last case expects 0 although md0 shows a resync, because md1 is not listed and its state
        // cannot be read.
        int syncing;
    } cases[] = {
        {"both clean", kSystemArrays, 0},
        {"md1 recovers",
         "md1 : active raid1 sdb2[1] sda2[0]\n      787072 blocks [4/1] [U___]\n"
         "      [=>...]  recovery =  5.5% (1/2)\n"
         "md0 : active raid1 sdb1[1] sda1[0]\n      1574208 blocks [4/2] [UU__]\n      \n",
         1},
        {"md0 resync delayed",
         "md1 : active raid1 sdb2[1] sda2[0]\n      787072 blocks [4/2] [UU__]\n      \n"
         "md0 : active raid1 sdb1[1] sda1[0]\n      1574208 blocks [4/1] [U___]\n      resync=DELAYED\n",
         1},
        {"md1 missing",
         "md0 : active raid1 sdb1[1] sda1[0]\n      1574208 blocks [4/1] [U___]\n      resync=5.0%\n", 0},
    };
    for (const Case &c : cases) {
        writeMdstat(c.arrays);
        // The answer is a plain 0 or 1, so an array that cannot be read looks the same as one that
        // is not syncing.
        EXPECT_EQ(freshCall([] { return BlORVARaidVolSysSyncing(); }).result, c.syncing) << c.what;
    }
}

TEST_F(RaidStatusTest, SysAreaSizeIsTheSystemAreasSectors) {
    Shared<int> sectors;
    EXPECT_EQ(freshCall([&] { return ORVARaidVolSysAreaSize(sectors.get()); }).result, 0);
    // The sectors from 63 up to the start of the data partition: 2634660 - 63 = 2634597, which is
    // also 1574307 + 787185 for the two system partitions plus the gap of 273105 behind them.
    EXPECT_EQ(*sectors, 2634597);
    const Outcome out = freshCall([] { return ORVARaidVolSysAreaSize(nullptr); });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.volError, ORVA_RAIDVOL_ERR_ARGUMENT);
}

} // namespace
} // namespace orva
