// Deleting local groups: the lines left in "/etc/group" and the share lists of smb.conf for local,
// NT-mapped and placeholder groups, malformed lines kept, descriptions gone, stale temporary files
// never committed, failures at every step, and deletions racing group changes.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/lock.h>

#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "accounts.h"
#include "base/fileio.h"
#include "fault_sweep.h"
#include "group_support.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvagrp/group_delete.h"
#include "smbconf.h"

namespace orva::test {
namespace {

// The four list keys with group elements in every position and spelling, and texts that only
// look like elements.
constexpr char kSmbConf[] = "[global]\n"
                            "\tworkgroup=WORKGROUP\n"
                            "[public]\n"
                            "\tpath=/volume1/@staff\n"
                            "\tcomment=@staff\n"
                            "\twrite list=@staff,nobody,alice,@STAFF,nobody\n"
                            "\tread list=nobody,@staff\n"
                            "\tvalid users=nobody,@sales,@staffer,staff,nobody\n"
                            "\tinvalid users=nobody,@Sales,nobody\n";

// Every test starts with kSmbConf as the share file, and smbBefore is set to match it. The base
// SetUp runs first, so its files are in place before smb.conf is replaced. The lock wait of 0
// makes a held lock fail at once.
class GroupDeleteTest : public GroupTest {
  protected:
    void SetUp() override {
        GroupTest::SetUp();
        sandbox.write("/usr/orva/etc/smb.conf", kSmbConf);
        smbBefore = kSmbConf;
        grp::setDeleteLockSeconds(0);
    }
    // The lock wait and any armed fault belong to the process and not to the fixture. Left behind,
    // they would slow down or break the tests that follow.
    void TearDown() override {
        grp::setDeleteLockSeconds(5);
        io::clearFaults();
    }

    // The count is taken from the vector, so a request whose count disagrees with its names has to
    // call ORVAGroupDelete directly. The cast is needed for the parameter type only; the names are
    // mostly string literals, which must not be written to.
    static int del(std::vector<const char *> names) {
        return ORVAGroupDelete(const_cast<char **>(names.data()), static_cast<int>(names.size()));
    }

