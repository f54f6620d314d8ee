// The account categories of the configuration backup: users with their hashes, groups with their
// members and descriptions, and the users' quotas. Exports are read back value by value; imports run
// on the small account tree, through the parse step and its apply step, and a body the appliance
// could not apply as it stands is refused before anything changes.
#include <gtest/gtest.h>

#include <orva/group.h>
#include <orva/user.h>

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "account_support.h"
#include "accounts.h"
#include "base/fd.h"
#include "eventlog_support.h"
#include "group_support.h"
#include "lock_holder.h"
#include "quota_support.h"
#include "sandbox.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvasysbackup/accounts.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvauser/user_set.h"
#include "sysbackup_support.h"
#include "volumes.h"

namespace orva {
namespace {

using namespace test::backupfile;

using test::FakeTool;
using test::fieldOf;
using test::lineOf;
using Events = std::vector<uint32_t>;

// A category that fails logs its import-failed id once, behind any no-room ids of single users or
// groups. The expected event lists below rely on that order.
constexpr uint32_t kUserImportFailed = 0x12100012;
constexpr uint32_t kUserNoRoom = 0x12100052;
constexpr uint32_t kGroupImportFailed = 0x12100014;
constexpr uint32_t kGroupNoRoom = 0x12100053;
constexpr uint32_t kQuotaImportFailed = 0x12100116;

// The files that together hold the account state. Tests compare their full contents before and
// after a call, so a changed byte in one of them counts as a change. Quotas are not among them and
// are compared through the quota state of their device instead.
const std::vector<std::string> kStateFiles = {"/etc/passwd",
                                              "/etc/shadow",
                                              "/etc/group",
                                              "/etc/group_desc",
                                              "/usr/orva/etc/private/smbpasswd",
                                              "/usr/orva/etc/smb.conf",
                                              "/etc/curUID.conf",
                                              "/etc/rsyncd.secrets"};

// The members stand in the order of the values in a backup record, and the tests fill the struct
// by position. Moving one of them would silently swap values such as the two Samba hashes.
struct User {
    std::string name, hash, fullName, lm, nt;
    // Day number for the expiry field of the shadow line. 0 stands for no expiry and leaves that
    // field empty; a value below -1 makes the parse step refuse the body.
    int32_t expireDay = 0;
};
// One user as the export writes him: five strings, then the expiry as a Long. The export test
// reads the values back in the same sequence.
std::string userRecord(const User &u) {
    return S(u.name) + S(u.hash) + S(u.fullName) + S(u.lm) + S(u.nt) + L(u.expireDay);
}
// The count comes from the list itself, so it matches the records. Tests that need a wrong count
// put L(n) in front of userRecord() by hand.
std::string userBody(const std::vector<User> &users) {
    std::string body = L(static_cast<int32_t>(users.size()));
    for (const User &u : users)
        body += userRecord(u);
    return body;
}

// Members are plain user names here. The "nobody" entries that frame the stored list in /etc/group
// are not part of a backup record.
struct Group {
    std::string name;
    int32_t gid;
    std::string description;
    std::vector<std::string> members;
};
// Each record opens with a Long of 1, which the export test expects in front of every group too.
// The member count comes right before the members, because nothing else marks where one group ends
// and the next begins.
std::string groupRecord(const Group &g) {
    std::string out =
        L(1) + S(g.name) + L(g.gid) + S(g.description) + L(static_cast<int32_t>(g.members.size()));
    for (const std::string &m : g.members)
        out += S(m);
    return out;
}
// As with userBody(), the count always matches; bodies with a false count are put together by
// hand.
std::string groupBody(const std::vector<Group> &groups) {
    std::string body = L(static_cast<int32_t>(groups.size()));
    for (const Group &g : groups)
        body += groupRecord(g);
    return body;
}

// Hash A goes to new users and hash B to changed ones, so a test sees which record reached the
// shadow file. The two Samba hashes differ from each other as well, which exposes a swap of the
// fields, and both have the full 32 characters that the import accepts.
const std::string kHashA = "$1$NewSalt1$abcdefghijklmnopqrstuv";
const std::string kHashB = "$1$NewSalt2$ABCDEFGHIJKLMNOPQRSTUV";
const std::string kLm = "0123456789ABCDEF0123456789ABCDEF";
const std::string kNt = "FEDCBA9876543210FEDCBA9876543210";

// A valid record that the import takes as it stands. For "carol" the description is "New carol"
// and the expiry day 21000; refusal tests start from it and spoil one value.
User newUser(const std::string &name, const std::string &hash = kHashA) {
    return User{name, hash, "New " + name, kLm, kNt, 21000};
}

// Fixture for users and groups. Each test gets its own account tree in the sandbox, and the
// helpers read results straight from the files there, not through the code under test, except
// where a comparison needs the library's own count.
class AccountsBackupTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::writeAccountTree(sandbox);
        // Only staff gets a description, so the export test sees both a filled and an empty one.
        sandbox.write("/etc/group_desc", "staff:Staff members\n");
        sandbox.mkdir("/var/log");
        // Without this, a restart of the rsync server would make the test wait for real time.
        netbkp::setRestartPause(std::chrono::milliseconds(0));
        // A user change that hands the rsync server a password restarts it: the log shows it.
        sandbox.install(FakeTool("S84rsyncd.sh").at("/usr/orva/etc/rc.d/S84rsyncd.sh"));
    }
    // The lock wait is a setting of the whole process. One test shortens it to a second, and gtest
    // runs TearDown after a failed ASSERT as well, so later tests get the 5 seconds back in either
    // case.
    void TearDown() override { user::setLockSeconds(5); }

