// The services' table, links and switches: what ORVAServiceGet reads, the enabled list, switching
// off and the links under "/var/services".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/volservice.h>

#include "base/fileio.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvaservice/service_internal.h"
#include "shares.h"
#include "volservices.h"
#include "volumes.h"

namespace orva {
namespace {

// Drives the service calls against an appliance tree laid out in a sandbox. Their state lives in
// three places: the switches in the SZF_ORVAINFO text, the links under "/var/services" and the
// paths of the shares. A test lays these out, makes a call, then checks the return value, the
// error code and what the files and links hold now. SetUp lays the shares, volumes and link folder
// before a test adds links of its own. The lock wait outlives a test, so SetUp shortens it and
// TearDown puts it back.
class ServiceRecordTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // With no wait allowed, a call that finds lock_orvainfo held fails at once instead of
        // stalling the test for seconds.
        service::orvainfoLockSeconds = 0;
        test::writeShareTree(sandbox);
        // The event log the service control writes to.
        sandbox.mkdir("/var/log");
        test::mountVolumes(sandbox, {{1}, {2}});
        sandbox.mkdir("/var/services");
    }
    void TearDown() override { service::orvainfoLockSeconds = 5; }

    // The count goes in as the room in the array and comes back as the number of ids written,
    // which bounds the copy. Ten slots are enough for the eight services.
    std::vector<int> listed(int selector) const {
        int ids[10];
        int count = 10;
        EXPECT_EQ(ORVAServiceGetAll(ids, &count, selector), 0);
        return std::vector<int>(ids, ids + count);
    }
    std::vector<int> onVolume(int volume) const {
        int ids[10];
        int count = 10;
        EXPECT_EQ(ORVAServiceEnumByVolume(ids, &count, volume), 0);
        return std::vector<int>(ids, ids + count);
    }
};

// No link exists yet, so a result of 0 means that the record was filled but the service has no
// place: volume 0 and an empty target. Service 8 shows that name and link may differ, and 5 and 6
// share one switch, so turning either off turns off both.
TEST_F(ServiceRecordTest, TheTableGivesEachServiceItsNameLinkSwitchAndKindOfPlace) {
    struct Case {
        int id;
        const char *name, *link, *key;
        // Type 1 services live in a share, type 2 below "@database", and type 0 in a folder whose
        // name gets an "@" in front, as the test of ORVAServiceLinkSet further down shows.
        int type, hasSwitch;
    } cases[] = {
        {1, "web", "/var/services/web", "runweb", 1, 1},
        {2, "photo", "/var/services/photo", "runphoto", 1, 1},
        {3, "NetBackup", "/var/services/NetBackup", "runnetbkp", 1, 1},
        {4, "download", "/var/services/download", "download_enabled", 0, 1},
        {5, "video", "/var/services/video", "runmediaservice", 1, 1},
        {6, "music", "/var/services/music", "runmediaservice", 1, 1},
        {7, "mysql", "/var/services/mysql", "runmysql", 2, 1},
        {8, "spool", "/var/services/printer", "", 0, 0},
    };
    for (const Case &c : cases) {
        ORVASERVICE record{};
        EXPECT_EQ(ORVAServiceGet(c.id, &record), 0) << c.id;
        EXPECT_EQ(record.id, c.id);
        EXPECT_STREQ(record.szName, c.name);
        EXPECT_STREQ(record.szLinkPath, c.link);
        EXPECT_STREQ(record.szEnableKey, c.key);
        EXPECT_EQ(record.iShareType, c.type) << c.id;
        EXPECT_EQ(record.blHasSwitch, c.hasSwitch) << c.id;
        EXPECT_EQ(record.iVolID, 0);
        EXPECT_STREQ(record.szTarget, "");
    }
    ORVASERVICE record{};
    for (int id : {0, 9, -1}) {
        // The error code outlives a call, so it is cleared first; a code left by the round before
        // would pass the check.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAServiceGet(id, &record), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(record.id, id);
    }
    EXPECT_EQ(ORVAServiceGet(1, nullptr), -1);
}

