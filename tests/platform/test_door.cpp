// The door with a simulated appliance: faults armed at any step, vendor calls and machine facts
// answered from files, the trace, and no real device ever reached.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/shell.h"
#include "flash_fixture.h"

namespace orva {
namespace {

using platform::Device;
using test::erase;
using test::FlashTest;
using test::requestError;

// Arms faults by the name of a call point and a count, makes the calls through the door, and
// checks the result, errno and the trace. The same approach covers flash erases, the separate dd
// program, vendor system calls, uptime and free space, and changing directory. Faults, their
// counters and the machine's answers live in the sandbox, so a test writes a file or arms a fault
// before the call that should notice it. A fault is spent once it has fired, and later calls get
// the normal answer.
TEST_F(FlashTest, ArmedFaultFailsOnlyTheNthCallAtItsPoint) {
    create(test::tinyLayout());
    sim::armFault(root(), "ioctl:MEMERASE", 2, "EIO");
    sim::armFault(root(), "ioctl:MEMERASE:/dev/mtd2", 2, "EBUSY");
    sim::armFault(root(), "open:/dev/mtd3", 1, "EACCES");
    Device zImage("/dev/mtd1", O_RDWR);
    Device rd("/dev/mtd2", O_RDWR);
    std::string before = partition("/dev/mtd2");
    // Erases on any device count for the first fault, only those on mtd2 for the second.
    const std::pair<const Device *, int> calls[] = {{&zImage, 0}, {&rd, EIO}, {&zImage, 0},
                                                    {&rd, EBUSY}, {&rd, 0},   {&zImage, 0}};
    int n = 0;
    // Call 2 is the second erase overall and gets EIO, and it also counts as the first on mtd2.
    // Call 4 is therefore the second on mtd2 and gets EBUSY. A call failed by one fault still
    // counts for the other.
    for (const auto &[device, error] : calls) {
        EXPECT_EQ(erase(*device, 0x1000, 0x1000), error) << "call " << ++n;
        // Between the snapshot and this point the successful erases were on mtd1 alone; call 5 is
        // the first that really changes mtd2.
        if (n == 4) {
            EXPECT_EQ(partition("/dev/mtd2"), before); // both failed requests changed nothing
        }
    }

    Device allLib("/dev/mtd3", O_RDWR);
    EXPECT_EQ(allLib.get(), -1);
    EXPECT_EQ(errno, EACCES);
    // The same open works now, because the fault was armed for the first open of mtd3 and has been
    // used up.
    Device again("/dev/mtd3", O_RDWR);
    EXPECT_GE(again.get(), 0);

    EXPECT_TRUE(traced("ioctl /dev/mtd2 MEMERASE 0x1000 0x1000 = -1 EBUSY injected"));
    EXPECT_TRUE(traced("ioctl /dev/mtd1 MEMERASE 0x1000 0x1000 = 0"));
    EXPECT_TRUE(traced("open /dev/mtd3 rw = -1 EACCES injected"));
    // Each entry reads point, count wanted, effect, calls counted. Counting stops when the fault
    // fires: the first entry stays at 2 after six erases.
    EXPECT_EQ(sim::listFaults(root()),
              (std::vector<std::string>{"ioctl:MEMERASE 2 EIO 2", "ioctl:MEMERASE:/dev/mtd2 2 EBUSY 2",
                                        "open:/dev/mtd3 1 EACCES 1"}));
}

TEST_F(FlashTest, DdFaultsCountAcrossRunsAndASignalDeathReachesTheCaller) {
    create(test::tinyLayout());
    sandbox.write("/image", std::string(0x100, '\0'));
    sim::armFault(root(), "dd", 2, "EIO");
    // Both faults count from the first run, so this one fires on the third although the second run
    // has already failed. Every run is a new process, so the counters have to outlive it.
    sim::armFault(root(), "dd", 3, "SIGKILL");
    std::string command = sandbox.path("/bin/dd") + " if=" + sandbox.path("/image") + " of=\"" +
                          host("/dev/mtd1") + "\" bs=16384 2>/dev/null";
    std::string untouched = partition("/dev/mtd1");

    int first = runShellStatus(command);
    EXPECT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
    std::string written = partition("/dev/mtd1");
    EXPECT_NE(written, untouched);
    // The image is all zeros, and a second write of it over the first would leave the same bytes.
    // Erasing in between makes a write by a run that should have failed visible.
    ASSERT_EQ(erase(Device("/dev/mtd1", O_RDWR), 0, 0x4000), 0);
    untouched = partition("/dev/mtd1");

    int second = runShellStatus(command);
    EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 1);
    int third = runShellStatus(command);
    // The signal must show in the wait status itself; a shell that turned it into the ordinary
    // exit code 128 + 9 = 137 would fail here.
    ASSERT_TRUE(WIFSIGNALED(third)) << "status " << third;
    EXPECT_EQ(WTERMSIG(third), SIGKILL);
    EXPECT_EQ(partition("/dev/mtd1"), untouched); // neither failed run wrote anything
    EXPECT_TRUE(traced("dd if=/image of=/dev/mtd1 bs=16384 killed by SIGKILL injected"));
}

TEST(Faults, ArmingRefusesMalformedFaults) {
    test::Sandbox sandbox;
    struct Case {
        const char *point;
        int nth;
        const char *how;
    };
    // The rows cover an empty point, a blank inside one, a count below 1, an unknown or empty
    // effect, a signal for a call inside the process, and an @ suffix that is zero, put on an
    // error, or used outside dd.
    const Case bad[] = {{"", 1, "EIO"},          {"two words", 1, "EIO"}, {"open", 0, "EIO"},
                        {"open", 1, "SIGKILL"},  {"dd", 1, "EBOGUS"},     {"ioctl:MEMERASE", 1, ""},
                        {"dd", 1, "SIGKILL@0"},  {"dd", 1, "EIO@2"},      {"step", 1, "SIGKILL@2"},
                        {"open", 1, "SIGKILL@2"}};
    for (const auto &c : bad)
        EXPECT_THROW(sim::armFault(sandbox.root(), c.point, c.nth, c.how), std::invalid_argument) << c.point;
    EXPECT_TRUE(sim::listFaults(sandbox.root()).empty());
    sim::armFault(sandbox.root(), "dd", 1, "SIGTERM");
    // An error can also be given as a bare number instead of a name.
    sim::armFault(sandbox.root(), "fchdir", 1, "5");
    EXPECT_EQ(sim::listFaults(sandbox.root()).size(), 2u);
    sim::clearFaults(sandbox.root());
    EXPECT_TRUE(sim::listFaults(sandbox.root()).empty());
}

TEST(VendorCalls, AnswerFromFilesOrAsAKernelWithoutTheCall) {
    struct Case {
        const char *file; // under .platform/syscall/, nullptr for none
        const char *content;
        long number;
        uintptr_t arg; // for the option calls: pass a word
        long result;
        int error;
        uint32_t word;
    };
    // A file's number is the answer, and "errno 12" makes the call fail with that error. For
    // driver_buffer 0 means success and 16 gives EBUSY; for the option calls the number lands in
    // the caller's word, and unreadable text gives EIO. The old option call has its own file and
    // does not fall back to hw_option.
    const Case cases[] = {
        {nullptr, "", platform::kSysDriverBuffer, 1, -1, ENOSYS, 0},
        {"driver_buffer", "0\n", platform::kSysDriverBuffer, 1, 0, 0, 0},
        {"driver_buffer", "0\n", platform::kSysDriverBuffer, 0, 0, 0, 0},
        {"driver_buffer", "16\n", platform::kSysDriverBuffer, 1, -1, EBUSY, 0},
        {"driver_buffer", "errno 12", platform::kSysDriverBuffer, 1, -1, ENOMEM, 0},
        {nullptr, "", platform::kSysHwOption, 1, -1, ENOSYS, 0},
        {"hw_option", "0x1\n", platform::kSysHwOption, 1, 0, 0, 1},
        {"hw_option", "6", platform::kSysHwOption, 1, 0, 0, 6},
        {"hw_option", "errno 1", platform::kSysHwOption, 1, -1, EPERM, 0},
        {"hw_option", "one", platform::kSysHwOption, 1, -1, EIO, 0},
        {"hw_option", "0x1", platform::kSysHwOptionOld, 1, -1, ENOSYS, 0},
        {"hw_option_old", "0x3", platform::kSysHwOptionOld, 1, 0, 0, 3},
        {"hw_option", "0x1", 0x900199, 1, -1, ENOSYS, 0},
    };
    for (const auto &c : cases) {
        // A new sandbox for each row keeps one row's file from answering the next and lets the
        // trace be expected to hold exactly one line.
        test::Sandbox sandbox;
        if (c.file != nullptr) sandbox.write(std::string("/.platform/syscall/") + c.file, c.content);
        // A marker value: after a failed call it must still be there, which shows that the door
        // did not touch the caller's word.
        uint32_t word = 0xDEAD;
        // The buffer call takes its argument as a number, while the option calls take the address
        // of the word to fill.
        uintptr_t arg = c.number == platform::kSysDriverBuffer ? c.arg : reinterpret_cast<uintptr_t>(&word);
        errno = 0;
        std::string label = std::to_string(c.number) + " " + (c.file ? c.file : "-") + " " + c.content;
        EXPECT_EQ(platform::vendorSyscall(c.number, arg), c.result) << label;
        // errno is checked just for failures, as a successful call need not leave it in a defined
        // state.
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error) << label;
        }
        if (c.number != platform::kSysDriverBuffer) {
            EXPECT_EQ(word, c.result == 0 ? c.word : 0xDEADu) << label;
        }
        EXPECT_EQ(sim::readTrace(sandbox.root()).size(), 1u) << label;
    }
}