    // Maps each path to its full content. A missing file reads as "(none)", so creating or
    // deleting a file shows up as a difference just like an edit.
    std::map<std::string, std::string> state() const {
        std::map<std::string, std::string> files;
        for (const std::string &path : kStateFiles)
            files[path] = sandbox.exists(path) ? sandbox.read(path) : "(none)";
        return files;
    }
    Events events() const { return test::backupfile::loggedEvents(sandbox); }
    // The first argument of every event of that id, in order.
    std::vector<std::string> eventNames(uint32_t id) const {
        std::vector<std::string> names;
        // No log file means that nothing was logged, which is the normal result of a successful
        // import; it yields an empty list, not a failure.
        if (!sandbox.exists("/var/log/orvasys.log")) return names;
        // Records that do not decode are passed over. The first argument is taken without a check,
        // so ask only for ids whose events carry one, such as the no-room events with the refused
        // name.
        for (const std::string &raw : test::readRing(sandbox.read("/var/log/orvasys.log")).records)
            if (auto rec = eventlog::decodeRecord(raw); rec && rec->eventId == id)
                names.push_back(test::argsOf(raw)[0]);
        return names;
    }
    // The body in a file of its own length, open for the parse step.
    UniqueFd bodyFile(const std::string &body) const {
        // Every call overwrites the same file. The descriptor starts at offset 0 with the first
        // value of the body, so a body taken from an export has to lose its first 12 bytes before
        // it comes here.
        sandbox.write("/tmp/importprocess", body, 0600);
        return UniqueFd(::open(sandbox.path("/tmp/importprocess").c_str(), O_RDONLY | O_CLOEXEC));
    }
    // The parse step of a category on the body, then (when it accepted it) its apply step.
    std::optional<int> import(sysbkp::ParseFn parse, const std::string &body, int fOverConfig) const {
        // The descriptor lives until the function returns and thus stays open during the apply
        // step too.
        UniqueFd fd = bodyFile(body);
        EXPECT_TRUE(fd);
        const sysbkp::ApplyStep apply = parse(fd.get(), 1);
        // Three results can be told apart: nullopt when the parse step refused the body, -1 when
        // the apply step ran but something failed, and 0 for success. Tests for refused bodies
        // must expect nullopt, since -1 would mean that changes had already begun.
        if (!apply) return std::nullopt;
        return apply(fOverConfig);
    }
    // What an export function writes, from the first value of its body on.
    UniqueFd exported(int (*exportFn)(int)) const {
        // O_TRUNC drops what an earlier export left, which would otherwise remain as extra values
        // behind a shorter body.
        UniqueFd fd(
            ::open(sandbox.path("/tmp/export").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // EXPECT and not ASSERT, because a fatal gtest assertion only compiles in a function that
        // returns void.
        EXPECT_EQ(exportFn(fd.get()), 0);
        // The body starts behind 12 bytes that the export function writes first.
        EXPECT_EQ(::lseek(fd.get(), 12, SEEK_SET), 12);
        return fd;
    }
    // Sets a key of the model defaults, the other keys kept.
    void setModelDefault(const std::string &key, const std::string &value) const {
        // The old line of the key is left out and a new one appended, so the key stands in the
        // file once. Calling this repeatedly, as the room tests do, does not pile up lines.
        std::string kept;
        for (const std::string &line : test::splitLines(sandbox.read("/etc.defaults/orvainfo.conf")))
            if (!line.starts_with(key + "=")) kept += line + "\n";
        sandbox.write("/etc.defaults/orvainfo.conf", kept + key + "=\"" + value + "\"\n");
    }
    // "maxaccounts" that many above (or below) the local users there are.
    void setUserRoom(int room) const {
        // The limit is set relative to the users present now, so call this after the account tree
        // is in its final shape. With 4 local users and a room of 2, "maxaccounts" becomes 6 and
        // the query must give 6 - 4 = 2.
        const int users = ORVAUserTotalNum(ORVA_USER_LOCAL);
        // A failed assertion here leaves only this helper. The calling test goes on, but is
        // already marked as failed.
        ASSERT_GT(users, 0);
        setModelDefault("maxaccounts", std::to_string(users + room));
        ASSERT_EQ(sysbkp::IMCIUserGetLimit(), room);
    }
    // Fields count from 0: the name is 0, the hash 1, and the expiry that other tests read is 7.
    std::string shadowHash(const std::string &name) const {
        return fieldOf(lineOf(sandbox, "/etc/shadow", name), 1);
    }
    // Field 2 is the LAN Manager hash and field 3 the NT hash. A missing line does not stop the
    // test here; the comparison with the expected hash fails instead.
    std::string smbField(const std::string &name, size_t field) const {
        return fieldOf(lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", name), field);
    }
};

// The placeholder text lets a test read on past a broken value and fail at a comparison that shows
// it, where using an empty optional directly would be undefined.
std::string readString(int fd) {
    return sysbkp::readStringValue(fd).value_or("(unreadable)");
}
long readLong(int fd) {
    return sysbkp::readLongValue(fd).value_or(-999);
}

// ---- users ----

TEST_F(AccountsBackupTest, UserExportCarriesHashesDecodedDescriptionsAndExpiry) {
    UniqueFd fd = exported(sysbkp::ORVASysbkpUserExport);
    const long count = readLong(fd.get());
    // ASSERT, because the count bounds the loop below and a wrong one would make all later values
    // meaningless.
    ASSERT_EQ(count, ORVAUserTotalNum(ORVA_USER_LOCAL));
    std::map<std::string, std::vector<std::string>> users;
    for (long i = 0; i < count; ++i) {
        const std::string name = readString(fd.get());
        std::vector<std::string> values;
        // These four are the hash, the description, the LAN Manager hash and the NT hash. The
        // expiry is added behind them and so has index 4.
        for (int v = 0; v < 4; ++v)
            values.push_back(readString(fd.get()));
        values.push_back(std::to_string(readLong(fd.get())));
        users[name] = values;
    }
    // Proves that the count covers all records: a value left over behind the last user would make
    // the import refuse the file.
    EXPECT_TRUE(sysbkp::atBodyEnd(fd.get()));
    EXPECT_EQ(users["alice"], (std::vector<std::string>{"$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0", "Alice",
                                                        "E52CAC67419A9A224A3B108F3FA6CB6D",
                                                        "8846F7EAEE8FB117AD06BDD830B7586C", "20500"}));
    // The passwd file stores "Guest;, visitor": the file carries the text the user query gives.
    EXPECT_EQ(users["guest"][1], "Guest: visitor");
    // Bob's shadow line has an empty expiry field, which is exported as 0.
    EXPECT_EQ(users["bob"][4], "0");
}

// Export, then import into a tree that lacks alice and bob: they come back with the very hashes they
// had, without a password being derived from a hash and without the rsync server being restarted.
TEST_F(AccountsBackupTest, UsersExportedAndRestoredOnAFreshTreeKeepTheirHashes) {
    UniqueFd fd = exported(sysbkp::ORVASysbkpUserExport);
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    // The body without the 12 leading bytes, as bodyFile() needs it. pread() gives its own offset,
    // so it does not matter where exported() left the file position.
    std::string body(static_cast<size_t>(st.st_size) - 12, '\0');
    ASSERT_EQ(::pread(fd.get(), body.data(), body.size(), 12), static_cast<ssize_t>(body.size()));
    // Kept before the lines are removed, as the later comparisons need the original hashes.
    const std::string aliceShadow = lineOf(sandbox, "/etc/shadow", "alice");
    const std::string aliceSmb = lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "alice");

    for (const char *path : {"/etc/passwd", "/etc/shadow", "/usr/orva/etc/private/smbpasswd"}) {
        std::string kept;
        // The colon belongs to the pattern: it ties the match to the whole name, so a user whose
        // name merely begins with "alice" would stay.
        for (const std::string &line : test::splitLines(sandbox.read(path)))
            if (!line.starts_with("alice:") && !line.starts_with("bob:")) kept += line + "\n";
        sandbox.write(path, kept, std::string(path) == "/etc/passwd" ? 0644 : 0600);
    }
    // Both users must leave the member lists as well, or the groups would name users that no
    // longer exist. The two "nobody" entries stay, since they frame every list:
    // "nobody,alice,bob,nobody" becomes "nobody,nobody".
    sandbox.write("/etc/group",
                  test::replaced(sandbox.read("/etc/group"), "nobody,alice,bob,nobody", "nobody,nobody"));
    sandbox.write("/etc/group",
                  test::replaced(sandbox.read("/etc/group"), "nobody,bob,nobody", "nobody,nobody"));

    // fOverConfig 0 is enough, because alice and bob are new users on this tree. The users who are
    // still there, such as guest, are in the body too and are skipped without making the import
    // fail.
    ASSERT_EQ(import(sysbkp::parseUserBody, body, 0), 0);
    EXPECT_EQ(shadowHash("alice"), fieldOf(aliceShadow, 1));
    EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/shadow", "alice"), 7), "20500");
    EXPECT_EQ(smbField("alice", 2), fieldOf(aliceSmb, 2));
    EXPECT_EQ(smbField("alice", 3), fieldOf(aliceSmb, 3));
    EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/passwd", "alice"), 4), "Alice");
    EXPECT_EQ(shadowHash("bob"), "$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.");
    // Matching hashes alone would not show a user who is missing from one of the files; this check
    // looks at the account files together.
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    EXPECT_TRUE(sandbox.toolCalls().empty());
    EXPECT_FALSE(sandbox.exists("/etc/rsyncd.secrets"));
    EXPECT_EQ(events(), Events{});
}

// An existing user whose name differs only in case counts as existing: changed with fOverConfig 1
// only, and then through his current hash, so no password is derived from the backed-up hash and the
// rsync server is not restarted; a new user is created whatever fOverConfig says.
TEST_F(AccountsBackupTest, ExistingUsersChangeOnlyWithOverwriteOneAndNewUsersAlwaysArrive) {
    struct Row {
        int fOverConfig;
        bool changed;
    };
    // Value 2 behaves like 0 for users. Groups and quotas differ: there, any non-zero value tested
    // overwrites.
    for (const Row row : {Row{0, false}, Row{1, true}, Row{2, false}}) {
        SCOPED_TRACE(row.fOverConfig);
        // Each row needs the original tree, because the row before has created carol and may have
        // renamed alice.
        test::writeAccountTree(sandbox);
        const std::string aliceBefore = lineOf(sandbox, "/etc/shadow", "alice");
        // The two Samba hashes are swapped against those of carol, so a value that lands in the
        // wrong field or on the wrong user is noticed. The expiry of 0 has to clear the 20500 that
        // alice has.
        User alice{"ALICE", kHashB, "Alice Changed", kNt, kLm, 0};
        ASSERT_EQ(import(sysbkp::parseUserBody, userBody({alice, newUser("carol")}), row.fOverConfig), 0);

        EXPECT_EQ(shadowHash("carol"), kHashA);
        EXPECT_EQ(smbField("carol", 2), kLm);
        EXPECT_EQ(smbField("carol", 3), kNt);
        if (row.changed) {
            // The user takes over the spelling in the file: the old line is gone and not kept
            // beside the new one.
            EXPECT_EQ(lineOf(sandbox, "/etc/shadow", "alice"), "");
            EXPECT_EQ(shadowHash("ALICE"), kHashB);
            EXPECT_EQ(smbField("ALICE", 2), kNt);
            EXPECT_EQ(smbField("ALICE", 3), kLm);
            EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/passwd", "ALICE"), 4), "Alice Changed");
            EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/shadow", "ALICE"), 7), "");
        } else {
            // The whole line is compared, so even a change that keeps the hash, such as a new
            // expiry, would be noticed.
            EXPECT_EQ(lineOf(sandbox, "/etc/shadow", "alice"), aliceBefore);
        }
        EXPECT_TRUE(sandbox.toolCalls().empty());
        EXPECT_FALSE(sandbox.exists("/etc/rsyncd.secrets"));
        EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    }
}

// The record is skipped and not treated as a failure: the import returns 0 even with fOverConfig
// 1, which changes any other existing user. The spellings matter because names are matched without
// regard to case.
TEST_F(AccountsBackupTest, TheAdministratorIsNeverRestoredInAnyLetterCase) {
    for (const char *name : {"admin", "ADMIN", "Admin", "aDmIn"}) {
        SCOPED_TRACE(name);
        const auto before = state();
        ASSERT_EQ(import(sysbkp::parseUserBody, userBody({newUser(name, kHashB)}), 1), 0);
        EXPECT_EQ(state(), before);
    }
}

// The room is "maxaccounts" less the local users. New users beyond it are refused one by one, each
// with its event; an appliance already past the limit creates none; a room of exactly -1 cannot be
// told from a failed query and fails at once.
TEST_F(AccountsBackupTest, NewUsersBeyondTheRoomAreRefusedOneByOne) {
    struct Row {
        int room;
        std::vector<std::string> created;
        std::vector<std::string> eventNames;
        Events events;
    };
    // In the row with room 2, u1 and u2 use up the room, u3 gets a no-room event with his name,
    // and the failure of the category follows. Room -3 acts like 0. Room -1 gives the failure
    // event alone, because no user is looked at.
    const std::vector<Row> rows = {
        {5, {"u1", "u2", "u3"}, {}, {}},
        {2, {"u1", "u2"}, {"u3"}, {kUserNoRoom, kUserImportFailed}},
        {0, {}, {"u1", "u2", "u3"}, {kUserNoRoom, kUserNoRoom, kUserNoRoom, kUserImportFailed}},
        {-3, {}, {"u1", "u2", "u3"}, {kUserNoRoom, kUserNoRoom, kUserNoRoom, kUserImportFailed}},
        {-1, {}, {}, {kUserImportFailed}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.room);
        test::writeAccountTree(sandbox);
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
        // Must follow the tree reset: the room is worked out from the current number of users, and
        // the row before may have added some.
        setUserRoom(row.room);
        const auto result =
            import(sysbkp::parseUserBody, userBody({newUser("u1"), newUser("u2"), newUser("u3")}), 0);
        // One refused user is enough for -1, yet the users created before him stay. A result of -1
        // therefore does not mean that nothing changed.
        EXPECT_EQ(result, row.events.empty() ? 0 : -1);
        std::vector<std::string> created;
        for (const char *name : {"u1", "u2", "u3"})
            if (lineOf(sandbox, "/etc/passwd", name) != "") created.push_back(name);
        EXPECT_EQ(created, row.created);
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(eventNames(kUserNoRoom), row.eventNames);
    }
}

// An existing user without a shadow line cannot keep his hash through a change in one go; the
// import goes user by user, reports him, and still restores the others with their hashes.
TEST_F(AccountsBackupTest, AUserThatCannotBeChangedFailsTheCategoryButNotTheOthers) {
    // Only the shadow line goes; bob keeps his passwd line and so still counts as an existing
    // user, which leads the import to a change and not to a creation.
    sandbox.write("/etc/shadow",
                  test::replaced(sandbox.read("/etc/shadow"),
                                 "bob:$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.:20000:0:99999:7:::\n", ""),
                  0600);
    User bob = newUser("bob", kHashB);
    // Overwrite mode 1 is needed for bob to be touched at all. He comes first, so that carol's
    // arrival proves the import goes on after a failure.
    EXPECT_EQ(import(sysbkp::parseUserBody, userBody({bob, newUser("carol")}), 1), -1);
    EXPECT_EQ(shadowHash("carol"), kHashA);
    EXPECT_EQ(smbField("carol", 3), kNt);
    EXPECT_EQ(lineOf(sandbox, "/etc/shadow", "bob"), "");
    // A user who cannot be changed has no event of his own; only the one for the category is
    // logged.
    EXPECT_EQ(events(), Events{kUserImportFailed});
}

TEST_F(AccountsBackupTest, UserBodiesThatCannotBeAppliedAsTheyStandAreRefusedWithNothingChanged) {
    // A complete, valid record. The rows that use it are wrong only in their framing, meaning the
    // count, the length or the type of a value.
    const std::string good = userRecord(newUser("carol"));
    // Takes the user by value and a pointer to one of his string members, so each row spoils a
    // single field. The expiry is no string, which is why that case is prepared separately below.
    auto with = [](User u, std::string User::*field, std::string value) {
        u.*field = std::move(value);
        return userBody({u});
    };
    User expired = newUser("carol");
    expired.expireDay = -5;
    // A ':' or a line end would shift the fields or start a new line in the colon-separated
    // account files, so the parse step has to catch it. "carol" and "CAROL" count as one user. The
    // control character's literal is split in two because C and D are hex digits and would
    // otherwise be read as part of the \x escape.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"cut inside a value", (L(1) + good).substr(0, (L(1) + good).size() - 3)},
        {"a count above the records", L(2) + good},
        {"a value after the last record", L(1) + good + L(0)},
        {"a Long where the name stands", L(1) + L(7) + good.substr(S("carol").size())},
        {"a hash holding ':'", with(newUser("carol"), &User::hash, "$1$a:b")},
        {"a hash holding a line end", with(newUser("carol"), &User::hash, "$1$a\nroot::0:0:::")},
        {"a LAN Manager hash holding ':'", with(newUser("carol"), &User::lm, "AAAA:BBBB")},
        {"an NT hash holding a control character", with(newUser("carol"), &User::nt,
                                                        std::string("AB\x01"
                                                                    "CD"))},
        {"a hash too long to read back", with(newUser("carol"), &User::hash, std::string(300, 'x'))},
        {"an NT hash longer than 32", with(newUser("carol"), &User::nt, std::string(33, 'A'))},
        {"an empty name", with(newUser("carol"), &User::name, "")},
        {"the list placeholder as name", with(newUser("carol"), &User::name, "nobody")},
        {"a name holding ':'", with(newUser("carol"), &User::name, "car:ol")},
        {"a description holding a line end", with(newUser("carol"), &User::fullName, "x\ny")},
        {"one user twice", userBody({newUser("carol"), newUser("CAROL")})},
        {"an expiry below -1", userBody({expired})},
    };
    for (const auto &[what, body] : rows) {
        SCOPED_TRACE(what);
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
        const auto before = state();
        EXPECT_EQ(import(sysbkp::parseUserBody, body, 1), std::nullopt);
        EXPECT_EQ(state(), before);
        // A body refused by the parse step is still reported, with the same single event as a
        // failure in the apply step.
        EXPECT_EQ(events(), Events{kUserImportFailed});
    }
}

// Calls the reset directly, without an import around it. It has to change one line in each of two
// files and leave all other fields and lines as they were.
TEST_F(AccountsBackupTest, HashResetReplacesOnlyTheHashFieldsAndFreesTheLocks) {
    const std::string smbBefore = lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "bob");
    const std::string shadowBefore = lineOf(sandbox, "/etc/shadow", "bob");
    const std::string aliceSmb = lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "alice");
    ASSERT_EQ(sysbkp::ORVAImportUserResetPasswd("bob", kHashA.c_str(), kLm.c_str(), kNt.c_str()), 0);
    const std::string smbAfter = lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "bob");
    const std::string shadowAfter = lineOf(sandbox, "/etc/shadow", "bob");
    // Name, uid, and the fields behind the two hashes. The reset must not touch them, which
    // includes the account flags.
    for (size_t field : {0u, 1u, 4u, 5u, 6u})
        EXPECT_EQ(fieldOf(smbAfter, field), fieldOf(smbBefore, field)) << field;
    EXPECT_EQ(fieldOf(smbAfter, 2), kLm);
    EXPECT_EQ(fieldOf(smbAfter, 3), kNt);
    // The expected line is the old one with only the hash exchanged, so the day of the last change
    // and the expiry must survive too.
    EXPECT_EQ(shadowAfter, test::replaced(shadowBefore, fieldOf(shadowBefore, 1), kHashA));
    EXPECT_EQ(lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "alice"), aliceSmb);
    EXPECT_FALSE(sandbox.exists("/etc/shadow.tmp"));
    // The shadow file must not become readable for others through being rewritten.
    EXPECT_EQ(test::modeOf(sandbox.path("/etc/shadow")), 0600u);
    // Each lock must be free again at once. The holder gives it up at the end of its round, so the
    // three are tried one after another.
    for (const char *lock : {"lock_pw", "lock_gr", "lock_smb"}) {
        test::LockHolder holder(sandbox, lock);
        EXPECT_TRUE(holder.holding()) << lock;
    }
}

