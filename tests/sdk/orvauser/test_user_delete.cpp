// The user deletion: users dropped from passwd, shadow, smbpasswd, the group member lists and the
// smb.conf access lists in one transaction; the accounts that are never deleted; quotas cleared and
// Samba connections ended only after a commit; failures injected at every step; and a deletion
// running while other processes create and change users.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/lock.h>
#include <orva/user.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "account_support.h"
#include "accounts.h"
#include "base/fileio.h"
#include "fault_sweep.h"
#include "lock_holder.h"
#include "quota_support.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvauser/user_set.h"
#include "services.h"
#include "smbconf.h"
#include "volumes.h"

namespace orva {
namespace {

using test::FakeTool;
using test::HelperProcess;
using test::request;

// The files that one deletion must change together. The snapshots, the check for old or new
// content and the search for leftover .tmp copies all go through this list, so a file added to the
// transaction is only covered once it is added here.
const std::vector<std::string> kAccountFiles = {"/etc/passwd", "/etc/shadow", "/etc/group",
                                                "/usr/orva/etc/private/smbpasswd", "/usr/orva/etc/smb.conf"};

class UserDeleteTest : public test::SandboxTest {
  protected:
    // Also called directly by tests that need a fresh tree for each row or each injected failure,
    // so it must stay repeatable on the same sandbox.
    void SetUp() override {
        test::writeAccountTree(sandbox);
        // Each list mixes names that go with names that stay: bob is in two of them and DOM\carl
        // in one, while alice and @staff must survive his removal. The nobody at both ends of a
        // list is a placeholder that must remain even when nothing is left between.
        sandbox.write("/usr/orva/etc/smb.conf", "[global]\n"
                                                "\tworkgroup=WORKGROUP\n"
                                                "[public]\n"
                                                "\tpath=/volume1/public\n"
                                                "\twrite list=nobody,alice,@staff,nobody\n"
                                                "\tread list=nobody,bob,nobody\n"
                                                "\tvalid users=nobody,alice,bob,DOM\\carl,@staff,nobody\n"
                                                "\tinvalid users=nobody,nobody\n");
        // smbstatus answers from "<root>/.smbstatus-before" while passwd still holds bob, and from
        // "<root>/.smbstatus-after" once he is gone.
        sandbox.install(
            FakeTool("smbstatus")
                .at("/usr/orva/bin/smbstatus")
                .expects("one option and one name", "[ $# -eq 2 ] && [ \"$1\" = -u ]")
                .expects("no name taken for an option", "case \"$2\" in -*) exit 1 ;; esac")
                .runs("if grep -q '^bob:' \"$ORVA_ROOT/etc/passwd\"; then f=before; else f=after; fi; "
                      "cat \"$ORVA_ROOT/.smbstatus-$f\" 2>/dev/null; exit 0"));
    }
    // Both settings belong to the process and not to the sandbox. They are put back here, and not
    // at the end of the tests that change them, so that a failed assertion cannot pass them on to
    // the next test.
    void TearDown() override {
        user::setLockSeconds(5);
        netbkp::setRestartPause(std::chrono::milliseconds(2000));
    }

