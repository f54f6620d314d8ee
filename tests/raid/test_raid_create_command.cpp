// The create command per mask, level and slots, and the data arrays' size limit from the name of a
// "/tmp/volume.<GiB>" file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/shell.h"
#include "raid/orvaraidvol/create.h"
#include "sandbox.h"

namespace orva {
namespace {

// The sandbox root has blanks in its name, so a device path stays one shell word only when it is
// quoted. Each test gets its own fixture object and with it a new sandbox.
class RaidCreateCommandTest : public ::testing::Test {
  protected:
    test::Sandbox sandbox{"root with blank.9-"};
    std::string device(const std::string &appliancePath) const {
        return shellQuote(sandbox.path(appliancePath));
    }
};

// Slots beyond the members become the word missing: level 1 with four slots and one member gives
// three of them. Leaving out the optional -f leaves a double blank behind. In this table -f shows
// up only for the one-slot mirror, which mdadm refuses to create unforced.
TEST_F(RaidCreateCommandTest, MembersThenMissingFillersForEachEmptySlot) {
    struct Case {
        int md, level, slots;
        std::vector<std::string> members;
        std::string tail; // after "mdadm -C <device>"
    } cases[] = {
        {2,
         5,
         4,
         {"/dev/sda3", "/dev/sdb3"},
         " -amd -R -l5  -n4 " + device("/dev/sda3") + " " + device("/dev/sdb3") +
             " missing missing > /dev/null"},
        {3, 1, 1, {"/dev/sdc3"}, " -amd -R -l1 -f -n1 " + device("/dev/sdc3") + " > /dev/null"},
        {0,
         1,
         4,
         {"/dev/sda1"},
         " -amd -R -l1  -n4 " + device("/dev/sda1") + " missing missing missing > /dev/null"},
        {4,
         0,
         2,
         {"/dev/sdb3", "/dev/sdd3"},
         " -amd -R -l0  -n2 " + device("/dev/sdb3") + " " + device("/dev/sdd3") + " > /dev/null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(raidvol::createCommand(c.md, c.level, c.slots, c.members, std::nullopt),
                  "mdadm -C " + device("/dev/md" + std::to_string(c.md)) + c.tail);
}

// The limit is in KiB, so 100 << 20 stands for 100 GiB. The blank before the > matters: a shell
// takes digits that touch it for a descriptor number and not for an argument.
TEST_F(RaidCreateCommandTest, TheLimitStandsApartFromTheRedirection) {
    EXPECT_EQ(raidvol::createCommand(2, 1, 2, {"/dev/sda3", "/dev/sdb3"}, uint64_t{100} << 20),
              "mdadm -C " + device("/dev/md2") + " -amd -R -l1  -n2 " + device("/dev/sda3") + " " +
                  device("/dev/sdb3") + "  -z 104857600 > /dev/null");
    // The shell runs it as one mdadm call whose last words are "-z" and the size.
    sandbox.fakeToolScript("mdadm", "printf '%s\\n' \"$@\" > \"$ORVA_ROOT/args\"");
    EXPECT_TRUE(runShell(raidvol::createCommand(2, 1, 2, {"/dev/sda3"}, uint64_t{3} << 20)));
    const std::vector<std::string> args = test::splitLines(sandbox.read("/args"));
    // size() - 2 is unsigned and would wrap on a shorter list.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "-z");
    EXPECT_EQ(args.back(), "3145728");
}

// The number follows the last dot, so volume.2.5 means 5 GiB, and it must be digits to the end.
// With 12 and 3 present the answer is 12, not the smaller one. Twenty nines exceed 64 bits and
// count as no limit instead of wrapping.
TEST_F(RaidCreateCommandTest, TheLimitIsTheFirstVolumeFileWithANumberInItsName) {
    struct Case {
        std::vector<std::string> files;
        std::optional<uint64_t> kib;
    } cases[] = {
        {{}, std::nullopt},
        {{"volume.100"}, uint64_t{100} << 20},
        {{"volume.abc", "volume.7"}, uint64_t{7} << 20},
        {{"volume.12", "volume.3"}, uint64_t{12} << 20},
        {{"volume.2.5"}, uint64_t{5} << 20},
        {{"volume.", "volume.5x", "volumes.4", "xvolume.4"}, std::nullopt},
        {{"volume.99999999999999999999"}, std::nullopt},
    };
    for (const Case &c : cases) {
        // The cases share one sandbox, and a file left by the case before could be taken for the
        // limit.
        for (const std::string &name : sandbox.list("/tmp"))
            ::unlink(sandbox.path("/tmp/" + name).c_str());
        for (const std::string &name : c.files)
            sandbox.write("/tmp/" + name, "");
        EXPECT_EQ(raidvol::volumeLimitKiB(), c.kib) << testing::PrintToString(c.files);
    }
}

} // namespace
} // namespace orva
