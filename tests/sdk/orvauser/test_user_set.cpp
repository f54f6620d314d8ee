// The user change: users created and changed in one transaction across passwd, shadow, smbpasswd,
// the group member lists and the smb.conf access lists; the refusals that change nothing; what
// follows a commit (the web administrator's password, the AFP guest login, the rsync server password,
// the download scheduler); failures injected at every step; and processes changing users at once.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/lock.h>
#include <orva/netbkp.h>
#include <orva/strlist.h>
#include <orva/user.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "account_support.h"
#include "accounts.h"
#include "base/fileio.h"
#include "base/status.h"
#include "fault_sweep.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvauser/user_set.h"

namespace orva {
namespace {

using test::FakeTool;
using test::request;

// The files that state() compares. Besides the account files they include the uid counter and the
// files written after a commit, so a refusal that used up a uid or touched a follow-up shows as a
// change.
const std::vector<std::string> kStateFiles = {"/etc/passwd",
                                              "/etc/shadow",
                                              "/etc/group",
                                              "/etc/curUID.conf",
                                              "/usr/orva/etc/private/smbpasswd",
                                              "/usr/orva/etc/smb.conf",
                                              "/usr/orva/etc/.htpasswd",
                                              "/usr/orva/etc/afpd.conf",
                                              "/etc/rsyncd.secrets"};
// One restart is a stop followed by a start, so an equal call log also proves that there was no
// second restart.
const std::vector<std::string> kRsyncRestart = {"S84rsyncd.sh stop", "S84rsyncd.sh start"};

// A process that stands in for a daemon: it waits to be signalled and gives up after 10 seconds.
pid_t startStandIn() {
    pid_t pid = ::fork();
    // The child leaves through _exit, so it does not flush the test program's copied output
    // buffers or run its exit handlers. A signal with its default action ends the sleep and shows
    // in the status the parent collects.
    if (pid == 0) {
        ::sleep(10);
        ::_exit(1);
    }
    return pid;
}

// The signal that ended the stand-in, waiting for its end; -1 when it ended by itself.
int endingSignal(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// The fixture holds the account tree plus the files that follow a commit, in their starting state.
// OLDHASH is plain text that no password hash equals, so it shows whether the line was rewritten.
// The rsync script checks for itself, each time it runs, that the account locks are free and the
// temporary files gone.
class UserSetTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::writeAccountTree(sandbox);
        sandbox.write("/usr/orva/etc/.htpasswd", "administrator:ADMINISTRATORS\nadmin:OLDHASH\n");
        sandbox.write("/usr/orva/etc/afpd.conf",
                      "- -transall -uamlist uams_noguest.so,uams_clrtxt.so -nosavepassword\n");
        netbkp::setRestartPause(std::chrono::milliseconds(0));
        // The rsync server is only ever restarted once the change is in place and its locks are free.
        sandbox.install(
            FakeTool("S84rsyncd.sh")
                .at("/usr/orva/etc/rc.d/S84rsyncd.sh")
                .expects("the account locks are free", "flock -n -x \"$ORVA_ROOT/tmp/lock/lock_pw\" true && "
                                                       "flock -n -x \"$ORVA_ROOT/tmp/lock/lock_smb\" true")
                .expects("no temporary account file is left", "! ls \"$ORVA_ROOT\"/etc/*.tmp 2>/dev/null"));
    }
    // The lock time belongs to the process and not to the sandbox, so a test that sets it to 0
    // would otherwise pass that on to the next one.
    void TearDown() override { user::setLockSeconds(5); }

    // A missing file gets a text of its own, so creating or removing one makes two states differ
    // just as a changed content does.
    std::map<std::string, std::string> state() const {
        std::map<std::string, std::string> files;
        for (const std::string &path : kStateFiles)
            files[path] = sandbox.exists(path) ? sandbox.read(path) : "(none)";
        return files;
    }

    // ORVAIUserSet with the failed-name list it fills.
    int changeListing(std::vector<ORVAUSER> &requests, std::vector<std::string> &failed) {
        // Called without a setter for the server password. It returns 0 on success and a different
        // negative number for each kind of refusal, where ORVAUserSet returns the number of
        // requests or -1.
        return user::ORVAIUserSet(requests.data(), static_cast<int>(requests.size()), failed);
    }