TEST_F(FlashTest, VendorCallFaultAndTrace) {
    sandbox.write("/.platform/syscall/driver_buffer", "0");
    // Vendor calls are named by number in hex, and the count runs over the number whatever the
    // argument is: the calls with 1 and 0 are the first and second.
    sim::armFault(root(), "syscall:0x900195", 2, "EIO");
    EXPECT_EQ(platform::vendorSyscall(platform::kSysDriverBuffer, 1), 0);
    EXPECT_EQ(platform::vendorSyscall(platform::kSysDriverBuffer, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim::readTrace(root()),
              (std::vector<std::string>{"syscall 0x900195 1 = 0", "syscall 0x900195 0 = -1 EIO injected"}));
}

TEST_F(FlashTest, MachineFactsComeFromFiles) {
    long seconds = -1;
    uint64_t bytes = 0;
    // Without their files both questions fail; the door must not fall back to the uptime or free
    // space of the machine running the tests.
    EXPECT_FALSE(platform::uptimeSeconds(seconds));
    EXPECT_FALSE(platform::freeBytes("/writeable", bytes));
    sandbox.write("/.platform/uptime", "301\n");
    sandbox.write("/.platform/free/writeable", "2097151\n");
    ASSERT_TRUE(platform::uptimeSeconds(seconds));
    EXPECT_EQ(seconds, 301);
    // The fact is stored for /writeable and has to answer for a trailing slash and for paths below
    // it that do not exist in the sandbox.
    for (const char *path : {"/writeable", "/writeable/", "/writeable/tmp/x"}) {
        bytes = 0;
        ASSERT_TRUE(platform::freeBytes(path, bytes)) << path;
        EXPECT_EQ(bytes, 2097151u) << path;
    }
    EXPECT_FALSE(platform::freeBytes("/volume1", bytes));
    // Uptime has been asked twice before this, but a fault counts from when it is armed, so the
    // next call is its first.
    sim::armFault(root(), "sysinfo", 1, "EFAULT");
    EXPECT_FALSE(platform::uptimeSeconds(seconds));
    EXPECT_TRUE(traced("sysinfo = 301"));
    EXPECT_TRUE(traced("statfs /writeable/tmp/x = 2097151"));
}

// A volume's statfs record comes from the facts of its mount point, never from the host's file
// systems; free-space questions below the mount point get the same answer.
TEST_F(FlashTest, StatfsRecordsComeFromTheMountPointsFacts) {
    struct statfs stats;
    EXPECT_FALSE(platform::fileSystemStats("/volume1", stats));
    EXPECT_EQ(errno, ENOENT);
    // Block size, total blocks, available blocks, in this order.
    sandbox.write("/.platform/statfs/volume1", "4096 262144 131072\n");
    for (const char *path : {"/volume1", "/volume1/photo/2024"}) {
        // Filled with a pattern so that a field the door forgets to set shows up: f_bfree has no
        // fact in the file and must come back as 0, not as 0x5a bytes.
        std::memset(&stats, 0x5a, sizeof stats);
        ASSERT_TRUE(platform::fileSystemStats(path, stats)) << path;
        EXPECT_EQ(stats.f_bsize, 4096);
        EXPECT_EQ(stats.f_blocks, 262144u);
        EXPECT_EQ(stats.f_bavail, 131072u);
        EXPECT_EQ(stats.f_bfree, 0u);
    }
    uint64_t bytes = 0;
    ASSERT_TRUE(platform::freeBytes("/volume1/photo", bytes));
    // Free bytes are block size times available blocks, not total: 4096 * 131072 = 536870912.
    EXPECT_EQ(bytes, 4096u * 131072u);
    // /volume10 begins with the text /volume1 but is not below it, so the match has to end at a
    // path separator.
    EXPECT_FALSE(platform::fileSystemStats("/volume10", stats)) << "no prefix match on a name";

    // Exactly three numbers are wanted: an empty file, a missing, unreadable or negative value and
    // a fourth number all make the call fail.
    for (const char *bad : {"", "4096 262144", "4096 262144 x", "4096 -1 5", "1 2 3 4"}) {
        sandbox.write("/.platform/statfs/volume2", bad);
        EXPECT_FALSE(platform::fileSystemStats("/volume2", stats)) << bad;
    }
    sim::armFault(root(), "statfs:/volume1", 1, "EIO");
    EXPECT_FALSE(platform::fileSystemStats("/volume1", stats));
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(traced("statfs /volume1/photo/2024 = 4096 262144 131072"));
    EXPECT_TRUE(traced("statfs /volume1 = -1 EIO injected"));
}

TEST_F(FlashTest, ChangeDirectoryIsRealUnlessAFaultIsArmed) {
    char start[PATH_MAX];
    ASSERT_NE(::getcwd(start, sizeof start), nullptr);
    sandbox.mkdir("/upd@te");
    int target = ::open(sandbox.path("/upd@te").c_str(), O_RDONLY | O_DIRECTORY);
    // The working directory belongs to the whole test process, so a way back is opened before it
    // changes.
    int back = ::open(start, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(target, 0);
    sim::armFault(root(), "fchdir", 2, "EIO");
    ASSERT_EQ(platform::changeDirectory(target), 0);
    char now[PATH_MAX];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), sandbox.path("/upd@te"));
    EXPECT_EQ(platform::changeDirectory(back), -1);
    EXPECT_EQ(errno, EIO);
    // The injected failure comes before the real call, so the process must still be in the
    // directory the first call chose.
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), sandbox.path("/upd@te"));
    // Doubles as the cleanup: without it the tests that follow would run from inside this sandbox.
    EXPECT_EQ(platform::changeDirectory(back), 0);
    ::close(target);
    ::close(back);
}

