// The writers of passwd, shadow and smbpasswd, the uid counter and the Unix password hash. The
// writers are run as a change runs them, on the small account tree, and their files compared line by
// line; hashes are checked with openssl and the files with shadow's own checkers.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/user.h>

#include <regex>
#include <string>
#include <vector>

#include "account_support.h"
#include "accounts.h"
#include "base/fileio.h"
#include "base/status.h"
#include "sandbox.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaaccount/rewriters.h"
#include "sdk/orvauser/password_files.h"
#include "sdk/orvauser/user_set.h"

namespace orva {
namespace {

using account::OwnedHash;
using account::TempFiles;
using test::request;

// The LM and NT hashes of "password" and of the empty password.
constexpr const char *kPasswordWindowsHashes =
    "E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C";
// Here too the LM hash stands before the colon and the NT hash after it. That is the order of the
// two smbpasswd fields, so the string can be put into a line as it is.
constexpr const char *kEmptyWindowsHashes =
    "AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0";

class PasswordFilesTest : public test::SandboxTest {
  protected:
    // The tree takes uids 1024 to 1027 and sets the counter to 1027, which is why the first new
    // user gets 1028 in the tests below.
    void SetUp() override { test::writeAccountTree(sandbox); }

    // The indexes a change builds from its requests.
    struct Indexes {
        // Changed users are found by their old name, new ones by their new name, and renames leads
        // from old to new. The uids come from passwd; the hashes start empty, are handed to the
        // shadow writer to fill and are then read by the smbpasswd writer.
        OwnedHash modify, created, uids, hashes, renames;
    };
    void index(Indexes &ix, std::vector<ORVAUSER> &requests) {
        // Every index is allocated, also one that stays empty, because the writers are given all
        // of them. The ASSERT macros need a function without a result, which is why this one
        // returns none.
        for (OwnedHash *h : {&ix.modify, &ix.created, &ix.uids, &ix.hashes, &ix.renames})
            ASSERT_TRUE(h->allocate());
        ASSERT_TRUE(user::SDKIGetPwdInfo(ix.uids.address()).ok());
        // The address of the element itself goes into the index, so the vector must not grow or
        // move until the writers are done.
        for (ORVAUSER &r : requests) {
            if (r.szOldName == nullptr) {
                ASSERT_TRUE(account::SDKISetUserPtr(ix.created.address(), r.szNewName, &r).ok());
                continue;
            }
            ASSERT_TRUE(account::SDKISetUserPtr(ix.modify.address(), r.szOldName, &r).ok());
            // Compared with case, so "BOB" to "Bob" is a rename and brings in the group lists,
            // while "bob" to "bob" is not.
            if (std::string(r.szOldName) != r.szNewName) {
                ASSERT_TRUE(account::SDKIUserHashSet(ix.renames.address(), r.szOldName, r.szNewName).ok());
            }
        }
    }

    // The three writers in their order, the member lists for renamed users, and the commit: the
    // first failure's result, else the commit's.
    int writeFiles(std::vector<ORVAUSER> &requests, const char **changedPassword = nullptr) {
        Indexes ix;
        index(ix, requests);
        TempFiles files;
        // Built only after index() has read the uids from passwd; made earlier, it would know of
        // none in use.
        user::UsedUids used(ix.uids.get());
        const char *changed = nullptr;
        // The passwd writer comes first because it chooses the uids of new users, which smbpasswd
        // needs. The shadow writer comes before smbpasswd for the same reason, with the hashes. A
        // negative result skips every later step.
        int result =
            user::SDKIModifyPasswd(ix.modify.get(), ix.created.get(), ix.uids.address(), used, files);
        if (result >= 0)
            result = user::SDKIModifyShadow(ix.modify.get(), ix.created.get(), ix.hashes.address(), files,
                                            &changed);
        if (result >= 0)
            result = user::SDKIModifySmbpasswd(ix.modify.get(), ix.created.get(), ix.hashes.get(),
                                               ix.uids.get(), files);
        // Without a rename the group file is left alone.
        if (result >= 0 && ix.renames.get()->nItem > 0)
            result = test::flagOrFail(account::SDKIModifyGroup(ix.renames.get(), files));
        // Up to here the writers have only made temporary files. They replace the real ones here,
        // and only if no step failed, so a failed change leaves the account files as they were.
        if (result >= 0) result = zeroOrFail(account::SDKIRenameTmpFiles(files)) == 0 ? 1 : -1;
        if (changedPassword != nullptr) *changedPassword = changed;
        return result;
    }

