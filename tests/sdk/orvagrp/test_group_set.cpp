// Creating and changing local groups: the group lines written (golden files), the gid index, what a
// rename carries along (share lists, the description, an NT mapping), refused requests, failures
// at every step, and processes creating groups at once.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/lock.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "accounts.h"
#include "base/fileio.h"
#include "fault_sweep.h"
#include "group_support.h"
#include "sandbox.h"
#include "sdk/orvagrp/group_internal.h"

namespace orva::test {
namespace {

// The line the tree's group file begins with, newline included. withIndex() relies on its exact
// length, so it has to change together with the tree.
constexpr char kIndex65538[] = "#$_@GID__INDEX@_$65538$\n";

// The tree's group file with another index value.
std::string withIndex(const std::string &file, int next) {
    // Works on a copy and overwrites as many characters as kIndex65538 has, without looking at
    // them. The text passed in must therefore begin with that line, or part of a group line would
    // be lost.
    std::string out = file;
    out.replace(0, std::strlen(kIndex65538), "#$_@GID__INDEX@_$" + std::to_string(next) + "$\n");
    return out;
}

// A null name asks set() for a new group, and the request holds the new name followed by the
// members. In the first case "BOB" is written as "bob", "nosuch" has no account and is dropped,
// and the order asked for is kept between the two "nobody" entries.
TEST_F(GroupTest, CreateAppendsTheGroupWithItsLocalMembersAsPasswdSpellsThem) {
    struct Case {
        const char *name;
        std::vector<const char *> members;
        const char *line;
    } cases[] = {
        {"team", {"BOB", "nosuch", "alice"}, "team:x:65538:nobody,bob,alice,nobody"},
        {"empty", {}, "empty:x:65538:nobody,nobody"},
        {"ghosts", {"nosuch"}, "ghosts:x:65538:nobody,nobody"},
        // An empty first member gives the group no members at all.
        {"first", {"", "bob"}, "first:x:65538:nobody,nobody"},
        {"Ünïcode", {"admin", "guest"}, "Ünïcode:x:65538:nobody,admin,guest,nobody"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case puts the index back to 65538, the gid that every expected
        // line carries.
        writeAccountTree(sandbox);
        std::vector<const char *> request{c.name};
        request.insert(request.end(), c.members.begin(), c.members.end());
        EXPECT_EQ(set(nullptr, request), 1);
        // Creating a group uses up one gid, so the index line moves to 65539 in the same write
        // that appends the group.
        EXPECT_EQ(group(), withIndex(groupBefore, 65539) + c.line + "\n");
        EXPECT_EQ(smbConf(), smbBefore);
        EXPECT_EQ(accountFileComplaints(sandbox), "");
    }
}

// The bits are accepted and ignored, on their own and together, both for creating and for
// changing. Bit 0x4 is not accepted, as the refused requests show.
TEST_F(GroupTest, FlagBitsOneAndTwoChangeNothing) {
    for (int flags : {0x1, 0x2, 0x3}) {
        SCOPED_TRACE(flags);
        writeAccountTree(sandbox);
        EXPECT_EQ(set(nullptr, {"team", "bob"}, flags), 1);
        // The rename keeps the gid 65538 and takes no new one, so the index stays at 65539.
        EXPECT_EQ(set("team", {"crew", "alice"}, flags), 1);
        EXPECT_EQ(group(), withIndex(groupBefore, 65539) + "crew:x:65538:nobody,alice,nobody\n");
    }
}

TEST_F(GroupTest, CreateEndsAnUnterminatedLastLineFirst) {
    // Cuts off the final newline. If the new group were simply appended, it would run on into the
    // last group's line and damage both.
    sandbox.write("/etc/group", groupBefore.substr(0, groupBefore.size() - 1));
    EXPECT_EQ(set(nullptr, {"team", "bob"}), 1);
    EXPECT_EQ(group(), withIndex(groupBefore, 65539) + "team:x:65538:nobody,bob,nobody\n");
}

TEST_F(GroupTest, ChangeGivesTheGroupNewMembersInPlace) {
    // "STAFF" finds the group in any case, and the first name of the request is the name it has
    // afterwards. The members replace the old ones and are not added to them; line position, gid
    // and index stay as they were.
    EXPECT_EQ(set("STAFF", {"staff", "admin", "ghost"}), 1);
    EXPECT_EQ(group(), replaced(groupBefore, "staff:x:65536:nobody,alice,bob,nobody",
                                "staff:x:65536:nobody,admin,nobody"));
    EXPECT_EQ(smbConf(), smbBefore);
    EXPECT_EQ(accountFileComplaints(sandbox), "");
}

TEST_F(GroupTest, RenameCarriesShareListsAndTheDescriptionAlong) {
    // Only whole elements of the four list keys are the group, in any case; a path, a comment, a
    // longer name and a user of the same name are not.
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n"
                                            "\tworkgroup=WORKGROUP\n"
                                            "[dev]\n"
                                            "\tpath=/volume1/@staff\n"
                                            "\tcomment=@staff\n"
                                            "\twrite list=@staff,alice,@STAFF,nobody\n"
                                            "\tread list=nobody,@staffers,@Staff\n"
                                            "\tvalid users=nobody,staff,@staff,nobody\n"
                                            "\tinvalid users=nobody,@sales,@staff");
    // The renamed group's text must be the only one left for "team". The stale "team" line and the
    // second spelling "STAFF" would otherwise compete with it, so both go, while "other" is not
    // touched.
    sandbox.write("/etc/group_desc", "staff:Team;, with a colon\n"
                                     "team:left by a deleted group\n"
                                     "other:kept\n"
                                     "STAFF:a later duplicate\n");
    EXPECT_EQ(set("staff", {"team", "alice"}), 1);

    EXPECT_EQ(group(), replaced(groupBefore, "staff:x:65536:nobody,alice,bob,nobody",
                                "team:x:65536:nobody,alice,nobody"));
    // Elements are replaced where they stand, both @staff entries of one list included, and
    // duplicates are not merged. The last line had no newline and gets none.
    EXPECT_EQ(smbConf(), "[global]\n"
                         "\tworkgroup=WORKGROUP\n"
                         "[dev]\n"
                         "\tpath=/volume1/@staff\n"
                         "\tcomment=@staff\n"
                         "\twrite list=@team,alice,@team,nobody\n"
                         "\tread list=nobody,@staffers,@team\n"
                         "\tvalid users=nobody,staff,@team,nobody\n"
                         "\tinvalid users=nobody,@sales,@team");
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "team:Team;, with a colon\n"
                                               "other:kept\n");
    EXPECT_EQ(accountFileComplaints(sandbox), "");

