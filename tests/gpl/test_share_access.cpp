// Whether a user may use a path through a share, and whether a share's user list names a user.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "file_changes.h"
#include "share_test_support.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

TEST_F(ShareTest, AListNamesUsersPlainlyThroughUsersAndThroughLocalGroups) {
    struct Case {
        const char *user;
        const char *list;
        int named;
    } cases[] = {
        {"alice", "bob,ALICE", 1},
        {"Alice", "alice", 1},
        {"alice", "alice2,@alice", 0},
        {"alice", "@users", 1},  // primary group 100
        {"root", "@Users", 1},   // primary group 0
        {"ftp", "@users", 0},    // primary group 21
        {"alice", "@users2", 0}, // no such group
        // A user without a local entry is not in "@users"; the rest of the list still counts.
        {"carol", "@users,carol", 1},
        {"DOM\\carol", "@users,@staff,DOM\\carol", 1},
        {"carol", "@users", 0},
        {"alice", "@staff", 1},
        {"BOB", "@SALES", 1}, // group and member compared case-less
        {"admin", "@staff", 0},
        {"nobody", "@staff", 0}, // "nobody" frames the member list
        {"alice", "@nogroup,alice", 1},
        {"", ",x,", 0},
        {"", "", 0},
        {nullptr, "alice", 0},
        {"alice", nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(share::SHAREIIsUserInList(c.user, c.list), c.named)
            << (c.user ? c.user : "NULL") << " in " << (c.list ? c.list : "NULL");
}

// The members a group gave are kept while the group file looks the same, yet a change that keeps
// the file's size and times is seen, and the fault seam sees the read either way.
TEST_F(ShareTest, AKeptGroupFollowsEveryChangeOfTheGroupFile) {
    const std::string file = sandbox.path("/etc/group");
    auto groupFile = [](const char *member) {
        return std::string("root:x:0:\nstaff:x:65536:nobody,") + member + ",bob,nobody\n";
    };
    for (auto change : {rewriteInPlace, replaceByRename}) {
        sandbox.write("/etc/group", groupFile("alice"));
        letTheFileSettle();
        {
            io::SeamPause pause; // a read the seam does not count is not kept
            EXPECT_EQ(share::SHAREIIsUserInList("alice", "@staff"), 1);
        }
        io::clearFaults();
        EXPECT_EQ(share::SHAREIIsUserInList("alice", "@staff"), 1);
        const long long callsOfARead = io::callsSoFar();
        EXPECT_GE(callsOfARead, 2);
        EXPECT_EQ(share::SHAREIIsUserInList("alice", "@staff"), 1);
        EXPECT_EQ(io::callsSoFar(), 2 * callsOfARead);
        for (io::Op op : {io::Op::Open, io::Op::Read}) {
            io::failNth(op, 1, EIO);
            EXPECT_EQ(share::SHAREIIsUserInList("alice", "@staff"), 0);
            io::clearFaults();
        }

        change(file, groupFile("carla"));
        EXPECT_EQ(share::SHAREIIsUserInList("alice", "@staff"), 0);
        EXPECT_EQ(share::SHAREIIsUserInList("carla", "@staff"), 1);
        letTheFileSettle();
        EXPECT_EQ(share::SHAREIIsUserInList("carla", "@staff"), 1);
        change(file, groupFile("alice"));
        EXPECT_EQ(share::SHAREIIsUserInList("alice", "@staff"), 1);
        EXPECT_EQ(share::SHAREIIsUserInList("carla", "@staff"), 0);
    }
}

class ShareAccessTest : public ShareTest {
  protected:
    void SetUp() override {
        ShareTest::SetUp();
        std::vector<ShareDefinition> shares = fixtureShares();
        // A section without a path comes first: it must not cover every folder.
        shares.insert(shares.begin(), {"nopath", "", "", "", "admin,alice,bob", "", 2, true});
        // "/volume1/music" is a prefix of this share's folder name, not one of its folders.
        shares.push_back({"music2", "/volume1/music2", "", "", "bob", "", 4, true});
        shares.push_back({"musicsnap", "/volume1/music.snap", "", "", "alice", "", 4, true});
        shares.push_back({"mixed", "/volume2/mixed", "", "", "@users,DOM\\carol", "", 4, true});
        writeSmbConf(sandbox, shares);
        for (const char *dir :
             {"/volume1/music/albums", "/volume1/music2", "/volume1/public/inner",
              "/volume1/homes/alice/docs", "/volume1/homes/bob", "/volume1/home/Alice",
              "/volume1/.snapshot/GMT-2024.1/music/albums", "/volume1/.snapshot/GMT-2024/music",
              "/volume1/.snapshot/GMT-2024.12/music", "/volume2/mixed"})
            sandbox.mkdir(dir);
        fs::create_symlink("/volume1/music", sandbox.path("/volume1/public/toMusic"));
        fs::create_symlink("/", sandbox.path("/volume1/public/toRoot"));
        fs::create_symlink("../..", sandbox.path("/volume1/public/inner/up"));
    }
};

TEST_F(ShareAccessTest, TheFirstShareHoldingThePathDecidesFromItsLists) {
    struct Case {
        const char *user;
        const char *path;
        int may;
    } cases[] = {
        {"alice", "/volume1/music", 1}, // "@users" writes
        {"alice", "/volume1/music/albums", 1},
        {"ALICE", "/volume1/music/albums", 1},
        {"bob", "/volume1/music", 0},   // denied, although in "@users"
        {"carol", "/volume1/music", 0}, // no local entry, not named
        {"bob", "/volume1/music2", 1},  // the share of exactly that folder
        {"alice", "/volume1/music2", 0},
        {"admin", "/volume1/public/inner", 0}, // lists empty; the path-less section covers nothing
        {"alice", "/volume2/photo", 1},        // "@staff"
        {"bob", "/volume2/photo", 1},
        {"admin", "/volume2/photo", 0},
        {"admin", "/volume2/archive", 1},
        {"alice", "/volume2/archive", 0},
        {"DOM\\carol", "/volume2/mixed", 1},
        {"alice", "/volume2/mixed", 1},
        // Links are followed inside the appliance first.
        {"alice", "/volume1/public/toMusic/albums", 1},
        {"bob", "/volume1/public/toMusic", 0},
        {"bob", "/volume1/public/inner/up/music2", 1},
        {"root", "/volume1/public/toRoot", 0}, // "/"
        {"alice", "/volume1", 0},              // no second '/'
        {"alice", "/volume1/missing", 0},
        {"alice", "/volume3/x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ORVAShareIsUnderValidPath(c.user, c.path), c.may) << c.user << " " << c.path;
}

TEST_F(ShareAccessTest, HomeFoldersAndSnapshots) {
    struct Case {
        const char *user;
        const char *path;
        int may;
    } cases[] = {
        {"alice", "/volume1/homes/alice", 1},
        {"alice", "/volume1/homes/alice/docs", 1},
        {"ALICE", "/volume1/homes/alice", 1},
        {"alice", "/volume1/home/Alice", 1},
        {"alice", "/volume1/homes/bob", 0},
        {"alice", "/volume1/homes", 0},
        {"root", "/volume1/homes", 1},
        {"root", "/volume1/homes/bob", 1},
        {"Root", "/volume1/homes/bob", 0},
        // "<volume>/.snapshot/<ten characters>/<share>" is tested as "<volume>/<share>.snap/<name>/".
        {"alice", "/volume1/.snapshot/GMT-2024.1/music/albums", 1},
        {"alice", "/volume1/.snapshot/GMT-2024.1/music", 1},
        {"bob", "/volume1/.snapshot/GMT-2024.1/music", 0},
        {"alice", "/volume1/.snapshot/GMT-2024/music", 0},    // nine characters
        {"alice", "/volume1/.snapshot/GMT-2024.12/music", 0}, // eleven
        {"alice", "/volume1/.snapshot/GMT-2024.1", 0},        // nothing after the name
    };
    for (const Case &c : cases)
        EXPECT_EQ(ORVAShareIsUnderValidPath(c.user, c.path), c.may) << c.user << " " << c.path;
}

TEST_F(ShareAccessTest, FailuresOfTheCheck) {
    OLIBErrSet(0);
    EXPECT_EQ(ORVAShareIsUnderValidPath(nullptr, "/volume1/music"), -1);
    EXPECT_EQ(ORVAShareIsUnderValidPath("alice", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    // A share before the deciding one that cannot be read fails the check; one after it does not.
    const std::string good = sandbox.read("/usr/orva/etc/smb.conf");
    const std::string broken = "[broken]\n\tpath=/volume9/x\n\tguest ok=no\n\twriteable=yes\n";
    sandbox.write("/usr/orva/etc/smb.conf", good + broken);
    EXPECT_EQ(ORVAShareIsUnderValidPath("alice", "/volume1/music"), 1);
    sandbox.write("/usr/orva/etc/smb.conf",
                  "[global]\n\tworkgroup=W\n" + broken + good.substr(good.find("[nopath]")));
    EXPECT_EQ(ORVAShareIsUnderValidPath("alice", "/volume1/music"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_CONVERSION);
    EXPECT_NE(sandbox.read("/.platform/syslog").find("failed to get share [broken]!"), std::string::npos);
    sandbox.write("/usr/orva/etc/smb.conf", good);

    {
        test::LockHolder holder(sandbox, "lock_smb");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(ORVAShareIsUnderValidPath("alice", "/volume1/music"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_CONVERSION);
        // The home folders need no share.
        EXPECT_EQ(ORVAShareIsUnderValidPath("alice", "/volume1/homes/alice"), 1);
    }
    EXPECT_NE(sandbox.read("/.platform/syslog").find("failed to enumerate shares!"), std::string::npos);
}

} // namespace
} // namespace orva::test