    // The shadow file with each last-change day of today written "TODAY".
    std::string shadowWithToday(long before) const {
        std::string out;
        // The caller took its day before the change and this one is taken after it, so a run
        // across midnight still finds its lines, whichever of the two days was written.
        const long after = test::daysNow();
        for (const std::string &line : test::splitLines(sandbox.read("/etc/shadow"))) {
            const std::string day = test::fieldOf(line, 2);
            std::string edited = line;
            // An empty day is skipped first, since stol throws on an empty string.
            if (!day.empty() && (std::stol(day) == before || std::stol(day) == after)) {
                // Finds the place after the second colon. In "ab:*:20000:0" the colons are at 2
                // and 4, so the day starts at 5 and the rest is taken from 10 on.
                const size_t at = line.find(':', line.find(':') + 1) + 1;
                edited = line.substr(0, at) + "TODAY" + line.substr(at + day.size());
            }
            out += edited + "\n";
        }
        return out;
    }
};

TEST_F(PasswordFilesTest, ChangedUsersAreRewrittenInPlaceAndNewUsersAppended) {
    // Alice's own gid goes back to the users' group; bob's Windows hashes are of the empty password.
    sandbox.write("/etc/passwd",
                  std::regex_replace(sandbox.read("/etc/passwd"), std::regex(":1026:100:"), ":1026:500:"));
    // Finding the hashes of "password" in bob's line later on proves that the writer computed them
    // and did not keep what was there.
    sandbox.write("/usr/orva/etc/private/smbpasswd",
                  std::regex_replace(sandbox.read("/usr/orva/etc/private/smbpasswd"),
                                     std::regex("bob:1027:[^:]*:[^:]*:"),
                                     std::string("bob:1027:") + kEmptyWindowsHashes + ":"),
                  0600);
    // Four kinds of request in one change: alice sends her stored hash back as the password, bob
    // gets a new spelling and a new password, carol is new, and ftp changes its description alone.
    std::vector<ORVAUSER> requests = {
        request("alice", "alice", "$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0", "Alice: A;B", 20600),
        request("BOB", "Bob", "password"), request(nullptr, "carol", "password", "Carol", 21000),
        request("ftp", "ftp", nullptr, "FTP service"), // a system account keeps its gid and hash
    };
    const long today = test::daysNow();
    // The earliest last-change stamp the writer can give, as eight upper-case hex digits of the
    // seconds since 1970. With a fixed width, comparing the strings orders them like the numbers.
    const std::string lastChange = "LCT-" + [] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(std::time(nullptr)));
        return std::string(hex);
    }();
    const char *changed = nullptr;
    ASSERT_EQ(writeFiles(requests, &changed), 1);
    // The clear text of a password that was really changed. Alice's own hash does not count as
    // one.
    EXPECT_STREQ(changed, "password");