    // A new group of the old name starts without a description.
    EXPECT_EQ(set(nullptr, {"staff"}), 1);
    // Checks the result through the reader as well: a leftover line in any spelling would turn up
    // here, since the reader ignores case.
    char text[64];
    int needed = 0;
    EXPECT_EQ(ORVAGroupGetDesc("staff", text, sizeof text, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ORVAGroupGetDesc("team", text, sizeof text, &needed), 1);
    // The description moved in its stored form; encoding it a second time during the rename would
    // show up here as extra semicolons.
    EXPECT_STREQ(text, "Team: with a colon");
}

// The sales line ends in an NT mapping, ":3:Sales:1001". What happens to it depends on whether the
// new name differs from the old by more than case.
TEST_F(GroupTest, RenameOfAnNTMappedGroup) {
    struct Case {
        const char *newName;
        std::string group;
    } cases[] = {
        // The mapping stays with the NT name as a placeholder group of its own, with a new gid.
        {"team", withIndex(replaced(groupBefore, "sales:x:65537:nobody,bob,nobody:3:Sales:1001",
                                    "team:x:65537:nobody,bob,nobody"),
                           65539) +
                     "Sales:x:65538:nobody,nobody:2:Sales:1001\n"},
        // A new spelling of the same name keeps the tail.
        {"SALES", replaced(groupBefore, "sales:x:65537:nobody,bob,nobody:3:Sales:1001",
                           "SALES:x:65537:nobody,bob,nobody:3:Sales:1001")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.newName);
        writeAccountTree(sandbox);
        // For "team" the renamed line loses the tail, and an empty group "Sales" is appended with
        // it, its first number now 2. That group takes gid 65538, so the index moves to 65539. For
        // "SALES" nothing is appended and the index stays.
        EXPECT_EQ(set("sales", {c.newName, "bob"}), 1);
        EXPECT_EQ(group(), c.group);
        EXPECT_EQ(accountFileComplaints(sandbox), "");
    }
}

TEST_F(GroupTest, UsersGroupIsNeverChanged) {
    // Adds a share list that names the group, so that a rename carried into smb.conf alone would
    // be noticed too. The new text then becomes the state to compare with.
    sandbox.write("/usr/orva/etc/smb.conf", smbBefore + "\tread list=nobody,@users,nobody\n");
    smbBefore = smbConf();
    // The request is answered with 1 although nothing is written, so a caller cannot tell from the
    // result that the users group kept its name and members.
    EXPECT_EQ(set("users", {"renamed", "bob"}), 1);
    EXPECT_EQ(set("USERS", {"users", "alice"}), 1);
    EXPECT_EQ(group(), groupBefore);
    EXPECT_EQ(smbConf(), smbBefore);
}

// The code tells which part of the request was wrong: a bad new name gives
// OLIB_ERR_BAD_GROUP_NAME, while a bad member or a bad name of the group to change gives
// OLIB_ERR_BAD_ARGUMENT. Names already taken are compared without case, so "STAFF" collides with
// staff and "Sales" with sales.
TEST_F(GroupTest, RefusedRequestsChangeNothing) {
    sandbox.write("/etc/group_desc", "staff:desc\n");
    struct Case {
        const char *name;
        std::vector<const char *> members;
        int flags;
        int kind;
        int code;
    } cases[] = {
        {nullptr, {"team"}, 0x4, 1, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"team"}, 0, 2, OLIB_ERR_BAD_ARGUMENT},
        // Nothing may end a line or split a field of the group file. A new name is the name
        // check's to refuse, as the user setter refuses a user name.
        {nullptr, {"te\nam"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"team:x:1:"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"te:am"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"te\tam"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"team\x7f"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {"staff", {"te:am"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {"staff", {"team\r"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"team", "bob:x"}, 0, 1, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"team", "alice,bob"}, 0, 1, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"team", "bob\t"}, 0, 1, OLIB_ERR_BAD_ARGUMENT},
        {"staff:x:65536", {"team"}, 0, 1, OLIB_ERR_BAD_ARGUMENT},
        {"staff\r", {"team"}, 0, 1, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"-team"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"sixteen-chars-xx"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"a,b"}, 0, 1, OLIB_ERR_BAD_GROUP_NAME},
        {nullptr, {"STAFF"}, 0, 1, OLIB_ERR_GROUP_EXISTS},
        {"staff", {"Sales"}, 0, 1, OLIB_ERR_GROUP_EXISTS},
        {"nosuch", {"team"}, 0, 1, OLIB_ERR_NO_SUCH_GROUP},
    };
    // The tree is not written again between the cases. A change slipped in by any of them would
    // remain and be caught by the comparisons at the end.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(create)") << " -> " << c.members[0]);
        EXPECT_EQ(set(c.name, c.members, c.flags, c.kind), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    EXPECT_EQ(ORVAGroupSet(0, 1, nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // A list that ends at once has no new name in its first place. It is refused just like a null
    // list, even though the group to change exists.
    char *noName[] = {nullptr};
    EXPECT_EQ(ORVAGroupSet(0, 1, "staff", noName), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    EXPECT_EQ(group(), groupBefore);
    EXPECT_EQ(smbConf(), smbBefore);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "staff:desc\n");
}

TEST_F(GroupTest, ARefusedNameWritesOneLineOfTheSystemLog) {
    // Removes what was logged before, so the file compared below holds this call's output and
    // nothing else.
    std::remove(sandbox.path("/.platform/syslog").c_str());
    EXPECT_EQ(set(nullptr, {"team\n<3> forged"}), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_GROUP_NAME);
    // The line break in the name is logged as a backslash and an "n". Written as it is, it would
    // start a second line that looks like an entry of its own.
    EXPECT_EQ(sandbox.read("/.platform/syslog"),
              "<3> orvagrp: ORVAGroupSet(): BlOLIBIsGroupName(szNewName) failed\t\t\t   "
              "szNewName=team\\n<3> forged\n");
    EXPECT_EQ(group(), groupBefore);
}

TEST_F(GroupTest, ChangeFailsAtOnceWhileThisProcessHoldsTheLocksShared) {
    // An assertion, because without the shared locks the request would simply succeed and the rest
    // would prove nothing.
    ASSERT_EQ(ErrOLIBFileLock(0x35, 0), 0);
    // The change needs the locks for itself, while the holder in its way is this same process,
    // which cannot release them during the call. Waiting would be of no use.
    EXPECT_EQ(set(nullptr, {"team"}), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    // Released before the test ends, so that the locks do not stay with the process and block the
    // tests after it.
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x30), 0);
    EXPECT_EQ(group(), groupBefore);
}

TEST_F(GroupTest, GidIndexHandsOutTheNextFreeGidAndMovesOn) {
    // The gids 65536 and 65537 are taken, so a search from the start of the range ends at 65538.
    const std::string body = "root:x:0:\n"
                             "users:x:100:nobody,nobody\n"
                             "a:x:65536:nobody,nobody\n"
                             "b:x:65537:nobody,nobody\n";
    struct Case {
        const char *what;
        std::string before;
        int gid;
        std::string after;
    } cases[] = {
        {"free", "#$_@GID__INDEX@_$65538$\n" + body, 65538, "#$_@GID__INDEX@_$65539$\n" + body},
        {"used ids are skipped", "#$_@GID__INDEX@_$65536$\n" + body, 65538,
         "#$_@GID__INDEX@_$65539$\n" + body},
        {"the last gid, then the first", "#$_@GID__INDEX@_$196607$\n" + body, 196607,
         "#$_@GID__INDEX@_$65536$\n" + body},
        {"wraps past the last gid", "#$_@GID__INDEX@_$196607$\n" + body + "c:x:196607:nobody,nobody\n", 65538,
         "#$_@GID__INDEX@_$65539$\n" + body + "c:x:196607:nobody,nobody\n"},
        {"no index line: one is made first", body, 65538, "#$_@GID__INDEX@_$65539$\n" + body},
        {"the line counts where it stands", body + "#$_@GID__INDEX@_$70000$\n", 70000,
         body + "#$_@GID__INDEX@_$70001$\n"},
        // A damaged value never hands out a system group's id.
        {"below the range", "#$_@GID__INDEX@_$70$\n" + body, 65538, "#$_@GID__INDEX@_$65539$\n" + body},
        {"not a number", "#$_@GID__INDEX@_$abc$\n" + body, 65538, "#$_@GID__INDEX@_$65539$\n" + body},
        {"above the range", "#$_@GID__INDEX@_$999999$\n" + body, 65538, "#$_@GID__INDEX@_$65539$\n" + body},
    };
    // A used id shows the walk: from 65536 the search passes 65536 and 65537, hands out 65538 and
    // stores 65539. After 196607 it goes on at 65536, and that is also stored as the next value
    // although the gid is taken: the index is where the next search starts, not a promise that the
    // gid is free.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write("/etc/group", c.before);
        // Called on its own, the function writes the index line itself, before any group with that
        // gid exists. A gid handed out is thus passed by even if no group is made of it.
        EXPECT_EQ(grp::GROUPIGetFreeGid(), c.gid);
        EXPECT_EQ(group(), c.after);
    }
}

TEST_F(GroupTest, EveryGidInUseRefusesTheNewGroup) {
    // The index stands in the middle of the range, so the search has to go past the last gid, on
    // from the first and back to 70000 before it can give up. It must end after that one round.
    std::string full = "#$_@GID__INDEX@_$70000$\n";
    for (int gid = ORVA_GID_FIRST; gid <= ORVA_GID_LAST; ++gid)
        full += "g" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":\n";
    sandbox.write("/etc/group", full);
    EXPECT_EQ(set(nullptr, {"team"}), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_FREE_GID);
    // The index line is part of the comparison: a search that found nothing leaves it at 70000.
    EXPECT_EQ(group(), full);
}

// Without smb.conf no share list names the group: the rename has nothing to carry there, and the
// group line and the description still move together.
TEST_F(GroupTest, ARenameWithoutSmbConfRenamesTheGroupAndItsDescription) {
    // Removes the file itself, which is a different case from a share file that exists and cannot
    // be read.
    std::remove(sandbox.path("/usr/orva/etc/smb.conf").c_str());
    sandbox.write("/etc/group_desc", "staff:text\n");
    ASSERT_EQ(set("staff", {"crew", "alice"}), 1);
    EXPECT_EQ(group(), replaced(groupBefore, "staff:x:65536:nobody,alice,bob,nobody",
                                "crew:x:65536:nobody,alice,nobody"));
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "crew:text\n");
    // The rename must not leave an empty smb.conf behind where there was none.
    EXPECT_FALSE(sandbox.exists("/usr/orva/etc/smb.conf"));
}

// A fault at any write, flush, sync, rename or read of a rename leaves every file it touches old or
// new: the group line, the share lists and the description each move whole or not at all, and all
// together once the next holder of the locks has completed what was recorded.
TEST_F(GroupTest, FaultAtAnyStepLeavesEachFileOldOrNew) {
    const std::string descBefore = "staff:old text\n";
    const std::string groupAfter = replaced(groupBefore, "staff:x:65536:nobody,alice,bob,nobody",
                                            "team:x:65536:nobody,bob,admin,nobody");
    // One call for each of the two places where smbBefore has @staff.
    const std::string smbAfter = replaced(replaced(smbBefore, "@staff", "@team"), "@staff", "@team");
    const std::string descAfter = "team:old text\n";
    test::failAtEveryCall(test::FaultSweep<int>{
        .ops = {io::Op::Open, io::Op::Read, io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Rename},
        .prepare =
            [&] {
                // Written anew before each step, because the step before may have left some of the
                // files changed.
                writeAccountTree(sandbox);
                sandbox.write("/etc/group_desc", descBefore);
            },
        .call =
            [&] {
                // Renames the group and changes its members in one request, so all three files
                // have something to write.
                return set("staff", {"team", "bob", "admin"});
            },
        .check =
            [&](const test::FaultStep &step, const int &result) {
                if (!step.fired) {
                    EXPECT_EQ(result, 1);
                    return;
                }
                // Any fault is reported as -1, even if some files are already new by then. A
                // caller therefore cannot take -1 to mean that nothing was changed.
                EXPECT_EQ(result, -1);
                // Read before the pending change is completed, so this is the state a fault leaves
                // behind: a new group line beside old share lists is allowed here, but no
                // half-written file.
                const std::string g = group(), s = smbConf(), d = sandbox.read("/etc/group_desc");
                EXPECT_TRUE(g == groupBefore || g == groupAfter) << g;
                EXPECT_TRUE(s == smbBefore || s == smbAfter) << s;
                EXPECT_TRUE(d == descBefore || d == descAfter) << d;
                // Nothing moves before the group line does.
                if (g == groupBefore) {
                    // The group line goes first. While it is old, a share list or description
                    // naming "team" would refer to a group that does not exist.
                    EXPECT_EQ(s, smbBefore);
                    EXPECT_EQ(d, descBefore);
                }
                // A commit that failed after its record is completed by the next holder of the locks:
                // then the three files are all old or all new.
                completePendingChange(sandbox, 0x70);
                // Joined into one text so that a mix, such as a new group line with an old
                // description, matches neither side.
                const std::string files = group() + smbConf() + sandbox.read("/etc/group_desc");
                EXPECT_TRUE(files == groupBefore + smbBefore + descBefore ||
                            files == groupAfter + smbAfter + descAfter)
                    << files;
                ASSERT_LT(step.nth, 100);
            }});
    // The last run of the sweep met no fault, so the files it left must be the complete new set.
    EXPECT_EQ(group(), groupAfter);
    EXPECT_EQ(smbConf(), smbAfter);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), descAfter);
    EXPECT_EQ(accountFileComplaints(sandbox), "");
}