TEST_F(AccountsBackupTest, HashResetChangesNothingWithoutTheLocksOrWithoutBothLines) {
    const auto before = state();
    {
        // Shortens the wait for the held lock to one second; TearDown restores the setting.
        user::setLockSeconds(1);
        test::LockHolder holder(sandbox, "lock_smb");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(sysbkp::ORVAImportUserResetPasswd("bob", kHashA.c_str(), kLm.c_str(), kNt.c_str()), -1);
        EXPECT_EQ(state(), before);
    }
    // The block above has released the lock by now, so these calls fail because of the unknown
    // user and the null hash, not because of the lock.
    EXPECT_EQ(sysbkp::ORVAImportUserResetPasswd("nosuch", kHashA.c_str(), kLm.c_str(), kNt.c_str()), -1);
    EXPECT_EQ(sysbkp::ORVAImportUserResetPasswd("bob", nullptr, kLm.c_str(), kNt.c_str()), -1);
    EXPECT_EQ(state(), before);

    // A line missing or malformed in one file leaves the other file's line as it was.
    struct Row {
        const char *path;
        std::string from, to;
    };
    // The lines are read while the tree is still unchanged. The first row removes bob's Samba line
    // together with its line end; the second cuts his shadow line down to four fields, too few to
    // be valid.
    const std::vector<Row> rows = {
        {"/usr/orva/etc/private/smbpasswd", lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", "bob") + "\n",
         ""},
        {"/etc/shadow", lineOf(sandbox, "/etc/shadow", "bob"), "bob:x:1:2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        test::writeAccountTree(sandbox);
        sandbox.write(row.path, test::replaced(sandbox.read(row.path), row.from, row.to), 0600);
        // Taken after the damage, since the point is that the failed reset adds no change of its
        // own, above all not to the intact file.
        const auto broken = state();
        EXPECT_EQ(sysbkp::ORVAImportUserResetPasswd("bob", kHashA.c_str(), kLm.c_str(), kNt.c_str()), -1);
        EXPECT_EQ(state(), broken);
    }
}

// ---- groups ----

TEST_F(AccountsBackupTest, GroupExportFramesMembersAndCarriesDescriptions) {
    UniqueFd fd = exported(sysbkp::ORVASysbkpGroupExport);
    const long count = readLong(fd.get());
    ASSERT_EQ(count, ORVAGroupTotalNum(ORVA_GROUP_ENUM_LOCAL));
    std::map<std::string, std::string> groups;
    for (long i = 0; i < count; ++i) {
        EXPECT_EQ(readLong(fd.get()), 1);
        const std::string name = readString(fd.get());
        // Each value is read into its own variable or in its own statement, because C++ does not
        // fix the order in which the operands of + are evaluated. Two reads in one expression
        // could swap values.
        const long gid = readLong(fd.get());
        std::string text = std::to_string(gid) + " '" + readString(fd.get()) + "'";
        const long members = readLong(fd.get());
        for (long m = 0; m < members; ++m)
            text += " " + readString(fd.get());
        groups[name] = text;
    }
    EXPECT_TRUE(sysbkp::atBodyEnd(fd.get()));
    // Real members only: the "nobody" entries framing the stored list are not exported. A group
    // without a description gives an empty string, as the next two lines show.
    EXPECT_EQ(groups["staff"], "65536 'Staff members' alice bob");
    EXPECT_EQ(groups["users"], "100 ''");
    EXPECT_EQ(groups["sales"], "65537 '' bob");
}

// An existing group (found whatever its letter case) changes with any non-zero fOverConfig and takes
// the file's name; a new one is created with the members that are local users here; the group of
// id 100 is never touched.
TEST_F(AccountsBackupTest, GroupDecisionRules) {
    for (int fOverConfig : {0, 1, 2}) {
        SCOPED_TRACE(fOverConfig);
        test::writeAccountTree(sandbox);
        // Has to be written again in each round, because an import that changes staff also changes
        // its description.
        sandbox.write("/etc/group_desc", "staff:Staff members\n");
        // Leaves enough room for the new group, so that no refusal for lack of room gets into the
        // result.
        setModelDefault("maxgroups", "10");
        const std::string staffBefore = lineOf(sandbox, "/etc/group", "staff");
        const std::string usersBefore = lineOf(sandbox, "/etc/group", "users");
        // One record for each rule: STAFF exists under another spelling, team is new and names
        // "ghost", who is no user here, and users has id 100.
        const std::string body = groupBody({{"STAFF", 65536, "Everyone here", {"alice"}},
                                            {"team", 65599, "The team", {"bob", "ghost"}},
                                            {"users", 100, "", {"alice"}}});
        ASSERT_EQ(import(sysbkp::parseGroupBody, body, fOverConfig), 0);
        // "ghost" is dropped without an event and without failing the import.
        EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/group", "team"), 3), "nobody,bob,nobody");
        EXPECT_EQ(lineOf(sandbox, "/etc/group", "users"), usersBefore);
        char description[64];
        int needed = 0;
        ASSERT_EQ(ORVAGroupGetDesc("team", description, sizeof description, &needed), 1);
        EXPECT_STREQ(description, "The team");
        if (fOverConfig == 0) {
            EXPECT_EQ(lineOf(sandbox, "/etc/group", "staff"), staffBefore);
        } else {
            EXPECT_EQ(lineOf(sandbox, "/etc/group", "staff"), "");
            // The member list is replaced and not merged: bob was a member of staff and is gone,
            // because the record names only alice.
            EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/group", "STAFF"), 3), "nobody,alice,nobody");
            ASSERT_EQ(ORVAGroupGetDesc("STAFF", description, sizeof description, &needed), 1);
            EXPECT_STREQ(description, "Everyone here");
        }
        EXPECT_EQ(events(), Events{});
    }
}

TEST_F(AccountsBackupTest, NewGroupsBeyondTheRoomAreRefusedAndTheRestStillApplied) {
    // Room for exactly one more group: "one" takes it and "two" is refused. "sales" exists
    // already, needs no room, and is changed although it comes after the refusal.
    setModelDefault("maxgroups", std::to_string(ORVAGroupTotalNum(ORVA_GROUP_ENUM_LOCAL) + 1));
    const std::string body =
        groupBody({{"one", 70000, "", {}}, {"two", 70001, "", {}}, {"sales", 65537, "Sales", {"alice"}}});
    EXPECT_EQ(import(sysbkp::parseGroupBody, body, 1), -1);
    EXPECT_NE(lineOf(sandbox, "/etc/group", "one"), "");
    EXPECT_EQ(lineOf(sandbox, "/etc/group", "two"), "");
    EXPECT_EQ(fieldOf(lineOf(sandbox, "/etc/group", "sales"), 3), "nobody,alice,nobody");
    EXPECT_EQ(events(), (Events{kGroupNoRoom, kGroupImportFailed}));
    EXPECT_EQ(eventNames(kGroupNoRoom), std::vector<std::string>{"two"});
}

TEST_F(AccountsBackupTest, GroupBodiesThatCannotBeAppliedAsTheyStandAreRefusedWithNothingChanged) {
    const Group good{"team", 65599, "The team", {"alice"}};
    // Returns a body of two groups, the altered copy first and the unaltered group behind it. The
    // state comparison below thus also shows that nothing of the second group was applied.
    auto with = [&good](auto Group::*field, auto value) {
        Group g = good;
        g.*field = value;
        return groupBody({g, good});
    };
    const std::string record = groupRecord(good);
    // In the first row the reader runs from the shortened record into the bytes of the next one.
    // In the second, three members are announced and one follows. A ',' would split one member
    // into two, and a ':' or a line end would break the line in the group file.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a record cut before the next one", L(2) + record.substr(0, record.size() - 5) + record},
        {"a member count above the members", L(1) + L(1) + S("team") + L(1) + S("") + L(3) + S("alice")},
        {"a negative member count", L(1) + L(1) + S("team") + L(1) + S("") + L(-1)},
        {"a value after the last group", groupBody({good}) + S("x")},
        {"a name holding ':'", with(&Group::name, std::string("te:am"))},
        {"a name that is no group name", with(&Group::name, std::string(""))},
        {"a member holding ','", with(&Group::members, std::vector<std::string>{"alice,bob"})},
        {"a member holding ':'", with(&Group::members, std::vector<std::string>{"alice:x"})},
        {"a member holding a line end", with(&Group::members, std::vector<std::string>{"alice\nroot"})},
        {"a description holding a line end", with(&Group::description, std::string("a\nb"))},
        {"a description too long for its line", with(&Group::description, std::string(1100, 'd'))},
    };
    for (const auto &[what, body] : rows) {
        SCOPED_TRACE(what);
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
        const auto before = state();
        EXPECT_EQ(import(sysbkp::parseGroupBody, body, 1), std::nullopt);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(events(), Events{kGroupImportFailed});
    }
}