// The links hold the appliance's view; only the root's folders count, never the host's.
TEST_F(ServiceRecordTest, AServiceIsPlacedWhenItsLinkNamesAFolderOnADataVolume) {
    sandbox.mkdir("/volume1/@download");
    sandbox.mkdir("/volume1/@database/mysql");
    sandbox.mkdir("/volume1/a-place-whose-name-makes-the-link-longer-than-the-record");
    // A result of 1 needs an absolute target naming an existing folder below the volume, without
    // ".." and short enough for the record. So "/volume1" alone gives 0, and so does
    // "/volume1/../volume2/photo", though the folder it leads to exists. These are answers, not
    // errors, and leave the target empty.
    struct Case {
        int id;
        const char *word, *target;
        int result, volume;
    } cases[] = {
        {2, "photo", "/volume2/photo", 1, 2},
        {4, "download", "/volume1/@download", 1, 1},
        {7, "mysql", "/volume1/@database/mysql", 1, 1},
        {6, "music", "/volume2/music", 0, 0},
        {1, "web", "/volume1", 0, 0},
        {3, "NetBackup", "/volume1/../volume2/photo", 0, 0},
        {5, "video", "volume2/photo", 0, 0},
        {8, "printer", "/volume1/a-place-whose-name-makes-the-link-longer-than-the-record", 0, 0},
    };
    for (const Case &c : cases) {
        test::linkService(sandbox, c.word, c.target);
        ORVASERVICE record{};
        EXPECT_EQ(ORVAServiceGet(c.id, &record), c.result) << c.target;
        EXPECT_EQ(record.iVolID, c.volume) << c.target;
        EXPECT_STREQ(record.szTarget, c.result == 1 ? c.target : "") << c.target;
    }

    // A name under "/var/services" that is no link cannot be read as one: the table is still filled.
    sandbox.write("/var/services/web", "not a link");
    ORVASERVICE record{};
    EXPECT_EQ(ORVAServiceGet(1, &record), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_CONVERSION);
    EXPECT_STREQ(record.szName, "web");
}

// Here the number in the link's text is enough: "/volume3/@download" gives 3 although SetUp mounts
// only 1 and 2. ORVAServiceGet is stricter and wants the folder to exist. A target with no folder
// below the volume gives 0, as does a missing link, while a plain file in the link's place is an
// error.
TEST_F(ServiceRecordTest, TheVolumeOfALink) {
    test::linkService(sandbox, "download", "/volume3/@download");
    test::linkService(sandbox, "web", "/volume1");
    sandbox.write("/var/services/file", "");
    struct Case {
        const char *link;
        int result, code;
    } cases[] = {
        {"/var/services/download", 3, 0}, {"/var/services/web", 0, -1},
        {"/var/services/none", 0, 0},     {"/var/services/file", -1, OLIB_ERR_CONVERSION},
        {"", -1, OLIB_ERR_BAD_ARGUMENT},  {nullptr, -1, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAServiceLinkGetVolume(c.link), c.result) << (c.link ? c.link : "NULL");
        if (c.code >= 0) {
            EXPECT_EQ(OLIBErrGet(), c.code) << (c.link ? c.link : "NULL");
        }
    }
}