    // The requests are taken by value because the call wants an array it may write to. They hold
    // plain pointers, so the strings behind them must live until the call returns.
    int change(std::vector<ORVAUSER> requests) {
        return ORVAUserSet(1, requests.data(), static_cast<int>(requests.size()));
    }
};

TEST_F(UserSetTest, CreatesAndChangesUsersInEveryFileAndTheCheckersAcceptThem) {
    const long today = test::daysNow();
    // One call covers the three kinds of request: bob is renamed with a new password, dave is
    // created, as his existing name is null, and alice keeps her name and password but gets a
    // description and an expiry day.
    ASSERT_EQ(change({request("bob", "carol", "password", "Carol: the second"),
                      request(nullptr, "dave", "pw", "Dave", 21000),
                      request("alice", "alice", nullptr, "Alice", 20700)}),
              3);
    // carol keeps bob's uid 1027 and his place in the file, and dave takes the next uid, 1028, at
    // the end. The colon in carol's description is stored as ";,", since a plain one would start a
    // new field.
    EXPECT_EQ(sandbox.read("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                           "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                                           "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "admin:x:1024:100:System default user:/:/bin/csh\n"
                                           "guest:x:1025:100:Guest;, visitor:/:/bin/csh\n"
                                           "alice:x:1026:100:Alice:/:/bin/csh\n"
                                           "carol:x:1027:100:Carol;, the second:/:/bin/csh\n"
                                           "dave:x:1028:100:Dave:/:/bin/csh\n");
    // Only lists that named bob change. dave is put into no member list; he belongs to the users'
    // group through the gid 100 in his passwd line.
    EXPECT_EQ(sandbox.read("/etc/group"), "#$_@GID__INDEX@_$65538$\n"
                                          "root:x:0:\n"
                                          "wheel:x:0:root\n"
                                          "nobody:x:99:\n"
                                          "ftp:x:21:nobody,ftp,nobody\n"
                                          "users:x:100:nobody,nobody\n"
                                          "staff:x:65536:nobody,alice,carol,nobody\n"
                                          "sales:x:65537:nobody,carol,nobody:3:Sales:1001\n");
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), "[global]\n"
                                                      "\tworkgroup=WORKGROUP\n"
                                                      "\tsecurity=user\n"
                                                      "[public]\n"
                                                      "\tpath=/volume1/public\n"
                                                      "\tcomment=everyone\n"
                                                      "\twrite list=nobody,alice,@staff,nobody\n"
                                                      "\tread list=nobody,carol,nobody\n"
                                                      "\tvalid users=nobody,alice,carol,@staff,nobody\n"
                                                      "\tinvalid users=nobody,nobody\n");
    const std::string carol = test::lineOf(sandbox, "/etc/shadow", "carol");
    // The salt is new in each run, so no fixed hash can be expected. The stored hash is handed to
    // the helper so that the password is hashed in the same way and the two can be compared.
    EXPECT_EQ(test::fieldOf(carol, 1), test::opensslHashLike(test::fieldOf(carol, 1), "password"));
    // The search starts behind the colon that ends the name: "carol" fills positions 0 to 4, its
    // colon is at 5, and from 6 on the next colon is the one after the hash. For the shorter
    // "dave" below, the start is 5.
    EXPECT_EQ(carol.substr(carol.find(':', 6)), ":" + std::to_string(today) + ":0:99999:7:::");
    const std::string dave = test::lineOf(sandbox, "/etc/shadow", "dave");
    EXPECT_EQ(test::fieldOf(dave, 1), test::opensslHashLike(test::fieldOf(dave, 1), "pw"));
    EXPECT_EQ(dave.substr(dave.find(':', 5)), ":" + std::to_string(today) + ":0:99999:7::21000:");
    // A null password keeps the hash as it was, yet the day of the last change still moves to
    // today.
    EXPECT_EQ(test::lineOf(sandbox, "/etc/shadow", "alice"),
              "alice:$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0:" + std::to_string(today) + ":0:99999:7::20700:");
    EXPECT_TRUE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "carol").starts_with("carol:1027:"));
    EXPECT_TRUE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "dave").starts_with("dave:1028:"));
    EXPECT_EQ(test::modeOf(sandbox.path("/etc/shadow")), 0600u);
    EXPECT_EQ(test::modeOf(sandbox.path("/usr/orva/etc/private/smbpasswd")), 0600u);
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

TEST_F(UserSetTest, ACaseOnlyRenameRewritesAllFiveFiles) {
    // Names are matched without regard to case, so "Bob" finds bob himself. That must not count as
    // a name already taken, and the new spelling has to reach the files although the two names
    // compare equal.
    ASSERT_EQ(change({request("bob", "Bob", nullptr)}), 1);
    EXPECT_NE(sandbox.read("/etc/passwd").find("\nBob:x:1027:100::/:/bin/csh\n"), std::string::npos);
    EXPECT_TRUE(
        test::lineOf(sandbox, "/etc/shadow", "Bob").starts_with("Bob:$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.:"));
    EXPECT_TRUE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "Bob").starts_with("Bob:1027:"));
    EXPECT_NE(sandbox.read("/etc/group").find("staff:x:65536:nobody,alice,Bob,nobody\n"), std::string::npos);
    EXPECT_NE(sandbox.read("/usr/orva/etc/smb.conf").find("\tread list=nobody,Bob,nobody\n"),
              std::string::npos);
    // A single place with the old spelling would leave a name that an exact comparison no longer
    // finds, such as the one between passwd and shadow.
    for (const char *path : {"/etc/passwd", "/etc/shadow", "/etc/group", "/usr/orva/etc/private/smbpasswd",
                             "/usr/orva/etc/smb.conf"})
        EXPECT_EQ(sandbox.read(path).find("bob"), std::string::npos) << path;
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