    // Whatever the outcome of a deletion, neither temporary file may remain beside its target.
    void expectNoTemporaryFiles() const {
        EXPECT_FALSE(sandbox.exists("/etc/group.tmp"));
        EXPECT_FALSE(sandbox.exists("/usr/orva/etc/smb.conf.tmp"));
    }
};

// This plain group has four fields and no NT part, so deleting it removes the whole line.
constexpr char kStaffLine[] = "staff:x:65536:nobody,alice,bob,nobody\n";
// Type 3 in the fifth field marks a local group mapped to NT; the sixth field holds its NT name.
constexpr char kSalesLine[] = "sales:x:65537:nobody,bob,nobody:3:Sales:1001\n";
// Demotion changes two fields of kSalesLine: the name becomes the NT name from the sixth field,
// and type 3 becomes 2. The gid, the members and the last field stay as they were.
constexpr char kSalesPlaceholder[] = "Sales:x:65537:nobody,bob,nobody:2:Sales:1001\n";

// The edits are applied one after another, each to the result of the one before, so a later
// pattern must match the text as already edited.
std::string smbWithout(std::initializer_list<std::pair<const char *, const char *>> edits) {
    std::string text = kSmbConf;
    for (const auto &[from, to] : edits)
        text = replaced(text, from, to);
    return text;
}

TEST_F(GroupDeleteTest, DeletesLocalGroupsDemotesMappedOnesAndKeepsSystemGroups) {
    // Both @staff and @STAFF leave the write list, because names are compared without regard to
    // case. The path and comment lines keep their @staff since they are not share lists, and
    // @staffer and the bare staff under valid users are different elements.
    const std::string staffGone =
        smbWithout({{"write list=@staff,nobody,alice,@STAFF,nobody", "write list=nobody,alice,nobody"},
                    {"read list=nobody,@staff", "read list=nobody"}});
    const std::string salesGone =
        smbWithout({{"valid users=nobody,@sales,@staffer", "valid users=nobody,@staffer"},
                    {"invalid users=nobody,@Sales,nobody", "invalid users=nobody,nobody"}});
    // The result counts the groups deleted or demoted, not the names passed. "STAFF" with "Staff"
    // gives 1, and "sales", "staff" and "nosuch" give 2, so an unknown name neither counts nor
    // fails the call.
    struct Case {
        std::vector<const char *> names;
        int result;
        std::string group;
        std::string smbConf;
    } cases[] = {
        // A group the system made goes from both files, the last list element and any spelling too.
        {{"staff"}, 1, replaced(groupBefore, kStaffLine, ""), staffGone},
        {{"STAFF", "Staff"}, 1, replaced(groupBefore, kStaffLine, ""), staffGone},
        // A local group mapped to NT becomes the NT placeholder and leaves the lists.
        {{"sales"}, 1, replaced(groupBefore, kSalesLine, kSalesPlaceholder), salesGone},
        {{"sales", "staff", "nosuch"},
         2,
         replaced(replaced(groupBefore, kStaffLine, ""), kSalesLine, kSalesPlaceholder),
         smbWithout({{"write list=@staff,nobody,alice,@STAFF,nobody", "write list=nobody,alice,nobody"},
                     {"read list=nobody,@staff", "read list=nobody"},
                     {"valid users=nobody,@sales,@staffer", "valid users=nobody,@staffer"},
                     {"invalid users=nobody,@Sales,nobody", "invalid users=nobody,nobody"}})},
        // The system's groups and unknown names change nothing.
        {{"users"}, 0, groupBefore, kSmbConf},
        {{"root", "wheel", "nobody"}, 0, groupBefore, kSmbConf},
        {{"nosuch"}, 0, groupBefore, kSmbConf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.front());
        // Both files are rebuilt for each case, because the previous deletion has changed them.
        writeAccountTree(sandbox);
        sandbox.write("/usr/orva/etc/smb.conf", kSmbConf);
        EXPECT_EQ(del(c.names), c.result);
        EXPECT_EQ(group(), c.group);
        EXPECT_EQ(smbConf(), c.smbConf);
        expectNoTemporaryFiles();
        // The checkers return their complaints as text, so an empty string means that the files
        // are still consistent with their rules.
        EXPECT_EQ(accountFileComplaints(sandbox), "");
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
}

TEST_F(GroupDeleteTest, DeletingThePlaceholderKeepsItsLineButEmptiesTheShareLists) {
    // One list element now names team, so demoting the group has exactly one share line to change.
    sandbox.write("/usr/orva/etc/smb.conf", replaced(kSmbConf, "@Sales", "@team"));
    sandbox.write("/etc/group", groupBefore + "team:x:65540:nobody,alice,nobody:3:Team:1002\n");
    ASSERT_EQ(del({"team"}), 1);
    const std::string demoted = groupBefore + "Team:x:65540:nobody,alice,nobody:2:Team:1002\n";
    EXPECT_EQ(group(), demoted);
    EXPECT_EQ(smbConf(),
              replaced(kSmbConf, "\tinvalid users=nobody,@Sales,nobody", "\tinvalid users=nobody,nobody"));

    // Nothing is left of the group but the placeholder, which stays; its list elements still go.
    sandbox.write("/usr/orva/etc/smb.conf", replaced(kSmbConf, "@Sales", "@Team"));
    // A result of 0 does not mean that no file was touched: no group line changed, yet smb.conf is
    // rewritten to drop @Team.
    EXPECT_EQ(del({"Team"}), 0);
    EXPECT_EQ(group(), demoted);
    EXPECT_EQ(smbConf(),
              replaced(kSmbConf, "\tinvalid users=nobody,@Sales,nobody", "\tinvalid users=nobody,nobody"));
    expectNoTemporaryFiles();
}

TEST_F(GroupDeleteTest, MalformedLinesAreKeptWhereTheyStand) {
    // Each line breaks the format in its own way: no colon, too few fields, a type of 1, type 3
    // without an NT name, or a gid that is not a number. The last one repeats the name and gid of
    // a real group but lacks the member field.
    const std::string odd = "+nis\n"
                            "#comment:with colons\n"
                            "nocolon\n"
                            "\n"
                            "short:x:65540\n"
                            "notype:x:65541:nobody,nobody:1:Nt:7\n"
                            "nonamen:x:65542:nobody,nobody:3\n"
                            "badgid:x:6a:nobody,nobody\n"
                            "staff:x:65536\r\n";
    // The odd lines come after the well-formed ones, so the real staff line is met first and the
    // short one must still be kept.
    sandbox.write("/etc/group", groupBefore + odd);
    // Asking for them by name deletes none of them either.
    EXPECT_EQ(del({"staff", "short", "notype", "nonamen", "badgid"}), 1);
    EXPECT_EQ(group(), replaced(groupBefore, kStaffLine, "") + odd);
}

TEST_F(GroupDeleteTest, ListsThatWouldBeEmptiedAndOtherLineEndsAreHandledWhole) {
    // This text covers three edge cases at once: CRLF line ends, an empty element between two
    // commas, and a last line with no line end. An edit may take out the group element and its
    // comma but must leave all of these as they are.
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\r\n"
                                            "\tworkgroup=WORKGROUP\r\n"
                                            "[a]\r\n"
                                            "\tpath=/volume1/a\r\n"
                                            "\tvalid users=@staff\r\n"
                                            "\twrite list=nobody,,@staff,nobody\r\n"
                                            "\tread list=nobody,@staff");
    // The group is deleted and counted even though one share line had to be kept.
    EXPECT_EQ(del({"staff"}), 1);
    // "valid users=" with nothing would admit everyone: that line stays as it was.
    EXPECT_EQ(smbConf(), "[global]\r\n"
                         "\tworkgroup=WORKGROUP\r\n"
                         "[a]\r\n"
                         "\tpath=/volume1/a\r\n"
                         "\tvalid users=@staff\r\n"
                         "\twrite list=nobody,,nobody\r\n"
                         "\tread list=nobody");
}

TEST_F(GroupDeleteTest, TheDescriptionGoesWithTheGroupAndStaysWithThePlaceholder) {
    // Only a placeholder carries this name, with no local group beside it, so nothing is deleted
    // and the description must survive.
    sandbox.write("/etc/group", groupBefore + "Team:x:65541:nobody,nobody:2:Team:1002\n");
    sandbox.write("/etc/group_desc", "Team:nt team\n");
    EXPECT_EQ(del({"team"}), 0);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "Team:nt team\n");