// The run switches take "yes" in capitals or small letters, but only as the whole value, so
// "yesno" and "y" leave a service off. A missing key means off too.
TEST_F(ServiceRecordTest, TheEnabledListFollowsTheSwitches) {
    struct Case {
        const char *orvainfo;
        std::vector<int> enabled;
    } cases[] = {
        {"", {}},
        {"runweb=\"yes\"\nrunphoto=\"YES\"\nrunmysql=\"no\"\n", {1, 2}},
        // The photo share also serves the media server, which lists it alone.
        {"runmediaservice=\"Yes\"\n", {2, 5, 6}},
        // The download manager reads its own switch, exactly "yes".
        {"download_enabled=\"yes\"\nrunnetbkp=\"yes\"\n", {3, 4}},
        {"download_enabled=\"YES\"\nrunmysql=\"yes\"\n", {7}},
        {"runweb=\"yesno\"\nrunphoto=\"y\"\n", {}},
    };
    for (const Case &c : cases) {
        sandbox.write(SZF_ORVAINFO, c.orvainfo);
        EXPECT_EQ(listed(ORVA_SERVICE_SELECT_ENABLED), c.enabled) << c.orvainfo;
        for (int id = 1; id <= 8; ++id) {
            const bool on = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
            // The list may hold photo for the media server while its own switch is off, so the two
            // answers differ in the runmediaservice case; photo is checked alone after the loop.
            if (id != 2) {
                EXPECT_EQ(BlORVAServiceIsEnabled(id), on ? 1 : 0) << c.orvainfo << " " << id;
            }
        }
    }
    // Listed for the media server's sake, the photo switch itself stays off.
    sandbox.write(SZF_ORVAINFO, "runmediaservice=\"yes\"\n");
    EXPECT_EQ(BlORVAServiceIsEnabled(2), 0);
    EXPECT_EQ(listed(ORVA_SERVICE_SELECT_ALL), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // 2 is neither selector, as both would list services with this file. An unknown selector is
    // answered with success and an empty list.
    EXPECT_EQ(listed(2), std::vector<int>{});
    EXPECT_EQ(BlORVAServiceIsEnabled(9), 0);
}

TEST_F(ServiceRecordTest, TheListCountsOrRefusesAnArrayTooSmall) {
    // A null array with a count of 0 asks for the size alone; with any other count it is refused,
    // as below.
    int count = 0;
    EXPECT_EQ(ORVAServiceGetAll(nullptr, &count, ORVA_SERVICE_SELECT_ALL), 0);
    EXPECT_EQ(count, 8);
    int ids[3] = {0, 0, 0};
    // Eight ids do not fit in three places, so the call fails and leaves the count alone instead
    // of raising it to the size needed.
    count = 3;
    EXPECT_EQ(ORVAServiceGetAll(ids, &count, ORVA_SERVICE_SELECT_ALL), -1);
    EXPECT_EQ(count, 3);
    count = 2;
    EXPECT_EQ(ORVAServiceGetAll(nullptr, &count, ORVA_SERVICE_SELECT_ALL), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAServiceGetAll(ids, nullptr, ORVA_SERVICE_SELECT_ALL), -1);
}

TEST_F(ServiceRecordTest, SwitchingOffWritesTheServicesOwnSwitch) {
    const std::string before = "runweb=\"yes\"\nrunmysql=\"yes\"\ndownload_enabled=\"yes\"\n"
                               "download_when=\"01:00-02:00\"\ndownload_order=\"user\"\n";
    // Each case starts again from the same text. A key that is present changes in place and the
    // other lines keep their order; a missing one, such as runnetbkp for service 3, is added at
    // the end. Service 8 has no switch, so the call succeeds, leaves the file alone and writes a
    // line to the log.
    struct Case {
        int id;
        std::string after;
    } cases[] = {
        {1, "runweb=\"no\"\nrunmysql=\"yes\"\ndownload_enabled=\"yes\"\ndownload_when=\"01:00-02:00\"\n"
            "download_order=\"user\"\n"},
        {7, "runweb=\"yes\"\nrunmysql=\"no\"\ndownload_enabled=\"yes\"\ndownload_when=\"01:00-02:00\"\n"
            "download_order=\"user\"\n"},
        {3, before + "runnetbkp=\"no\"\n"},
        // The download manager's whole record goes off: no time window, the request order.
        {4, "runweb=\"yes\"\nrunmysql=\"yes\"\ndownload_enabled=\"no\"\ndownload_when=\"\"\n"
            "download_order=\"request\"\n"},
        {8, before},
    };
    for (const Case &c : cases) {
        sandbox.write(SZF_ORVAINFO, before);
        EXPECT_EQ(ORVAServiceDisable(c.id), 0) << c.id;
        EXPECT_EQ(sandbox.read(SZF_ORVAINFO), c.after) << c.id;
    }
    EXPECT_NE(sandbox.read("/.platform/syslog").find("printer has no disable option"), std::string::npos);
    EXPECT_EQ(ORVAServiceDisable(9), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

// The switch is written under lock_orvainfo, and a write that fails is reported.
TEST_F(ServiceRecordTest, ASwitchThatCannotBeWrittenIsAFailure) {
    const std::string before = "runweb=\"yes\"\n";
    sandbox.write(SZF_ORVAINFO, before);
    {
        test::LockHolder holder(sandbox, "lock_orvainfo");
        // Without the lock really held, the -1 expected next would prove nothing, so the test
        // stops here.
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(ORVAServiceDisable(1), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    }
    EXPECT_EQ(sandbox.read(SZF_ORVAINFO), before);
    // The new text takes the file's place by a rename, so when that step fails the old text must
    // still be there in full.
    io::failNth(io::Op::Rename, 1);
    EXPECT_EQ(ORVAServiceDisable(1), -1);
    EXPECT_EQ(sandbox.read(SZF_ORVAINFO), before);
}

TEST_F(ServiceRecordTest, ServicesOnAVolumeByTheirShareOrTheirLink) {
    // photo lies on volume 2 and music on volume 1 by their shares' paths, whatever their links say.
    test::linkService(sandbox, "photo", "/volume1/photo");
    // download and mysql have no share, so their links alone place them: download on volume 2,
    // mysql on volume 1.
    test::linkService(sandbox, "download", "/volume2/@download");
    test::linkService(sandbox, "mysql", "/volume1/@database/mysql");
    EXPECT_EQ(onVolume(1), (std::vector<int>{6, 7}));
    EXPECT_EQ(onVolume(2), (std::vector<int>{2, 4}));
    EXPECT_EQ(onVolume(3), std::vector<int>{});
    EXPECT_EQ(BlORVAServiceIsOnVolume(2, 2), 1);
    EXPECT_EQ(BlORVAServiceIsOnVolume(2, 1), 0);
    EXPECT_EQ(BlORVAServiceIsOnVolume(8, 1), 0);
    EXPECT_EQ(BlORVAServiceIsOnVolume(2, 5), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(BlORVAServiceIsOnVolume(9, 1), -1);

    int ids[1];
    int count = 1;
    EXPECT_EQ(ORVAServiceEnumByVolume(ids, &count, 2), -1);
    count = 10;
    EXPECT_EQ(ORVAServiceEnumByVolume(nullptr, &count, 2), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ServiceRecordTest, SwitchingOffAVolumeRemovesItsLinksAndReportsAMissingOne) {
    sandbox.write(SZF_ORVAINFO, "runphoto=\"yes\"\nrunmysql=\"yes\"\ndownload_enabled=\"yes\"\n");
    test::linkService(sandbox, "photo", "/volume2/photo");
    test::linkService(sandbox, "download", "/volume2/@download");
    test::linkService(sandbox, "mysql", "/volume1/@database/mysql");
    EXPECT_EQ(ORVAServiceDisableByVolume(2), 0);
    EXPECT_EQ(sandbox.list("/var/services"), std::vector<std::string>{"mysql"});
    EXPECT_EQ(sandbox.read(SZF_ORVAINFO), "runphoto=\"no\"\nrunmysql=\"yes\"\ndownload_enabled=\"no\"\n"
                                          "download_order=\"request\"\ndownload_when=\"\"\n");
    // The photo share still lies on volume 2 but has no link left: switched off, reported.
    sandbox.write(SZF_ORVAINFO, "runphoto=\"yes\"\n");
    // The missing link turns the result into -1 but does not undo the switch, so a caller that
    // sees -1 must not take the switches as unchanged.
    EXPECT_EQ(ORVAServiceDisableByVolume(2), -1);
    EXPECT_EQ(sandbox.read(SZF_ORVAINFO), "runphoto=\"no\"\n");
    EXPECT_EQ(sandbox.list("/var/services"), std::vector<std::string>{"mysql"});
    EXPECT_EQ(ORVAServiceDisableByVolume(0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ServiceRecordTest, SwitchingAllOffStopsAtTheFirstServiceThatCannotBeSwitchedOff) {
    sandbox.write(SZF_ORVAINFO, "runweb=\"yes\"\n");
    test::linkService(sandbox, "web", "/volume1/web");
    test::linkService(sandbox, "printer", "/volume1/@spool");
    {
        test::LockHolder holder(sandbox, "lock_orvainfo");
        // A service's switch is written before its link is removed, and the first failure ends the
        // run. With the lock held web cannot be switched off, so its link stays; spool, which has
        // no switch to write, is not reached, so the printer link stays too.
        EXPECT_EQ(ORVAServiceDisableAll(), -1);
    }
    EXPECT_EQ(sandbox.list("/var/services"), (std::vector<std::string>{"printer", "web"}));
    // Six of the eight services have no link here, yet the result is 0: unlike
    // ORVAServiceDisableByVolume, this call does not report a missing link.
    EXPECT_EQ(ORVAServiceDisableAll(), 0);
    EXPECT_EQ(sandbox.list("/var/services"), std::vector<std::string>{});
    for (const char *key :
         {"runweb", "runphoto", "runnetbkp", "download_enabled", "runmediaservice", "runmysql"})
        EXPECT_NE(sandbox.read(SZF_ORVAINFO).find(std::string(key) + "=\"no\""), std::string::npos) << key;
}

TEST_F(ServiceRecordTest, ALinkPointsAtThePlaceOfItsKindEvenBeforeThePlaceExists) {
    // The kind of service shapes the target: download becomes "@download", mysql goes below
    // "@database", and a share keeps its name as given, capital P included, though its link stays
    // in small letters.
    struct Case {
        int id;
        const char *place;
        int volume;
        const char *word, *target;
    } cases[] = {
        {4, "download", 2, "download", "/volume2/@download"},
        {7, "mysql", 1, "mysql", "/volume1/@database/mysql"},
        {2, "Photo", 2, "photo", "/volume2/Photo"},
        {8, "spool", 1, "printer", "/volume1/@spool"},
    };
    // "/var/services" that is a plain file becomes a folder.
    ASSERT_EQ(::rmdir(sandbox.path("/var/services").c_str()), 0);
    sandbox.write("/var/services", "stray file");
    for (const Case &c : cases) {
        EXPECT_EQ(ORVAServiceLinkSet(c.id, c.place, c.volume), 0) << c.target;
        EXPECT_EQ(test::serviceLink(sandbox, c.word), c.target);
    }
    EXPECT_EQ(ORVAServiceLinkRemove(4), 0);
    EXPECT_EQ(ORVAServiceLinkRemove(4), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_FILE);
    EXPECT_EQ(ORVAServiceLinkRemove(0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ServiceRecordTest, APlaceThatIsNoSingleNameIsRefusedAndNothingChanges) {
    // The link points at volume 1 while the refused places are tried with volume 2, so a link
    // changed by mistake would show.
    test::linkService(sandbox, "download", "/volume1/@download");
    const char *places[] = {
        "",  ".",           "..",        "../etc", "a/b",
        "/", "line\nbreak", "tab\there", nullptr,  "a-place-name-far-too-long-for-the-record-to-read-back"};
    for (const char *place : places) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAServiceLinkSet(4, place, 2), -1) << (place ? place : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(test::serviceLink(sandbox, "download"), "/volume1/@download");
    }
    EXPECT_EQ(ORVAServiceLinkSet(4, "download", 5), -1);
    EXPECT_EQ(ORVAServiceLinkSet(9, "download", 1), -1);
    EXPECT_EQ(test::serviceLink(sandbox, "download"), "/volume1/@download");
}

TEST_F(ServiceRecordTest, TheServiceAndVolumeOfAShare) {
    // Share names are compared whole and without regard to capitals: "WEB" is service 1, but
    // "photos" is none. download and mysql give 0 because their places are not shares.
    struct Case {
        const char *name;
        int id;
    } ids[] = {{"Photo", 2}, {"WEB", 1},      {"netbackup", 3}, {"Video", 5},
               {"music", 6}, {"download", 0}, {"mysql", 0},     {"photos", 0}};
    for (const Case &c : ids)
        EXPECT_EQ(ORVAServiceGetIDByShare(c.name), c.id) << c.name;
    OLIBErrSet(0);
    EXPECT_EQ(ORVAServiceGetIDByShare(""), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    EXPECT_EQ(ORVAServiceVolumeGetbyShare("PHOTO"), 2);
    EXPECT_EQ(ORVAServiceVolumeGetbyShare("music"), 1);
    EXPECT_EQ(ORVAServiceVolumeGetbyShare("usbshare1"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_ON_VOLUME);
    EXPECT_EQ(ORVAServiceVolumeGetbyShare("nosuchshare"), -1);
    EXPECT_EQ(ORVAServiceVolumeGetbyShare(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ServiceRecordTest, AFolderIsEmptyWhenItHoldsNoEntry) {
    sandbox.mkdir("/volume1/empty");
    sandbox.write("/volume1/hidden/.keep", "");
    sandbox.write("/volume1/file", "");
    // A missing folder, or a file in its place, counts as empty too, and only OLIB_ERR_DIR_MISSING
    // tells it from a folder that is there with nothing in it. A bad argument gives 0, the same
    // answer as a folder in use, so callers need the code there as well.
    struct Case {
        const char *path;
        int result, code;
    } cases[] = {
        {"/volume1/empty", 1, 0},
        {"/volume1/hidden", 0, 0},
        {"/volume1/missing", 1, OLIB_ERR_DIR_MISSING},
        {"/volume1/file", 1, OLIB_ERR_DIR_MISSING},
        {"", 0, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, 0, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(BlORVAServiceDirIsEmpty(c.path), c.result) << (c.path ? c.path : "NULL");
        EXPECT_EQ(OLIBErrGet(), c.code) << (c.path ? c.path : "NULL");
    }
}

} // namespace
} // namespace orva