TEST_F(UserSetTest, RefusedRequestsChangeNothingAndTheFailedListNamesTheFirstKind) {
    // result is what the internal call returns and code the error it leaves. failed holds the
    // names refused for the same reason as the first refusal, and it is empty where the requests
    // contradict each other or none can be used.
    struct Case {
        const char *what;
        std::vector<ORVAUSER> requests;
        int result;
        int code;
        std::vector<std::string> failed;
    };
    // In the fourth row alice is refused first because she exists, so the call ends with -3 and
    // lists bob for the same reason, but leaves out "bad/", which fails for another. If not one
    // request is acceptable the result is -1, while code and list still tell the kind. The list
    // gives the new name, except in the collision row, where it gives the renamed user in
    // capitals.
    const std::vector<Case> cases = {
        {"bad names among good ones",
         {request(nullptr, "erin", "pw"), request(nullptr, "bad/name", "pw"),
          request(nullptr, "worse*", "pw")},
         -2,
         OLIB_ERR_BAD_USER_NAME,
         {"bad/name", "worse*"}},
        {"an existing name, case-less",
         {request(nullptr, "ALICE", "pw"), request(nullptr, "erin", "pw")},
         -3,
         OLIB_ERR_USER_EXISTS,
         {"ALICE"}},
        {"no acceptable request at all",
         {request(nullptr, "ALICE", "pw")},
         -1,
         OLIB_ERR_USER_EXISTS,
         {"ALICE"}},
        {"an exists refusal before a bad name",
         {request(nullptr, "alice", "pw"), request(nullptr, "bad/", "pw"), request(nullptr, "bob", "pw"),
          request(nullptr, "erin", "pw")},
         -3,
         OLIB_ERR_USER_EXISTS,
         {"alice", "bob"}},
        {"a rename onto a created name",
         {request("bob", "carol", nullptr), request(nullptr, "carol", "pw")},
         -5,
         OLIB_ERR_NAME_COLLISION,
         {"BOB"}},
        {"an empty existing name",
         {request("", "x", "pw"), request(nullptr, "erin", "pw")},
         -4,
         OLIB_ERR_NO_SUCH_USER,
         {"x"}},
        {"no such user",
         {request("zed", "zed2", "pw"), request(nullptr, "erin", "pw")},
         -4,
         OLIB_ERR_NO_SUCH_USER,
         {"zed2"}},
        {"every request ignored",
         {request(nullptr, nullptr, "pw"), request(nullptr, "", "pw")},
         -1,
         err::BadArgument,
         {}},
        {"one name created twice",
         {request(nullptr, "erin", "pw"), request(nullptr, "ERIN", "pw")},
         -1,
         OLIB_ERR_BAD_USER_NAME,
         {}},
        {"two users renamed to one name",
         {request("alice", "erin", nullptr), request("bob", "Erin", nullptr)},
         -1,
         OLIB_ERR_BAD_USER_NAME,
         {}},
        {"one user changed twice",
         {request("alice", "alice2", nullptr), request("ALICE", "alice3", nullptr)},
         -1,
         OLIB_ERR_BAD_USER_NAME,
         {}},
    };
    const auto before = state();
    // The row is copied because the calls take a writable array and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> failed;
        OLIBErrSet(0);
        EXPECT_EQ(changeListing(c.requests, failed), c.result);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(state(), before);
        OLIBErrSet(0);
        // The same requests can be sent again since the first call changed nothing. The public
        // call folds the kinds of refusal into -1, so its callers have only the error code to tell
        // them apart.
        EXPECT_EQ(ORVAUserSet(1, c.requests.data(), static_cast<int>(c.requests.size())), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

TEST_F(UserSetTest, AccountsTheApplianceNeedsKeepTheirNamesButTheirPasswordsChange) {
    const auto before = state();
    // Even a change of case is refused for admin. The last two rows come from the other side: a
    // reserved name can neither be created nor be taken by a rename, in whatever case it is
    // written.
    const std::vector<ORVAUSER> renames = {
        request("root", "boss", nullptr),      request("admin", "boss", nullptr),
        request("admin", "Admin", nullptr),    request("guest", "visitor", nullptr),
        request("nobody", "nobody2", nullptr), request("ftp", "ftp2", nullptr), // a system account (uid 21)
        request(nullptr, "NOBODY", "pw"),      request("alice", "Nobody", nullptr),
    };
    for (const ORVAUSER &rename : renames) {
        SCOPED_TRACE(rename.szNewName);
        // The second request would be accepted by itself. That erin appears in no file shows that
        // one refused rename stops the whole call.
        EXPECT_EQ(change({rename, request(nullptr, "erin", "pw")}), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_USER_NAME);
        EXPECT_EQ(state(), before);
    }
    // "ROOT" finds root, and the new name equals the stored one, so this is a password change and
    // not a rename.
    ASSERT_EQ(
        change({request("ROOT", "root", "rootpw"), request("admin", "admin", "adminpw", "Administrator")}),
        2);
    const std::string root = test::lineOf(sandbox, "/etc/shadow", "root");
    EXPECT_EQ(test::fieldOf(root, 1), test::opensslHashLike(test::fieldOf(root, 1), "rootpw"));
    // root keeps his own group; local users are in the users' group.
    EXPECT_EQ(test::lineOf(sandbox, "/etc/passwd", "root"), "root:x:0:0::/root:/bin/sh");
    EXPECT_EQ(test::lineOf(sandbox, "/etc/passwd", "admin"), "admin:x:1024:100:Administrator:/:/bin/csh");
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

TEST_F(UserSetTest, TheUserLimitRefusesTheWholeCall) {
    // Four local users (admin, guest, alice, bob): room for one more.
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"5\"\n");
    const auto before = state();
    // With a limit of 5 and four users there is one free place. Two creations do not fit, and the
    // first is not carried out on its own: no file changes.
    EXPECT_EQ(change({request(nullptr, "erin", "pw"), request(nullptr, "fred", "pw")}), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_ROOM_FOR_USERS);
    EXPECT_EQ(state(), before);
    // This creation uses the last place. The change after it succeeds with no place left, because
    // only creations are counted against the limit.
    EXPECT_EQ(change({request(nullptr, "erin", "pw")}), 1);
    // Changes need no room.
    EXPECT_EQ(change({request("erin", "erin", "pw2")}), 1);
}

TEST_F(UserSetTest, ArgumentsTheFilesCannotHoldAreRefusedBeforeAnythingIsRead) {
    const auto before = state();
    const std::string longText(600, ':'); // 1200 bytes once encoded
    // Each call holds one request that would damage a line-based file: line breaks and control
    // characters, text that is too long, or a colon in the existing name, which would reach into
    // the next field.
    const std::vector<std::vector<ORVAUSER>> calls = {
        {request(nullptr, "erin", "pw", "two\nlines")},
        {request(nullptr, "erin", "pw", "bell\x07")},
        {request(nullptr, "erin", "pw", longText.c_str())},
        {request(nullptr, "erin", nullptr)}, // a new user needs a password
        {request("bob:x", "bob2", nullptr)},
        {request("bob\n", "bob2", nullptr)},
    };
    for (std::vector<ORVAUSER> requests : calls) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUserSet(1, requests.data(), 1), -1);
        // The code is that of a bad argument and not of a bad user name, which sets these refusals
        // apart from those made after the files were read.
        EXPECT_EQ(OLIBErrGet(), err::BadArgument);
        EXPECT_EQ(state(), before);
    }
    std::vector<ORVAUSER> good = {request(nullptr, "erin", "pw")};
    EXPECT_EQ(ORVAUserSet(2, good.data(), 1), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    EXPECT_EQ(ORVAUserSet(1, nullptr, 1), -1);
    EXPECT_EQ(ORVAUserSet(1, good.data(), 0), -1);
    EXPECT_EQ(state(), before);
}

TEST_F(UserSetTest, ACorruptPasswdLineFailsTheChange) {
    // The bad uid is in a line that has nothing to do with alice. The change still fails, as it
    // does not rewrite a file holding a line it cannot read.
    sandbox.write("/etc/passwd", sandbox.read("/etc/passwd") + "mallory:x:12a:100::/:/bin/csh\n");
    const auto before = state();
    EXPECT_EQ(change({request("alice", "alice", "pw")}), -1);
    EXPECT_EQ(OLIBErrGet(), err::SystemCallFailed);
    EXPECT_EQ(state(), before);
}

TEST_F(UserSetTest, APasswordCryptCannotHashFailsTheChangeInsteadOfLockingTheUserOut) {
    // crypt() answers "*0" for a passphrase longer than it takes; stored, it would lock bob out.
    const std::string tooLong(700, 'x');
    const auto before = state();
    // The failure comes before anything is renamed into place, so bob's old hash stays valid and
    // he can still log in.
    EXPECT_EQ(change({request("bob", "bob", tooLong.c_str())}), -1);
    EXPECT_EQ(OLIBErrGet(), err::ConversionFailed);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(change({request(nullptr, "erin", tooLong.c_str())}), -1);
    // The uid counter moves only with a creation that is committed.
    EXPECT_EQ(state(), before);
}

TEST_F(UserSetTest, TheWebAdministratorsLineFollowsHisPasswordAndNoOtherLine) {
    ASSERT_EQ(change({request("admin", "admin", "newpw")}), 1);
    const std::string hash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "admin"), 1);
    EXPECT_EQ(hash, test::opensslHashLike(hash, "newpw"));
    // The web server's file gets the very hash that shadow holds, not a second one with another
    // salt. "administrator" begins with the same letters as "admin" and must be left alone, so the
    // whole name has to match.
    EXPECT_EQ(sandbox.read("/usr/orva/etc/.htpasswd"), "administrator:ADMINISTRATORS\nadmin:" + hash + "\n");

    // His own hash keeps the password: nothing follows it.
    sandbox.write("/usr/orva/etc/.htpasswd", "admin:OLDHASH\n");
    // Handing in the hash now stored means that the password is kept. Were it hashed like a new
    // password, the user could no longer log in with the old one; OLDHASH still being there shows
    // that the follow-up did not run.
    ASSERT_EQ(change({request("admin", "admin", hash.c_str(), "Administrator")}), 1);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/.htpasswd"), "admin:OLDHASH\n");
    // A file without his line stays as it is.
    sandbox.write("/usr/orva/etc/.htpasswd", "administrator:X\n");
    ASSERT_EQ(change({request("admin", "admin", "third")}), 1);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/.htpasswd"), "administrator:X\n");
}

