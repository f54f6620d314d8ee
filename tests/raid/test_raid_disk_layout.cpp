// Reading partition entries through the appliance's sfdisk and checking the disk layout, against a
// fake sfdisk that answers each entry's listing line.
#include <gtest/gtest.h>

#include <orva/raiddisk.h>

#include <string>

#include "base/shell.h"
#include "sandbox.h"

namespace orva::test {
namespace {

// A fake sfdisk whose "-l -uS -N<n>" answers the line given for entry n ("" for no entry).
void installListing(const Sandbox &box, const std::string &p1, const std::string &p2, const std::string &p3) {
    // The lines pass through shellQuote and printf '%s', so the tool prints them unchanged and
    // adds no newline. An empty string therefore gives no output at all, which stands for a
    // missing entry. The disk argument is ignored, so any disk gets the same answers.
    box.install(FakeTool("sfdisk").runs("case \"$3\" in\n"
                                        "  -N1) printf '%s' " +
                                        shellQuote(p1) +
                                        " ;;\n"
                                        "  -N2) printf '%s' " +
                                        shellQuote(p2) +
                                        " ;;\n"
                                        "  -N3) printf '%s' " +
                                        shellQuote(p3) +
                                        " ;;\n"
                                        "esac\n"));
}

std::string syslogOf(const Sandbox &box) {
    return box.exists("/.platform/syslog") ? box.read("/.platform/syslog") : "";
}

class RaidDiskLayoutTest : public ::testing::Test {
  protected:
    // A blank and a dot in the root show a device path that is not quoted.
    Sandbox sandbox{"root with blank.d-"};

    void listing(const std::string &p1, const std::string &p2, const std::string &p3) {
        installListing(sandbox, p1, p2, p3);
    }
    std::string syslog() const { return syslogOf(sandbox); }
    // The expected call as the sandbox records it. The path is the one inside the test's root, so
    // the blank in that root must survive as part of a single argument.
    std::string listCall(int n) const {
        return commandLine({"sfdisk", "-l", "-uS", "-N" + std::to_string(n), sandbox.path("/dev/sda")});
    }
};

// The numbers are start, end, size and type, and the end is inclusive: 63 + 1574307 - 1 = 1574369.
// Partition 2 follows directly at 1574370.
const std::string kPart1 = "/dev/sda1 63 1574369 1574307 fd Linux raid autodetect\n";
const std::string kPart2 = "/dev/sda2 1574370 2361554 787185 fd Linux raid autodetect\n";
// The data partition starts 273105 sectors after the end of partition 2. Its size is 60637
// cylinders of 16065 sectors.
const std::string kPart3 = "/dev/sda3 2634660 976768064 974133405 fd Linux raid autodetect\n";

// The size is the return value, while start and type come back through the pointers. The type is
// read as hexadecimal, so "fd" gives 0xfd. Both spellings of the disk must lead to the same tool
// call.
TEST_F(RaidDiskLayoutTest, PartGetReadsTheEntryWithOrWithoutDevPrefix) {
    listing(kPart1, "", kPart3);
    for (const char *disk : {"sda", "/dev/sda"}) {
        unsigned long start = 0;
        unsigned long type = 0;
        EXPECT_EQ(ORVARaidDiskPartGet(3, disk, &start, &type), 974133405LL) << disk;
        EXPECT_EQ(start, 2634660ul);
        EXPECT_EQ(type, 0xfdul);
    }
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{listCall(3), listCall(3)}));
}

TEST_F(RaidDiskLayoutTest, PartGetFailsWithoutWritingAndRunsNothingForBadArguments) {
    listing(kPart1, "", kPart3);
    // Marker values that no listing here contains, so a write on a failing path would show.
    unsigned long start = 7;
    unsigned long type = 9;
    // Entry 2 has an empty listing, so this call does run the tool and fails for lack of a line.
    // The bad arguments below must fail before that point.
    EXPECT_EQ(ORVARaidDiskPartGet(2, "sda", &start, &type), -1);
    EXPECT_EQ(start, 7ul);
    EXPECT_EQ(type, 9ul);
    // Taken after the one valid call, so the comparison at the end shows that the loop added none.
    const std::vector<std::string> ran = sandbox.toolCalls();
    // Covers partition numbers below 1, a null or empty name, the bare prefix, names that would
    // lead out of /dev, and a name with a trailing newline.
    for (const auto &[n, disk] : std::vector<std::pair<int, const char *>>{{0, "sda"},
                                                                           {-1, "sda"},
                                                                           {1, nullptr},
                                                                           {1, ""},
                                                                           {1, "/dev/"},
                                                                           {1, "../etc/passwd"},
                                                                           {1, "/dev/.."},
                                                                           {1, "sda\n"}}) {
        EXPECT_EQ(ORVARaidDiskPartGet(n, disk, &start, &type), -1) << n;
        EXPECT_EQ(start, 7ul);
    }
    EXPECT_EQ(sandbox.toolCalls(), ran) << "a bad argument reached the tool";
}