    // A colon would split the field, so it is stored as ";," and a semicolon as ";;": "Alice: A;B"
    // becomes "Alice;, A;;B". Alice's gid 500 returns to 100 while ftp keeps 21, bob's missing
    // description becomes empty, and carol gets 1028, one after the counter.
    EXPECT_EQ(sandbox.read("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                           "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                                           "ftp:x:21:21:FTP service:/nonexist:/sbin/nologin\n"
                                           "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "admin:x:1024:100:System default user:/:/bin/csh\n"
                                           "guest:x:1025:100:Guest;, visitor:/:/bin/csh\n"
                                           "alice:x:1026:100:Alice;, A;;B:/:/bin/csh\n"
                                           "Bob:x:1027:100::/:/bin/csh\n"
                                           "carol:x:1028:100:Carol:/:/bin/csh\n");
    EXPECT_EQ(sandbox.read("/etc/curUID.conf"), "UID=1028\n");

    // The two hashes are read back from the file, as carol's salt is random and the expected text
    // below needs the actual value.
    const std::string bobHash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "Bob"), 1);
    const std::string carolHash = test::fieldOf(test::lineOf(sandbox, "/etc/shadow", "carol"), 1);
    EXPECT_TRUE(bobHash.starts_with("$1$BobSalt1$")) << bobHash; // the old salt stays
    EXPECT_EQ(bobHash, test::opensslHashLike(bobHash, "password"));
    // A fresh hash has eight salt characters and 22 for the digest: MD5 gives 128 bits and each
    // character holds six.
    EXPECT_TRUE(std::regex_match(carolHash, std::regex(R"(\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22})")))
        << carolHash;
    EXPECT_EQ(carolHash, test::opensslHashLike(carolHash, "password"));
    // Only requested users get today's date, ftp among them although it has no new password. The
    // expiry days 20600 and 21000 go into the eighth field, and untouched lines keep their old
    // values.
    EXPECT_EQ(shadowWithToday(today), "root:*:10933:0:99999:7:::\n"
                                      "nobody:*:10933:0:99999:7:::\n"
                                      "ftp:*:TODAY:0:99999:7:::\n"
                                      "anonymous:*:10933:0:99999:7:::\n"
                                      "admin:$1$Ab3dEf9h$Zf8eQ0pYq9bKp0H8q9tQk/:20000:0:99999:7:::\n"
                                      "guest:$1$Gu3stSlt$3n4lY3s9xgq2lVn1Yw5dH/:20000:0:99999:7:::\n"
                                      "alice:$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0:TODAY:0:99999:7::20600:\n"
                                      "Bob:" +
                                          bobHash +
                                          ":TODAY:0:99999:7:::\n"
                                          "carol:" +
                                          carolHash + ":TODAY:0:99999:7::21000:\n");

    const std::string smbpasswd = sandbox.read("/usr/orva/etc/private/smbpasswd");
    const std::vector<std::string> lines = test::splitLines(smbpasswd);
    // The exact count shows that ftp's request added no line and that Bob's new spelling replaced
    // his line instead of adding a second one.
    ASSERT_EQ(lines.size(), 5u);
    // Alice's stamp is the old one, because sending back the stored hash changes no Windows
    // password.
    EXPECT_EQ(lines[2], std::string("alice:1026:") + kPasswordWindowsHashes + ":[U          ]:LCT-5F000000:");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(std::string("Bob:1027:") + kPasswordWindowsHashes +
                                                      R"(:\[U          \]:LCT-[0-9A-F]{8}:)")))
        << lines[3];
    // The line ends in eight hex digits and a colon, so the stamp starts nine characters before
    // the end; substr(4) drops "LCT-" from the expected one.
    EXPECT_GE(lines[3].substr(lines[3].size() - 9, 8), lastChange.substr(4));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(std::string("carol:1028:") + kPasswordWindowsHashes +
                                                      R"(:\[U          \]:LCT-[0-9A-F]{8}:)")))
        << lines[4];
    // These files are replaced by new ones, so the writer has to give those the restricted mode
    // itself.
    EXPECT_EQ(test::modeOf(sandbox.path("/etc/shadow")), 0600u);
    EXPECT_EQ(test::modeOf(sandbox.path("/usr/orva/etc/private/smbpasswd")), 0600u);
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

TEST_F(PasswordFilesTest, TheUsersOwnHashOrNoPasswordKeepsEveryHashAndTheWindowsLastChange) {
    // Taken as a whole, since not a single byte of this file may change when no password does.
    const std::string smbpasswd = sandbox.read("/usr/orva/etc/private/smbpasswd");
    std::vector<ORVAUSER> requests = {
        request("alice", "alice", "$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0", "Alice"),
        request("bob", "bob", nullptr),
    };
    const long today = test::daysNow();
    const char *changed = nullptr;
    ASSERT_EQ(writeFiles(requests, &changed), 1);
    // Null means that no password was changed; neither a repeated hash nor a missing password may
    // be reported as one.
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/private/smbpasswd"), smbpasswd);
    // The last change is today for every rewritten user, also when the password stays; alice's
    // expiry goes since the request sets none.
    EXPECT_EQ(test::lineOf(sandbox, "/etc/shadow", "alice"),
              "alice:$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0:" + std::to_string(today) + ":0:99999:7:::");
    EXPECT_EQ(test::lineOf(sandbox, "/etc/shadow", "bob"),
              "bob:$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.:" + std::to_string(today) + ":0:99999:7:::");
}