// ---- quotas ----

class QuotaBackupTest : public AccountsBackupTest {
  protected:
    // The base set-up comes first, because it writes the account tree that alice and her id belong
    // to. Her limit of 2048 blocks is the starting value that the decision rows compare with.
    void SetUp() override {
        AccountsBackupTest::SetUp();
        setModelDefault("supportquota", "yes");
        mountData("rw");
        test::writeQuotaState(sandbox, "/dev/hda3", true, "1026 2048 2048 0 0 0 0 0 0\n");
    }
    // Volume 1 of a model without arrays, on the disk's data partition.
    void mountData(const std::string &options) const {
        // The mount table is replaced as a whole, so a second call with other options changes the
        // volume and does not add another.
        test::writeMountTable(sandbox, "/dev/hda3 /volume1 ext3 " + options + " 0 0\n");
        test::writeStatfsFacts(sandbox, "/volume1", 4096, 262144, 131072);
        sandbox.mkdir("/volume1");
    }
    // alice's limit on a device, in KiB blocks; "" when the device has no line for her.
    std::string limitOf(const std::string &device) const {
        // The limit is the first number after the user id. In "1026 2048 2048 0" it starts at
        // index 5, the next blank is at 9, and the 4 characters between them give "2048".
        for (const std::string &line : test::splitLines(test::quotaState(sandbox, device)))
            if (line.starts_with("1026 ")) return line.substr(5, line.find(' ', 5) - 5);
        return "";
    }
};

