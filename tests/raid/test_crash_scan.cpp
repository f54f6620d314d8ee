// Arrays that lost disks: a crashed data array remounted read-only, one that lost every member
// unmounted with its services switched off and its shares dropped, their folders kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/share.h>
#include <orva/volservice.h>
#include <orva/volume.h>

#include "sandbox.h"
#include "sdk/orvavol/crash_scan.h"
#include "services.h"
#include "shares.h"
#include "smbconf.h"
#include "volservices.h"
#include "volumes.h"

namespace orva {
namespace {

// Checks the read-only remount and the crash scan in a sandbox root whose mount table, md arrays,
// shares and services are written by helpers. Each test lays out arrays and mounts, makes the
// call, then reads the result back from the mount table, the ordered call log and the settings
// files. SetUp takes the pause out of service control before anything runs, and TearDown puts one
// second back, because that setting outlives a single test. The service fakes log stops and starts
// in the same sequence as the mount commands, which lets a test check their order.
class CrashScanTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        mdvolume::setServiceStopPause(std::chrono::milliseconds(0));
        test::writeShareTree(sandbox);
        // The event log the service control writes to.
        sandbox.mkdir("/var/log");
        test::installMountTools(sandbox);
        test::installMdadm(sandbox);
    }
    void TearDown() override { mdvolume::setServiceStopPause(std::chrono::milliseconds(1000)); }

    // The mount options of the line naming the device.
    std::string options(const std::string &device) const {
        // The blank after the device keeps "/dev/md2" from matching a line for "/dev/md20". The
        // first matching line wins, and a device that is not listed gives an empty string.
        for (const std::string &line : test::splitLines(sandbox.read("/proc/mounts")))
            if (line.rfind(device + " ", 0) == 0) {
                std::vector<std::string> fields;
                size_t at = 0;
                // Cuts the line at blanks until four fields are held: "/dev/md2 /volume1 ext3
                // rw,errors=remount-ro 0 0" gives "rw,errors=remount-ro" as the fourth. This
                // relies on a blank after each of the four, which the two closing numbers of a
                // table line provide.
                while (fields.size() < 4) {
                    const size_t end = line.find(' ', at);
                    fields.push_back(line.substr(at, end - at));
                    at = end + 1;
                }
                return fields[3];
            }
        return "";
    }
    // Compares beginnings, so a logged call with further words after the prefix counts as well.
    bool called(const std::string &prefix) const {
        const std::vector<std::string> calls = services.calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
    }

    test::ServiceFakes services{sandbox};
};

TEST_F(CrashScanTest, ACrashedArrayIsRemountedReadOnlyBetweenAStopAndAStartOfTheServices) {
    test::writeMountTable(sandbox, "/dev/md2 /volume1 ext3 rw,errors=remount-ro 0 0\n"
                                   "/dev/md3 /volume2 ext3 ro,noatime 0 0\n");
    // A planted value: reading it back after the remount tells a kept code from one that was reset
    // or overwritten.
    OLIBErrSet(0x1234);
    ASSERT_EQ(ORVARemountCrashRaidRo("/dev/md2"), 0);
    EXPECT_EQ(options("/dev/md2"), "ro,errors=remount-ro");
    const std::vector<std::string> calls = services.calls();
    // The position of the remount splits the log in two, so the searches below can demand a stop
    // before it and a start after it.
    const auto remount = std::find_if(calls.begin(), calls.end(), [](const std::string &c) {
        return c.rfind("mount -o remount,ro ", 0) == 0;
    });
    ASSERT_NE(remount, calls.end());
    EXPECT_EQ(*remount, test::commandLine({"mount", "-o", "remount,ro", sandbox.path("/dev/md2"),
                                           sandbox.path("/volume1")}));
    // The search ends at the remount, so getting that position back would mean that no stop came
    // first.
    EXPECT_NE(std::find(calls.begin(), remount, "S66orvaindexd.sh stop"), remount);
    EXPECT_NE(std::find(remount, calls.end(), "S66orvaindexd.sh start"), calls.end());
    // The md functions keep the library's code as it was.
    EXPECT_EQ(OLIBErrGet(), 0x1234);

    // Already read-only, not in the table, or named another way: nothing runs.
    const size_t before = services.calls().size();
    // "/dev/md" is the beginning of listed names and "md2" lacks the directory, so a loose
    // comparison of names would show up here.
    for (const char *device : {"/dev/md3", "/dev/md4", "/dev/md", "md2"})
        EXPECT_EQ(ORVARemountCrashRaidRo(device), -1) << device;
    EXPECT_EQ(ORVARemountCrashRaidRo(nullptr), -1);
    // Without a table the state of the array is unknown, and the call has to fail without running
    // a command.
    ASSERT_EQ(::unlink(sandbox.path("/proc/mounts").c_str()), 0);
    EXPECT_EQ(ORVARemountCrashRaidRo("/dev/md2"), -1);
    EXPECT_EQ(services.calls().size(), before);
}