// Eight processes make four groups each, p0g0 to p7g3. Reading the index, choosing a gid and
// writing the group must happen under one lock; otherwise two processes could read the same index
// and take the same gid.
TEST_F(GroupTest, ProcessesCreatingGroupsAtOnceGetUniqueGids) {
    constexpr int kProcesses = 8;
    constexpr int kGroupsEach = 4;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A failed expectation in a child would not reach the parent's results, so the child
            // counts its failures and hands them over as its exit status. It leaves with _exit(),
            // which skips the exit handlers and buffers inherited from the test program.
            int failures = 0;
            for (int g = 0; g < kGroupsEach; ++g) {
                const std::string name = "p" + std::to_string(p) + "g" + std::to_string(g);
                // A lock still busy after its five seconds (a loaded machine) is tried again, as
                // a caller would: what counts is that every group made gets a gid of its own.
                int result = 0;
                for (int attempt = 0; attempt < 10; ++attempt) {
                    result = set(nullptr, {name.c_str(), "bob"});
                    // Only a busy lock is worth another try. Any other error ends the loop at once
                    // and is counted as a failure.
                    if (result == 1 || OLIBErrGet() != OLIB_ERR_LOCK) break;
                }
                failures += result == 1 ? 0 : 1;
            }
            ::_exit(failures);
        }
        children.push_back(pid);
    }
    // Waits for all the children before the group file is read; a child still at work would make
    // the counts below too small.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::string> gids;
    int created = 0;
    for (const std::string &line : splitLines(group())) {
        // The index line has no ":x:" field, so the search for the gid would start from a
        // meaningless position.
        if (line.starts_with("#")) continue;
        if (line.starts_with("p")) {
            ++created;
            EXPECT_TRUE(line.ends_with(":nobody,bob,nobody")) << line;
        }
        // In "p0g0:x:65538:nobody,bob,nobody" the match is at 4, so the gid starts at 7 and runs
        // to the next colon.
        const size_t from = line.find(":x:") + 3;
        const std::string gid = line.substr(from, line.find(':', from) - from);
        // Only gids from the range for created groups are compared; system groups are left out.
        if (std::stoi(gid) >= ORVA_GID_FIRST) {
            EXPECT_TRUE(gids.insert(gid).second) << line;
        }
    }
    EXPECT_EQ(created, kProcesses * kGroupsEach);
    // 32 groups from 65538 on leave the index at 65570. A higher value would mean that some
    // attempt used up a gid without making its group.
    EXPECT_EQ(splitLines(group()).front(),
              "#$_@GID__INDEX@_$" + std::to_string(65538 + kProcesses * kGroupsEach) + "$");
    EXPECT_EQ(accountFileComplaints(sandbox), "");
}