TEST_F(UserSetTest, TheGuestsPasswordTurnsTheAfpGuestLoginOnAndOff) {
    const std::string on = "- -transall -uamlist uams_guest.so,uams_clrtxt.so -nosavepassword\n";
    const std::string off = "- -transall -uamlist uams_noguest.so,uams_clrtxt.so -nosavepassword\n";
    // An empty password opens the AFP guest login and any other closes it, by swapping one module
    // name in the option line. The rest of the line stays the same.
    ASSERT_EQ(change({request("guest", "guest", "")}), 1);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), on);
    ASSERT_EQ(change({request("guest", "guest", "secret")}), 1);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), off);
    // His own hash is no new password.
    sandbox.write("/usr/orva/etc/afpd.conf", on);
    // The setting was just put to "on" although the password in force is not empty. If the kept
    // hash counted as a new password, the follow-up would turn the login off and the check below
    // would see it.
    const std::string hash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "guest"), 1);
    ASSERT_EQ(change({request("guest", "guest", hash.c_str())}), 1);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), on);

    // The AFP settings have a lock of their own: when another process holds it, the committed
    // change is reported as failed and the setting stays.
    user::setLockSeconds(0);
    test::LockHolder holder(sandbox, "lock_apple");
    ASSERT_TRUE(holder.holding());
    // A result of -1 does not mean here that nothing happened: the setting's lock is only needed
    // after the commit, and the shadow file already holds the new password, as the last lines
    // show. A caller may not take this code for an untouched account.
    EXPECT_EQ(change({request("guest", "guest", "again")}), -1);
    EXPECT_EQ(OLIBErrGet(), err::LockFailed);
    holder.release();
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), on);
    const std::string again = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "guest"), 1);
    EXPECT_EQ(again, test::opensslHashLike(again, "again"));
}