// A salt is kept only if the old value is an MD5 hash with characters the shadow file can hold,
// also when it is as short as "ab". All other old values lead to a new MD5 hash with a fresh salt.
TEST(PasswordHash, KeepsOnlyAnMd5SaltAndOtherwiseMakesAFreshRandomOne) {
    const struct {
        const char *oldHash;
        const char *keptSalt; // nullptr: a fresh one
    } cases[] = {
        {"$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.", "BobSalt1"},
        {"$1$ab$whatever", "ab"},
        {"abJnggxhB/yWI", nullptr}, // traditional DES: never "$1$" followed by it
        {"", nullptr},
        {"*", nullptr},
        {"!$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.", nullptr}, // a locked hash
        {"$6$rounds=5000$salt$hash", nullptr},
        {"$1$b:d\nsalt$x", nullptr}, // a salt the shadow file could not hold
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.oldHash);
        const std::optional<std::string> hash = user::hashPassword("s3cret pass", c.oldHash);
        ASSERT_TRUE(hash.has_value());
        // The salt for openssl is taken from the new hash, so the check works for kept and fresh
        // salts alike.
        EXPECT_EQ(*hash, test::opensslHashLike(*hash, "s3cret pass"));
        if (c.keptSalt != nullptr) {
            EXPECT_TRUE(hash->starts_with(std::string("$1$") + c.keptSalt + "$")) << *hash;
        } else {
            EXPECT_TRUE(std::regex_match(*hash, std::regex(R"(\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22})")))
                << *hash;
        }
    }
    // Fresh salts come from the kernel's random source, not the clock: two in the same second differ.
    EXPECT_NE(user::hashPassword("pw", "").value_or("a"), user::hashPassword("pw", "").value_or("a"));
    // A missing password gives no hash, instead of the hash of an empty one.
    EXPECT_FALSE(user::hashPassword(nullptr, "").has_value());
}

// The search starts one after the counter, passes over uids in use and goes from 2048 back to
// 1024. From 2046 it gives 2047 and 2048, then wraps, skips 1024 to 1027 and gives 1028. A
// missing, empty, unreadable or too small counter also ends at 1028.
TEST_F(PasswordFilesTest, UidsComeAfterTheCounterSkipUsedOnesAndWrapAround) {
    const struct {
        const char *counter; // nullptr: no counter file
        const char *extraUsers;
        std::vector<int> uids;
    } cases[] = {
        {"UID=1027\n", "", {1028, 1029}},
        {"UID=2048\n", "", {1028}}, // wraps to 1024, then skips admin, guest, alice and bob
        {"UID=2046\n", "", {2047, 2048, 1028}},
        {"UID=1027\n", "x:x:1028:100::/:/bin/csh\ny:x:1030:100::/:/bin/csh\n", {1029, 1031}},
        {nullptr, "", {1028}},
        {"UID=\n", "", {1028}},
        {"UID=abc\n", "", {1028}},
        {"UID=7\n", "", {1028}}, // never a uid below the local range
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counter ? c.counter : "(no counter)");
        // The case before changed passwd and the counter, so each one starts from a new tree.
        test::writeAccountTree(sandbox);
        sandbox.write("/etc/passwd", sandbox.read("/etc/passwd") + c.extraUsers);
        if (c.counter != nullptr)
            sandbox.write("/etc/curUID.conf", c.counter);
        else
            std::remove(sandbox.path("/etc/curUID.conf").c_str());
        OwnedHash uids;
        ASSERT_TRUE(uids.allocate());
        // Read after the extra users were added; with 1028 and 1030 taken, the two calls must give
        // 1029 and 1031.
        ASSERT_TRUE(user::SDKIGetPwdInfo(uids.address()).ok());
        user::UsedUids used(uids.get());
        // The uids handed out are not in passwd yet, so later calls depend on the counter and on
        // what UsedUids remembers.
        for (int expected : c.uids) {
            int uid = 0;
            ASSERT_EQ(user::USERGetUid(used, &uid), 0);
            EXPECT_EQ(uid, expected);
            // The counter is stored at every call, not once at the end.
            EXPECT_EQ(sandbox.read("/etc/curUID.conf"), "UID=" + std::to_string(expected) + "\n");
        }
    }
}

TEST_F(PasswordFilesTest, UidAllocationFailsWhenTheRangeIsFullOrTheCounterCannotBeWritten) {
    OwnedHash uids;
    ASSERT_TRUE(uids.allocate());
    ASSERT_TRUE(user::SDKIGetPwdInfo(uids.address()).ok());
    {
        // The block ends this object before the index it was built from is filled again below.
        user::UsedUids used(uids.get());
        // The counter file is replaced by a rename. When that fails, the old counter must stay and
        // the call must fail, or the next change could give the same uid again.
        io::failNth(io::Op::Rename, 1);
        int uid = 0;
        EXPECT_EQ(user::USERGetUid(used, &uid), -1);
        EXPECT_EQ(OLIBErrGet(), err::WriteFailed);
        EXPECT_EQ(sandbox.read("/etc/curUID.conf"), "UID=1027\n");
        // The uid was not handed out.
        ASSERT_EQ(user::USERGetUid(used, &uid), 0);
        // The failure hit only one rename, so the second call gets the very uid that the first one
        // had to give up.
        EXPECT_EQ(uid, 1028);
    }
    // The tree already holds 1024 to 1027; with the users added here no uid of the range is left.
    std::string passwd = sandbox.read("/etc/passwd");
    for (int uid = 1028; uid <= ORVA_UID_LAST; ++uid)
        passwd += "u" + std::to_string(uid) + ":x:" + std::to_string(uid) + ":100::/:/bin/csh\n";
    sandbox.write("/etc/passwd", passwd);
    ASSERT_TRUE(user::SDKIGetPwdInfo(uids.address()).ok());
    user::UsedUids used(uids.get());
    int uid = 0;
    // The search must end after one full round and report an error; simply looking for the next
    // gap would never stop.
    EXPECT_EQ(user::USERGetUid(used, &uid), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_ROOM_FOR_USERS);
}