    // Returns the result of the deletion: the number of names deleted, or a negative value on
    // failure. The vector is taken by value and may hold null entries, which one test relies on;
    // the cast is there because the interface takes char** and not const pointers.
    int remove(std::vector<const char *> names) {
        return ORVAUserDelete(const_cast<char **>(names.data()), static_cast<int>(names.size()));
    }
    // Keeps the full text by path, so comparing two snapshots finds any changed byte, including a
    // change in line order.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const std::string &path : kAccountFiles)
            out[path] = sandbox.read(path);
        return out;
    }
};

TEST_F(UserDeleteTest, UsersLeaveEveryFileAndListAndTheCheckersAcceptTheFiles) {
    // BOB finds bob whatever the case, and DOM\carl counts as a deletion too, so the result is 2.
    ASSERT_EQ(remove({"BOB", "DOM\\carl"}), 2);
    EXPECT_EQ(sandbox.read("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                           "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                                           "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "admin:x:1024:100:System default user:/:/bin/csh\n"
                                           "guest:x:1025:100:Guest;, visitor:/:/bin/csh\n"
                                           "alice:x:1026:100:Alice:/:/bin/csh\n");
    EXPECT_EQ(test::lineOf(sandbox, "/etc/shadow", "bob"), "");
    EXPECT_EQ(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "bob"), "");
    // Shows that only bob's line was dropped and the file was not simply emptied.
    EXPECT_NE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "alice"), "");
    // The sales group ends up with just its two placeholders, and the fields after its member list
    // are kept. The index line at the top stays as well.
    EXPECT_EQ(sandbox.read("/etc/group"), "#$_@GID__INDEX@_$65538$\n"
                                          "root:x:0:\n"
                                          "wheel:x:0:root\n"
                                          "nobody:x:99:\n"
                                          "ftp:x:21:nobody,ftp,nobody\n"
                                          "users:x:100:nobody,nobody\n"
                                          "staff:x:65536:nobody,alice,nobody\n"
                                          "sales:x:65537:nobody,nobody:3:Sales:1001\n");
    // The read list loses its only real user and becomes nobody,nobody, not an empty value; valid
    // users loses both names and keeps the order of the rest.
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), "[global]\n"
                                                      "\tworkgroup=WORKGROUP\n"
                                                      "[public]\n"
                                                      "\tpath=/volume1/public\n"
                                                      "\twrite list=nobody,alice,@staff,nobody\n"
                                                      "\tread list=nobody,nobody\n"
                                                      "\tvalid users=nobody,alice,@staff,nobody\n"
                                                      "\tinvalid users=nobody,nobody\n");
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(UserDeleteTest, AccountsTheApplianceNeedsAreNeverDeleted) {
    struct Case {
        const char *what;
        // Plain pointers and not strings, so that a row can hold a null entry.
        std::vector<const char *> names;
        const char *guestSupport;
        int result;
        std::vector<std::string> gone;
    };
    // The accounts are protected by different rules. admin has uid 1024, so the limit for system
    // accounts does not cover it, and guest has uid 1025 and is kept only by the guestsupport
    // setting. In the last row the null entry and root add nothing while bob and Bob add one each,
    // so the result is 2 although one account goes.
    const std::vector<Case> cases = {
        {"administrators in any case", {"Root", "ADMIN"}, "yes", 0, {}},
        {"the list placeholder", {"nobody", "NOBODY"}, "yes", 0, {}},
        {"system accounts below uid 1024", {"ftp", "anonymous"}, "yes", 0, {}},
        {"the guest while guest support is on", {"guest"}, "yes", 0, {}},
        {"the guest while it is off", {"guest"}, "no", 1, {"guest"}},
        {"NULL entries are skipped, a name given twice counts twice",
         {nullptr, "bob", "Bob", "root"},
         "yes",
         2,
         {"bob"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows that delete an account would otherwise leave the next row a tree without it.
        SetUp();
        sandbox.write("/etc.defaults/orvainfo.conf",
                      std::string("maxaccounts=\"16\"\nguestsupport=\"") + c.guestSupport + "\"\n");
        const auto before = files();
        // Cleared so that the error code checked below must come from this call.
        OLIBErrSet(0);
        EXPECT_EQ(remove(c.names), c.result);
        // Refusing every name is not a failure: the result is 0 and not -1, the error code says
        // why, and no file changes by a byte.
        if (c.result == 0) {
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_USER_NAME);
            EXPECT_EQ(files(), before);
        }
        // Looks at the protected accounts in every row and not just at the names passed in, so an
        // account deleted by mistake is noticed as well.
        for (const char *name : {"root", "admin", "nobody", "ftp", "anonymous", "guest", "bob"}) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), name) != c.gone.end();
            EXPECT_EQ(test::lineOf(sandbox, "/etc/passwd", name).empty(), gone) << name;
        }
        EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    }
}

