// Appliance paths resolved as realpath() resolves them on the appliance, links followed inside the
// root.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "base/root.h"
#include "sandbox.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// Builds a small tree of directories, files and links in the sandbox and checks what
// resolvedPath() makes of paths written as the appliance sees them. The tree is made anew for each
// test. Success and failure are both turned into one string, the path or the errno, so that one
// table can hold either.
class ResolvedPathTest : public SandboxTest {
  protected:
    void SetUp() override {
        sandbox.mkdir("/volume1/music/albums");
        sandbox.write("/volume1/music/song", "x");
        sandbox.write("/etc/passwd", "root:x:0:0::/:/bin/sh\n");
        link("/volume1/toMusic", "/volume1/music");
        link("/volume1/music/albums/up", "..");
        link("/volume1/toRoot", "/");
        link("/volume1/toEtc", "/etc");
        // Not created in the sandbox, though hosts commonly have it: following the link out of the
        // root would succeed instead of giving ENOENT.
        link("/volume1/toHostOnly", "/usr/share");
        link("/volume1/loopA", "loopB");
        link("/volume1/loopB", "loopA");
    }
    // Only the link's place is mapped into the sandbox; the target is stored as written, so "/etc"
    // stays "/etc".
    void link(const std::string &at, const std::string &target) const {
        fs::create_symlink(target, sandbox.path(at));
    }
    static std::string resolved(const std::string &path) {
        // Cleared so that an old errno is not taken for this call's.
        errno = 0;
        std::optional<std::string> r = resolvedPath(path);
        return r ? *r : "<errno " + std::to_string(errno) + ">";
    }
};

TEST_F(ResolvedPathTest, LinksDotsAndSlashesResolveWithinTheAppliance) {
    // In "/volume1/toMusic/albums/up/..", toMusic leads to /volume1/music, up leads from albums
    // back to music, and the last ".." gives /volume1.
    struct Case {
        const char *path;
        std::string expected;
    } cases[] = {
        {"/volume1/music", "/volume1/music"},
        {"//volume1///music/./albums/", "/volume1/music/albums"},
        {"/volume1/music/albums/../song", "/volume1/music/song"},
        {"/../../volume1/..", "/"},
        {"/volume1/toMusic/song", "/volume1/music/song"},
        {"/volume1/music/albums/up/albums/up/song", "/volume1/music/song"},
        {"/volume1/music/albums/up", "/volume1/music"},
        {"/volume1/toMusic/albums/up/..", "/volume1"},
        {"/volume1/toRoot", "/"},
        {"/volume1/toRoot/volume1/music", "/volume1/music"},
        // An absolute target names the appliance's file, never the host's.
        {"/volume1/toEtc/passwd", "/etc/passwd"},
        {"/volume1/toHostOnly", "<errno " + std::to_string(ENOENT) + ">"},
        {"/volume1/missing", "<errno " + std::to_string(ENOENT) + ">"},
        {"/volume1/music/song/x", "<errno " + std::to_string(ENOTDIR) + ">"},
        {"/volume1/music/song/..", "<errno " + std::to_string(ENOTDIR) + ">"},
        {"/volume1/loopA", "<errno " + std::to_string(ELOOP) + ">"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolved(c.path), c.expected) << c.path;
}

TEST_F(ResolvedPathTest, ARelativePathStartsAtTheWorkingDirectoryInsideTheRoot) {
    const fs::path before = fs::current_path();
    fs::current_path(sandbox.path("/volume1/music"));
    EXPECT_EQ(resolved("albums/../song"), "/volume1/music/song");
    EXPECT_EQ(resolved("."), "/volume1/music");
    // A working directory outside the appliance has no appliance path.
    fs::current_path(sandbox.root() + "/..");
    EXPECT_EQ(resolved("x"), "<errno " + std::to_string(ENOENT) + ">");
    // The working directory belongs to the whole process, so later tests would inherit it.
    fs::current_path(before);
}

} // namespace
} // namespace orva::test
