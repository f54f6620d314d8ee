// md volumes: which array is mounted at each volume's mount point, file-system creation with the
// host's real e2fsprogs on image files behind mount stand-ins, unmounting and the mounted set. The
// md functions report through their own error code and leave the library's alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include <orva/error.h>
#include <orva/volume.h>

#include "base/shell.h"
#include "sandbox.h"
#include "volumes.h"

namespace orva {
namespace {

using test::FakeTool;
using test::MountedVolume;

// A nonzero marker, so a library code that was cleared to 0 is noticed as well as one that was
// overwritten.
constexpr int kSentinelCode = 0x7700;

// Plants the marker before each test and demands it back afterwards, so every test built on this
// fixture also checks that the md functions leave the library's error code alone. The tests write
// a mount table and size facts into the sandbox, call one function, and then look at its result,
// the module's own code and the log of the tools it started.
class MdVolumeTest : public test::SandboxTest {
  protected:
    void SetUp() override { OLIBErrSet(kSentinelCode); }
    void TearDown() override { EXPECT_EQ(OLIBErrGet(), kSentinelCode) << "the library error code changed"; }
    // Leaves an empty log behind, so a following check sees just the calls made after this point.
    void clearCalls() const { sandbox.write("/.fakebin/calls.log", ""); }
    // The command line as the fake tools log it, with host paths.
    std::string typed(const std::vector<std::string> &words) const { return test::commandLine(words); }
};

TEST_F(MdVolumeTest, InfoGetTellsWhichDeviceIsMountedAtTheVolume) {
    // State 1 means that the volume's own array is at its mount point, read-only or not, and 2
    // that another device is. State 0 means that nothing is mounted there, even if the array is
    // mounted elsewhere. A total of -1 stands for a field left untouched.
    struct Case {
        const char *lines;
        int state;
        float total;
    } cases[] = {
        {"/dev/md3 /volume2 ext3 rw 0 0\n", 1, 1.0f},
        {"/dev/md3 /volume2 ext3 ro 0 0\n", 1, 1.0f},
        {"/dev/sdb1 /volume2 ext3 rw 0 0\n", 2, -1.0f},
        {"/dev/md3 /mnt ext3 rw 0 0\n", 0, -1.0f},
        {"", 0, -1.0f},
    };
    // 262144 blocks of 4096 bytes are 1073741824 bytes, which is the 1.0 expected as total, so
    // sizes are reported in GiB.
    test::writeStatfsFacts(sandbox, "/volume2", 4096, 262144, 131072);
    for (const Case &c : cases) {
        test::writeMountTable(sandbox, std::string("/dev/root / ext3 rw 0 0\n") + c.lines);
        ORVAVOLINFO info;
        std::memset(&info, 0, sizeof info);
        // Filled in beforehand with values that no lookup here would give, to show which fields
        // the call leaves alone.
        info.total = -1.0f;
        info.svi_writeable = 5;
        ASSERT_EQ(ORVAVolMdInfoGet(1, &info), 0) << c.lines;
        EXPECT_EQ(info.volume, 1);
        // Index 1 stands for md3 and "/volume2": the device number is the index plus 2, the volume
        // number the index plus 1. Both names are filled in even when nothing is mounted.
        EXPECT_STREQ(info.szDevice, "/dev/md3");
        EXPECT_STREQ(info.szMountPoint, "/volume2");
        EXPECT_EQ(info.state, c.state) << c.lines;
        EXPECT_FLOAT_EQ(info.total, c.total) << c.lines;
        EXPECT_EQ(info.svi_writeable, 5) << "never set here";
    }
}

TEST_F(MdVolumeTest, FailuresSetTheModuleCode) {
    test::mountVolumes(sandbox, {MountedVolume{1}});
    ORVAVOLINFO info{};
    struct statfs stats;
    int count = -1;
    // The cases build on each other and must keep their order: volume 1 stays mounted until its
    // size facts are removed, and the mount table goes last. The lambdas hold references to the
    // locals above, which therefore have to be declared before them.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"index -1", [] {}, [&] { return ORVAVolMdInfoGet(-1, &info); }, ORVA_VOL_ERR_ARGUMENT},
        {"index 4", [] {}, [&] { return ORVAVolMdStatfs(4, &stats); }, ORVA_VOL_ERR_ARGUMENT},
        {"no record", [] {}, [&] { return ORVAVolMdInfoGet(0, nullptr); }, ORVA_VOL_ERR_ARGUMENT},
        {"no statfs record", [] {}, [&] { return ORVAVolMdStatfs(0, nullptr); }, ORVA_VOL_ERR_ARGUMENT},
        {"umount index 4", [] {}, [&] { return ORVAVolMdUmount(4); }, ORVA_VOL_ERR_ARGUMENT},
        {"no output at all", [] {}, [&] { return ORVAVolGetMounted(nullptr, nullptr, nullptr); },
         ORVA_VOL_ERR_ARGUMENT},
        {"statfs of an unmounted volume", [] {}, [&] { return ORVAVolMdStatfs(1, &stats); },
         ORVA_VOL_ERR_NOT_MOUNTED},
        {"umount of an unmounted volume", [&] { test::installMountTools(sandbox); },
         [&] { return ORVAVolMdUmount(1); }, ORVA_VOL_ERR_COMMAND},
        {"statfs fails", [&] { ::unlink(sandbox.path("/.platform/statfs/volume1").c_str()); },
         [&] { return ORVAVolMdStatfs(0, &stats); }, ORVA_VOL_ERR_STATFS},
        {"a lookup fails while listing", [&] { ::unlink(sandbox.path("/proc/mounts").c_str()); },
         [&] { return ORVAVolGetMounted(nullptr, nullptr, &count); }, ORVA_VOL_ERR_COMMAND},
    };
    for (const Case &c : cases) {
        // Arranging comes right before the call, because a later case may take away what an
        // earlier one needed.
        c.arrange();
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(ORVAVolGetErr(), c.code) << c.what;
    }
    EXPECT_EQ(count, -1) << "nothing written after a failed lookup";

