// Which data volumes are mounted, their sizes and health, and on which one a folder exists: read
// from the root's mount table and the statfs facts of its mount points.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <orva/error.h>
#include <orva/volume.h>

#include "sandbox.h"
#include "volumes.h"

namespace orva {
namespace {

using test::MountedVolume;

// Exercises the volume record, health check, list, folder scan and writability answer against a
// mount table and statfs facts written into a sandbox. Each test arranges those files, calls the
// library and compares results, error codes and sometimes the syslog. Tests that look at the error
// code first set it to this sentinel, so a code left untouched can be told from one the call has
// set.
constexpr int kSentinelCode = 0x7700;

// The list as "number:device:mount point:writable" items, and freed.
std::vector<std::string> listed(int firstOnly = 0) {
    std::vector<std::string> items;
    // A null list skips the loop and gives an empty vector, so a failed listing and one with no
    // volumes look the same here.
    PORVAVOLINFOLIST list = ORVAVolInfoListGet(firstOnly);
    for (PORVAVOLINFOLIST element = list; element != nullptr; element = element->next) {
        const ORVAVOLINFO &info = element->info;
        items.push_back(std::to_string(info.volume) + ":" + info.szDevice + ":" + info.szMountPoint + ":" +
                        std::to_string(info.svi_writeable));
    }
    // The items hold their own copies of the strings, so the elements can be freed before
    // returning.
    ORVAVolInfoListFree(list);
    return items;
}

class VolumeInfoTest : public test::SandboxTest {
  protected:
    // Volumes 2 to 4 are refused on a model without RAID, so the tests start from one that has it.
    void SetUp() override { test::makeRaidModel(sandbox); }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    // The root file system line always comes first and must never be taken for a data volume. All
    // four mount points get the same facts, so the rows differ only in their mount lines.
    void mountLines(const std::string &lines) const {
        test::writeMountTable(sandbox, "/dev/root / ext3 rw 0 0\n" + lines);
        for (const char *mountPoint : {"/volume1", "/volume2", "/volume3", "/volume10"})
            test::writeStatfsFacts(sandbox, mountPoint, 4096, 1000, 500);
    }
};

// Read-only means one of the comma-separated options is "ro", wherever it stands, in the record of
// one volume and in the list alike.
TEST_F(VolumeInfoTest, MountLinesGiveHealthAndListEntries) {
    // Health is asked for volume 1 only: 0 means not mounted, 1 read-only and 2 writable. That is
    // why the row with only /volume2 expects health 0 but still one list entry. In
    // "errors=remount-ro" and "rootcontext=x" the letters "ro" are only part of an option, so both
    // stay writable.
    struct Case {
        const char *lines;
        int health;
        std::vector<std::string> list;
    } cases[] = {
        {"/dev/md2 /volume1 ext3 rw,data=ordered 0 0\n", 2, {"1:/dev/md2:/volume1:1"}},
        {"/dev/md2 /volume1 ext3 ro 0 0\n", 1, {"1:/dev/md2:/volume1:0"}},
        {"/dev/md2 /volume1 ext3 ro,noatime 0 0\n", 1, {"1:/dev/md2:/volume1:0"}},
        {"/dev/md2 /volume1 ext3 noatime,ro 0 0\n", 1, {"1:/dev/md2:/volume1:0"}},
        {"/dev/md2 /volume1 ext3 rw,errors=remount-ro 0 0\n", 2, {"1:/dev/md2:/volume1:1"}},
        {"/dev/md2 /volume1 ext3 rootcontext=x,rw 0 0\n", 2, {"1:/dev/md2:/volume1:1"}},
        {"/dev/md2\t/volume1\text3\tro\t0\t0\n", 1, {"1:/dev/md2:/volume1:0"}},
        {"", 0, {}},
        {"/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0\n", 0, {}},
        {"/dev/md3 /volume2 ext3 rw 0 0\n", 0, {"2:/dev/md3:/volume2:1"}},
        // "/volume1" is found in "/volume10" too, and "/volume10" is listed as volume 1.
        {"/dev/md9 /volume10 ext3 ro 0 0\n", 1, {"1:/dev/md9:/volume10:0"}},
    };
    for (const Case &c : cases) {
        mountLines(c.lines);
        // No health value is -7, so an expected 0 proves that the call wrote its output.
        int health = -7;
        EXPECT_EQ(ORVAVolHealthCheck(1, &health), 0) << c.lines;
        EXPECT_EQ(health, c.health) << c.lines;
        EXPECT_EQ(listed(), c.list) << c.lines;
    }
}

TEST_F(VolumeInfoTest, InfoGetFillsTheRecordFromTheFirstMatchingLine) {
    // With 4096-byte blocks, 262144 blocks make 1 GiB. Volume 1 therefore has 3 GiB in total, and
    // its 131072 available blocks make 0.5 GiB.
    test::mountVolumes(sandbox, {MountedVolume{1, true, 4096, 262144 * 3, 131072}, MountedVolume{2, false}});
    ORVAVOLINFO info{};
    ASSERT_EQ(ORVAVolInfoGet(1, &info), 0);
    EXPECT_EQ(info.volume, 1);
    EXPECT_EQ(info.state, 1);
    EXPECT_STREQ(info.szDevice, "/dev/md2");
    EXPECT_STREQ(info.szMountPoint, "/volume1");
    EXPECT_FLOAT_EQ(info.total, 3.0f);
    EXPECT_FLOAT_EQ(info.available, 0.5f);
    EXPECT_EQ(info.svi_writeable, 1);
    ASSERT_EQ(ORVAVolInfoGet(2, &info), 0);
    EXPECT_STREQ(info.szDevice, "/dev/md3");
    EXPECT_EQ(info.svi_writeable, 0);

    // Long fields are cut to the record; the sizes keep their fractions.
    test::writeMountTable(sandbox,
                          "/dev/mapper/a-long-name /volume1/" + std::string(40, 'd') + " ext3 rw 0 0\n");
    // The arguments are block size, total blocks and available blocks. Here the total is 1536 *
    // 1024 bytes, about 0.0015 GiB, which a whole-number division would turn into 0.
    test::writeStatfsFacts(sandbox, "/volume1", 1024, 1536, 3);
    ASSERT_EQ(ORVAVolInfoGet(1, &info), 0);
    // 15 characters of the device name are kept.
    EXPECT_STREQ(info.szDevice, "/dev/mapper/a-l");
    // 31 characters are kept: the 9 of "/volume1/" and 22 of the 40 letters.
    EXPECT_EQ(std::string(info.szMountPoint), "/volume1/" + std::string(22, 'd'));
    EXPECT_FLOAT_EQ(info.total, 1536.0f * 1024 / 1073741824.0f);
    EXPECT_FLOAT_EQ(info.available, 3.0f * 1024 / 1073741824.0f);
}

// An unmounted volume is not an error: the call returns 0, and state 0 is what tells the caller.
// Only the number and the state are checked as written, so a caller must not read the other fields
// without looking at state first.
TEST_F(VolumeInfoTest, AnUnmountedVolumeKeepsWhatTheCallerSet) {
    test::mountVolumes(sandbox, {MountedVolume{2}});
    ORVAVOLINFO info;
    // The fill leaves the text fields without a terminator, which is why only the first character
    // of the device is compared below.
    std::memset(&info, 'x', sizeof info);
    info.svi_writeable = 7;
    ASSERT_EQ(ORVAVolInfoGet(1, &info), 0);
    EXPECT_EQ(info.volume, 1);
    EXPECT_EQ(info.state, 0);
    EXPECT_EQ(info.svi_writeable, 7);
    EXPECT_EQ(info.szDevice[0], 'x');
}

TEST_F(VolumeInfoTest, BadArgumentsAndFailuresReportTheirCodes) {
    test::mountVolumes(sandbox, {MountedVolume{1}, MountedVolume{2}});
    ORVAVOLINFO info{};
    int health = -7;
    // The rows share one sandbox and their changes add up, so their order matters. Once the model
    // has lost RAID, the later rows use volume 1, which is valid on every model. Removing the
    // mount table comes last because the statfs row still needs it.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"volume 0", [] {}, [&] { return ORVAVolInfoGet(0, &info); }, OLIB_ERR_BAD_ARGUMENT},
        {"volume 5", [] {}, [&] { return ORVAVolInfoGet(5, &info); }, OLIB_ERR_BAD_ARGUMENT},
        {"no record", [] {}, [&] { return ORVAVolInfoGet(1, nullptr); }, OLIB_ERR_BAD_ARGUMENT},
        {"no health output", [] {}, [&] { return ORVAVolHealthCheck(1, nullptr); }, OLIB_ERR_BAD_ARGUMENT},
        {"volume 2 on a model without RAID",
         [&] { sandbox.write("/etc.defaults/orvainfo.conf", "supportraid=\"no\"\n"); },
         [&] { return ORVAVolHealthCheck(2, &health); }, OLIB_ERR_BAD_ARGUMENT},
        {"statfs fails", [&] { ::unlink(sandbox.path("/.platform/statfs/volume1").c_str()); },
         [&] { return ORVAVolHealthCheck(1, &health); }, OLIB_ERR_READ},
        {"no mount table", [&] { ::unlink(sandbox.path("/proc/mounts").c_str()); },
         [&] { return ORVAVolHealthCheck(1, &health); }, OLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        c.arrange();
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }
    EXPECT_EQ(health, -7) << "a failed check leaves the output alone";
    EXPECT_NE(syslog().find("Failed to open /proc/mounts"), std::string::npos) << syslog();
    EXPECT_NE(syslog().find("Failed to statfs mount point : /volume1"), std::string::npos) << syslog();
    EXPECT_NE(syslog().find("ORVAVolHealthCheck("), std::string::npos) << syslog();

    // A failed statfs leaves the rest of the record filled and both sizes 0.
    test::mountVolumes(sandbox, {MountedVolume{1}});
    ::unlink(sandbox.path("/.platform/statfs/volume1").c_str());
    // Both sizes start at 9, so reading 0 afterwards shows that the failing call reset them.
    info.total = 9;
    info.available = 9;
    EXPECT_EQ(ORVAVolInfoGet(1, &info), -1);
    EXPECT_EQ(info.state, 1);
    EXPECT_STREQ(info.szMountPoint, "/volume1");
    EXPECT_EQ(info.total, 0.0f);
    EXPECT_EQ(info.available, 0.0f);
}

// The table names volumes 3, 1 and 2 in that order. The full list comes back as 1, 2, 3, but
// asking for the first only gives volume 3, the first line of the table and not the lowest number.
TEST_F(VolumeInfoTest, ListIsSortedByNumberAndFirstOnlyTakesTheTableOrder) {
    test::mountVolumes(sandbox, {MountedVolume{3}, MountedVolume{1, false}, MountedVolume{2}});
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:/dev/md2:/volume1:0", "2:/dev/md3:/volume2:1",
                                                  "3:/dev/md4:/volume3:1"}));
    EXPECT_EQ(listed(1), (std::vector<std::string>{"3:/dev/md4:/volume3:1"}));

    PORVAVOLINFOLIST list = ORVAVolInfoListGet(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->info.state, 1);
    EXPECT_FLOAT_EQ(list->info.total, 1.0f);
    EXPECT_FLOAT_EQ(list->info.available, 0.5f);
    ORVAVolInfoListFree(list);
    // Freeing a null list must be harmless, since a listing without volumes returns null.
    ORVAVolInfoListFree(nullptr);
}

