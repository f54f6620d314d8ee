// Building simulated appliances: the built-in layouts, refused layouts, and the orva-sim tool.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "base/shell.h"
#include "flash_fixture.h"
#include "platform/trace.h"

namespace orva {
namespace {

using test::FlashTest;

// Builds simulated appliances under a sandbox root and checks that their views of the flash agree:
// the partition table stored in the chip and the windows through which the devices see it.
// Requests on a device handle change the windows, and a restart sets them from the table again.
// Chip, trace and armed faults belong to the root directory and not to a process, so the tool and
// forked children see the same state as the test. The helper here reduces records to their names,
// in table order.
std::vector<std::string> namesOf(const std::vector<sim::FisRecord> &records) {
    std::vector<std::string> names;
    for (const auto &record : records)
        names.push_back(record.name);
    return names;
}

// Each layout is checked from both sides, the directory records and the windows, and then for the
// files that tell the models apart.
TEST_F(FlashTest, BuiltInLayoutsFollowTheDeviceTables) {
    const std::vector<std::string> eight = {"RedBoot", "zImage",  "rd.gz",          "AllLib.tgz",
                                            "vendor",  "orvacfg", "RedBoot Config", "FIS Directory"};
    const std::vector<std::string> junior = {"RedBoot", "zImage",         "rd.gz",
                                             "vendor",  "RedBoot Config", "FIS Directory"};
    // A std::function lets one table hold calls that take different layout types and go to
    // different builders.
    struct Case {
        std::function<void(const std::string &)> make;
        std::vector<std::string> names;
        const char *hwOption;
        bool juniorModel;
    };
    const Case cases[] = {
        {[](const std::string &r) { sim::createRedBoot(r, sim::eightPartitionLayout(), ORVA_SIM_DD_PATH); },
         eight, "0x0\n", false},
        {[](const std::string &r) { sim::createRedBoot(r, sim::juniorLayout(), ORVA_SIM_DD_PATH); }, junior,
         "0x0\n", true},
        {[](const std::string &r) { sim::createMsys(r, sim::defaultMsysLayout(), ORVA_SIM_DD_PATH); }, eight,
         "0x1\n", false},
    };
    // Numbers the appliances from 1 in table order. The checks after the loop open /appliance1 as
    // the eight-partition one, so that row has to stay first.
    int n = 0;
    for (const auto &c : cases) {
        // Each layout in an appliance of its own.
        std::string home = "/appliance" + std::to_string(++n);
        std::string applianceRoot = sandbox.path(home);
        c.make(applianceRoot);
        auto records = sim::partitionTable(applianceRoot);
        EXPECT_EQ(namesOf(records), c.names);
        auto state = sim::flashState(applianceRoot);
        // The loop indexes the expected names by window number, so the counts must match before it
        // starts.
        ASSERT_EQ(state.windows.size(), c.names.size());
        for (size_t i = 0; i < state.windows.size(); ++i) {
            EXPECT_EQ(state.windows[i].device, "/dev/mtd" + std::to_string(i));
            EXPECT_EQ(state.windows[i].name, c.names[i]);
            EXPECT_TRUE(sandbox.exists(home + state.windows[i].device));
            // What the directory says is where the window lies.
            EXPECT_EQ(records[i].flashAddress, state.windows[i].address);
            EXPECT_EQ(records[i].size, state.windows[i].size);
            EXPECT_LE(records[i].dataLength, records[i].size);
        }
        EXPECT_EQ(sandbox.read(home + "/.platform/syscall/hw_option"), c.hwOption);
        EXPECT_EQ(sandbox.exists(home + "/proc/sys/kernel/orva_hw_version"), c.juniorModel);
        // readlink writes no terminator. The zeroed array, together with the size given as one
        // less, supplies it.
        char link[PATH_MAX] = {};
        ASSERT_GT(::readlink((applianceRoot + "/bin/dd").c_str(), link, sizeof link - 1), 0);
        EXPECT_STREQ(link, ORVA_SIM_DD_PATH);
        for (const char *tool : {"mv", "cp", "rm", "mkdir", "sh", "echo", "cat"})
            EXPECT_EQ(::access((applianceRoot + "/bin/" + tool).c_str(), X_OK), 0) << tool;
    }
    // The eight-partition chip starts at RedBoot and ends with the FIS directory's block.
    auto records = sim::partitionTable(sandbox.path("/appliance1"));
    // Record 7 is the last partition, so its end less the start of the first is the whole span:
    // 0x1000000 bytes, or 16 MiB.
    EXPECT_EQ(records[7].flashAddress + records[7].size - records[0].flashAddress, 0x1000000u);
    // The vendor partition carries a MAC block with right sums and the version text at 0x12000.
    std::string vendor = sim::readPartition(sandbox.path("/appliance1"), "/dev/mtd_vender");
    // Byte 6 follows the six address bytes and holds the low eight bits of their sum, here 0x64.
    // The cast keeps a sum of 0x80 or more from comparing as negative.
    EXPECT_EQ(static_cast<unsigned char>(vendor[6]), (0x00 + 0x11 + 0x32 + 0x0A + 0x0B + 0x0C) & 0xFF);
    // The text has 14 characters; the explicit count of 15 takes in the zero byte after it, so the
    // terminator is checked as well.
    EXPECT_EQ(vendor.substr(0x12000, 15), std::string("Vendor Ver 2.0\0", 15));
}

TEST_F(FlashTest, BadLayoutsAreRefusedAndWriteNothing) {
    struct Case {
        const char *what;
        std::function<void(sim::RedBootLayout &)> spoil;
    };
    // Each entry spoils one thing in a layout that is otherwise good, some by the smallest step:
    // 0x1001 bytes of content in a partition of 0x1000, and a name of 16 characters where 15 are
    // allowed.
    const Case cases[] = {
        {"partition past the chip's end", [](sim::RedBootLayout &s) { s.partitions[3].size = 0x20000; }},
        {"partition below the base", [](sim::RedBootLayout &s) { s.partitions[0].flashAddress -= 0x1000; }},
        {"content larger than its partition",
         [](sim::RedBootLayout &s) { s.partitions[4].content = std::string(0x1001, 'x'); }},
        {"name longer than 15", [](sim::RedBootLayout &s) { s.partitions[1].name = "a-very-long-name"; }},
        {"no FIS Directory", [](sim::RedBootLayout &s) { s.partitions.pop_back(); }},
        {"erase block not a power of two", [](sim::RedBootLayout &s) { s.eraseBlock = 0x1800; }},
        {"chip past 4 GiB", [](sim::RedBootLayout &s) { s.base = 0xFFFF8000; }},
    };
    for (const auto &c : cases) {
        sim::RedBootLayout layout = test::tinyLayout();
        c.spoil(layout);
        EXPECT_THROW(create(layout), std::invalid_argument) << c.what;
        // All rows share one root, so the refusal has to come before the chip file is made; a file
        // left by one row would fail the later ones too.
        EXPECT_FALSE(sandbox.exists("/.platform/flash/chip")) << c.what;
    }
    sim::MsysLayout msys = sim::defaultMsysLayout();
    msys.units[3] += 52; // 968 units
    EXPECT_THROW(sim::createMsys(root(), msys, ORVA_SIM_DD_PATH), std::invalid_argument);
    // With "/" as its root the builder would put its device files and tools into the host's own
    // directories.
    EXPECT_THROW(sim::createRedBoot("/", test::tinyLayout(), ""), std::invalid_argument);
}

// The tool runs as a separate process on the same root, so its output can be compared with what
// the library reads directly.
TEST_F(FlashTest, ToolCreatesPrintsAndArmsFaults) {
    std::string tool = std::string(ORVA_SIM_TOOL_PATH) + " --root " + shellQuote(root());
    ASSERT_TRUE(runShell(tool + " create junior"));
    ShellOutput fis = captureShell(tool + " fis");
    ASSERT_TRUE(fis.succeeded());
    EXPECT_EQ(fis.output, sim::formatPartitionTable(sim::partitionTable(root())));
    // Entry 5 is the last of the junior model's six. 0xFFFF0000 + 0x00010000 is exactly 4 GiB, so
    // a chip may reach the top of the 32-bit range but not pass it.
    EXPECT_EQ(test::splitLines(fis.output)[5], "FIS Directory    0xFFFF0000 0x00010000 0x00000600");
    ShellOutput sum = captureShell(tool + " checksum");
    ASSERT_TRUE(sum.succeeded());
    EXPECT_EQ(sum.output, sim::formatChecksum(checksum()) + "\n");

    EXPECT_TRUE(runShell(tool + " fault ioctl:MEMERASE 2 EIO"));
    EXPECT_FALSE(runShell(tool + " fault open 1 SIGKILL 2>/dev/null"));
    EXPECT_FALSE(runShell(tool + " fault dd 0 EIO 2>/dev/null"));
    // Only the accepted fault is listed: the two refused commands must not leave an entry behind.
    EXPECT_EQ(sim::listFaults(root()), std::vector<std::string>{"ioctl:MEMERASE 2 EIO 0"});
    ShellOutput faults = captureShell(tool + " fault list");
    ASSERT_TRUE(faults.succeeded());
    EXPECT_EQ(faults.output, "ioctl:MEMERASE 2 EIO 0\n");
    // With the variable removed and no --root option, nothing names a root, and the tool has to
    // fail and not pick one itself.
    EXPECT_FALSE(runShell("env -u ORVA_ROOT " + std::string(ORVA_SIM_TOOL_PATH) + " checksum 2>/dev/null"));
}

// After a restart the boot code sets each window from the FIS directory again: a window that a run
// moved without getting to its directory entry is back where the entry says. "/tmp" starts empty.
TEST_F(FlashTest, ARebootSetsTheWindowsFromTheDirectoryAndEmptiesTmp) {
    create(test::tinyLayout());
    const std::string table = fisText();
    const auto windows = sim::flashState(root()).windows;
    {
        platform::Device zImage("/dev/mtd1", O_RDWR);
        // Grows zImage from 0x4000 to 0x5000 at the same address, one erase block into rd.gz. Only
        // the window changes; the directory entry keeps the old size.
        MTDPARTGEOMETRY grown{0x20002000, 0x5000};
        ASSERT_EQ(test::requestError(zImage, platform::kSetPartGeometry, &grown), 0);
    }
    // Makes sure the window really moved, or the comparison after the restart would pass without
    // testing anything.
    ASSERT_NE(sim::flashState(root()).windows[1].size, windows[1].size);
    sandbox.write("/tmp/update.progress", "P:65");
    sandbox.write("/tmp/lock/held", "");
    ASSERT_TRUE(runShell(std::string(ORVA_SIM_TOOL_PATH) + " --root " + shellQuote(root()) + " reboot"));
    const auto after = sim::flashState(root()).windows;
    ASSERT_EQ(after.size(), windows.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].address, windows[i].address) << after[i].device;
        EXPECT_EQ(after[i].size, windows[i].size) << after[i].device;
    }
    EXPECT_EQ(fisText(), table);
    // The file in the subdirectory has to go as well, not only those directly in /tmp.
    EXPECT_TRUE(sandbox.list("/tmp").empty());