TEST_F(PasswordFilesTest, AMalformedLineFailsAnyChangeOfItsFileButNotAPlainAddition) {
    const struct {
        const char *path;
        const char *line;
    } files[] = {
        {"/etc/shadow", "zoe:*:10933:0:99999:7::\n"},                           // 8 fields
        {"/usr/orva/etc/private/smbpasswd", "zoe:1040:XX:XX:[U          ]:\n"}, // 6 fields
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.path);
        test::writeAccountTree(sandbox);
        // The bad line goes in front, so the writer meets it before it reaches alice's line.
        sandbox.write(file.path, file.line + sandbox.read(file.path), 0600);
        const std::string before = sandbox.read(file.path);
        std::vector<ORVAUSER> change = {request("alice", "alice", "new one")};
        EXPECT_EQ(writeFiles(change), -1);
        EXPECT_EQ(OLIBErrGet(), err::MalformedLine);
        // The change fails as a whole and the file keeps every byte, the bad line included.
        EXPECT_EQ(sandbox.read(file.path), before);
        // A plain addition does not need to understand the existing lines, so they stay as they
        // are and dave's line follows them.
        std::vector<ORVAUSER> addition = {request(nullptr, "dave", "pw")};
        EXPECT_EQ(writeFiles(addition), 1);
        EXPECT_TRUE(sandbox.read(file.path).starts_with(before));
    }
}

TEST_F(PasswordFilesTest, ALastLineWithoutItsEndIsEndedBeforeNewUsersFollowIt) {
    for (const char *path : {"/etc/passwd", "/etc/shadow", "/usr/orva/etc/private/smbpasswd"}) {
        std::string content = sandbox.read(path);
        // Removes the final newline; dave's line would otherwise run straight on from the last
        // user's, as in "/bin/cshdave:x:".
        content.pop_back();
        sandbox.write(path, content, 0600);
    }
    std::vector<ORVAUSER> addition = {request(nullptr, "dave", "pw")};
    ASSERT_EQ(writeFiles(addition), 1);
    EXPECT_NE(sandbox.read("/etc/passwd").find("/bin/csh\ndave:x:1028:100::/:/bin/csh\n"), std::string::npos);
    EXPECT_NE(sandbox.read("/etc/shadow").find(":7:::\ndave:$1$"), std::string::npos);
    EXPECT_NE(sandbox.read("/usr/orva/etc/private/smbpasswd").find("LCT-5F000000:\ndave:1028:"),
              std::string::npos);
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

// A read error taken for the end of the file would put a shortened shadow file in place and lose
// the users after that point.
TEST_F(PasswordFilesTest, AReadErrorIsNoEndOfFile) {
    const std::string shadow = sandbox.read("/etc/shadow");
    Indexes ix;
    std::vector<ORVAUSER> requests = {request("alice", "alice", "new one")};
    index(ix, requests);
    TempFiles files;
    const char *changed = nullptr;
    // Set only after index() has read passwd, and the shadow writer is called directly, not
    // through writeFiles, so that the third read counted from here falls into the shadow file.
    io::failNth(io::Op::Read, 3);
    EXPECT_EQ(user::SDKIModifyShadow(ix.modify.get(), ix.created.get(), ix.hashes.address(), files, &changed),
              -1);
    EXPECT_EQ(OLIBErrGet(), err::ReadFailed);
    // Checked while "files" is still alive, so it is the failing writer that must have removed its
    // temporary file.
    EXPECT_FALSE(sandbox.exists("/etc/shadow.tmp"));
    EXPECT_EQ(sandbox.read("/etc/shadow"), shadow);
}

} // namespace
} // namespace orva