// The caller never gets a partial list: every element built so far is freed (the sanitizer build
// sees a leak).
TEST_F(VolumeInfoTest, AFailedListIsNullWithItsCode) {
    // A null result alone does not mean failure: the empty table also gives null but leaves the
    // error code as it was. In the failing rows /volume1 is good and /volume2 is not, so the
    // failure comes after a usable line. Unlike the single record, which cuts long fields, the
    // list refuses them: "/dev/mapper/sixteen" has 19 characters where 15 fit, and the mount point
    // has 32 where 31 fit.
    struct Case {
        const char *what;
        std::string table;
        bool facts;
        int code;
    } cases[] = {
        {"empty table", "/dev/root / ext3 rw 0 0\n", true, kSentinelCode},
        {"statfs fails on the second", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n",
         false, OLIB_ERR_READ},
        {"device name too long", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/mapper/sixteen /volume2 ext3 rw 0 0\n",
         true, OLIB_ERR_BUFFER_TOO_SMALL},
        {"mount point too long",
         "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2/" + std::string(23, 'd') + " ext3 rw 0 0\n", true,
         OLIB_ERR_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        test::writeMountTable(sandbox, c.table);
        ::unlink(sandbox.path("/.platform/statfs/volume2").c_str());
        test::writeStatfsFacts(sandbox, "/volume1", 4096, 10, 5);
        // The facts of /volume2 from the row before were removed above, so this flag alone decides
        // whether its statfs can succeed.
        if (c.facts) test::writeStatfsFacts(sandbox, "/volume2", 4096, 10, 5);
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(ORVAVolInfoListGet(0), nullptr) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }
    ::unlink(sandbox.path("/proc/mounts").c_str());
    EXPECT_EQ(ORVAVolInfoListGet(0), nullptr);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_NE(syslog().find("open /proc/mounts error"), std::string::npos);
    EXPECT_NE(syslog().find("Buffer too small"), std::string::npos);
}

// Volume 1 holds /photo but is read-only, so the answer is 3. On volume 2 "music" is a plain file
// and does not count, which again leaves volume 3. "/" exists on every volume and so gives 2, the
// first writable one. A folder found nowhere gives 0, not an error.
TEST_F(VolumeInfoTest, ScanFindsTheFirstWritableVolumeHoldingTheFolder) {
    test::mountVolumes(sandbox, {MountedVolume{1, false}, MountedVolume{2}, MountedVolume{3}});
    sandbox.mkdir("/volume1/photo");
    sandbox.mkdir("/volume3/photo");
    sandbox.mkdir("/volume3/a b/c");
    sandbox.write("/volume2/music", "a file, not a folder");
    sandbox.mkdir("/volume3/music");
    struct Case {
        const char *rel;
        int result;
    } cases[] = {
        {"/photo", 3}, {"/music", 3}, {"/a b/c", 3}, {"/", 2}, {"/video", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ORVAVolAllVolumeScan(c.rel), c.result) << c.rel;

    // With its slash this path has 4087 characters, one more than is accepted. The path of 4086
    // tried further down passes the check and is simply not found.
    const std::string tooLong = "/" + std::string(4086, 'a');
    const char *bad[] = {nullptr, "", "photo", "/../../etc", "/photo/./x", "/photo/..", tooLong.c_str()};
    for (const char *rel : bad) {
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(ORVAVolAllVolumeScan(rel), -1) << (rel ? rel : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << (rel ? rel : "NULL");
    }
    EXPECT_EQ(ORVAVolAllVolumeScan(("/" + std::string(4085, 'a')).c_str()), 0);

    test::mountVolumes(sandbox, {});
    EXPECT_EQ(ORVAVolAllVolumeScan("/photo"), 0);
    EXPECT_NE(syslog().find("ORVAVolAllVolumeScan("), std::string::npos);
}

// The answer is 1 also when nothing is mounted, so it does not prove that a read-only volume
// exists. One writable volume among several is enough for 0.
TEST_F(VolumeInfoTest, NoneWritableUnlessOneMountedVolumeIs) {
    struct Case {
        std::vector<MountedVolume> volumes;
        int result;
    } cases[] = {
        {{}, 1},
        {{MountedVolume{1, false}}, 1},
        {{MountedVolume{1, false}, MountedVolume{2, false}}, 1},
        {{MountedVolume{1, false}, MountedVolume{2, true}}, 0},
        {{MountedVolume{1, true}}, 0},
    };
    for (const Case &c : cases) {
        test::mountVolumes(sandbox, c.volumes);
        EXPECT_EQ(BlORVAVolNoneWritable(), c.result) << c.volumes.size();
    }
}

// A mount table that cannot be read leaves no volume to scan or write to: the answers stand, and the
// reader's failure is what the library error code says.
TEST_F(VolumeInfoTest, UnreadableMountTableAnswersNoneAndReportsTheReader) {
    test::mountVolumes(sandbox, {MountedVolume{1}});
    sandbox.mkdir("/volume1/photo");
    ::unlink(sandbox.path("/proc/mounts").c_str());
    // The answers are the same as for a folder not found and for no writable volume, so only the
    // error code tells a caller that the table could not be read.
    OLIBErrSet(kSentinelCode);
    EXPECT_EQ(ORVAVolAllVolumeScan("/photo"), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    // Set again because the scan has just left OLIB_ERR_OPEN behind, which would let the next
    // check pass without the second call reporting anything.
    OLIBErrSet(kSentinelCode);
    EXPECT_EQ(BlORVAVolNoneWritable(), 1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
}

// grep reads the root's table and every path is looked up under the root, whatever its name holds.
TEST(VolumeInfoRoot, AnswersInARootWithABlankAndADot) {
    // This test builds its own sandbox to choose the directory name, so it does without the
    // fixture and has to set up the RAID model itself. Volume 2 would be refused otherwise.
    test::Sandbox sandbox("root with blank.d-");
    test::makeRaidModel(sandbox);
    test::mountVolumes(sandbox, {MountedVolume{1, false}, MountedVolume{2}});
    sandbox.mkdir("/volume2/photo");
    int health = -1;
    ASSERT_EQ(ORVAVolHealthCheck(1, &health), 0);
    EXPECT_EQ(health, 1);
    ASSERT_EQ(ORVAVolHealthCheck(2, &health), 0);
    EXPECT_EQ(health, 2);
    EXPECT_EQ(ORVAVolAllVolumeScan("/photo"), 2);
    EXPECT_EQ(BlORVAVolNoneWritable(), 0);
}

} // namespace
} // namespace orva