TEST_F(UserSetTest, TheRsyncServerTakesTheLastChangedPasswordOnceTheChangeIsCommitted) {
    char expected[64];
    ASSERT_EQ(ORVANetBkpCryptPass("second", expected, sizeof expected), 0);
    // The requests come in the order bob, dave, alice, but the file's order decides. dave's
    // password does not count although his line is last, because he is new.
    ASSERT_EQ(change({request("bob", "bob", "second"), request(nullptr, "dave", "third"),
                      request("alice", "alice", "first")}),
              3);
    // alice stands before bob in the shadow file, so bob's password is the last one set.
    EXPECT_EQ(sandbox.read("/etc/rsyncd.secrets"), std::string("root:") + expected);
    EXPECT_EQ(sandbox.toolCalls(), kRsyncRestart);

    // New users only, a password kept, a refused change: the server is left alone.
    const std::string bobHash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "bob"), 1);
    // The refused third call names a valid new password for bob first, so a setter run before the
    // commit would show in the log. The log still holds the one restart from above.
    ASSERT_EQ(change({request(nullptr, "erin", "fourth")}), 1);
    ASSERT_EQ(change({request("bob", "bob", bobHash.c_str())}), 1);
    ASSERT_EQ(change({request("bob", "bob", "fifth"), request(nullptr, "alice", "x")}), -1);
    EXPECT_EQ(sandbox.toolCalls(), kRsyncRestart);
    EXPECT_EQ(sandbox.read("/etc/rsyncd.secrets"), std::string("root:") + expected);
}

// What the server password setter was handed, and how it ends, for the setters below.
std::vector<std::string> g_handedPasswords;
Status failingSetter(const char *password) {
    g_handedPasswords.emplace_back(password);
    return err::LockFailed;
}
// Notes the password before it throws, so the test can tell a setter that ran from one that was
// not called.
Status throwingSetter(const char *password) {
    g_handedPasswords.emplace_back(password);
    throw std::bad_alloc();
}

