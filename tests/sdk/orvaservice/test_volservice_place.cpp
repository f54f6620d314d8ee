// Finding, preparing, moving and removing the services' places on the data volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/share.h>
#include <orva/volservice.h>

#include "base/fileio.h"
#include "sandbox.h"
#include "sdk/orvaservice/service_internal.h"
#include "services.h"
#include "shares.h"
#include "smbconf.h"
#include "volservices.h"
#include "volumes.h"

namespace orva {
namespace {

// Services have their data in a folder or a share on a volume, and a link under /var/services
// names that place. The tests set up data, links and smb.conf by hand, call one placing function
// and then check all three, because a failure may leave them at different stages.
class ServicePlaceTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::writeShareTree(sandbox);
        // The event log the service control writes to.
        sandbox.mkdir("/var/log");
        test::mountVolumes(sandbox, {{1}, {2}});
        sandbox.mkdir("/var/services");
        sandbox.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod"});
        test::installChown(sandbox);
    }

    // 0 is accepted because a service without a link still yields a usable record; only a negative
    // result is a failure. Tests alter the returned copy freely to build unusual records.
    ORVASERVICE record(int id) const {
        ORVASERVICE service{};
        EXPECT_GE(ORVAServiceGet(id, &service), 0);
        return service;
    }
    // lstat looks at the entry itself, so a link standing in place of the folder would not pass
    // for it. The mask drops the file type bits, leaving a value such as 0755 to compare.
    mode_t mode(const std::string &path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(sandbox.path(path).c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    uid_t owner(const std::string &path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(sandbox.path(path).c_str(), &st), 0) << path;
        return st.st_uid;
    }

    test::ServiceFakes services{sandbox};
};

TEST_F(ServicePlaceTest, TheScanFindsTheFirstWritableVolumeHoldingTheData) {
    // The false makes volume 1 read-only, so the first volume that qualifies for new data is 2.
    test::mountVolumes(sandbox, {{1, false}, {2}, {3}});
    struct Case {
        int id;
        std::vector<const char *> folders;
        // scan is the volume where the data was found, 0 if there is none; suggest is the volume
        // to use, which falls back to the first writable one.
        int scan, suggest;
    } cases[] = {
        {4, {}, 0, 2},
        {4, {"/volume3/@download"}, 3, 3},
        {4, {"/volume1/@download", "/volume3/@download"}, 3, 3},
        {7, {"/volume2/@database/mysql"}, 2, 2},
        {7, {"/volume2/mysql", "/volume2/@mysql"}, 0, 2},
        {8, {"/volume2/@spool"}, 2, 2},
        {2, {}, 2, 2},
        {6, {}, 1, 1},
    };
    // With @download on volumes 1 and 3 the scan skips the read-only 1 and gives 3. For service 7
    // only @database/mysql counts, so /volume2/mysql and /volume2/@mysql give 0, and the
    // suggestion falls back to 2. Service 6 gives 1 with no folder made, so the writable rule does
    // not hold for it.
    for (const Case &c : cases) {
        for (const char *folder : c.folders)
            sandbox.mkdir(folder);
        ORVASERVICE service = record(c.id);
        EXPECT_EQ(ORVAServiceVolumeScan(&service), c.scan) << c.id;
        EXPECT_EQ(ORVAServiceVolumeSuggest(&service), c.suggest) << c.id;
        // A folder left behind would be found by the next case of the same service.
        for (const char *folder : c.folders)
            std::filesystem::remove_all(sandbox.path(folder));
    }
    // A share-kind service without its share has no volume to give.
    ORVASERVICE web = record(1);
    EXPECT_EQ(ORVAServiceVolumeScan(&web), -1);
    ORVASERVICE bad = record(4);
    bad.iShareType = 3;
    EXPECT_EQ(ORVAServiceVolumeScan(&bad), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAServiceVolumeScan(nullptr), -1);

    // With no writable volume left there is nothing to fall back to, and the suggestion is 0.
    test::mountVolumes(sandbox, {{1, false}});
    ORVASERVICE download = record(4);
    EXPECT_EQ(ORVAServiceVolumeSuggest(&download), 0);
}

TEST_F(ServicePlaceTest, PreparingAPlaceMakesTheShareOrTheFolder) {
    ORVASERVICE web = record(1);
    ASSERT_EQ(ORVAServiceVolumeSet(&web, 2), 0);
    PORVASHARE share = ORVAShareGetCaseLess("web");
    ASSERT_NE(share, nullptr);
    EXPECT_STREQ(share->szPath, "/volume2/web");
    EXPECT_STREQ(share->szWriteList, "admin");
    EXPECT_STREQ(share->szReadList, "");
    EXPECT_EQ(share->nUsersRight, ORVA_SHARE_RW);
    EXPECT_EQ(share->blBrowseable, 1);
    // The caller owns the returned record, so it is freed only after the last field has been
    // checked.
    ORVAShareFree(share);
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volume2/web")));
    // An existing share is no failure.
    EXPECT_EQ(ORVAServiceVolumeSet(&web, 1), 0);

    ORVASERVICE download = record(4);
    ASSERT_EQ(ORVAServiceVolumeSet(&download, 2), 0);
    EXPECT_EQ(mode("/volume2/@download"), 0755u);
    sandbox.write("/volume2/@download/keep", "data");
    // Preparing the same place twice must keep what is in the folder, since the service may
    // already be using it.
    ASSERT_EQ(ORVAServiceVolumeSet(&download, 2), 0);
    EXPECT_EQ(sandbox.read("/volume2/@download/keep"), "data");
    // A file standing where the folder belongs gives way.
    sandbox.write("/volume1/@download", "stray");
    ASSERT_EQ(ORVAServiceVolumeSet(&download, 1), 0);
    EXPECT_EQ(mode("/volume1/@download"), 0755u);

    ORVASERVICE mysql = record(7);
    // For the database the call succeeds without making a folder, so a 0 from this function does
    // not promise that the place exists.
    EXPECT_EQ(ORVAServiceVolumeSet(&mysql, 2), 0);
    EXPECT_FALSE(sandbox.exists("/volume2/@database"));

    ORVASERVICE hostile = record(4);
    // The name becomes part of a path: "a/../../etc" after "/volume1/@" would resolve to /etc,
    // outside the volume. Such names and an empty one are refused before any folder is made.
    for (const char *name : {"..", "a/../../etc", ""}) {
        std::snprintf(hostile.szName, sizeof hostile.szName, "%s", name);
        EXPECT_EQ(ORVAServiceVolumeSet(&hostile, 1), -1) << name;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // Volume 5 is not mounted.
    EXPECT_EQ(ORVAServiceVolumeSet(&download, 5), -1);
    EXPECT_EQ(ORVAServiceVolumeSet(nullptr, 1), -1);
}

TEST_F(ServicePlaceTest, MovingADirectoryServiceCarriesItsDataToTheNewVolume) {
    sandbox.write("/volume1/@download/queue/a.part", "partial");
    sandbox.write("/volume1/@download/list", "urls");
    test::linkService(sandbox, "download", "/volume1/@download");
    // The link tells the move where the data lies now. Afterwards the old folder and the copy
    // under volume 2's @tmp must both be gone, leaving the data in one place.
    ASSERT_EQ(ORVAServiceVolumeMove(4, 2), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "download"), "/volume2/@download");
    EXPECT_EQ(sandbox.read("/volume2/@download/queue/a.part"), "partial");
    EXPECT_EQ(sandbox.read("/volume2/@download/list"), "urls");
    EXPECT_FALSE(sandbox.exists("/volume1/@download"));
    EXPECT_FALSE(sandbox.exists("/volume2/@tmp/@download"));

    // Already there: nothing runs.
    const size_t calls = sandbox.toolCalls().size();
    ASSERT_EQ(ORVAServiceVolumeMove(4, 2), 0);
    EXPECT_EQ(sandbox.toolCalls().size(), calls);
}

TEST_F(ServicePlaceTest, MovingTheDatabaseGivesItsFolderToAdmin) {
    sandbox.write("/volume1/@database/mysql/db/table.MYD", "rows");
    test::linkService(sandbox, "mysql", "/volume1/@database/mysql");
    ASSERT_EQ(ORVAServiceVolumeMove(7, 2), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "mysql"), "/volume2/@database/mysql");
    EXPECT_EQ(sandbox.read("/volume2/@database/mysql/db/table.MYD"), "rows");
    // Only the mysql folder is required to leave volume 1; nothing is said about its parent
    // @database.
    EXPECT_FALSE(sandbox.exists("/volume1/@database/mysql"));
    // admin's number in the root's passwd, which the host does not know.
    const std::string passwd = sandbox.read("/etc/passwd");
    // The leading newline ties the match to the start of a line, so a name that merely ends in
    // "admin" does not match. at + 1 then steps over that newline.
    const size_t at = passwd.find("\nadmin:");
    ASSERT_NE(at, std::string::npos);
    const std::string line = test::splitLines(passwd.substr(at + 1))[0];
    // The uid is the third field, after the second colon. In "admin:x:1024:100" the colons are at
    // 5 and 7, so uidAt is 8, and the next colon at 12 gives the four characters "1024".
    const size_t uidAt = line.find(':', line.find(':') + 1) + 1;
    const std::string uid = line.substr(uidAt, line.find(':', uidAt) - uidAt);
    // With uid 0 the owner check below could pass without any chown when the tests run as root.
    ASSERT_NE(uid, "0");
    EXPECT_EQ(std::to_string(owner("/volume2/@database")), uid);
}