    // A success leaves the last failure's code.
    test::mountVolumes(sandbox, {MountedVolume{1}});
    EXPECT_EQ(ORVAVolMdStatfs(0, &stats), 0);
    EXPECT_EQ(stats.f_bsize, 4096);
    EXPECT_EQ(stats.f_blocks, 262144u);
    // The last case in the table left this code, and the successful call did not clear it. A
    // caller should therefore read the code only after a failed result.
    EXPECT_EQ(ORVAVolGetErr(), ORVA_VOL_ERR_COMMAND);
}

TEST_F(MdVolumeTest, MountedWritesOnlyTheOutputsAsked) {
    test::mountVolumes(sandbox, {MountedVolume{2}, MountedVolume{4}});
    int mask = -1;
    int first = -1;
    int count = -1;
    ASSERT_EQ(ORVAVolGetMounted(&mask, &first, &count), 0);
    // Bit n stands for index n: volumes 2 and 4 have the indexes 1 and 3, giving 2 + 8 = 0b1010.
    // The first mounted volume is reported as an index too, so it is 1 and not 2.
    EXPECT_EQ(mask, 0b1010);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(count, 2);

    // Resets two outputs to a value the call would not write, so the check below can tell that
    // passing null for them left these variables alone.
    mask = first = -1;
    ASSERT_EQ(ORVAVolGetMounted(nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mask, -1);
    EXPECT_EQ(first, -1);

    // Another device at a volume's mount point counts as mounted too.
    test::writeMountTable(sandbox, "/dev/sdc1 /volume3 ext3 rw 0 0\n");
    // Mounted here means state 1 or 2 of the info lookup. Volume 3 has index 2, hence bit 2 and a
    // first index of 2.
    ASSERT_EQ(ORVAVolGetMounted(&mask, &first, &count), 0);
    EXPECT_EQ(mask, 0b0100);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(count, 1);

    test::writeMountTable(sandbox, "");
    ASSERT_EQ(ORVAVolGetMounted(&mask, &first, &count), 0);
    EXPECT_EQ(mask, 0);
    // With nothing mounted the first index is 0, the same as when volume 1 is the first one. The
    // mask or the count has to be looked at to tell the two apart.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 0);
}

// Formatting an unmounted array with the real e2fsprogs, mounting it, reading it back and
// unmounting it, in a root whose path holds a blank and a dot.
TEST(MdVolumeMkfs, FormatsMountsAndUnmountsAnArray) {
    // Uses its own sandbox for the sake of the root's name, so the marker is planted and checked
    // here by hand.
    test::Sandbox sandbox("root with blank.d-");
    OLIBErrSet(kSentinelCode);
    test::installMountTools(sandbox);
    test::installMkfsTools(sandbox);
    // Type 4 formats with a journal and type 3 without one, each through a tool of its own.
    struct Case {
        int type;
        const char *tool;
        const char *fileSystem;
        bool journal;
    } cases[] = {{4, "mkfs.ext3", "ext3", true}, {3, "mke2fs", "ext2", false}};
    for (const Case &c : cases) {
        // Makes the image anew for each pass, so that the ext2 pass does not find the journal of
        // the ext3 pass.
        test::makeArrayImage(sandbox, 3);
        sandbox.write("/.fakebin/calls.log", "");
        ASSERT_EQ(ORVAVolMdMkfs(1, c.type, "/tmp/mkfs.progress.md3"), 0) << c.tool << ORVAVolGetErr();
        // The whole log is compared, so the order counts: the format first, then the mount, and no
        // other logged tool before, between or after them.
        EXPECT_EQ(sandbox.toolCalls(),
                  (std::vector<std::string>{
                      test::commandLine(
                          {c.tool, "-P", sandbox.path("/tmp/mkfs.progress.md3"), sandbox.path("/dev/md3")}),
                      test::commandLine({"mount", sandbox.path("/dev/md3"), sandbox.path("/volume2")})}));
        const std::string dump = test::dumpFileSystem(sandbox, "/dev/md3");
        // ext2 and ext3 share this magic number, so it proves just that a file system was made.
        // The journal feature checked next tells the two apart.
        EXPECT_NE(dump.find("Filesystem magic number:  0xEF53"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("has_journal") != std::string::npos, c.journal) << dump;
        EXPECT_EQ(sandbox.read("/tmp/mkfs.progress.md3"), "8192/8192\n");
        // The percentage is worked out from the file the tool left behind; 100 is reached because
        // both numbers in it are equal.
        EXPECT_EQ(ORVAVolMdMkfsProgress(1), 100);

        struct stat st;
        // The test does not make this folder itself, so the format call must have created the
        // mount point.
        ASSERT_EQ(::stat(sandbox.path("/volume2").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_NE(
            sandbox.read("/proc/mounts").find(std::string("/dev/md3 /volume2 ") + c.fileSystem + " rw 0 0\n"),
            std::string::npos)
            << sandbox.read("/proc/mounts");

        // The mounted file system answers for its size.
        ORVAVOLINFO info{};
        ASSERT_EQ(ORVAVolMdInfoGet(1, &info), 0);
        EXPECT_EQ(info.state, 1);
        // In MiB the limits are about 5.1 and 8.1, so the figure has to come from the small image
        // and not from the file system of the host. The total may fall below the size of the
        // image, since the file system keeps part of it for its own tables.
        EXPECT_GT(info.total, 0.005f);
        EXPECT_LT(info.total, 0.0079f);
        EXPECT_GT(info.available, 0.0f);
        EXPECT_LT(info.available, info.total);

        // Mounted now: never formatted again.
        sandbox.write("/.fakebin/calls.log", "");
        EXPECT_EQ(ORVAVolMdMkfs(1, c.type, "/tmp/mkfs.progress.md3"), 1);
        EXPECT_EQ(ORVAVolGetErr(), ORVA_VOL_ERR_MOUNTED);
        EXPECT_TRUE(sandbox.toolCalls().empty());

        // The plain unmount names the mount point and uses no force, unlike the one the crash scan
        // runs.
        ASSERT_EQ(ORVAVolMdUmount(1), 0);
        EXPECT_EQ(sandbox.toolCalls(),
                  std::vector<std::string>{test::commandLine({"umount", sandbox.path("/volume2")})});
        EXPECT_EQ(sandbox.read("/proc/mounts").find("/volume2"), std::string::npos);
        ASSERT_EQ(ORVAVolMdInfoGet(1, &info), 0);
        // State 0 is also what the next pass needs, because a mounted array would be refused.
        EXPECT_EQ(info.state, 0);
    }
    EXPECT_EQ(OLIBErrGet(), kSentinelCode);
}

// The array is never formatted while any mount-table line names it, and arguments are checked
// before anything runs.
TEST_F(MdVolumeTest, MkfsRefusalsRunNothing) {
    test::installMountTools(sandbox);
    test::installMkfsTools(sandbox);
    test::makeArrayImage(sandbox, 3);
    // Size facts are in place, so a refusal in the table below cannot come from a failed size
    // lookup.
    test::writeStatfsFacts(sandbox, "/volume2", 4096, 1000, 500);
    // The first three cases differ in how the table blocks the format: the array at its own place,
    // a foreign device there, or the array at some other place. The remaining ones have nothing
    // mounted in the way and fail on their arguments.
    struct Case {
        const char *what;
        std::string table;
        int index;
        int type;
        const char *progress;
        int code;
    } cases[] = {
        {"mounted at its volume", "/dev/md3 /volume2 ext3 rw 0 0\n", 1, 4, "/tmp/p", ORVA_VOL_ERR_MOUNTED},
        {"another device at its volume", "/dev/sdb1 /volume2 ext3 rw 0 0\n", 1, 4, "/tmp/p",
         ORVA_VOL_ERR_MOUNTED},
        {"mounted elsewhere", "/dev/md3 /mnt/old ext3 ro 0 0\n", 1, 4, "/tmp/p", ORVA_VOL_ERR_MOUNTED},
        {"type 5", "", 1, 5, "/tmp/p", ORVA_VOL_ERR_ARGUMENT},
        {"type 0", "", 1, 0, "/tmp/p", ORVA_VOL_ERR_ARGUMENT},
        {"index 4", "", 4, 4, "/tmp/p", ORVA_VOL_ERR_ARGUMENT},
        {"no progress file", "", 1, 4, nullptr, ORVA_VOL_ERR_ARGUMENT},
        {"a relative progress file", "", 1, 4, "p", ORVA_VOL_ERR_ARGUMENT},
    };
    for (const Case &c : cases) {
        // The root line is always present, so an empty entry means that the volume is not mounted
        // and not that the table is empty.
        test::writeMountTable(sandbox, "/dev/root / ext3 rw 0 0\n" + c.table);
        clearCalls();
        EXPECT_EQ(ORVAVolMdMkfs(c.index, c.type, c.progress), 1) << c.what;
        EXPECT_EQ(ORVAVolGetErr(), c.code) << c.what;
        EXPECT_TRUE(sandbox.toolCalls().empty()) << c.what;
    }
    ::unlink(sandbox.path("/proc/mounts").c_str());
    // The arguments are valid here. A table that cannot be read has to count as a reason to
    // refuse, since the array might be mounted.
    EXPECT_EQ(ORVAVolMdMkfs(1, 4, "/tmp/p"), 1);
    EXPECT_EQ(ORVAVolGetErr(), ORVA_VOL_ERR_COMMAND) << "no table, no format";
    EXPECT_TRUE(sandbox.toolCalls().empty());
    // The image made at the start still holds no file system, which shows that no refusal touched
    // the device.
    EXPECT_EQ(test::dumpFileSystem(sandbox, "/dev/md3"), "");
}

TEST_F(MdVolumeTest, MkfsReportsWhichStepFailed) {
    // The mount stand-in dies by a signal, and takes the shell that runs it (if one does) with it: a
    // death by signal is no success, the tool's or its shell's.
    const std::string killShell = "[ \"$(cat /proc/$PPID/comm)\" = sh ] && kill -KILL $PPID; kill -KILL $$";
    // The number of calls tells how far the format got: 0 means that not even the tool was
    // started, 1 that it stopped after the tool, and 2 that the mount was tried as well.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        int code;
        size_t calls;
    } cases[] = {
        {"no device image", [] {}, ORVA_VOL_ERR_MKFS, 1},
        {"mkfs killed by a signal",
         [&] {
             test::makeArrayImage(sandbox, 3);
             sandbox.install(FakeTool("mkfs.ext3").runs("kill -KILL $$"));
         },
         ORVA_VOL_ERR_MKFS, 1},
        {"no file system made",
         [&] {
             test::makeArrayImage(sandbox, 3);
             sandbox.install(FakeTool("mkfs.ext3"));
         },
         ORVA_VOL_ERR_MOUNT, 2},
        {"mount killed by a signal",
         [&] {
             test::makeArrayImage(sandbox, 3);
             // Replaces the working mount, while the format before it still runs for real; hence
             // two calls.
             sandbox.install(FakeTool("mount").runs(killShell));
         },
         ORVA_VOL_ERR_MOUNT, 2},
        {"mount point is a dangling link",
         [&] {
             test::makeArrayImage(sandbox, 3);
             // Looking through the link finds nothing, as if the folder were absent, but creating
             // it fails because the name is taken. That makes it a failure of the creation step.
             ASSERT_EQ(::symlink("/nowhere/at/all", sandbox.path("/volume2").c_str()), 0);
         },
         ORVA_VOL_ERR_MKDIR, 1},
        {"mount point cannot be examined",
         [&] {
             test::makeArrayImage(sandbox, 3);
             // The link points to itself, so the lookup ends in a loop error and not in "not
             // found". The path must not be taken for a missing folder, and the code differs from
             // that of the dangling link.
             ASSERT_EQ(::symlink("volume2", sandbox.path("/volume2").c_str()), 0);
         },
         ORVA_VOL_ERR_STAT, 1},
        // Last: the folder stays.
        {"the progress file cannot be made",
         [&] {
             test::makeArrayImage(sandbox, 3);
             ::unlink(sandbox.path("/tmp/mkfs.progress.md3").c_str());
             // Turns the progress path into a folder with something in it, which cannot be
             // replaced by a fresh file. The call has to give up before it starts the tool.
             sandbox.write("/tmp/mkfs.progress.md3/inner", "");
         },
         ORVA_VOL_ERR_MKFS, 0},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path("/dev/md3").c_str());
        ::unlink(sandbox.path("/volume2").c_str());
        ::rmdir(sandbox.path("/volume2").c_str());
        // Earlier cases replace tools and leave links behind, so the table and the working tools
        // are set up again for each case, before its own arrangement overrides some of them.
        test::writeMountTable(sandbox, "/dev/root / ext3 rw 0 0\n");
        test::installMountTools(sandbox);
        test::installMkfsTools(sandbox);
        c.arrange();
        clearCalls();
        EXPECT_EQ(ORVAVolMdMkfs(1, 4, "/tmp/mkfs.progress.md3"), 1) << c.what;
        EXPECT_EQ(ORVAVolGetErr(), c.code) << c.what;
        EXPECT_EQ(sandbox.toolCalls().size(), c.calls) << c.what;
        // A format that failed at whatever step must not leave the volume listed as mounted.
        EXPECT_EQ(sandbox.read("/proc/mounts"), "/dev/root / ext3 rw 0 0\n") << c.what;
    }
}

// The progress file lies in "/tmp", where anybody may plant a link: the tool writes into a file
// made afresh, never through the link to a file outside the root, nor to one it names that is not
// there.
TEST_F(MdVolumeTest, MkfsNeverWritesItsProgressThroughALink) {
    test::installMountTools(sandbox);
    test::installMkfsTools(sandbox);
    // Both names lie beside the root and not in it, so a write through the link would land where
    // the sandbox does not reach.
    const std::string outside = sandbox.root() + "-outside-file";
    const std::string absent = sandbox.root() + "-outside-absent";
    // The first target exists and could be overwritten; the second does not and could be created.
    for (const std::string &target : {outside, absent}) {
        SCOPED_TRACE(target);
        test::makeArrayImage(sandbox, 3);
        test::writeMountTable(sandbox, "/dev/root / ext3 rw 0 0\n");
        { std::ofstream(outside) << "keep\n"; }
        // Takes away the progress file of the previous pass, because a link cannot be made over an
        // existing name.
        std::filesystem::remove(sandbox.path("/tmp/mkfs.progress.md3"));
        std::filesystem::create_symlink(target, sandbox.path("/tmp/mkfs.progress.md3"));
        EXPECT_EQ(ORVAVolMdMkfs(1, 4, "/tmp/mkfs.progress.md3"), 0) << ORVAVolGetErr();
        // Read inside the root, the path must give the tool's own last line, so the progress was
        // written and merely kept away from the target of the link.
        EXPECT_EQ(sandbox.read("/tmp/mkfs.progress.md3"), "8192/8192\n");
        std::ifstream in(outside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
        EXPECT_FALSE(std::filesystem::exists(absent));
    }
    // This file is outside the sandbox, so the test removes it itself.
    std::filesystem::remove(outside);
}

// The stand-ins keep the root's table in the appliance's view, as the kernel would show it, and
// refuse paths outside the root.
TEST(VolumeStandIns, MountAndUmountKeepTheRootsTable) {
    test::Sandbox sandbox("root with blank.d-");
    test::installMountTools(sandbox);
    test::installMkfsTools(sandbox);
    test::makeArrayImage(sandbox, 2);
    test::makeArrayImage(sandbox, 3);
    sandbox.mkdir("/volume1");
    sandbox.mkdir("/volume2");
    // The root's name holds a blank, so an unquoted path would reach the shell as two words.
    const std::string device = shellQuote(sandbox.path("/dev/md2"));
    const std::string mountPoint = shellQuote(sandbox.path("/volume1"));
    // A copy of the table from before the first mount; the checks below compare against it plus
    // one line, and finally against it alone.
    const std::string table = sandbox.read("/proc/mounts");
    ASSERT_TRUE(runShell("mkfs.ext3 -P " + shellQuote(sandbox.path("/tmp/p")) + " " + device));

    ASSERT_TRUE(runShell("mount " + device + " " + mountPoint));
    EXPECT_EQ(sandbox.read("/proc/mounts"), table + "/dev/md2 /volume1 ext3 rw 0 0\n");
    // The mount also leaves size facts for the volume, and the unmount takes them away again, so a
    // size lookup follows the state of the table.
    EXPECT_TRUE(sandbox.exists("/.platform/statfs/volume1"));
    // The remount changes the options of the existing line and does not add a second one.
    ASSERT_TRUE(runShell("mount -o remount,ro " + device + " " + mountPoint));
    EXPECT_EQ(sandbox.read("/proc/mounts"), table + "/dev/md2 /volume1 ext3 ro 0 0\n");
    ASSERT_TRUE(runShell("umount -f " + device));
    EXPECT_EQ(sandbox.read("/proc/mounts"), table);
    EXPECT_FALSE(sandbox.exists("/.platform/statfs/volume1"));
    // The volume is already gone from the table, so a second unmount has to fail.
    EXPECT_FALSE(runShell("umount " + mountPoint));

    // No file system in the image: not mounted.
    EXPECT_FALSE(runShell("mount " + shellQuote(sandbox.path("/dev/md3")) + " " +
                          shellQuote(sandbox.path("/volume2"))));
    EXPECT_EQ(sandbox.read("/proc/mounts"), table);

    // The status is the raw one from the wait call, with the exit code in the high byte: 96 << 8
    // is 24576. Comparing it whole also rules out a death by signal.
    EXPECT_EQ(runShellStatus("mount /dev/null " + mountPoint), 96 << 8);
    // The path lacks the root in front, so it names a device of the host and is refused even
    // though the root has an md2 of its own.
    EXPECT_EQ(runShellStatus("umount -f /dev/md2"), 96 << 8);
    EXPECT_EQ(sandbox.read("/proc/mounts"), table);
    EXPECT_EQ(test::splitLines(sandbox.read("/.fakebin/state-failures.log")).size(), 2u);
    // The two entries were provoked on purpose, so the log is emptied once they have been counted.
    sandbox.write("/.fakebin/state-failures.log", "");
}

} // namespace
} // namespace orva