TEST_F(UserSetTest, ASetterThatFailsOrThrowsLeavesTheCommittedChangeSucceeded) {
    // The two ways in which the step after the commit can go wrong: an error status and an
    // exception, which must not leave the call.
    const struct {
        const char *what;
        user::ServerPasswordHook setter;
    } cases[] = {{"a setter that fails", failingSetter}, {"a setter that throws", throwingSetter}};
    const std::string secrets = state().at("/etc/rsyncd.secrets");
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round has a password of its own, so each is a real change that calls the setter.
        // The string has to outlive the request, which only points to it.
        const std::string password = "pw" + std::to_string(++round);
        std::vector<ORVAUSER> requests = {request("bob", "bob", password.c_str())};
        g_handedPasswords.clear();
        std::vector<std::string> failed;
        OLIBErrSet(0);
        EXPECT_EQ(user::ORVAIUserSet(requests.data(), 1, failed, c.setter), 0);
        // The setter's own error is not passed on: the code stays at the 0 set before. This
        // differs from the AFP setting, where a failure after the commit is reported.
        EXPECT_EQ(OLIBErrGet(), 0);
        EXPECT_EQ(g_handedPasswords, std::vector<std::string>{password});
        const std::string hash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "bob"), 1);
        EXPECT_EQ(hash, test::opensslHashLike(hash, password));
    }
    // Without a setter the rsync server is left alone.
    std::vector<ORVAUSER> requests = {request("bob", "bob", "pw3")};
    std::vector<std::string> failed;
    EXPECT_EQ(changeListing(requests, failed), 0);
    EXPECT_TRUE(sandbox.toolCalls().empty());
    EXPECT_EQ(state().at("/etc/rsyncd.secrets"), secrets);
    const std::string hash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "bob"), 1);
    EXPECT_EQ(hash, test::opensslHashLike(hash, "pw3"));
}

TEST_F(UserSetTest, TheDownloadSchedulerHearsOfCommittedChangesOnly) {
    const pid_t scheduler = startStandIn();
    ASSERT_GT(scheduler, 0);
    sandbox.write("/var/run/scheduler.pid", std::to_string(scheduler) + "\n");
    // The space at the end closes the number, so that process 123 is not found in a line about
    // process 1234.
    const std::string signalled = "signal " + std::to_string(scheduler) + " ";
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\nsupport_download=\"YES\"\n");
    ASSERT_EQ(change({request(nullptr, "erin", "pw"), request(nullptr, "alice", "pw")}), -1);
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\nsupport_download=\"no\"\n");
    ASSERT_EQ(change({request(nullptr, "fred", "pw")}), 1);
    EXPECT_EQ(sandbox.read("/.platform/trace").find(signalled), std::string::npos);

    // A pid file that names every process signals none: it never reaches a shell or kill(-1).
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\nsupport_download=\"yes\"\n");
    sandbox.write("/var/run/scheduler.pid", "-1\n");
    ASSERT_EQ(change({request(nullptr, "gina", "pw")}), 1);
    // The search is for the bare word this time, since a signal to any process at all would be
    // wrong.
    EXPECT_EQ(sandbox.read("/.platform/trace").find("signal"), std::string::npos);

    sandbox.write("/var/run/scheduler.pid", std::to_string(scheduler) + "\n");
    ASSERT_EQ(change({request(nullptr, "hank", "pw")}), 1);
    EXPECT_EQ(endingSignal(scheduler), SIGUSR1);
}

TEST_F(UserSetTest, LocksHeldElsewhereOrLeftoverTemporariesChangeNothing) {
    user::setLockSeconds(0);
    const auto before = state();
    // The change touches only alice's password, yet it needs the group lock too, as one
    // transaction covers all account files. With a waiting time of 0 it gives up at once.
    test::LockHolder holder(sandbox, "lock_gr");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(change({request("alice", "alice", "pw")}), -1);
    EXPECT_EQ(OLIBErrGet(), err::LockFailed);
    holder.release();
    EXPECT_EQ(state(), before);

    // What a change that died left behind goes, and only this change's files are renamed.
    sandbox.write("/etc/group.tmp", "stale:x:1:\n");
    // The change below does not alter the groups or the access lists. If it renamed whatever
    // temporary files it found, these stale texts would replace the real files.
    sandbox.write("/usr/orva/etc/smb.conf.tmp", "[stale]\n");
    sandbox.write("/etc/passwd.tmp", "stale:x:0:0::/:/bin/sh\n");
    // passwd is rewritten, and its temporary file must start empty: text added behind the stale
    // line would bring a second account with uid 0 into the file.
    ASSERT_EQ(change({request("alice", "alice", "pw")}), 1);
    EXPECT_EQ(sandbox.read("/etc/group"), before.at("/etc/group"));
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), before.at("/usr/orva/etc/smb.conf"));
    EXPECT_NE(sandbox.read("/etc/passwd").find("alice:x:1026:100::/:/bin/csh\n"), std::string::npos);
    for (const char *temporary : {"/etc/group.tmp", "/usr/orva/etc/smb.conf.tmp", "/etc/passwd.tmp"})
        EXPECT_FALSE(sandbox.exists(temporary)) << temporary;
}

// The files with what differs between two runs of the same change written the same way: fresh
// salts, the Windows last change, and the LM hash, which is left out ("no LM hash") when the code
// page setting it depends on cannot be read.
std::map<std::string, std::string> comparable(std::map<std::string, std::string> files) {
    for (auto &[path, content] : files) {
        // Matches a whole MD5-crypt hash: the mark, eight characters of salt and 22 of digest.
        // Replacing all of it makes equal passwords with different salts compare equal.
        content =
            std::regex_replace(content, std::regex(R"(\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22})"), "HASH");
        content = std::regex_replace(content, std::regex("LCT-[0-9A-F]{8}"), "LCT");
        std::string lines;
        // Works line by line so that the anchor stands for the start of a line. Only the first
        // 32-digit field after the uid is replaced, which may also be filled with X; the hash
        // after it stays and is still compared.
        for (const std::string &line : test::splitLines(content))
            lines += std::regex_replace(line, std::regex("^([^:]*:[0-9]+:)[0-9A-FX]{32}:"), "$1LM:") + "\n";
        content = lines;
    }
    return files;
}