TEST_F(UserDeleteTest, BadArgumentsAndLocksHeldElsewhereChangeNothing) {
    const auto before = files();
    // The two bad arguments are tried one at a time: a null list with a valid count, then a valid
    // list with a count of zero.
    EXPECT_EQ(ORVAUserDelete(nullptr, 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    const char *bob[] = {"bob"};
    EXPECT_EQ(ORVAUserDelete(const_cast<char **>(bob), 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Keeps the blocked deletion below from waiting for a lock that is not released while it runs.
    user::setLockSeconds(0);
    {
        // Holding the smb lock alone is enough to stop the deletion, account files included. The
        // inner scope releases it before the deletion of alice further down.
        test::LockHolder holder(sandbox, "lock_smb");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(remove({"bob"}), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    }
    // One comparison covers all three refused calls, since none of them may have written anything.
    EXPECT_EQ(files(), before);
    // A stale temporary copy is removed, never committed.
    sandbox.write("/etc/group.tmp", "stale:x:1:\n");
    // The lock wait is still zero, so this call also depends on the holder having let go.
    EXPECT_EQ(remove({"alice"}), 1);
    EXPECT_EQ(test::lineOf(sandbox, "/etc/group", "stale"), "");
    EXPECT_FALSE(sandbox.exists("/etc/group.tmp"));
}

TEST_F(UserDeleteTest, ConnectionsAreLookedUpAgainAndEndedAfterTheCommit) {
    // The id seen before the commit has gone to another process by the time the files are written;
    // the user's connections after the commit are other processes.
    HelperProcess reused, first, second, otherUser;
    // Served while passwd still lists bob, so only a lookup made before the commit sees this
    // process id.
    sandbox.write("/.smbstatus-before", std::to_string(reused.pid()) + "\t0\tbob\tusers\tpc\n");
    // The fake tool also lists a connection of alice when asked for bob, so the deletion has to
    // compare the user name in each line and not end everything that is printed.
    sandbox.write("/.smbstatus-after", std::to_string(first.pid()) + "\t0\tbob\tusers\tpc1\n" +
                                           std::to_string(otherUser.pid()) + "\t0\talice\tusers\tpc\n" +
                                           std::to_string(second.pid()) + "\t0\tbob\tusers\tpc2\n");
    ASSERT_EQ(remove({"bob"}), 1);
    EXPECT_EQ(first.endingSignal(), SIGTERM);
    EXPECT_EQ(second.endingSignal(), SIGTERM);
    EXPECT_TRUE(reused.alive());
    EXPECT_TRUE(otherUser.alive());
    // Exactly two lookups, one on each side of the commit. The first cannot be used for ending
    // processes, because its ids may have been given to others since.
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{"smbstatus -u bob", "smbstatus -u bob"}));
}

// One case per kind of file operation, so that the slow runs of the sanitizer and emulated builds
// share the work out.
class UserDeleteFaultTest : public UserDeleteTest, public testing::WithParamInterface<io::Op> {};

TEST_P(UserDeleteFaultTest, AFailureAtAnyStepLeavesEachFileOldOrNewAndConnectionsAndQuotasAlone) {
    sandbox.write("/etc.defaults/orvainfo.conf",
                  "maxaccounts=\"16\"\nguestsupport=\"yes\"\nsupportquota=\"yes\"\n");
    // This snapshot and the one after a deletion without faults are the only two states the sweep
    // accepts, so neither has to be written out by hand.
    const auto before = files();
    ASSERT_EQ(remove({"bob"}), 1);
    const auto after = files();
    const io::Op op = GetParam();
    // Holds the process that stands for bob's connection. It is replaced for every run because a
    // run that succeeds ends it.
    std::optional<HelperProcess> connectionSlot;
    // Repeats prepare, call and check, failing another call of this one operation each time. The
    // checks also allow for a run in which no fault fired, and that run must do the complete work.
    const int failures = test::failAtEveryCall(test::FaultSweep<int>{
        .ops = {op},
        .prepare =
            [&] {
                connectionSlot.reset();
                SetUp();
                sandbox.write("/etc.defaults/orvainfo.conf",
                              "maxaccounts=\"16\"\nguestsupport=\"yes\"\nsupportquota=\"yes\"\n");
                // Uid 1027 is bob's. Both limits start at 100, so a clearing shows as two zeros.
                test::writeQuotaState(sandbox, "/dev/hda3", true, "1027 100 100 0 0 0 0 0 0\n");
                connectionSlot.emplace();
                // Both lookups name the same living process, so ending it too early, after either
                // of them, is noticed.
                sandbox.write("/.smbstatus-before",
                              std::to_string(connectionSlot->pid()) + "\t0\tbob\tusers\tpc\n");
                sandbox.write("/.smbstatus-after",
                              std::to_string(connectionSlot->pid()) + "\t0\tbob\tusers\tpc\n");
            },
        .call = [&] { return remove({"bob"}); },
        .check =
            [&](const test::FaultStep &step, const int &result) {
                const bool fired = step.fired;
                HelperProcess &connection = *connectionSlot;
                // Taken before the locks are touched below, because taking them may complete an
                // interrupted commit. At this point the files may be a mixture, but each one must
                // be wholly old or wholly new.
                const auto now = files();
                for (const std::string &path : kAccountFiles)
                    EXPECT_TRUE(now.at(path) == before.at(path) || now.at(path) == after.at(path)) << path;
                // A commit that failed after its record is completed by the next holder of the locks: then
                // the files are all old or all new, and no temporary file is left.
                ASSERT_EQ(ErrOLIBFileLock(OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB | 0x6, 0), 0);
                ASSERT_EQ(OLIBErrOLIBFileUnlock(OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB), 0);
                const auto completed = files();
                // Stricter than the check file by file above: after recovery a mixture of old and
                // new files is no longer accepted.
                EXPECT_TRUE(completed == before || completed == after);
                for (const std::string &path : kAccountFiles)
                    EXPECT_FALSE(sandbox.exists(path + ".tmp")) << path;
                if (result < 0) {
                    // A deletion that failed, also in its commit, leaves his quota and his connection.
                    EXPECT_EQ(test::quotaState(sandbox, "/dev/hda3"), "quota on\n1027 100 100 0 0 0 0 0 0\n");
                    EXPECT_TRUE(connection.alive());
                    // Once passwd has its new content, a failure must be reported as -2, which
                    // sets it apart from a deletion that failed before changing it.
                    if (now.at("/etc/passwd") == after.at("/etc/passwd")) {
                        EXPECT_EQ(result, -2);
                    }
                } else {
                    EXPECT_EQ(result, 1);
                    // Compares the state at return and not the one after recovery: a call that
                    // reports success must have put every file in place itself.
                    EXPECT_EQ(now, after);
                    // A fault after the commit may strike the reads that only follow it.
                    if (!fired) {
                        EXPECT_EQ(test::quotaState(sandbox, "/dev/hda3"), "quota on\n1027 0 0 0 0 0 0 0 0\n");
                        EXPECT_EQ(connection.endingSignal(), SIGTERM);
                    }
                }
            },
        .shared = true});
    connectionSlot.reset();
    // Without this, an operation the deletion never uses would pass the sweep with nothing
    // injected.
    EXPECT_GT(failures, 0) << "no call of op " << static_cast<int>(op) << " was failed";
}

// Each operation becomes a test of its own, so a failure report names the kind of call that was
// hit.
INSTANTIATE_TEST_SUITE_P(Ops, UserDeleteFaultTest,
                         testing::Values(io::Op::Open, io::Op::Read, io::Op::Write, io::Op::Flush,
                                         io::Op::Sync, io::Op::Close, io::Op::Rename));

TEST_F(UserDeleteTest, QuotasOfDeletedLocalUsersAreClearedOnEveryMountedVolume) {
    test::makeRaidModel(sandbox);
    // Appends to the configuration already there, so its other settings stay in force.
    sandbox.write("/etc.defaults/orvainfo.conf",
                  sandbox.read("/etc.defaults/orvainfo.conf") + "supportquota=\"yes\"\n");
    // Volume 2 is left out on purpose: its device gets the same quota entries below and must keep
    // them.
    test::mountVolumes(sandbox, {{.number = 1}, {.number = 3}});
    const std::string limits = "1026 100 100 0 0 0 0 0 0\n1027 200 200 4096 0 0 1 0 0\n";
    for (const char *device : {"/dev/md2", "/dev/md3", "/dev/md4"})
        test::writeQuotaState(sandbox, device, true, limits);
    ASSERT_EQ(remove({"bob", "DOM\\carl"}), 2);
    // Only the two numbers after the uid are cleared. The 4096 and the 1 further along stay, and
    // so does the whole line of uid 1026, who is not deleted.
    const std::string cleared = "quota on\n1026 100 100 0 0 0 0 0 0\n1027 0 0 4096 0 0 1 0 0\n";
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md2"), cleared);
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md4"), cleared);
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md3"), "quota on\n" + limits); // volume 2 is not mounted

    // A volume whose quota is off fails the clearing, which is logged; the deletion stands.
    test::writeQuotaState(sandbox, "/dev/md2", false, limits);
    EXPECT_EQ(remove({"alice"}), 1);
    EXPECT_EQ(test::lineOf(sandbox, "/etc/passwd", "alice"), "");
    // md4 is cleared although md2 failed, so a failure on one volume does not keep the others from
    // being handled.
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md4"),
              "quota on\n1026 0 0 0 0 0 0 0 0\n1027 0 0 4096 0 0 1 0 0\n");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("ORVAUserDelete("), std::string::npos);

    // Without quota support no quota request is made.
    sandbox.write("/etc.defaults/orvainfo.conf", "supportraid=\"yes\"\nguestsupport=\"no\"\n");
    // The entry belongs to uid 1025, the guest, whom the configuration just written allows to be
    // deleted. It must survive because that configuration no longer has supportquota.
    test::writeQuotaState(sandbox, "/dev/md4", true, "1025 5 5 0 0 0 0 0 0\n");
    EXPECT_EQ(remove({"guest"}), 1);
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md4"), "quota on\n1025 5 5 0 0 0 0 0 0\n");
}

TEST_F(UserDeleteTest, DeletingWhileOtherProcessesCreateAndChangeUsersLosesAndResurrectsNothing) {
    // Leaves room for the accounts of the tree, the 12 to be deleted and the 4 times 3 that the
    // changers add.
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"100\"\nguestsupport=\"yes\"\n");
    sandbox.install(FakeTool("S84rsyncd.sh").at("/usr/orva/etc/rc.d/S84rsyncd.sh"));
    // A password change restarts the rsync server; the changers (forked below, so they inherit it)
    // wait no real time between its stop and start.
    netbkp::setRestartPause(std::chrono::milliseconds(0));
    std::vector<std::string> doomed;
    {
        std::vector<ORVAUSER> requests;
        // All names are stored before any request is built. The requests are given pointers into
        // these strings, and a vector that grew afterwards could move them and leave the pointers
        // dangling.
        for (int i = 0; i < 12; ++i)
            doomed.push_back("d" + std::to_string(i));
        for (const std::string &name : doomed)
            requests.push_back(request(nullptr, name.c_str(), "pw"));
        ASSERT_EQ(ORVAUserSet(1, requests.data(), static_cast<int>(requests.size())), 12);
    }
    std::string members = "nobody";
    for (const std::string &name : doomed)
        members += "," + name;
    // The first entry is the group's name and the rest are its members. They point into doomed,
    // which therefore must not change before the call.
    std::vector<char *> groupMembers = {const_cast<char *>("team")};
    for (std::string &name : doomed)
        groupMembers.push_back(name.data());
    // No member count is passed to the call, so the null entry marks the end of the list.
    groupMembers.push_back(nullptr);
    ASSERT_EQ(ORVAGroupSet(1, 1, nullptr, groupMembers.data()), 1);

    // Tries again only when the call failed for want of a lock, which is normal with five
    // processes competing. Any other unexpected result ends it at once, so a real error is not
    // hidden by repetition. The call runs up to 40 times and has to build its request afresh each
    // time.
    auto retrying = [](auto call, int expected) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (call() == expected) return true;
            if (OLIBErrGet() != OLIB_ERR_LOCK) return false;
        }
        return false;
    };
    constexpr int kChangers = 4;
    std::vector<pid_t> children;
    // Starts five children: 0 to 3 create and change users, and number 4 is the one that deletes.
    for (int p = 0; p <= kChangers; ++p) {
        const pid_t pid = ::fork();
        // A child reports only through its exit status, since the parent does not see its test
        // assertions. It leaves by _exit, which skips the fixture's teardown and other cleanup
        // that belongs to the parent.
        if (pid == 0) {
            bool ok = true;
            if (p == kChangers) {
                for (const std::string &name : doomed) {
                    const char *names[] = {name.c_str()};
                    // One transaction for each name and not one for all, which gives the changers
                    // many places to come in between. After a first failure the remaining names
                    // are skipped.
                    ok = ok && retrying([&] { return ORVAUserDelete(const_cast<char **>(names), 1); }, 1);
                }
            } else {
                for (int u = 0; u < 3 && ok; ++u) {
                    const std::string name = "p" + std::to_string(p) + "u" + std::to_string(u);
                    const std::string renamed = "p" + std::to_string(p) + "r" + std::to_string(u);
                    // Creates an account such as p0u0 and then changes it to p0r0 with another
                    // password. Each user thus goes through two transactions, and the second
                    // depends on the first not having been overwritten by another process.
                    ok = retrying(
                             [&] {
                                 ORVAUSER r = request(nullptr, name.c_str(), "first");
                                 return ORVAUserSet(1, &r, 1);
                             },
                             1) &&
                         retrying(
                             [&] {
                                 ORVAUSER r = request(name.c_str(), renamed.c_str(), "second");
                                 return ORVAUserSet(1, &r, 1);
                             },
                             1);
                }
            }
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so both parts of the condition are
        // needed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A changer that wrote back a copy read before a deletion would bring one of these names back.
    for (const std::string &name : doomed)
        for (const char *path : {"/etc/passwd", "/etc/shadow", "/usr/orva/etc/private/smbpasswd"})
            EXPECT_EQ(test::lineOf(sandbox, path, name), "") << name << " in " << path;
    // Field 3, counted from 0, is the member list. All 12 members are gone and the placeholder
    // pair remains.
    EXPECT_EQ(test::fieldOf(test::lineOf(sandbox, "/etc/group", "team"), 3), "nobody,nobody");
    // The other direction: a deletion that wrote back an old copy would lose some of these 12
    // users. Looking for the changed names also shows that the second transaction lasted, in both
    // files.
    for (int p = 0; p < kChangers; ++p)
        for (int u = 0; u < 3; ++u) {
            const std::string name = "p" + std::to_string(p) + "r" + std::to_string(u);
            EXPECT_NE(test::lineOf(sandbox, "/etc/passwd", name), "") << name;
            EXPECT_NE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", name), "") << name;
        }
    // Finds damage that the searches by name cannot see, since the files were rewritten many times
    // by competing processes.
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

} // namespace
} // namespace orva
