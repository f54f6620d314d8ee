// The two steps of a share's move to another volume: the copy into the target volume's "@tmp"
// (volume health, links kept as links, the umask) and the move from there into place, which never
// wipes what stands at the final path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "share_support.h"
#include "volumes.h"

namespace orva::test {
namespace {

// A value of "/" stands for a folder, "->" starts a link's target, and other values are file
// contents. The two links punish a copy that follows them: "to-root" would pull in the whole root,
// and "album/up" leads back to its own parent.
const Tree kPictures = {{"file.txt", "data of /volume1/pictures\n"},
                        {"album", "/"},
                        {"album/b.jpg", "b"},
                        {"to-root", "->/"},
                        {"album/up", "->.."}};

// Volumes 1 and 2 can be written, 3 is mounted read-only, and 4 is left out so that it counts as
// unmounted. The base set-up runs first because the mounts and the tree are added to the sandbox
// it lays out.
class ShareMoveTest : public ShareTest {
  protected:
    void SetUp() override {
        ShareTest::SetUp();
        mountVolumes(sandbox, {MountedVolume{1}, MountedVolume{2}, MountedVolume{3, false}});
        makeTree(sandbox, "/volume1/pictures", kPictures);
    }
};

TEST_F(ShareMoveTest, CopyToTmpCopiesTheFolderIntoAFreshTmp) {
    // Something left in "@tmp" must be gone after the copy; the listing below expects "pics" and
    // nothing else.
    sandbox.write("/volume2/@tmp/leftover/x", "from an earlier move");
    const mode_t mask = ::umask(027);
    EXPECT_EQ(ORVAShareCopy2Tmp(1, 2, nullptr, "pictures", "pics"), 0);
    // umask returns the mask it replaces, so this one call both checks that the copy put 027 back
    // and restores the mask of the test process.
    EXPECT_EQ(::umask(mask), 027u);
    EXPECT_EQ(sandbox.list("/volume2/@tmp"), std::vector<std::string>{"pics"});
    EXPECT_EQ(readTree(sandbox, "/volume2/@tmp/pics"), kPictures);
    EXPECT_EQ(readTree(sandbox, "/volume1/pictures"), kPictures);

    // The subfolder locates the source but isn't repeated in the target: "a/b" plus "deep" arrives
    // as "@tmp/deep".
    sandbox.write("/volume1/a/b/deep/file", "deep");
    EXPECT_EQ(ORVAShareCopy2Tmp(1, 2, "a/b", "deep", "deep"), 0);
    EXPECT_EQ(sandbox.read("/volume2/@tmp/deep/file"), "deep");
}

TEST_F(ShareMoveTest, CopyToTmpRefusesBadSourcesAndUnwritableTargets) {
    std::filesystem::create_symlink("pictures", sandbox.path("/volume1/link"));
    // With this link as the subfolder, "root" plus "etc" would lead to /etc, off the volume. The
    // other link points at a good folder and is refused all the same, since a source must be a
    // folder itself.
    std::filesystem::create_symlink("/", sandbox.path("/volume1/root"));
    struct Case {
        int source, target;
        const char *subfolder, *name, *targetName;
        int code;
    } cases[] = {
        {1, 3, nullptr, "pictures", "pics", OLIB_ERR_VOLUME_READONLY},
        {1, 4, nullptr, "pictures", "pics", OLIB_ERR_VOLUME_UNMOUNTED},
        {1, 2, nullptr, "missing", "pics", OLIB_ERR_NO_SHARE_PATH},
        {1, 2, nullptr, "link", "pics", OLIB_ERR_NO_SHARE_PATH},
        {1, 2, "root", "etc", "pics", OLIB_ERR_NO_SHARE_PATH},
        {1, 2, nullptr, "..", "pics", OLIB_ERR_BAD_ARGUMENT},
        {1, 2, nullptr, "pictures", "a/b", OLIB_ERR_BAD_ARGUMENT},
        {1, 2, "../..", "pictures", "pics", OLIB_ERR_BAD_ARGUMENT},
        {1, 2, "/abs", "pictures", "pics", OLIB_ERR_BAD_ARGUMENT},
        {1, 2, nullptr, "", "pics", OLIB_ERR_BAD_ARGUMENT},
        {1, 9, nullptr, "pictures", "pics", OLIB_ERR_BAD_ARGUMENT},
    };
    // Volume 4 and volume 9 fail differently: the first is a possible volume that isn't mounted,
    // the second a bad argument. No case may leave a staged copy or touch the source.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " to volume " + std::to_string(c.target));
        EXPECT_EQ(ORVAShareCopy2Tmp(c.source, c.target, c.subfolder, c.name, c.targetName), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_FALSE(sandbox.exists("/volume2/@tmp/pics"));
        EXPECT_EQ(readTree(sandbox, "/volume1/pictures"), kPictures);
    }
}

TEST_F(ShareMoveTest, TmpToNewMovesIntoPlaceButNeverOverData) {
    ASSERT_EQ(ORVAShareCopy2Tmp(1, 2, nullptr, "pictures", "pics"), 0);
    // Something at the final path that is not an empty folder stays, and the move is refused.
    sandbox.write("/volume2/pics/keep", "earlier data");
    EXPECT_EQ(ORVAShareTmp2New(2, nullptr, "pics"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MOVE_FAILED);
    EXPECT_EQ(sandbox.read("/volume2/pics/keep"), "earlier data");
    // A refused move also discards the staged copy, so the copy has to be made again before the
    // next attempt.
    EXPECT_FALSE(sandbox.exists("/volume2/@tmp/pics"));

    ASSERT_EQ(ORVAShareCopy2Tmp(1, 2, nullptr, "pictures", "pics"), 0);
    std::filesystem::remove_all(sandbox.path("/volume2/pics"));
    // An empty folder at the final path holds nothing to lose, so the move may take its place. The
    // result has mode 0777.
    sandbox.mkdir("/volume2/pics");
    EXPECT_EQ(ORVAShareTmp2New(2, nullptr, "pics"), 0);
    EXPECT_EQ(readTree(sandbox, "/volume2/pics"), kPictures);
    EXPECT_EQ(modeOf(sandbox, "/volume2/pics"), 0777u);
    EXPECT_EQ(sandbox.list("/volume2/@tmp"), std::vector<std::string>{});

    ASSERT_EQ(ORVAShareCopy2Tmp(1, 2, nullptr, "pictures", "pics"), 0);
    // The same name under a subfolder is a different final path, so /volume2/pics from the move
    // before doesn't stand in the way.
    sandbox.mkdir("/volume2/sub");
    EXPECT_EQ(ORVAShareTmp2New(2, "sub", "pics"), 0);
    EXPECT_EQ(readTree(sandbox, "/volume2/sub/pics"), kPictures);

    struct Case {
        int volume;
        const char *subfolder, *name;
        int code;
    } cases[] = {
        {2, nullptr, "nothing", OLIB_ERR_NO_SHARE_PATH},
        {2, nullptr, "..", OLIB_ERR_BAD_ARGUMENT},
        {2, "..", "pics", OLIB_ERR_BAD_ARGUMENT},
        {0, nullptr, "pics", OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ORVAShareTmp2New(c.volume, c.subfolder, c.name), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    // After the refusals, ".." among them, the share moved earlier is still whole.
    EXPECT_EQ(readTree(sandbox, "/volume2/pics"), kPictures);
}

} // namespace
} // namespace orva::test