TEST_F(ServicePlaceTest, PlacingAServiceWithoutDataPreparesItsPlace) {
    ASSERT_EQ(ORVAServiceVolumeMove(4, 2), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "download"), "/volume2/@download");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volume2/@download")));

    ASSERT_EQ(ORVAServiceVolumeMove(7, 1), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "mysql"), "/volume1/@database/mysql");
    // The link is set although its target does not exist yet, so code that follows a service link
    // must expect a dangling one.
    EXPECT_FALSE(sandbox.exists("/volume1/@database"));

    // A share-kind service without its share gets one.
    ASSERT_EQ(ORVAServiceVolumeMove(1, 2), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "web"), "/volume2/web");
    EXPECT_EQ(ORVAServiceVolumeGetbyShare("web"), 2);
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(ServicePlaceTest, AShareServiceIsOnlyRePointed) {
    // photo's share lies on volume 2; the share functions move shares, this only points the link.
    sandbox.write("/volume2/photo/cat.jpg", "jpeg");
    // The call returns 0 with the link pointing to a folder that does not exist, while the picture
    // stays on volume 2. Whoever moves a share service has to move the share first.
    ASSERT_EQ(ORVAServiceVolumeMove(2, 1), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "photo"), "/volume1/photo");
    EXPECT_EQ(sandbox.read("/volume2/photo/cat.jpg"), "jpeg");
    EXPECT_FALSE(sandbox.exists("/volume1/photo"));
    // Placed where its share lies, the link takes the share's own spelling.
    std::filesystem::remove(sandbox.path("/var/services/photo"));
    test::writeSmbConf(sandbox, {{"Photo", "/volume2/Photo"}});
    sandbox.mkdir("/volume2/Photo");
    // The path built from the service name would be /volume2/photo; the expected /volume2/Photo
    // shows that the share is matched without regard to case and its own path is used.
    ASSERT_EQ(ORVAServiceVolumeMove(2, 2), 0);
    EXPECT_EQ(test::serviceLink(sandbox, "photo"), "/volume2/Photo");
}

