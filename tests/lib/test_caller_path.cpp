// A caller's path argument read in its two views: what this process opens and what the appliance
// calls it, or refused when it would lead out of the simulated appliance.
#include <gtest/gtest.h>

#include <orva/error.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/root.h"
#include "sandbox.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// "host | appliance", or "refused".
std::string views(const std::string &path) {
    const std::optional<CallerPath> read = callerPath(path);
    return read ? read->host.str() + " | " + read->appliance : "refused";
}

class CallerPathTest : public SandboxTest {
  protected:
    void SetUp() override {
        sandbox.mkdir("/volume1/music");
        before_ = fs::current_path();
    }
    void TearDown() override { fs::current_path(before_); }

    // The root's path, and a directory beside it that the appliance does not hold.
    const std::string root = sandbox.root();
    const std::string beside = fs::path(sandbox.root()).parent_path().string() + "/elsewhere";

  private:
    fs::path before_;
};

TEST_F(CallerPathTest, AbsolutePathsLandUnderTheRootOrAreRefused) {
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        // Inside the root: taken as it is, the appliance view without the root.
        {root + "/etc/passwd", root + "/etc/passwd | /etc/passwd"},
        {root, root + " | /"},
        {root + "/", root + " | /"},
        {root + "/volume1/music/", root + "/volume1/music/ | /volume1/music/"},
        // Anything else is an appliance path, a host path outside the root included.
        {"/etc/passwd", root + "/etc/passwd | /etc/passwd"},
        {"/", root + " | /"},
        {beside + "/file", root + beside + "/file | " + beside + "/file"},
        {root + "x/file", root + root + "x/file | " + root + "x/file"},
        // The host view is resolved by its text; the appliance view is the caller's.
        {"//etc/./x//y/", root + "/etc/x/y/ | //etc/./x//y/"},
        {"/volume1/music/../music", root + "/volume1/music | /volume1/music/../music"},
        {root + "/a/../b", root + "/b | /a/../b"},
        // A ".." above the appliance's "/" leads out of the root.
        {root + "/..", "refused"},
        {root + "/../" + fs::path(beside).filename().string() + "/file", "refused"},
        {"/../etc/passwd", "refused"},
        {"/volume1/../../x", "refused"},
        {"", " | "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(views(c.path), c.expected) << c.path;
}

TEST_F(CallerPathTest, RelativePathsStartAtAWorkingDirectoryInsideTheRoot) {
    fs::current_path(sandbox.path("/volume1/music"));
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"a.mp3", root + "/volume1/music/a.mp3 | a.mp3"},
        {".", root + "/volume1/music | ."},
        {"../../etc/", root + "/etc/ | ../../etc/"},
        {"../../..", "refused"},
        {"../../../x", "refused"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(views(c.path), c.expected) << c.path;

    fs::current_path(sandbox.root());
    EXPECT_EQ(views("etc"), root + "/etc | etc");
    EXPECT_EQ(views(".."), "refused");
    // From outside the root no relative path names a file of the appliance.
    fs::current_path(fs::path(sandbox.root()).parent_path());
    EXPECT_EQ(views(fs::path(sandbox.root()).filename().string() + "/etc"), "refused");
}

TEST_F(CallerPathTest, WithoutARootEveryPathIsTakenAsGiven) {
    ::unsetenv("ORVA_ROOT");
    for (const std::string path : {"/etc/passwd", "../../x", "/../x", "", "a//b/./"})
        EXPECT_EQ(views(path), path + " | " + path);
    ::setenv("ORVA_ROOT", sandbox.root().c_str(), 1);
}

TEST_F(CallerPathTest, APathArgumentKeepsNullAndStoresBadArgumentWhenRefused) {
    OLIBErrSet(0);
    const PathArgument none(nullptr);
    EXPECT_FALSE(none.refused());
    EXPECT_EQ(none.host(), nullptr);
    EXPECT_EQ(none.appliance(), nullptr);
    EXPECT_EQ(OLIBErrGet(), 0);

    const PathArgument file("/etc/passwd");
    EXPECT_FALSE(file.refused());
    EXPECT_EQ(file.host()->str(), root + "/etc/passwd");
    EXPECT_EQ(std::string(file.appliance()), "/etc/passwd");

    const PathArgument out("/../x");
    EXPECT_TRUE(out.refused());
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

} // namespace
} // namespace orva::test