TEST_F(FlashTest, NothingReachesTheMachineFromASandbox) {
    // Without a chip, a device path is missing even where a marker file stands.
    sandbox.write("/dev/mtd0", "");
    for (const char *path : {"/dev/mtd0", "/dev/null", "/dev/mtd_vender"}) {
        Device device(path, O_RDONLY);
        EXPECT_EQ(device.get(), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }

    create(test::tinyLayout());
    sandbox.write("/etc/plain", "text");
    for (const char *path : {"/dev/mtd0", "/dev/mtd_orvacfg", "/etc/plain"}) {
        Device device(path, O_RDONLY);
        ASSERT_GE(device.get(), 0) << path;
        char target[PATH_MAX] = {};
        // The link under /proc/self/fd names the file the descriptor really has open, whatever
        // path was asked for. readlink adds no terminator, so one byte of the zeroed buffer is
        // held back for it.
        ASSERT_GT(
            ::readlink(("/proc/self/fd/" + std::to_string(device.get())).c_str(), target, sizeof target - 1),
            0);
        // rfind with position 0 tests for a beginning. The slash after the root matters: with a
        // root of /tmp/a, a file in /tmp/ab must not pass.
        EXPECT_EQ(std::string(target).rfind(root() + "/", 0), 0u) << path << " -> " << target;
    }

    // A descriptor the door did not open gets no request at all; a plain file gets no device request.
    int foreign = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(foreign, 0);
    platform::MtdInfoUser info;
    // The descriptor is valid for the host, so EBADF can come only from the door's own check of
    // which descriptors it opened.
    EXPECT_EQ(platform::deviceIoctl(foreign, platform::kMemGetInfo, reinterpret_cast<uintptr_t>(&info)), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(foreign);
    Device plain("/etc/plain", O_RDONLY);
    // This descriptor is the door's own, so the request gets past that check and fails because a
    // plain file has no flash behind it.
    EXPECT_EQ(requestError(plain, platform::kMemGetInfo, &info), ENOTTY);
}

} // namespace
} // namespace orva