// The form a model with arrays writes: one user, RAID flag 1, number of arrays, then the user with
// device base, device number and limit in MB. With flag 0 the number of arrays is left out, as in
// the bodies further down.
std::string raidQuotaBody(const std::string &user, int32_t megabytes) {
    return L(1) + L(1) + L(1) + S(user) + S("/dev/md") + L(2) + L(megabytes);
}

TEST_F(QuotaBackupTest, QuotaExportWritesTheDataPartitionOfAModelWithoutArrays) {
    UniqueFd fd = exported(sysbkp::ORVASysbkpUserQuotaExport);
    const long count = readLong(fd.get());
    // Flag 0 marks a model without arrays, so the first user follows directly.
    EXPECT_EQ(readLong(fd.get()), 0);
    std::map<std::string, std::string> limits;
    for (long i = 0; i < count; ++i) {
        const std::string name = readString(fd.get());
        const std::string base = readString(fd.get());
        const long number = readLong(fd.get());
        limits[name] = base + " " + std::to_string(number) + " " + std::to_string(readLong(fd.get()));
    }
    EXPECT_TRUE(sysbkp::atBodyEnd(fd.get()));
    // Device base and number are separate values that together name /dev/hda3. The 2048 KiB blocks
    // are exported as 2048 / 1024 = 2 MB; a user without a limit is still listed, with 0.
    EXPECT_EQ(limits["alice"], "/dev/hda 3 2");
    EXPECT_EQ(limits["bob"], "/dev/hda 3 0");
}