    // The description is spelled STAFF while the group is staff, so it goes only if names are
    // matched without regard to case.
    sandbox.write("/etc/group_desc", "STAFF:the shop\n"
                                     "sales:the sellers\n"
                                     "Sales:nt sellers\n"
                                     "users:everyone\n");
    // Rewriting the file drops the Team placeholder from the first part and puts a Sales
    // placeholder next to the mapped sales group, so one name now matches two group lines and two
    // descriptions.
    sandbox.write("/etc/group", groupBefore + "Sales:x:65541:nobody,nobody:2:Sales:1001\n");
    // The result is 1 and not 2, because users is a system group; for the same reason it keeps its
    // description.
    EXPECT_EQ(del({"staff", "users"}), 1);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "sales:the sellers\n"
                                               "Sales:nt sellers\n"
                                               "users:everyone\n");
    // The placeholder alone keeps its description; once the mapped group is gone, both lines of the
    // name would describe the placeholder that now stands for it.
    EXPECT_EQ(del({"Sales"}), 1);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "users:everyone\n");
}

TEST_F(GroupDeleteTest, StaleTemporaryFilesAreRemovedAndNeverCommitted) {
    sandbox.write("/etc/group.tmp", "stale:x:65599:\n");
    sandbox.write("/usr/orva/etc/smb.conf.tmp", "[stale]\n");
    // Nothing needs to be written for a system group, yet the call still has to clear away both
    // leftovers.
    EXPECT_EQ(del({"users"}), 0);
    EXPECT_EQ(group(), groupBefore);
    EXPECT_EQ(smbConf(), kSmbConf);
    expectNoTemporaryFiles();

    // A deletion that rewrites only the group file leaves smb.conf alone.
    sandbox.write("/usr/orva/etc/smb.conf.tmp", "[stale]\n");
    // No share list names solo, so smb.conf needs no new version. Its leftover temporary file must
    // be removed and not renamed into place, which would replace the whole configuration with
    // "[stale]".
    sandbox.write("/etc/group", groupBefore + "solo:x:65540:nobody,nobody\n");
    EXPECT_EQ(del({"solo"}), 1);
    EXPECT_EQ(group(), groupBefore);
    EXPECT_EQ(smbConf(), kSmbConf);
    expectNoTemporaryFiles();
}