// One kind of file operation per case, so that the cases run side by side.
class UserSetFaultTest : public UserSetTest, public ::testing::WithParamInterface<io::Op> {};

TEST_P(UserSetFaultTest, AFailureAtAnyStepLeavesEachFileOldOrNewAndTheNextChangeWorks) {
    const std::vector<std::string> accountFiles = {"/etc/passwd", "/etc/shadow", "/etc/group",
                                                   "/usr/orva/etc/private/smbpasswd",
                                                   "/usr/orva/etc/smb.conf"};
    // Reads the five account files in the form that can be compared between runs. The same
    // function gives the old, the new and the current state, so the replacements hit all of them
    // alike.
    auto files = [&] {
        std::map<std::string, std::string> out;
        for (const std::string &path : accountFiles)
            out[path] = sandbox.read(path);
        return comparable(out);
    };
    // A rename and a creation in one call, so that all five files have to change and a failure can
    // fall between any two of them.
    auto theChange = [&] {
        return change({request("bob", "carol", nullptr), request(nullptr, "dave", "pw")});
    };
    const auto before = files();
    // One undisturbed run provides the new state that the runs with failures are measured against.
    ASSERT_EQ(theChange(), 2);
    const auto after = files();
    // The LM hash is replaced before comparing, so its loss would go unseen there. It is checked
    // here once: a rename without a password must carry it over.
    EXPECT_TRUE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "carol")
                    .starts_with(std::string("carol:1027:E52CAC67419A9A224A3B108F3FA6CB6D:")));
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");

    {
        const io::Op op = GetParam();
        // The sweep restores the tree, runs the change with one call of this kind failing, and
        // checks what is left, moving the failure on from call to call.
        const int failures = test::failAtEveryCall(test::FaultSweep<int>{
            .ops = {op},
            .prepare = [&] { test::writeAccountTree(sandbox); },
            .call = theChange,
            .check =
                [&](const test::FaultStep &step, const int &result) {
                    // Read before the locks are taken again: this is what a reader sees right
                    // after the failure. The files may be a mixture of old and new here, but none
                    // may be half written.
                    const auto now = files();
                    for (const std::string &path : accountFiles)
                        EXPECT_TRUE(now.at(path) == before.at(path) || now.at(path) == after.at(path))
                            << path << ":\n"
                            << now.at(path);
                    // A commit that failed after its record is completed by the next holder of the locks:
                    // then the files are all old or all new, and no temporary file is left.
                    ASSERT_EQ(ErrOLIBFileLock(0x76, 0), 0);
                    ASSERT_EQ(OLIBErrOLIBFileUnlock(0x70), 0);
                    const auto completed = files();
                    EXPECT_TRUE(completed == before || completed == after);
                    for (const std::string &path : accountFiles)
                        EXPECT_FALSE(sandbox.exists(path + ".tmp")) << path;
                    // In this run no call was failed, as the change made fewer calls than the step
                    // asked for. It must simply have succeeded.
                    if (!step.fired) {
                        EXPECT_EQ(result, 2);
                        return;
                    }
                    // Success may be reported although a call failed, but then the new state must
                    // already be in place without the help of a later holder of the locks.
                    if (result == 2) {
                        EXPECT_EQ(now, after); // a failure after the commit, in what only follows it
                    }
                    // A further change has to work at once, which it could not if the failed one
                    // had left a lock held or a file it cannot read.
                    ASSERT_EQ(change({request("alice", "alice", nullptr, "Alice")}), 1);
                    EXPECT_EQ(test::lineOf(sandbox, "/etc/passwd", "alice"),
                              "alice:x:1026:100:Alice:/:/bin/csh");
                },
            .shared = true});
        // Guards against a sweep that hit nothing: without a failed call the checks above would
        // pass and prove nothing.
        EXPECT_GT(failures, 0) << "no call of op " << static_cast<int>(op) << " was failed";
    }
}

