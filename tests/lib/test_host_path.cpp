// Host paths as a type of their own: made by mapping an appliance path through the root, or by
// naming one that is a host path by origin; a name appended to one, or its folder, is one too.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/root.h"
#include "sandbox.h"

namespace orva::test {
namespace {

// No text becomes a host path by itself, in either build (tests/strict checks the build without the
// conversions to text).
static_assert(!std::is_convertible_v<std::string, HostPath>);
static_assert(!std::is_constructible_v<HostPath, std::string>);
static_assert(!std::is_convertible_v<const char *, HostPath>);
static_assert(!std::is_constructible_v<HostPath, std::string_view>);
static_assert(!std::is_convertible_v<HostPath, std::string>);
static_assert(!std::is_convertible_v<HostPath, std::string_view>);

using HostPathTest = SandboxTest;

TEST_F(HostPathTest, ANameAppendedOrTheFolderTakenStaysUnderTheRoot) {
    const std::string root = sandbox.root();
    const HostPath etc = hostPath("/etc");
    EXPECT_EQ(etc + "/passwd", hostPath("/etc/passwd"));
    EXPECT_EQ(hostPath("/etc/passwd") + ".tmp.1", root + "/etc/passwd.tmp.1");
    HostPath grown = etc;
    grown += "/group";
    EXPECT_EQ(grown, hostPath("/etc/group"));
    EXPECT_EQ(etc, root + "/etc") << "appending to a copy leaves the original";

    struct Case {
        HostPath path;
        std::string folder;
    };
    const Case cases[] = {
        {hostPath("/etc/passwd"), root + "/etc"}, {hostPath("/etc/"), root + "/etc"},
        {HostPath::alreadyMapped("/"), "/"},      {HostPath::alreadyMapped("/vmlinuz"), "/"},
        {HostPath::alreadyMapped("zImage"), "."}, {HostPath::alreadyMapped("b@ckup/mtd_1"), "b@ckup"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.path.folder(), c.folder) << c.path;
}

TEST_F(HostPathTest, OnlyHostPathMapsAnAppliancePath) {
    const std::string root = sandbox.root();
    // A path that is a host path by origin keeps its text; the same text as an appliance path goes
    // under the root.
    EXPECT_EQ(HostPath::alreadyMapped(root + "/etc/passwd"), hostPath("/etc/passwd"));
    EXPECT_EQ(HostPath::alreadyMapped("/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(hostPath("/etc/passwd"), root + "/etc/passwd");
    EXPECT_EQ(hostPath("relative/name"), "relative/name");
    EXPECT_TRUE(HostPath().empty());
}

TEST_F(HostPathTest, APathArgumentHandsOutTheCheckedHostPath) {
    const PathArgument none(nullptr);
    EXPECT_FALSE(none.host());
    const PathArgument passwd("/etc/passwd");
    ASSERT_TRUE(passwd.host());
    EXPECT_EQ(*passwd.host(), hostPath("/etc/passwd"));
    // A path inside the root is the caller's host path already: resolved for this process to open,
    // the caller's text in the appliance's view.
    const PathArgument inside((sandbox.root() + "/etc/../etc/group").c_str());
    ASSERT_TRUE(inside.host());
    EXPECT_EQ(*inside.host(), hostPath("/etc/group"));
    EXPECT_EQ(std::string(inside.appliance()), "/etc/../etc/group");
}

} // namespace
} // namespace orva::test