    // A DiskOnChip driver keeps its table across the restart.
    createMsys();
    {
        platform::Device chip("/dev/mtd0", O_RDWR);
        // The split is set through the driver at run time, so the table that must survive is one
        // made after the appliance was built.
        uint32_t units[8] = {16, 129, 255, 500, 8, 4, 2, 2};
        ASSERT_EQ(test::requestError(chip, platform::kMsysPartition, units), 0);
    }
    const std::string msysTable = fisText();
    sim::reboot(root());
    EXPECT_EQ(fisText(), msysTable);
}

// A step is one traced call, in any process: the nth kills the whole process group of the process
// that makes it, so a program and the tools it started die together.
TEST_F(FlashTest, AStepFaultKillsTheProcessGroupAtTheNthTracedCall) {
    create(test::tinyLayout());
    // "step" takes SIGKILL only; an error name such as EIO is refused when the fault is armed.
    EXPECT_THROW(sim::armFault(root(), "step", 1, "EIO"), std::invalid_argument);
    sim::armFault(root(), "step", 3, "SIGKILL");
    pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    // The child moves to a process group of its own before it traces anything; otherwise the kill
    // would reach the test runner too. The process it forks afterwards inherits that group.
    if (leader == 0) {
        ::setpgid(0, 0);
        if (::fork() == 0) {
            ::usleep(500000);
            // Reached only if this process survives its parent's group being killed, and then it
            // leaves a line in the trace.
            platform::trace("outlived the group");
            ::_exit(0);
        }
        // The third call meets the armed count. Its own line is recorded before the kill, and
        // "four" is never reached.
        for (const char *line : {"one", "two", "three", "four"})
            platform::trace(line);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ::usleep(800000);
    // The wait of 0.8 seconds is longer than the other process's 0.5, so a survivor would have
    // added its line by now.
    EXPECT_EQ(sim::readTrace(root()),
              (std::vector<std::string>{"one", "two", "three", "step killed by SIGKILL injected"}));
}

} // namespace
} // namespace orva