std::string opName(const ::testing::TestParamInfo<io::Op> &info) {
    // The number of the operation is the index, so the names have to keep the order of io::Op.
    // Truncate has its place in the table although the list below does not run it.
    static const char *const kNames[] = {"Open", "Read",  "Write",  "Flush",
                                         "Sync", "Close", "Rename", "Truncate"};
    return kNames[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Ops, UserSetFaultTest,
                         ::testing::Values(io::Op::Open, io::Op::Read, io::Op::Write, io::Op::Flush,
                                           io::Op::Sync, io::Op::Close, io::Op::Rename),
                         opName);

TEST_F(UserSetTest, EightProcessesCreatingAndChangingUsersAndGroupsAtOnceLoseNothing) {
    // The processes create 8 * 3 = 24 users beside the four there are. The usual limit of 16 would
    // refuse most of them for lack of room.
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"100\"\n");
    // Here the rsync server is restarted while other processes change users.
    sandbox.install(FakeTool("S84rsyncd.sh").at("/usr/orva/etc/rc.d/S84rsyncd.sh"));
    constexpr int kProcesses = 8;
    constexpr int kUsersEach = 3;
    // Every call is tried again while another process holds the locks.
    auto changeRetrying = [](std::vector<ORVAUSER> requests) {
        // Only a failed lock is worth another try. Any other error is a real fault and ends the
        // attempts, so it is not hidden by a later success.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (ORVAUserSet(1, requests.data(), static_cast<int>(requests.size())) ==
                static_cast<int>(requests.size()))
                return true;
            if (OLIBErrGet() != err::LockFailed) return false;
        }
        return false;
    };
    // The array is what the group call expects: writable strings ended by a null pointer, the
    // first being the group's new name and the others its members. A null name creates the group.
    // The members come by value, so the pointers refer to this copy.
    auto groupSetRetrying = [](const char *name, std::vector<std::string> members) {
        std::vector<char *> array;
        for (std::string &m : members)
            array.push_back(m.data());
        array.push_back(nullptr);
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (ORVAGroupSet(1, 1, name, array.data()) == 1) return true;
            if (OLIBErrGet() != err::LockFailed) return false;
        }
        return false;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A failed expectation in a child would not reach the test's result, so the child
            // gathers its outcome here and hands it over as its exit code.
            bool ok = true;
            for (int u = 0; u < kUsersEach && ok; ++u) {
                const std::string name = "p" + std::to_string(p) + "u" + std::to_string(u);
                const std::string renamed = "p" + std::to_string(p) + "r" + std::to_string(u);
                // Each user is created and then renamed with another password, in separate calls,
                // so other processes can get in between the two. The loop stops at the first
                // failure.
                ok = changeRetrying({request(nullptr, name.c_str(), "first")}) &&
                     changeRetrying({request(name.c_str(), renamed.c_str(), "second", "Renamed")});
            }
            // Then a group of its own with its users in it, which it renames.
            const std::string group = "p" + std::to_string(p) + "g";
            const std::string team = "p" + std::to_string(p) + "team";
            std::vector<std::string> names{group};
            for (int u = 0; u < kUsersEach; ++u)
                names.push_back("p" + std::to_string(p) + "r" + std::to_string(u));
            // The group is created under its first name and then renamed. The inner function
            // changes the first entry only once the creation has succeeded, because && evaluates
            // its right side after the left; the first call worked on its own copy.
            ok = ok && groupSetRetrying(nullptr, names) && groupSetRetrying(group.c_str(), [&] {
                     names[0] = team;
                     return names;
                 }());
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Collects all children before the files are read, so the checks below see the final state.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // insert reports false for a value already there, so two processes that were given the same
    // uid are noticed even though each line is correct in itself. The gids are checked in the same
    // way below.
    std::set<std::string> uids;
    for (int p = 0; p < kProcesses; ++p) {
        for (int u = 0; u < kUsersEach; ++u) {
            const std::string name = "p" + std::to_string(p) + "r" + std::to_string(u);
            const std::string line = test::lineOf(sandbox, "/etc/passwd", name);
            ASSERT_FALSE(line.empty()) << name;
            EXPECT_TRUE(uids.insert(test::fieldOf(line, 2)).second) << "uid given twice: " << line;
            const std::string hash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", name), 1);
            // "second" came with the rename. Finding the hash of "first" would mean that another
            // process had written back an older copy of the file.
            EXPECT_EQ(hash, test::opensslHashLike(hash, "second")) << name;
            EXPECT_TRUE(test::lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", name)
                            .starts_with(name + ":" + test::fieldOf(line, 2) + ":"));
        }
    }
    // The tree has eight lines in passwd, so 8 + 8 * 3 = 32 are expected. The count also catches
    // users left under their first name, for whom the loop above does not look.
    EXPECT_EQ(test::splitLines(sandbox.read("/etc/passwd")).size(), 8u + kProcesses * kUsersEach);
    std::set<int> gids;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string team = "p" + std::to_string(p) + "team";
        const std::string line = test::lineOf(sandbox, "/etc/group", team);
        ASSERT_FALSE(line.empty()) << team;
        // The rename must have replaced the first name and not have added a second group beside
        // it.
        EXPECT_TRUE(test::lineOf(sandbox, "/etc/group", "p" + std::to_string(p) + "g").empty());
        EXPECT_TRUE(gids.insert(std::stoi(test::fieldOf(line, 2))).second) << "gid given twice: " << line;
        // The list keeps the order the members were given in, between the two "nobody" entries:
        // for process 0 it is "nobody,p0r0,p0r1,p0r2,nobody". A member lost to a concurrent write
        // would leave a gap.
        std::string members = "nobody";
        for (int u = 0; u < kUsersEach; ++u)
            members += ",p" + std::to_string(p) + "r" + std::to_string(u);
        EXPECT_EQ(test::fieldOf(line, 3), members + ",nobody") << line;
    }
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

} // namespace
} // namespace orva
