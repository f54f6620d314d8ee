// Which volumes a model has and which volume a path lies on.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <orva/error.h>
#include <orva/volume.h>

#include "base/fileio.h"
#include "file_changes.h"
#include "sandbox.h"

namespace orva {
namespace {

// Checks three lookups against a sandboxed root: whether the model supports RAID, whether a volume
// number is valid on it, and which number a path starts with. The first two depend on the
// supportraid line that model() writes, while the path lookup is tested with no defaults file. The
// last test calls the RAID lookup repeatedly while the file changes or its reads fail.
class VolumeIdTest : public test::SandboxTest {
  protected:
    // An empty argument writes a file without any supportraid line, so that row covers a missing
    // key, not an empty value.
    void model(const std::string &supportRaid) const {
        sandbox.write("/etc.defaults/orvainfo.conf",
                      supportRaid.empty() ? "unique=\"x\"\n" : "supportraid=\"" + supportRaid + "\"\n");
    }
};

// Volume 1 is valid with or without RAID, while 0 and 5 fail even with it. Letter case is ignored
// in "YES", but "yesno" does not count as yes.
TEST_F(VolumeIdTest, OnlyRaidModelsHaveVolumesTwoToFour) {
    struct Case {
        std::string supportRaid;
        int volume;
        int valid;
    } cases[] = {
        {"yes", 0, 0}, {"yes", 1, 1}, {"yes", 4, 1}, {"YES", 2, 1},   {"yes", 5, 0},
        {"no", 1, 1},  {"no", 2, 0},  {"", 2, 0},    {"yesno", 2, 0},
    };
    for (const Case &c : cases) {
        model(c.supportRaid);
        EXPECT_EQ(BlORVAVolIsValid(c.volume), c.valid) << c.supportRaid << " " << c.volume;
        EXPECT_EQ(BlORVASupportRaid(), c.supportRaid == "yes" || c.supportRaid == "YES" ? 1 : 0);
    }
}

// The number is not held to the model's range, so 12 is returned. Something must follow the slash
// after the number: "/volume1/" fails.
TEST_F(VolumeIdTest, VolumeOfAPath) {
    struct Case {
        const char *path;
        int result;
        int code;
    } cases[] = {
        {"/volume1/music", 1, 0},
        {"/volume12/data", 12, 0},
        {"/volume2/a b/c", 2, 0},
        {"/volume1", -1, OLIB_ERR_BAD_VOLUME_PATH},
        {"/volume1/", -1, OLIB_ERR_BAD_VOLUME_PATH},
        {"/volumes", -1, OLIB_ERR_BAD_VOLUME_PATH},
        {"/volume -1/x", -1, OLIB_ERR_BAD_VOLUME_PATH},
        {"/volume", -1, OLIB_ERR_BAD_ARGUMENT},
        {"/home/volume1/x", -1, OLIB_ERR_BAD_ARGUMENT},
        {"/volume1/../etc", -1, OLIB_ERR_BAD_ARGUMENT},
        {"/volume1/a/./b", -1, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, -1, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAVolGetIDByPath(c.path), c.result) << (c.path ? c.path : "NULL");
        EXPECT_EQ(OLIBErrGet(), c.code) << (c.path ? c.path : "NULL");
    }
    // The prefix "/volume1/" has 9 characters, so 485 characters are accepted and 486 are refused.
    const std::string longest = "/volume1/" + std::string(476, 'a');
    EXPECT_EQ(ORVAVolGetIDByPath(longest.c_str()), 1);
    EXPECT_EQ(ORVAVolGetIDByPath((longest + "a").c_str()), -1);
}

TEST_F(VolumeIdTest, ReadingTheModelLeavesTheLibraryCodeAlone) {
    OLIBErrSet(0x7700);
    EXPECT_EQ(BlORVASupportRaid(), 0); // no defaults file at all
    EXPECT_EQ(OLIBErrGet(), 0x7700);
}

// The switch read once is kept while the defaults file looks the same, yet a change that keeps the
// file's size and times is seen, and the fault seam sees the read either way.
TEST_F(VolumeIdTest, AKeptSwitchFollowsEveryChangeOfTheDefaultsFile) {
    const std::string file = sandbox.path("/etc.defaults/orvainfo.conf");
    for (auto change : {test::rewriteInPlace, test::replaceByRename}) {
        model("yes");
        test::letTheFileSettle();
        {
            io::SeamPause pause; // a read the seam does not count is not kept
            EXPECT_EQ(BlORVASupportRaid(), 1);
        }
        io::clearFaults();
        EXPECT_EQ(BlORVASupportRaid(), 1);
        // The count covers the one call made since clearFaults().
        const long long callsOfARead = io::callsSoFar();
        EXPECT_GE(callsOfARead, 2);
        EXPECT_EQ(BlORVASupportRaid(), 1);
        // An answer from the kept switch must count as many calls as a real read, so two calls
        // give exactly double.
        EXPECT_EQ(io::callsSoFar(), 2 * callsOfARead);
        // An injected failure must win over the kept "yes", and the answer then falls back to 0.
        io::failNth(io::Op::Open, 1, EIO);
        EXPECT_EQ(BlORVASupportRaid(), 0);
        io::failNth(io::Op::Read, 1, EIO);
        EXPECT_EQ(BlORVASupportRaid(), 0);
        io::clearFaults();

        // "nay" is as long as "yes", so the file size stays the same and cannot reveal the change.
        change(file, "supportraid=\"nay\"\n");
        EXPECT_EQ(BlORVASupportRaid(), 0);
        EXPECT_EQ(BlORVAVolIsValid(2), 0);
        test::letTheFileSettle();
        // This call, made after the file has settled, lets the "nay" answer be kept before the
        // next change tests it.
        EXPECT_EQ(BlORVASupportRaid(), 0);
        change(file, "supportraid=\"yes\"\n");
        EXPECT_EQ(BlORVASupportRaid(), 1);
    }
}

} // namespace
} // namespace orva
