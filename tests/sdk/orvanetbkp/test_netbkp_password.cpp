// The rsync server password: the hash both sides of a network backup use, the rsync daemon's
// configuration and secrets files, and the stop and start of the server around every change.
//
// The DES-crypt vectors were checked against BusyBox's mkpasswd -m des, whose DES crypt is its own
// and not libcrypt's; libcrypt gives crypt("password", "ab") = "abJnggxhB/yWI", the published vector.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <orva/error.h>
#include <orva/netbkp.h>

#include "base/fileio.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/server_password.h"

namespace orva {
namespace {

using test::FakeTool;

// Put in the error slot before a call. Finding it there afterwards shows that a successful call
// left the caller's error code alone, and finding another code shows that a failing call set one.
constexpr int kSentinelCode = 0x7700;
// DES crypt writes the salt as the first two characters of its result, so the three hashes here
// all begin with "wu". Each is 13 characters long: two of salt and eleven of hash.
const char kHashPassword[] = "wulztBCiKx4Fw"; // "password"
const char kHashEmpty[] = "wug5qyGV85fno";    // ""
const char kHashUbung[] = "wuXIXuOZujZRA";    // "Übung"
// The literal is split because a hex escape takes every hex digit that follows it: written in one
// piece, the "b" of "bung" would be read as part of \x9C.
const char kUbung[] = "\xC3\x9C"
                      "bung";
// Ends inside a module section, and the tests expect the auth lines straight after this text: the
// setter appends at the end of the file and does not look for the global part.
const char kConf[] = "uid = root\n[volume1]\n\tpath = /volume1\n";
const char kAuthLines[] = "auth users = root\nsecrets file = /etc/rsyncd.secrets\n";
// Compared whole with the recorded calls, so a missing call, an extra one or a start before the
// stop each fail the test.
const std::vector<std::string> kRestart = {"S84rsyncd.sh stop", "S84rsyncd.sh start"};

// Answers 0 when the file cannot be looked at, which no test takes for the expected 0600. The mask
// drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
mode_t modeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ServerPasswordTest : public test::SandboxTest {
  protected:
    // The pause is set to zero so that the many restarts in these tests cost no waiting. The
    // setting is not part of the fixture and outlives it, which is why TearDown sets 2000 ms.
    void SetUp() override {
        netbkp::setRestartPause(std::chrono::milliseconds(0));
        sandbox.mkdir("/etc");
        // The start script keeps what the secrets file held when it was called.
        sandbox.install(
            FakeTool("S84rsyncd.sh")
                .at(SZF_RSYNCD_SCRIPT)
                .runs("cat \"$ORVA_ROOT/etc/rsyncd.secrets\" > \"$ORVA_ROOT/.fakebin/secrets-at-$1\" "
                      "2>/dev/null; exit 0"));
    }
    void TearDown() override { netbkp::setRestartPause(std::chrono::milliseconds(2000)); }

    // The shell makes the output file before cat runs, so an empty answer means the script was
    // called while the secrets file was missing or empty, and "<not called>" means it never ran
    // with that action. Snapshots stay from one call to the next until the same action overwrites
    // them.
    std::string secretsWhenCalled(const std::string &action) const {
        const std::string at = "/.fakebin/secrets-at-" + action;
        return sandbox.exists(at) ? sandbox.read(at) : "<not called>";
    }
    std::string conf() const {
        return sandbox.exists(SZF_RSYNCD_CONF) ? sandbox.read(SZF_RSYNCD_CONF) : "<none>";
    }
    std::string secrets() const {
        return sandbox.exists(SZF_RSYNCD_SECRETS) ? sandbox.read(SZF_RSYNCD_SECRETS) : "<none>";
    }
    mode_t secretsMode() const { return modeOf(sandbox.path(SZF_RSYNCD_SECRETS)); }
    // Empties the record of calls, so that the next comparison with kRestart sees one change of
    // password and not the sum of those before it. The secrets snapshots are not cleared.
    void clearCalls() const { sandbox.write("/.fakebin/calls.log", ""); }
};

TEST(NetBkpCryptPass, IsTraditionalDesCryptWithTheFixedSalt) {
    struct Case {
        const char *plain;
        const char *hash;
    };
    const Case cases[] = {{"password", kHashPassword}, {"", kHashEmpty}, {kUbung, kHashUbung}};
    for (const Case &c : cases) {
        char buffer[64];
        // The filler makes untouched bytes visible: a byte that the call should have cleared and
        // did not still reads 'K'.
        std::memset(buffer, 'K', sizeof buffer);
        ASSERT_EQ(ORVANetBkpCryptPass(c.plain, buffer, sizeof buffer), 0) << c.plain;
        EXPECT_STREQ(buffer, c.hash);
        // The hash takes bytes 0 to 12, so 64 - 13 = 51 bytes remain, the terminator among them,
        // and all must be NUL.
        EXPECT_EQ(std::string(buffer + 13, sizeof buffer - 13), std::string(51, '\0'))
            << "the rest is cleared";
    }
}

TEST(NetBkpCryptPass, CutsToTheSizeAndRefusesBadArguments) {
    struct Case {
        const char *plain;
        bool nullBuffer;
        int size;
        int result;
        int code;
        std::string buffer;
    };
    // The size counts the terminator: 5 gives "wulz" and a NUL, 1 gives the NUL alone, and 0
    // writes nothing yet succeeds. Bad arguments fail with 0x0D00 and leave the buffer alone. The
    // explicit length 10 is needed because the strings hold a NUL in the middle, where a plain
    // literal would end.
    const std::vector<Case> cases = {
        {"password", false, 5, 0, kSentinelCode, std::string("wulz\0KKKKK", 10)},
        {"password", false, 1, 0, kSentinelCode, std::string("\0KKKKKKKKK", 10)},
        {"password", false, 0, 0, kSentinelCode, "KKKKKKKKKK"},
        {"password", false, -1, -1, 0x0D00, "KKKKKKKKKK"},
        {nullptr, false, 10, -1, 0x0D00, "KKKKKKKKKK"},
        {"password", true, 10, -1, 0x0D00, "KKKKKKKKKK"},
    };
    for (const Case &c : cases) {
        char buffer[10];
        std::memset(buffer, 'K', sizeof buffer);
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(ORVANetBkpCryptPass(c.plain, c.nullBuffer ? nullptr : buffer, c.size), c.result) << c.size;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.size;
        // The whole array is compared, not just the first c.size bytes, so a write past the given
        // size would show as a lost 'K'.
        EXPECT_EQ(std::string(buffer, sizeof buffer), c.buffer) << c.size;
    }
}

TEST_F(ServerPasswordTest, SetChangeAndClearRestartTheServerAroundTheFiles) {
    sandbox.write(SZF_RSYNCD_CONF, kConf);
    // The steps form a chain, each starting from the files the one before it left, so their order
    // matters. The first finds no secrets file; the fourth clears a password already cleared and
    // still has to restart the server; the last shows that the auth lines come back after a clear.
    struct Step {
        const char *plain;
        std::string conf;
        std::string secrets;
    };
    // A new secrets file holds the line alone; a rewritten one ends it.
    const std::vector<Step> steps = {
        {"password", std::string(kConf) + kAuthLines, std::string("root:") + kHashPassword},
        {kUbung, std::string(kConf) + kAuthLines, std::string("root:") + kHashUbung + "\n"},
        {"", kConf, std::string("root:") + kHashEmpty + "\n"},
        {"", kConf, std::string("root:") + kHashEmpty + "\n"},
        {"password", std::string(kConf) + kAuthLines, std::string("root:") + kHashPassword + "\n"},
    };
    // What the secrets file held before the current step. The stop must still see this and the
    // start must see the new content, which pins the writing between the two calls.
    std::string before = "<none>";
    for (const Step &s : steps) {
        clearCalls();
        ASSERT_EQ(ORVANetBackupSetServerPasswd(s.plain), 0) << s.plain;
        EXPECT_EQ(conf(), s.conf) << s.plain;
        EXPECT_EQ(secrets(), s.secrets) << s.plain;
        EXPECT_EQ(secretsMode(), 0600u) << s.plain;
        EXPECT_EQ(sandbox.toolCalls(), kRestart) << s.plain;
        EXPECT_EQ(secretsWhenCalled("stop").empty() ? "<none>" : secretsWhenCalled("stop"), before)
            << s.plain;
        EXPECT_EQ(secretsWhenCalled("start"), s.secrets) << s.plain;
        before = s.secrets;
    }
}

// The server's two files have a lock of their own: while another caller holds it, nothing is
// stopped or written, and the call says so.
TEST_F(ServerPasswordTest, AnotherCallerHoldingTheServersLockLeavesEverythingAsItWas) {
    sandbox.write(SZF_RSYNCD_CONF, kConf);
    sandbox.write(SZF_RSYNCD_SECRETS, "root:old\n", 0600);
    clearCalls();
    sandbox.write("/tmp/lock/lock_rsyncd", "");
    {
        test::LockHolder holder(sandbox, "lock_rsyncd");
        // Without this check a holder that failed to get the lock would make the refusal below
        // prove nothing.
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(ORVANetBackupSetServerPasswd("password"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    }
    EXPECT_EQ(conf(), kConf);
    EXPECT_EQ(secrets(), "root:old\n");
    EXPECT_TRUE(sandbox.toolCalls().empty());
    // The holder is gone at the end of the block. The same call now succeeds on the same files, so
    // it was the lock that refused it and not the arrangement.
    ASSERT_EQ(ORVANetBackupSetServerPasswd("password"), 0);
    EXPECT_EQ(conf(), std::string(kConf) + kAuthLines);
}

TEST_F(ServerPasswordTest, AuthLinesAreAddedOnlyWhereNoLineHoldsThem) {
    struct Case {
        const char *before; // nullptr: no file
        const char *after;
    };
    // A last line without a newline gets one before anything is added, or "uid = root" would run
    // into the first auth line. Leading blanks and a trailing comment do not stop a line from
    // counting as present; a commented-out line does not count, so the real one is added below it.
    const Case cases[] = {
        {nullptr, kAuthLines},
        {"", kAuthLines},
        {"uid = root", "uid = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n"},
        {"  auth users = root\nsecrets file = /etc/rsyncd.secrets # ours\n",
         "  auth users = root\nsecrets file = /etc/rsyncd.secrets # ours\n"},
        {"#auth users = root\n",
         "#auth users = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n"},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path(SZF_RSYNCD_CONF).c_str());
        // The file is removed at the top of each round, so a null "before" really starts with no
        // file, while "" starts with an empty one. Both must end with just the two auth lines.
        if (c.before != nullptr) sandbox.write(SZF_RSYNCD_CONF, c.before);
        ASSERT_EQ(ORVANetBackupSetServerPasswd("password"), 0) << (c.before ? c.before : "no file");
        EXPECT_EQ(conf(), c.after) << (c.before ? c.before : "no file");
    }
}

TEST_F(ServerPasswordTest, ClearingRemovesOnlyTheLinesThatBeginWithTheAuthSettings) {
    // The commented-out line stands before the real one, so a match on text anywhere in a line
    // would delete it too. The section after the removed lines must survive, which shows that the
    // rest of the file is carried over.
    sandbox.write(SZF_RSYNCD_CONF, "uid = root\nauth users = root\n#secrets file = /etc/rsyncd.secrets\n"
                                   "secrets file = /etc/rsyncd.secrets\n[volume1]\n");
    ASSERT_EQ(ORVANetBackupSetServerPasswd(""), 0);
    EXPECT_EQ(conf(), "uid = root\n#secrets file = /etc/rsyncd.secrets\n[volume1]\n");
}

TEST_F(ServerPasswordTest, TheRootLineIsReplacedOrAddedAndTheFileMade0600) {
    // The configuration already holds both auth lines, so each case turns on the secrets file
    // alone.
    sandbox.write(SZF_RSYNCD_CONF, kAuthLines);
    struct Case {
        const char *before;
        mode_t mode;
        std::string after;
    };
    const std::string root = std::string("root:") + kHashPassword;
    // An old root line is replaced where it stands and its neighbours keep their order; without
    // one, the new line goes last, after a newline if the file lacked it. "rootx:" and "#root:"
    // are other entries and stay. An existing empty file gets a line with a newline, unlike a file
    // newly made. The modes 0644 and 0640 show that the file is tightened even when it was there
    // before.
    const std::vector<Case> cases = {
        {"alice:x\nroot:old\nbob:y\n", 0600, "alice:x\n" + root + "\nbob:y\n"},
        {"root:old", 0644, root + "\n"},
        {"alice:x\n", 0600, "alice:x\n" + root + "\n"},
        {"alice:x", 0640, "alice:x\n" + root + "\n"},
        {"", 0600, root + "\n"},
        {"rootx:y\n#root:z\n", 0600, "rootx:y\n#root:z\n" + root + "\n"},
    };
    for (const Case &c : cases) {
        sandbox.write(SZF_RSYNCD_SECRETS, c.before, c.mode);
        ASSERT_EQ(ORVANetBackupSetServerPasswd("password"), 0) << c.before;
        EXPECT_EQ(secrets(), c.after) << c.before;
        EXPECT_EQ(secretsMode(), 0600u) << c.before;
    }
}

TEST_F(ServerPasswordTest, EveryFailureAfterTheStopStillStartsTheServer) {
    const std::string oldRoot = "root:old\n";
    struct Case {
        const char *what;
        const char *plain;
        // Puts the files in place first and arms the fault last, so that nothing done while
        // arranging can use up the count that failNth is given.
        std::function<void(const test::Sandbox &)> arrange;
        int code;
        std::string conf;    // what the configuration holds afterwards
        std::string secrets; // what the secrets file holds afterwards ("" for a link left as it was)
        const char *logged;  // a line of the system log
    };
    const std::vector<Case> cases = {
        {"the configuration cannot be rewritten", "",
         [&](const test::Sandbox &s) {
             s.write(SZF_RSYNCD_CONF, std::string(kConf) + kAuthLines);
             s.write(SZF_RSYNCD_SECRETS, oldRoot, 0600);
             // Clearing rewrites the configuration before it touches the secrets, so the first
             // rename belongs to the configuration. Its failure must leave both files with their
             // old content.
             io::failNth(io::Op::Rename, 1);
         },
         0x2800, std::string(kConf) + kAuthLines, oldRoot, ":can not delete \"auth user\""},
        {"a line cannot be appended", "password",
         [&](const test::Sandbox &s) {
             s.write(SZF_RSYNCD_CONF, kConf);
             s.write(SZF_RSYNCD_SECRETS, oldRoot, 0600);
             io::failNth(io::Op::Write, 1);
         },
         0x0B00, kConf, oldRoot, ":can not add \"auth users = root\""},
        {"the configuration cannot be read", "password",
         [&](const test::Sandbox &s) {
             s.write(SZF_RSYNCD_CONF, kConf);
             // The first two opens make and open the server's lock file.
             io::failNth(io::Op::Open, 3);
         },
         0x0900, kConf, "<none>", ":can not add \"auth users = root\""},
        {"the secrets file cannot be rewritten", "password",
         [&](const test::Sandbox &s) {
             // With the auth lines already present the configuration needs no rewriting, and the
             // first rename is the one of the secrets file.
             s.write(SZF_RSYNCD_CONF, kAuthLines);
             s.write(SZF_RSYNCD_SECRETS, oldRoot, 0600);
             io::failNth(io::Op::Rename, 1);
         },
         0x2800, kAuthLines, oldRoot, ":can not set root's password"},
        {"the new secrets file cannot be written", "password",
         [&](const test::Sandbox &s) {
             s.write(SZF_RSYNCD_CONF, kAuthLines);
             io::failNth(io::Op::Write, 1);
         },
         0x0B00, kAuthLines, "<none>", "sdk/orvanetbkp: ORVANetBackupSetServerPasswd("},
        {"the new secrets file cannot be created", "password",
         [&](const test::Sandbox &s) {
             s.write(SZF_RSYNCD_CONF, kAuthLines);
             // The link's target does not exist, so the file looks absent and the setter tries to
             // create it. O_EXCL refuses any link at the name, dangling or not, with EEXIST (17),
             // so nothing is made at "nowhere".
             ASSERT_EQ(::symlink("nowhere", s.path(SZF_RSYNCD_SECRETS).c_str()), 0);
         },
         0x0900, kAuthLines, "",
         "open(/etc/rsyncd.secrets, O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR) failed! error_code[17]="},
        {"the secrets file cannot be looked at", "password",
         [&](const test::Sandbox &s) {
             s.write(SZF_RSYNCD_CONF, kAuthLines);
             // A link to itself makes stat fail with ELOOP (40). That is not the same as "no such
             // file", so the setter has to fail and not go on to create one.
             ASSERT_EQ(::symlink("rsyncd.secrets", s.path(SZF_RSYNCD_SECRETS).c_str()), 0);
         },
         0x2700, kAuthLines, "", "stat(/etc/rsyncd.secrets) failed! error_code[40]="},
    };
    for (const Case &c : cases) {
        // Each case gets a sandbox of its own, so links and half-done files cannot reach the next
        // one. The zero pause from SetUp still holds.
        test::Sandbox fresh;
        fresh.install(FakeTool("S84rsyncd.sh").at(SZF_RSYNCD_SCRIPT));
        fresh.mkdir("/etc");
        c.arrange(fresh);
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(ORVANetBackupSetServerPasswd(c.plain), -1) << c.what;
        // Comes before the checks, so that a fault which never fired cannot hit a later read or
        // the next case.
        io::clearFaults();
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
        // The point of the table: however early or late the failure came, the stop is followed by
        // one start.
        EXPECT_EQ(fresh.toolCalls(), kRestart) << c.what;
        EXPECT_EQ(fresh.read(SZF_RSYNCD_CONF), c.conf) << c.what;
        EXPECT_EQ(fresh.exists(SZF_RSYNCD_SECRETS) ? fresh.read(SZF_RSYNCD_SECRETS) : "<none>", c.secrets)
            << c.what;
        EXPECT_NE(fresh.read("/.platform/syslog").find(c.logged), std::string::npos) << c.what;
    }
}

TEST_F(ServerPasswordTest, GetAnswersTheHashOfTheRootLine) {
    struct Case {
        const char *secrets; // nullptr: no file
        int size;
        int result;
        int code;
        std::string buffer;
    };
    const std::string hash = kHashPassword;
    // 135 characters with "root:". Such a line is refused outright with 0x0100 and the buffer
    // keeps its filler; the hash is not cut to fit, as it is for a small buffer.
    const std::string longLine = "root:" + std::string(130, 'h');
    // Size 32 takes 13 characters and 19 NULs, size 14 just fits the hash and its terminator, and
    // size 5 cuts to "wulz". An empty hash after "root:" is a valid answer; a file with no root
    // line is an error. On each failure the buffer stays as it was.
    const std::vector<Case> cases = {
        {"root:wulztBCiKx4Fw", 32, 0, kSentinelCode, hash + std::string(32 - hash.size(), '\0')},
        {"alice:x\nroot:wulztBCiKx4Fw\nbob:y\n", 14, 0, kSentinelCode, hash + '\0'},
        // Only the line that begins with "root:" is the root line the setter writes.
        {"myroot:abc\n#root:old\nroot:wulztBCiKx4Fw\n", 14, 0, kSentinelCode, hash + '\0'},
        {"root:wulztBCiKx4Fw", 5, 0, kSentinelCode, std::string("wulz\0", 5)},
        {"root:wulztBCiKx4Fw", 0, 0, kSentinelCode, ""},
        {"root:", 4, 0, kSentinelCode, std::string(4, '\0')},
        {"alice:x\n", 8, -1, 0x2000, "KKKKKKKK"},
        {nullptr, 8, -1, 0x0900, "KKKKKKKK"},
        {longLine.c_str(), 8, -1, 0x0100, "KKKKKKKK"},
    };
    for (const Case &c : cases) {
        const std::string what = c.secrets != nullptr ? std::string(c.secrets).substr(0, 40) : "no file";
        ::unlink(sandbox.path(SZF_RSYNCD_SECRETS).c_str());
        if (c.secrets != nullptr) sandbox.write(SZF_RSYNCD_SECRETS, c.secrets, 0600);
        // The string has exactly c.size bytes, so the comparison covers all that the getter may
        // write. For size 0 data() is still not null, which keeps that case apart from the null
        // buffer below.
        std::string buffer(static_cast<size_t>(c.size), 'K');
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(ORVANetBackupGetServerPasswd(buffer.data(), c.size), c.result) << what;
        EXPECT_EQ(OLIBErrGet(), c.code) << what;
        EXPECT_EQ(buffer, c.buffer) << what;
    }
    char buffer[4];
    OLIBErrSet(kSentinelCode);
    EXPECT_EQ(ORVANetBackupGetServerPasswd(nullptr, 4), -1);
    EXPECT_EQ(ORVANetBackupGetServerPasswd(buffer, -1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_TRUE(sandbox.toolCalls().empty()) << "a read never stops the server";

    // What the setter stores, the getter answers.
    ASSERT_EQ(ORVANetBackupSetServerPasswd(kUbung), 0);
    // Larger than the hash needs, so the round trip compares the whole hash and not a cut one.
    char stored[64];
    ASSERT_EQ(ORVANetBackupGetServerPasswd(stored, sizeof stored), 0);
    EXPECT_STREQ(stored, kHashUbung);
}

TEST_F(ServerPasswordTest, ANullPasswordTouchesNothing) {
    sandbox.write(SZF_RSYNCD_CONF, kConf);
    OLIBErrSet(kSentinelCode);
    // Null is an error, unlike "", which clears the password. It has to be refused before the
    // stop: no call of the script, no change to the configuration and no secrets file made.
    EXPECT_EQ(ORVANetBackupSetServerPasswd(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_TRUE(sandbox.toolCalls().empty());
    EXPECT_EQ(conf(), kConf);
    EXPECT_FALSE(sandbox.exists(SZF_RSYNCD_SECRETS));
}

} // namespace
} // namespace orva