// Without knowing where the data lies, nothing may change: the link stays and no data moves.
TEST_F(ServicePlaceTest, AScanThatFailsEndsTheMoveBeforeTheLinkChanges) {
    test::linkService(sandbox, "web", "/volume1/web-gone");
    // Without smb.conf the web share cannot be looked up, so the scan fails instead of reporting
    // that there is no data. Taking that for "no data" would re-point the link and lose track of
    // the old place.
    ASSERT_EQ(::unlink(sandbox.path(SZF_SMB_CONF).c_str()), 0);
    const size_t calls = sandbox.toolCalls().size();
    EXPECT_EQ(ORVAServiceVolumeMove(1, 2), -1);
    EXPECT_EQ(test::serviceLink(sandbox, "web"), "/volume1/web-gone");
    EXPECT_EQ(sandbox.toolCalls().size(), calls);
    // A link that cannot be read is no better.
    sandbox.write("/var/services/download", "not a link");
    // A regular file stands where the link belongs, and it must not be overwritten by a new link.
    EXPECT_EQ(ORVAServiceVolumeMove(4, 2), -1);
    EXPECT_EQ(sandbox.read("/var/services/download"), "not a link");
    // 0 means "none" in the scan's results and is not a volume to move to.
    EXPECT_EQ(ORVAServiceVolumeMove(4, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ServicePlaceTest, ACopyThatFailsKeepsTheOldData) {
    test::mountVolumes(sandbox, {{1}, {2, false}});
    sandbox.write("/volume1/@download/list", "urls");
    test::linkService(sandbox, "download", "/volume1/@download");
    // Volume 2 is read-only, so the copy cannot be made. The link is changed before the data is
    // copied, so after -1 from a failed copy a caller cannot assume that the link still names the
    // folder with the data.
    EXPECT_EQ(ORVAServiceVolumeMove(4, 2), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COPY_FAILED);
    // The link points to the new volume, the data stays where it was.
    EXPECT_EQ(test::serviceLink(sandbox, "download"), "/volume2/@download");
    EXPECT_EQ(sandbox.read("/volume1/@download/list"), "urls");
}

TEST_F(ServicePlaceTest, OnlyAFolderReadAndFoundEmptyIsRemoved) {
    sandbox.mkdir("/volume1/@download");
    test::linkService(sandbox, "download", "/volume1/@download");
    sandbox.write("/volume1/@spool/job", "print me");
    test::linkService(sandbox, "printer", "/volume1/@spool");

    // The results are 1 when the place was removed, 0 when there was nothing to remove or it still
    // holds something, and -1 when that could not be found out.
    EXPECT_EQ(ORVAServiceRemoveIfEmpty(8), 0);
    EXPECT_EQ(sandbox.read("/volume1/@spool/job"), "print me");
    EXPECT_EQ(test::serviceLink(sandbox, "printer"), "/volume1/@spool");

    // A folder that cannot be opened may hold anything: it stays, and so does its link.
    io::failNth(io::Op::Open, 1, EIO);
    EXPECT_EQ(ORVAServiceRemoveIfEmpty(4), -1);
    io::clearFaults();
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volume1/@download")));
    EXPECT_EQ(test::serviceLink(sandbox, "download"), "/volume1/@download");

    EXPECT_EQ(ORVAServiceRemoveIfEmpty(4), 1);
    EXPECT_FALSE(sandbox.exists("/volume1/@download"));
    EXPECT_EQ(test::serviceLink(sandbox, "download"), "");
    // The link went with the folder, so a second call finds no place and returns 0, not an error.
    EXPECT_EQ(ORVAServiceRemoveIfEmpty(4), 0);

    // An empty share place goes with its section.
    sandbox.mkdir("/volume1/web");
    // The first fixture share stays beside web, so smb.conf must come through the removal of one
    // section with the other still valid.
    test::writeSmbConf(sandbox, {test::fixtureShares()[0], {"web", "/volume1/web"}});
    test::linkService(sandbox, "web", "/volume1/web");
    EXPECT_EQ(ORVAServiceRemoveIfEmpty(1), 1);
    EXPECT_EQ(sandbox.read(SZF_SMB_CONF).find("[web]"), std::string::npos);
    EXPECT_FALSE(sandbox.exists("/volume1/web"));
    EXPECT_EQ(test::serviceLink(sandbox, "web"), "");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(ServicePlaceTest, RemovingAPlaceRemovesOnlyTheServicesOwnPlace) {
    sandbox.write("/volume1/public/doc", "keep");
    ORVASERVICE download = record(4);
    // The record names a real folder, but not one that belongs to the download service. The target
    // is compared with the service's own place before anything is deleted, so a wrong record
    // cannot take a share's data with it.
    std::snprintf(download.szTarget, sizeof download.szTarget, "%s", "/volume1/public");
    EXPECT_EQ(ORVAServiceShareRemove(&download), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sandbox.read("/volume1/public/doc"), "keep");

    sandbox.write("/volume2/@download/file", "x");
    std::snprintf(download.szTarget, sizeof download.szTarget, "%s", "/volume2/@download");
    // Unlike ORVAServiceRemoveIfEmpty, this removes the folder together with the file in it, so
    // the caller must be sure that the data is no longer needed.
    EXPECT_EQ(ORVAServiceShareRemove(&download), 0);
    EXPECT_FALSE(sandbox.exists("/volume2/@download"));

    ORVASERVICE web = record(1);
    // web is a share service and has no section in smb.conf here, so the removal fails at the
    // share instead of deleting a folder.
    EXPECT_EQ(ORVAServiceShareRemove(&web), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_SECTION);
    EXPECT_EQ(ORVAServiceShareRemove(nullptr), -1);
}

} // namespace
} // namespace orva