TEST_F(QuotaBackupTest, QuotaExportWithoutQuotaSupportWritesNothing) {
    // Replaces all model defaults, so "supportquota" is gone and not just set to another value.
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\n");
    // Opened by hand, because exported() moves to offset 12 and here the file must stay entirely
    // empty, without even the leading bytes.
    UniqueFd fd(::open(sandbox.path("/tmp/export").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_EQ(sysbkp::ORVASysbkpUserQuotaExport(fd.get()), 0);
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_END), 0);
}

// A limit from a RAID appliance's array md2 lands on the device that holds volume 1 here, not on an
// md2 this model does not have.
TEST_F(QuotaBackupTest, ALimitLandsOnTheDeviceOfItsVolumeHere) {
    EXPECT_EQ(import(sysbkp::parseUserQuotaBody, raidQuotaBody("alice", 100), 1), 0);
    // 100 MB in the body are 100 * 1024 = 102400 blocks of 1 KiB.
    EXPECT_EQ(limitOf("/dev/hda3"), "102400");
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md2"), "(none)");
}

TEST_F(QuotaBackupTest, QuotaDecisionRules) {
    struct Row {
        std::string what;
        int fOverConfig;
        std::string user;
        std::string mountOptions; // "" for a volume not mounted
        bool supported;
        std::string limit;
    };
    // A limit that does not apply here is left out quietly: every row returns 0, and the rows that
    // set nothing keep the 2048 from before.
    const std::vector<Row> rows = {
        {"set", 1, "alice", "rw", true, "102400"},
        {"fOverConfig 2 also sets", 2, "alice", "rw", true, "102400"},
        {"fOverConfig 0 sets nothing", 0, "alice", "rw", true, "2048"},
        {"no such user", 1, "nosuch", "rw", true, "2048"},
        {"volume not mounted", 1, "alice", "", true, "2048"},
        {"volume read-only", 1, "alice", "ro", true, "2048"},
        {"no quota support here", 1, "alice", "rw", false, "2048"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Back to 2048 in each round, as the first row leaves 102400 behind and would hide whether
        // a later row sets anything.
        test::writeQuotaState(sandbox, "/dev/hda3", true, "1026 2048 2048 0 0 0 0 0 0\n");
        if (row.mountOptions.empty())
            test::writeMountTable(sandbox, "");
        else
            mountData(row.mountOptions);
        sandbox.write("/etc.defaults/orvainfo.conf", row.supported ? "supportquota=\"yes\"\n" : "");
        EXPECT_EQ(import(sysbkp::parseUserQuotaBody, raidQuotaBody(row.user, 100), row.fOverConfig), 0);
        EXPECT_EQ(limitOf("/dev/hda3"), row.limit);
    }
    // The log is not cleared between the rows, so this one check covers all of them.
    EXPECT_EQ(events(), Events{});
}

TEST_F(QuotaBackupTest, AFailedQuotaSetFailsTheCategory) {
    // Differs from the set-up in the flag, now false, and in having no limits; setting a quota on
    // this device then fails. Unlike the skipped cases above, that is an error and makes the
    // category return -1.
    test::writeQuotaState(sandbox, "/dev/hda3", false);
    EXPECT_EQ(import(sysbkp::parseUserQuotaBody, L(1) + L(0) + S("alice") + S("/dev/hda") + L(3) + L(5), 1),
              -1);
    EXPECT_EQ(events(), Events{kQuotaImportFailed});
}

TEST_F(QuotaBackupTest, QuotaBodiesThatCannotBeAppliedAsTheyStandAreRefused) {
    // Device base, number and limit of a valid entry, so that the rows using it are wrong only in
    // what surrounds it.
    const std::string entry = S("/dev/hda") + L(3) + L(5);
    // The limit 4194304 MB would be 4194304 * 1024 = 2^32 blocks, one more than 32 bits can hold.
    // A count of 2 with one user runs past the end of the body, and one extra Long behind the last
    // user is refused as well.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a device the category does not know", L(1) + L(0) + S("alice") + S("/dev/sda") + L(1) + L(5)},
        {"a negative limit", L(1) + L(0) + S("alice") + S("/dev/hda") + L(3) + L(-1)},
        {"a limit the quota cannot hold", L(1) + L(0) + S("alice") + S("/dev/hda") + L(3) + L(4194304)},
        {"a RAID flag that is no boolean", L(1) + L(2) + S("alice") + entry},
        {"more arrays than a model has", L(1) + L(1) + L(5) + S("alice") + entry},
        {"a count above the users", L(2) + L(0) + S("alice") + entry},
        {"a value after the last user", L(1) + L(0) + S("alice") + entry + L(0)},
        {"an empty user name", L(1) + L(0) + S("") + entry},
        {"cut inside a value", (L(1) + L(0) + S("alice") + entry).substr(0, 40)},
    };
    for (const auto &[what, body] : rows) {
        SCOPED_TRACE(what);
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
        // Quotas are not part of state(), so the device's own quota state is compared.
        const std::string quotaBefore = test::quotaState(sandbox, "/dev/hda3");
        EXPECT_EQ(import(sysbkp::parseUserQuotaBody, body, 1), std::nullopt);
        EXPECT_EQ(test::quotaState(sandbox, "/dev/hda3"), quotaBefore);
        EXPECT_EQ(events(), Events{kQuotaImportFailed});
    }
}

} // namespace
} // namespace orva
