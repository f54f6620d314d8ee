// A share with data moves to volume 2, where the photo service is then placed; volume 2 loses every
// disk, and the crash scan switches its services off and drops its share from smb.conf, the data
// left as it was.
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

// Runs on a sandbox whose two shares both start on volume 1, with volumes 1 and 2 mounted and four
// two-disk RAID 1 arrays. The single test is one long sequence in which each stage relies on the
// state the one before it left, so its central calls use ASSERT and stop the test when they fail.
class ShareVolumeEndToEnd : public test::SandboxTest {
  protected:
    void SetUp() override {
        // The pause is a process-wide setting, not part of the sandbox. Zero keeps the crash scan
        // from waiting around the service stops, and TearDown must set it to 1000 ms again or
        // later tests in the same process would run with zero.
        mdvolume::setServiceStopPause(std::chrono::milliseconds(0));
        test::writeShareTree(sandbox);
        // The event log the service control writes to.
        sandbox.mkdir("/var/log");
        test::writeSmbConf(sandbox,
                           {{"public", "/volume1/public"}, {"photo", "/volume1/photo", "holiday pictures"}});
        test::mountVolumes(sandbox, {{1}, {2}});
        // Each entry gives the array number, the level, the slot count and the member partitions.
        // md3, with sdc3 and sdd3, is the one the test later empties as volume 2's array.
        test::writeMdArrays(sandbox, {{0, "raid1", 2, {"sda1", "sdb1"}},
                                      {1, "raid1", 2, {"sda2", "sdb2"}},
                                      {2, "raid1", 2, {"sda3", "sdb3"}},
                                      {3, "raid1", 2, {"sdc3", "sdd3"}}});
        // The photo service starts switched on, so finding it disabled after the scan proves that
        // the scan changed the key.
        sandbox.write(SZF_ORVAINFO, "runsamba=\"yes\"\nrunphoto=\"yes\"\n");
        sandbox.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod"});
        test::installChown(sandbox);
        test::installMountTools(sandbox);
        test::installMdadm(sandbox);
    }
    void TearDown() override { mdvolume::setServiceStopPause(std::chrono::milliseconds(1000)); }

    // Every file under a folder with its content, relative to it.
    std::vector<std::pair<std::string, std::string>> tree(const std::string &folder) const {
        std::vector<std::pair<std::string, std::string>> files;
        const std::string base = sandbox.path(folder);
        // Cutting off the base leaves a path with its leading slash, such as "/2024/beach.jpg", so
        // trees on different volumes compare equal when their files match. Only regular files are
        // listed; empty folders, owners and modes are not compared. A missing folder makes the
        // iterator throw, which fails the test.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(base))
            if (entry.is_regular_file())
                files.emplace_back(entry.path().string().substr(base.size()),
                                   sandbox.read(folder + entry.path().string().substr(base.size())));
        // Directory iteration has no defined order, so two equal trees could otherwise differ as
        // vectors.
        std::sort(files.begin(), files.end());
        return files;
    }

    test::ServiceFakes services{sandbox};
};

TEST_F(ShareVolumeEndToEnd, AMovedShareOnAVolumeThatLosesItsDisksLeavesSmbConfWithItsDataKept) {
    // The tree mixes a 300000-byte file, a subfolder and a dot file, so a move that cuts off large
    // files or skips hidden names would show up in the comparison.
    sandbox.write("/volume1/photo/2024/beach.jpg", std::string(300000, 'j'));
    sandbox.write("/volume1/photo/2024/notes.txt", "sunny\n");
    sandbox.write("/volume1/photo/.hidden", "dot file");
    sandbox.write("/volume1/public/readme", "stays on volume 1");
    const auto pictures = tree("/volume1/photo");

    // The share moves to volume 2 through its "@tmp" folder.
    char *none = nullptr;
    ORVASHARE photo{};
    photo.szName = const_cast<char *>("photo");
    photo.szComment = const_cast<char *>("holiday pictures");
    photo.szPath = const_cast<char *>("/volume2/photo");
    photo.szInvalidUsers = none;
    photo.szWriteList = const_cast<char *>("admin");
    photo.nUsersRight = ORVA_SHARE_RW;
    photo.blBrowseable = 1;
    ASSERT_EQ(ORVAShareSet(1, "photo", &photo), 1);
    EXPECT_EQ(tree("/volume2/photo"), pictures);
    EXPECT_FALSE(sandbox.exists("/volume1/photo"));
    EXPECT_EQ(ORVAServiceVolumeGetbyShare("photo"), 2);
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");

    // The photo service follows its share.
    ASSERT_EQ(ORVAServiceVolumeMove(ORVA_SERVICE_PHOTO, 2), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "photo"), "/volume2/photo");
    ORVASERVICE service{};
    ASSERT_EQ(ORVAServiceGet(ORVA_SERVICE_PHOTO, &service), 1);
    EXPECT_EQ(service.iVolID, 2);
    EXPECT_STREQ(service.szTarget, "/volume2/photo");
    // count goes in as the capacity of ids and comes back as the number of services found, so only
    // the first count entries may be read.
    int ids[10];
    int count = 10;
    ASSERT_EQ(ORVAServiceEnumByVolume(ids, &count, 2), 0);
    EXPECT_EQ(std::vector<int>(ids, ids + count), std::vector<int>{ORVA_SERVICE_PHOTO});

    // Volume 2's array loses both disks.
    std::filesystem::remove_all(sandbox.path("/sys/block/md3"));
    // Two slots with no members left: the array is still listed but has no disk.
    test::writeMdArrays(sandbox, {{3, "raid1", 2, {}}});
    // The share move before this point may run rm or mv itself, so only the calls made from here
    // on are judged.
    const size_t callsBefore = sandbox.toolCalls().size();
    EXPECT_EQ(ORVAVolMdScanCrash(), 1);

    EXPECT_EQ(sandbox.read("/proc/mounts").find("/volume2"), std::string::npos);
    EXPECT_NE(sandbox.read("/proc/mounts").find("/volume1"), std::string::npos);
    EXPECT_EQ(test::serviceLink(sandbox, "photo"), "");
    EXPECT_EQ(BlORVAServiceIsEnabled(ORVA_SERVICE_PHOTO), 0);
    // The same call returned 1 while the link existed; 0 means that the service has no place now,
    // which is not the -1 of a failure.
    EXPECT_EQ(ORVAServiceGet(ORVA_SERVICE_PHOTO, &service), 0);
    const std::string smbConf = sandbox.read(SZF_SMB_CONF);
    EXPECT_EQ(smbConf.find("[photo]"), std::string::npos);
    EXPECT_NE(smbConf.find("[public]"), std::string::npos);
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    // Unmounting in the sandbox takes the volume out of /proc/mounts but leaves its folder
    // readable, so the data can still be compared with the snapshot taken before the move.
    EXPECT_EQ(tree("/volume2/photo"), pictures);
    EXPECT_EQ(sandbox.read("/volume1/public/readme"), "stays on volume 1");
    const std::vector<std::string> calls = sandbox.toolCalls();
    // rfind with position 0 matches only at the start: "rm -r x" gives 0 and is reported, while a
    // command that merely has "rm " further on passes.
    for (size_t i = callsBefore; i < calls.size(); ++i)
        EXPECT_TRUE(calls[i].rfind("rm ", 0) != 0 && calls[i].rfind("mv ", 0) != 0) << calls[i];
    // The services that were stopped for the unmount run again.
    EXPECT_TRUE(services.running("S66orvaindexd.sh"));
    EXPECT_TRUE(services.running("S20pgsql.sh"));
}

} // namespace
} // namespace orva