TEST_F(CrashScanTest, OnlyRaid5MissingTwoAndRaid0MissingOneAreRemounted) {
    // The third value is the number of slots. A raid5 of 3 with 2 members still has its data, but
    // one of 4 with 2 has lost too much; raid0 and linear hold no redundancy, so one lost member
    // is enough, while a raid1 lives on with one.
    struct Case {
        test::MdArray array;
        bool remounted;
    } cases[] = {
        {{2, "raid5", 3, {"sda3", "sdb3"}}, false}, {{2, "raid5", 4, {"sda3", "sdb3"}}, true},
        {{2, "raid0", 2, {"sda3"}}, true},          {{2, "raid0", 2, {"sda3", "sdb3"}}, false},
        {{2, "raid1", 2, {"sda3"}}, false},         {{2, "linear", 2, {"sda3"}}, true},
    };
    for (const Case &c : cases) {
        // Clears the arrays of the previous case, so the scan meets just md0 and the array under
        // test.
        std::filesystem::remove_all(sandbox.path("/sys/block"));
        test::writeMdArrays(sandbox, {{0, "raid1", 2, {"sda1", "sdb1"}}, c.array});
        test::mountVolumes(sandbox, {{1}});
        // The result stays 0 even when an array was remounted; the next test gets 1 after an
        // unmount.
        EXPECT_EQ(ORVAVolMdScanCrash(), 0) << c.array.level << " " << c.array.raidDisks;
        EXPECT_EQ(options("/dev/md2").rfind("ro", 0) == 0, c.remounted)
            << c.array.level << " " << c.array.raidDisks;
    }
}

TEST_F(CrashScanTest, AnArrayWithoutMembersIsUnmountedItsServicesOffAndItsSharesDroppedFoldersKept) {
    test::mountVolumes(sandbox, {{1}, {2}, {3}});
    // Volume 2 lies on md3, the data array with no members left. md0 and md1 are just as empty but
    // belong to the system, and md2 keeps both members for comparison.
    test::writeMdArrays(sandbox, {
                                     {0, "raid1", 2, {}},
                                     {1, "raid1", 2, {}},
                                     {2, "raid1", 2, {"sda3", "sdb3"}},
                                     {3, "raid1", 2, {}},
                                     {4, "raid5", 3, {}, false},
                                 });
    sandbox.write(SZF_ORVAINFO, "runphoto=\"yes\"\ndownload_enabled=\"yes\"\n");
    sandbox.write("/volume2/photo/cat.jpg", "jpeg");
    sandbox.mkdir("/volume2/@download");
    test::linkService(sandbox, "photo", "/volume2/photo");
    test::linkService(sandbox, "download", "/volume2/@download");
    // Makes rm and mv available, so their absence from the call log at the end means that they
    // were not used.
    sandbox.linkGuardedTools({"rm", "mv"});

    EXPECT_EQ(ORVAVolMdScanCrash(), 1);
    const std::string log = sandbox.read("/.platform/syslog");
    EXPECT_NE(log.find("System partition(0) removed? Do nothing."), std::string::npos);
    EXPECT_NE(log.find("System partition(1) removed? Do nothing."), std::string::npos);
    // md4 cannot be queried: left alone.
    EXPECT_NE(sandbox.read("/proc/mounts").find("/volume3"), std::string::npos);
    EXPECT_EQ(sandbox.read("/proc/mounts").find("/volume2"), std::string::npos);
    EXPECT_TRUE(called(test::commandLine({"umount", "-f", sandbox.path("/dev/md3")})));

    // Services switched off and unlinked; the services stopped once and started again.
    EXPECT_EQ(sandbox.list("/var/services"), std::vector<std::string>{});
    EXPECT_NE(sandbox.read(SZF_ORVAINFO).find("runphoto=\"no\""), std::string::npos);
    EXPECT_NE(sandbox.read(SZF_ORVAINFO).find("download_enabled=\"no\""), std::string::npos);
    const std::vector<std::string> after = services.calls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "S66orvaindexd.sh stop"), 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), "S66orvaindexd.sh start"), 1);
    EXPECT_TRUE(services.running("S20pgsql.sh"));

    // The shares of volume 2 leave smb.conf; their folders stay, and nothing was removed.
    const std::string smbConf = sandbox.read(SZF_SMB_CONF);
    EXPECT_EQ(smbConf.find("[photo]"), std::string::npos);
    EXPECT_EQ(smbConf.find("[archive]"), std::string::npos);
    // These two sections must survive, which tells a selective edit of the file from one that
    // drops too much.
    EXPECT_NE(smbConf.find("[public]"), std::string::npos);
    EXPECT_NE(smbConf.find("[music]"), std::string::npos);
    EXPECT_EQ(sandbox.read("/volume2/photo/cat.jpg"), "jpeg");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volume2/archive")));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volume2/@download")));
    for (const std::string &call : sandbox.toolCalls())
        EXPECT_TRUE(call.rfind("rm ", 0) != 0 && call.rfind("mv ", 0) != 0) << call;
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(CrashScanTest, NoArraysNoWork) {
    EXPECT_EQ(ORVAVolMdScanCrash(), 0);
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

} // namespace
} // namespace orva