TEST_F(GroupDeleteTest, BadRequestsAndAHeldLockChangeNothing) {
    // At 129 characters this name is over the accepted length.
    const std::string longName(129, 'g');
    struct Case {
        const char *what;
        // Where a bad name is listed, a valid "staff" stands in front of it. The unchanged files
        // at the end then show that the whole request is refused, not just the bad entry.
        std::vector<const char *> names;
        int n;
        int code;
    } cases[] = {
        {"no names", {}, 0, OLIB_ERR_BAD_ARGUMENT},
        {"negative count", {"staff"}, -1, OLIB_ERR_BAD_ARGUMENT},
        {"a NULL name", {"staff", nullptr}, 2, OLIB_ERR_BAD_ARGUMENT},
        {"a name too long", {"staff", longName.c_str()}, 2, OLIB_ERR_BAD_ARGUMENT},
        {"not UTF-8", {"staff", "\xff\xfe"}, 2, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OLIBErrSet(0);
        // The call bypasses del() because the count under test can differ from the number of
        // names, as with -1 for one name.
        EXPECT_EQ(ORVAGroupDelete(const_cast<char **>(c.names.data()), c.n), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    EXPECT_EQ(ORVAGroupDelete(nullptr, 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // A deletion needs both locks, so holding either one alone is enough to stop it.
    for (const char *lock : {"lock_gr", "lock_smb"}) {
        SCOPED_TRACE(lock);
        LockHolder holder(sandbox, lock);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(del({"staff"}), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    }
    // One check at the end covers every refused request above, since none of them may have changed
    // a file.
    EXPECT_EQ(group(), groupBefore);
    EXPECT_EQ(smbConf(), kSmbConf);
}

// A fault at any open, read, write, flush, sync or rename: the result is -1, each file is old or
// new, and smb.conf never changes before the group file; once the next holder of the locks has
// completed what was recorded, the files are all old or all new and no temporary file stays.
TEST_F(GroupDeleteTest, FaultAtAnyStepLeavesEachFileOldOrNew) {
    const std::string descBefore = "staff:the shop\nusers:everyone\n";
    const std::string groupAfter = replaced(groupBefore, kStaffLine, "");
    const std::string smbAfter =
        smbWithout({{"write list=@staff,nobody,alice,@STAFF,nobody", "write list=nobody,alice,nobody"},
                    {"read list=nobody,@staff", "read list=nobody"}});
    const std::string descAfter = "users:everyone\n";
    test::failAtEveryCall(test::FaultSweep<int>{
        .ops = {io::Op::Open, io::Op::Read, io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Rename},
        .prepare =
            [&] {
                // All three files are put back before each run, as the run before may have
                // replaced some or all of them.
                writeAccountTree(sandbox);
                sandbox.write("/usr/orva/etc/smb.conf", kSmbConf);
                sandbox.write("/etc/group_desc", descBefore);
            },
        .call = [&] { return del({"staff"}); },
        .check =
            [&](const test::FaultStep &step, const int &result) {
                // When the fault did not fire, the deletion ended before reaching that call, so it
                // was an ordinary run and must report one group.
                if (!step.fired) {
                    EXPECT_EQ(result, 1);
                    return;
                }
                // A result of -1 does not promise unchanged files: the fault may strike after the
                // group file has already been replaced.
                EXPECT_EQ(result, -1);
                const std::string g = group(), s = smbConf(), d = sandbox.read("/etc/group_desc");
                EXPECT_TRUE(g == groupBefore || g == groupAfter) << g;
                EXPECT_TRUE(s == kSmbConf || s == smbAfter) << s;
                EXPECT_TRUE(d == descBefore || d == descAfter) << d;
                // The group file is committed first, so an old group file means that the other two
                // must be old as well. The reverse is allowed: a new group file may stand beside
                // an old smb.conf until the change is completed.
                if (g == groupBefore) {
                    EXPECT_EQ(s, kSmbConf);
                    EXPECT_EQ(d, descBefore);
                }
                // Taking the locks is what completes a change left half done, so this pair of
                // calls has to come before the files are compared as a set.
                ASSERT_EQ(ErrOLIBFileLock(0x66, 0), 0);
                ASSERT_EQ(OLIBErrOLIBFileUnlock(0x60), 0);
                const std::string files = group() + smbConf() + sandbox.read("/etc/group_desc");
                // The three files are compared as one text, so a mix of old and new matches
                // neither side.
                EXPECT_TRUE(files == groupBefore + kSmbConf + descBefore ||
                            files == groupAfter + smbAfter + descAfter)
                    << files;
                expectNoTemporaryFiles();
                // This limit turns a deletion that makes endless file calls into a failure instead
                // of an endless sweep.
                ASSERT_LT(step.nth, 100);
            }});
    // The sweep has to finish on a run that committed all three files.
    EXPECT_EQ(group(), groupAfter);
    EXPECT_EQ(smbConf(), smbAfter);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), descAfter);
}

// Another process creates groups and changes a kept one while this one deletes: every created
// group is there at the end, every deleted one is gone, and the checkers accept the files.
TEST_F(GroupDeleteTest, DeletingWhileAnotherProcessCreatesLosesAndResurrectsNothing) {
    // Two processes now compete for the same locks, so the wait of 0 from SetUp would make either
    // of them fail whenever the other is busy.
    grp::setDeleteLockSeconds(5);
    constexpr int kGroups = 12;
    std::string tree = groupBefore;
    for (int g = 0; g < kGroups; ++g)
        tree += "old" + std::to_string(g) + ":x:" + std::to_string(65600 + g) + ":nobody,nobody\n";
    sandbox.write("/etc/group", tree);
    // The child creates groups and edits staff while the parent deletes, so both rewrite the same
    // group file over and over.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Test assertions in the child would not reach the parent, so failures are counted and
        // returned as the exit status. At most 2 for each of 12 passes makes 24, well within the
        // 255 that a status can carry.
        int failures = 0;
        for (int g = 0; g < kGroups; ++g) {
            const std::string name = "new" + std::to_string(g);
            failures += set(nullptr, {name.c_str(), "bob"}) == 1 ? 0 : 1;
            // The member alternates between bob and alice, so each pass asks for a different list
            // than the one before.
            failures += set("staff", {"staff", g % 2 ? "alice" : "bob"}) == 1 ? 0 : 1;
        }
        ::_exit(failures);
    }
    int deleted = 0;
    for (int g = 0; g < kGroups; ++g) {
        const std::string name = "old" + std::to_string(g);
        // Deleting one group per call takes and releases the locks 12 times, which gives the child
        // many chances to get in between.
        deleted += del({name.c_str()});
    }
    int status = 0;
    // The files are checked only after the child has ended, since it may still be adding groups
    // when the last deletion returns.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Each of the 12 calls must have found its group, so an old group lost to the other process's
    // rewrite would lower the sum.
    EXPECT_EQ(deleted, kGroups);
    std::set<std::string> names;
    for (const std::string &line : splitLines(group()))
        names.insert(line.substr(0, line.find(':')));
    for (int g = 0; g < kGroups; ++g) {
        EXPECT_TRUE(names.count("new" + std::to_string(g))) << g;
        EXPECT_FALSE(names.count("old" + std::to_string(g))) << g;
    }
    // The edited staff group and the untouched sales and users groups must all have come through
    // the rewrites.
    EXPECT_TRUE(names.count("staff") && names.count("sales") && names.count("users"));
    EXPECT_EQ(accountFileComplaints(sandbox), "");
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

TEST(GroupDeleteLineTest, RewritesGroupLinesAndListLinesByTheIndex) {
    // Keys are upper case, so any spelling of a name finds its entry. STAFF is already marked as
    // deleted, while TEAM is only asked for, and its empty mark must keep its list elements in
    // place.
    const grp::DeleteIndex index = {{"STAFF", grp::kDeletedLocal}, {"TEAM", ""}};
    struct Case {
        const char *line;
        // No value means that the line stays as it is, which is also the answer when removing the
        // element would empty the list.
        std::optional<std::string> edited;
    } lists[] = {
        {"\twrite list=@staff\n", std::nullopt},
        {"\tread list=nobody,@Staff\n", "\tread list=nobody\n"},
        {"\tread list=nobody,@team,@staff,nobody\n", "\tread list=nobody,@team,nobody\n"},
        {"\tpath=/v/@staff\n", std::nullopt},
        {"\tread list=nobody,@staffer,nobody\n", std::nullopt},
        {"\tread list=nobody,staff,nobody", std::nullopt},
    };
    for (const Case &c : lists) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(grp::editShareListLine(c.line, index), c.edited);
    }
    // The group pass marks the groups it finds; a group asked for but not found stays unmarked.
    const grp::GroupLineEdit demote = grp::editGroupLine("team:x:65540:nobody,nobody:3:Team:1002\r\n", index);
    // The line says team and the index TEAM, yet they match. The new line takes the NT name and
    // type 2 and keeps its CRLF end.
    EXPECT_EQ(demote.action, grp::GroupLineEdit::Replace);
    EXPECT_EQ(demote.replacement, "Team:x:65540:nobody,nobody:2:Team:1002\r\n");
    // The mark is returned with the edit, for use in the index when the share lists are edited.
    EXPECT_STREQ(demote.mark, grp::kDemotedToPlaceholder);
    // The same name is copied with gid 100 and dropped with gid 65536, so the gid decides whether
    // a plain group may be deleted, even when the index lists its name.
    EXPECT_EQ(grp::editGroupLine("staff:x:100:\n", index).action, grp::GroupLineEdit::Copy);
    EXPECT_EQ(grp::editGroupLine("staff:x:65536:\n", index).action, grp::GroupLineEdit::Drop);
}

} // namespace
} // namespace orva::test