TEST_F(RaidDiskLayoutTest, PartGetOfAToolKilledAfterItsLineIsNoEntry) {
    // The script prints a complete, readable line and then kills its own shell, so the output
    // alone would pass. The abnormal end has to outweigh it.
    sandbox.install(FakeTool("sfdisk").runs("printf '%s' " + shellQuote(kPart1) + "\nkill -KILL $$"));
    unsigned long start = 7;
    unsigned long type = 9;
    EXPECT_EQ(ORVARaidDiskPartGet(1, "sda", &start, &type), -1);
    EXPECT_EQ(start, 7ul);
}

// Partitions are checked in order 1, 2, 3, and the first mismatch ends the check with a single
// reason. Within a partition the type comes before the start: the last case has both wrong and
// logs the type.
TEST_F(RaidDiskLayoutTest, LayoutCheckReportsTheFirstDifference) {
    // The numeric cases are off by one sector, 1574371 against 1574370 and 1574306 against
    // 1574307, so the comparison has to be exact. The "l" after the expected number is part of the
    // logged text.
    const struct {
        const char *what;
        std::string p1, p2, p3;
        int result;
        std::string logged;
    } cases[] = {
        {"the layout", kPart1, kPart2, kPart3, 1, ""},
        {"data partition of type 83", kPart1, kPart2, "/dev/sda3 2634660 976768064 974133405 83 Linux\n", 0,
         "/dev/sda3: ulFsType=[0x83] not match [0xFD]"},
        {"swap partition one sector late", kPart1,
         "/dev/sda2 1574371 2361555 787185 fd Linux raid autodetect\n", kPart3, 0,
         "/dev/sda2: ulStartOffset=[1574371] not match [1574370l]"},
        {"system partition too small", "/dev/sda1 63 1574368 1574306 fd Linux raid\n", kPart2, kPart3, 0,
         "/dev/sda1: ulSize=[1574306] not match [1574307l]"},
        {"no swap partition", kPart1, "", kPart3, 0, "/dev/sda: dont contain partition [2]"},
        {"no data partition", kPart1, kPart2, "", 0, "/dev/sda: dont contain partition [3]"},
        {"type checked before the start", "/dev/sda1 64 1 1574307 82 Linux swap\n", kPart2, kPart3, 0,
         "/dev/sda1: ulFsType=[0x82] not match [0xFD]"},
    };
    // A fresh root for each case keeps the messages of earlier cases out of the log that is
    // searched.
    for (const auto &c : cases) {
        Sandbox box{"root with blank.d-"};
        installListing(box, c.p1, c.p2, c.p3);
        EXPECT_EQ(BlORVARaidDiskCheckPartitions("/dev/sda"), c.result) << c.what;
        const std::string log = syslogOf(box);
        // A matching layout must leave the log empty, so the whole text is compared and the
        // message searches below are skipped.
        if (c.logged.empty()) {
            EXPECT_EQ(log, "") << c.what;
            continue;
        }
        EXPECT_NE(log.find(" raid/orvaraiddisk:"), std::string::npos) << log;
        EXPECT_NE(log.find("(BlORVARaidDiskCheckPartitions) " + c.logged), std::string::npos)
            << c.what << "\n"
            << log;
    }
}

// A null disk counts as not having the layout. It returns 0 before any listing, and unlike a real
// mismatch it logs nothing, so a caller cannot learn the reason from the log.
TEST_F(RaidDiskLayoutTest, LayoutCheckOfNoDiskIsNoWithoutMessage) {
    listing(kPart1, kPart2, kPart3);
    EXPECT_EQ(BlORVARaidDiskCheckPartitions(nullptr), 0);
    EXPECT_EQ(syslog(), "");
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

} // namespace
} // namespace orva::test