// The first colon ends the name and commas separate the members. Empty parts are kept as empty
// names, so "g:" gives two entries, and a later colon belongs to the member, as in "a:b".
TEST(GroupParseCreateParamTest, SplitsNameAndMembersIntoTheNameList) {
    const int slot = static_cast<int>(sizeof(char *));
    struct Case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {
        {"g:a,,b", {"g", "a", "", "b"}}, {"g:", {"g", ""}},
        {":bob", {"", "bob"}},           {"staff:bob,alice", {"staff", "bob", "alice"}},
        {"g:a:b", {"g", "a:b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // With 8-byte pointers "g:a,,b" needs 8 + 10 + 10 + 9 + 10 = 47 bytes; the empty member
        // still takes its slot and a NUL.
        int needed = slot;
        for (const std::string &name : c.names)
            needed += slot + static_cast<int>(name.size()) + 1;
        // The needed size comes back negated. It includes at least the NULL slot, so it cannot be
        // confused with the -1 of a bad argument.
        EXPECT_EQ(GROUPParseCreateParam(c.text, nullptr, 0), -needed);

        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
        OLIBErrSet(0);
        // One byte short gives the same negative size as the query, but this time with an error
        // code, which is how the two can be told apart.
        EXPECT_EQ(GROUPParseCreateParam(c.text, buffer.data(), needed - 1), -needed);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(GROUPParseCreateParam(c.text, buffer.data(), needed), 1);
        EXPECT_EQ(names(buffer.data()), c.names);
    }
    char *buffer[8];
    // The cast gives both elements the type const char *; with a bare nullptr the type of the list
    // could not be deduced.
    for (const char *bad : {static_cast<const char *>(nullptr), "no colon"}) {
        EXPECT_EQ(GROUPParseCreateParam(bad, buffer, sizeof buffer), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // As with the group calls, a null buffer is fine only with size 0. With a size of 16 it is an
    // error, not a size query.
    EXPECT_EQ(GROUPParseCreateParam("g:a", nullptr, 16), -1);
    EXPECT_EQ(GROUPParseCreateParam("g:a", buffer, -1), -1);
}

} // namespace
} // namespace orva::test
