// The state of a backup task, the checks of a backup server, rsync's exit statuses as error codes
// and their texts, and the password files of the checks. The server checks run the real rsync
// client against Debian's rsync daemon on loopback in a namespace of the test's own; a fake rsync
// stands in only for the appliance's own exit statuses (41-45) and its ssh.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/netbkp.h>

#include <array>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "eventlog_support.h"
#include "netbkp_support.h"
#include "rsync_daemon_support.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/status.h"

namespace orva::test {
namespace {

// Put in the error slot before a call. A success must leave it there, and a failure must replace
// it with a code of its own, so a stale code can't pass for a new one.
constexpr int kSentinelCode = 0x7700;
const char kHashPassword[] = "wulztBCiKx4Fw"; // "password"
const char kHashEmpty[] = "wug5qyGV85fno";    // ""

// Uses lstat, so a link left at the path shows its own mode and not its target's. The mask drops
// the file type bits. A missing file gives 0, which can't be mistaken for 0600.
mode_t modeOf(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each wait status is turned into a code first, and that code, not the status, then picks the text
// key and the level. Several statuses may therefore share one key, as 30 and 42 do through code 2.
TEST(NetBkpErrorCodes, RsyncStatusesMapToCodesKeysAndLevels) {
    struct Case {
        // A raw wait status: the exit status sits in the second byte and a killing signal in the
        // low seven bits, with 0x80 marking a core dump. So 41 << 8 is exit status 41, while a
        // bare SIGKILL is a death by signal 9.
        int waitStatus;
        int code;
        const char *key;
        int level;
    };
    const Case cases[] = {
        {0, 0, "netbkp_e_unknown", 1},
        {-1, -1, "netbkp_e_unknown", 3},
        {41 << 8, 1, "netbkp_e_diskfull", 3},
        {30 << 8, 2, "netbkp_e_disconnect", 3},
        {42 << 8, 2, "netbkp_e_disconnect", 3},
        {43 << 8, 3, "netbkp_e_no_service", 3},
        {44 << 8, 4, "netbkp_e_pass", 3},
        {20 << 8, 5, "usbbkp_err_cancel", 3},
        {45 << 8, 6, "netbkp_e_name2long", 3},
        {23 << 8, 7, "netbkp_e_vanished", 2},
        {24 << 8, 7, "netbkp_e_vanished", 2},
        // Unmapped statuses read as the codes of their numbers.
        {1 << 8, 1, "netbkp_e_diskfull", 3},
        {5 << 8, 5, "usbbkp_err_cancel", 3},
        {12 << 8, 12, "netbkp_e_unknown", 3},
        // An rsync killed by a signal was cut off, whatever the signal.
        {SIGKILL, 5, "usbbkp_err_cancel", 3},
        {SIGTERM, 5, "usbbkp_err_cancel", 3},
        {SIGSEGV | 0x80, 5, "usbbkp_err_cancel", 3},
    };
    for (const Case &c : cases) {
        const int code = netbkp::NetBkpIRsyncExitToErr(c.waitStatus);
        EXPECT_EQ(code, c.code) << c.waitStatus;
        EXPECT_STREQ(netbkp::NetBkpIErrKey(code), c.key) << c.waitStatus;
        EXPECT_EQ(netbkp::NetBkpIErrLevel(code), c.level) << c.waitStatus;
    }
    // Code 8 comes from a listing through ssh that ends with status 43, as the server test below
    // shows. No status in the table gives it, so its key is checked by itself.
    EXPECT_STREQ(netbkp::NetBkpIErrKey(8), "netbkp_e_no_service2");
}

// Each case starts with nothing at the path, arranges what stands there, and then checks the
// result, the error code, the content and the mode. The 0644 file shows that the old mode is not
// carried over to the new password file.
TEST_F(SandboxTest, PasswordFileReplacesOnlyAFileAndIs0600) {
    sandbox.mkdir("/etc");
    struct Case {
        const char *what;
        std::function<void()> arrange;
        const char *password;
        int result;
        int code;
    };
    const std::vector<Case> cases = {
        {"no file", [] {}, kHashPassword, 0, kSentinelCode},
        {"an old file", [&] { sandbox.write("/etc/p.pass", "old\nlines\n", 0644); }, kHashEmpty, 0,
         kSentinelCode},
        {"a link", [&] { ASSERT_EQ(::symlink("/etc/elsewhere", sandbox.path("/etc/p.pass").c_str()), 0); },
         kHashPassword, 0, kSentinelCode},
        {"a line end in the password", [] {}, "two\nlines", -1, 0x0D00},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path("/etc/p.pass").c_str());
        // A failed ASSERT inside the lambda leaves just the lambda. The loop goes on, and the case
        // is still reported as failed.
        c.arrange();
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(ORVANetBkpGenPassfile(c.password, "/etc/p.pass"), c.result) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(sandbox.read("/etc/p.pass"), std::string(c.password) + "\n") << c.what;
            EXPECT_EQ(modeOf(sandbox.path("/etc/p.pass")), 0600u) << c.what;
        }
    }
    EXPECT_FALSE(sandbox.exists("/etc/elsewhere")) << "a link is replaced, never written through";

    // A folder at the path is no password file: it and what it holds stay.
    sandbox.write("/etc/p.pass/keep.txt", "kept");
    OLIBErrSet(kSentinelCode);
    EXPECT_EQ(ORVANetBkpGenPassfile(kHashPassword, "/etc/p.pass"), -1);
    // Something in the way at the path has its own code, 0x0900, apart from 0x0D00 for a bad
    // argument and 0x0B00 for a failed write.
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_EQ(sandbox.read("/etc/p.pass/keep.txt"), "kept");

    // A missing password or path counts as a bad argument, with the same 0x0D00 as a password
    // holding a line end. Such a password would break the file's form of one line.
    EXPECT_EQ(ORVANetBkpGenPassfile(nullptr, "/etc/q.pass"), -1);
    EXPECT_EQ(ORVANetBkpGenPassfile(kHashPassword, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(SandboxTest, PasswordFileWriteFailureLeavesNoFile) {
    sandbox.mkdir("/etc");
    // The fault is armed right before the call and cleared right after it, so the set-up and the
    // checks run without it.
    io::failNth(io::Op::Write, 1);
    EXPECT_EQ(ORVANetBkpGenPassfile(kHashPassword, "/etc/p.pass"), -1);
    io::clearFaults();
    EXPECT_EQ(OLIBErrGet(), 0x0B00);
    // A half-written or empty file here would later be read as the password, so the failed attempt
    // must leave nothing behind.
    EXPECT_FALSE(sandbox.exists("/etc/p.pass"));
}

class NetBkpLookupTest : public SandboxTest {
  protected:
    // The fake prints the same output whatever name it is asked for. Finding the line that belongs
    // to the name is thus left to the code under test.
    void answer(const std::string &output) const {
        sandbox.install(FakeTool("nmblookup")
                            .at("/usr/orva/bin/nmblookup")
                            .expects("no operand taken for an option", takesOnlyOptions(""))
                            .prints(output));
    }
};

// The answer is read from the text nmblookup prints. A line counts when it holds an address, white
// space, and the name followed by '#'.
TEST_F(NetBkpLookupTest, TakesTheAddressOfTheNameLine) {
    struct Case {
        const char *output;
        const char *name;
        int result;
        std::string address;
    };
    // In the first case the "querying" line holds the name but no '#' after it, so the second line
    // gives 192.0.2.5. In the second case both lines fit and the first one wins, leading tab and
    // all. "NAS2<00>" lacks the '#', and the ten-digit last part is no address and wouldn't fit in
    // 16 bytes either.
    const Case cases[] = {
        {"querying NAS2 on 192.0.2.255\n192.0.2.5 NAS2#00\n", "NAS2", 0, "192.0.2.5"},
        {"\t192.0.2.9\tNAS2#20\n192.0.2.5 NAS2#00\n", "NAS2", 0, "192.0.2.9"},
        {"192.0.2.5 NAS2<00>\n", "NAS2", -1, ""},
        {"name_query failed to find name NAS3\n", "NAS3", -1, ""},
        {"garbage NAS2#00\n", "NAS2", -1, ""},
        {"192.0.2.1234567890 NAS2#00\n", "NAS2", -1, ""},
        {"", "NAS2", -1, ""},
        // A NetBIOS name may begin with '-': it is still a name.
        {"192.0.2.7 -NAS#00\n", "-NAS", 0, "192.0.2.7"},
    };
    for (const Case &c : cases) {
        answer(c.output);
        char buffer[16];
        // The filler shows two things at once: on success the rest of the buffer is zeroed, and on
        // failure not a byte of it is touched.
        std::memset(buffer, 'K', sizeof buffer);
        EXPECT_EQ(ORVANetBkpLookupIP(c.name, buffer, sizeof buffer), c.result) << c.output;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer, sizeof buffer),
                      c.address + std::string(16 - c.address.size(), '\0'));
            // A server may be stored with a '*' before its name. The star is dropped before the
            // lookup, so "*NAS2" is found as NAS2.
            EXPECT_EQ(BlORVANetBkpServerReachable((std::string("*") + c.name).c_str()), 1) << c.output;
        } else {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, 'K')) << c.output;
            EXPECT_EQ(BlORVANetBkpServerReachable(c.name), 0) << c.output;
        }
    }
    // The name reaches nmblookup as one word, whatever it holds.
    sandbox.write("/.fakebin/calls.log", "");
    answer("");
    char buffer[16];
    EXPECT_EQ(ORVANetBkpLookupIP("NAS; touch /tmp/owned", buffer, sizeof buffer), -1);
    // The "--" ends the options, which is what lets a name such as -NAS through. The quotes keep
    // the shell from running what follows the semicolon.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"nmblookup -- 'NAS; touch /tmp/owned'"});
    EXPECT_FALSE(sandbox.exists("/tmp/owned"));

    EXPECT_EQ(ORVANetBkpLookupIP("NAS2", buffer, 15), -1);
    EXPECT_EQ(ORVANetBkpLookupIP(nullptr, buffer, 16), -1);
    EXPECT_EQ(ORVANetBkpLookupIP("NAS2", nullptr, 16), -1);
    EXPECT_EQ(BlORVANetBkpServerReachable(nullptr), 0);
}

class NetBkpUiStatusTest : public NetBkpTest {};

// The fake sees "--" as $1 and the name as $2. It exits with 0 for both names, so an unreachable
// server shows by the missing address line and not by an exit status.
TEST_F(NetBkpUiStatusTest, StateComesFromTheServerAndTheQueues) {
    // NAS2 answers a lookup, NAS3 does not.
    sandbox.install(FakeTool("nmblookup")
                        .at("/usr/orva/bin/nmblookup")
                        .runs("[ \"$2\" = NAS2 ] && echo '192.0.2.5 NAS2#00'; exit 0"));
    // Two tasks share the server that answers, once with the star and once without. Photo alone
    // points at the silent one.
    sandbox.write(SZF_NETBKP_CONF, "[music]\n\tbkp_server=\"*NAS2\"\n[photo]\n\tbkp_server=\"NAS3\"\n"
                                   "[video]\n\tbkp_server=\"NAS2\"\n");
    struct Case {
        const char *running; // nullptr: no file
        const char *waiting;
        const char *task;
        // 1 is a reachable server with the task in neither file, 2 an unreachable server, 3 the
        // task on the first line of the running file, and 4 a task further down in it or in the
        // waiting file.
        int state;
    };
    // With "music" and "video" in the running file, music is running (3) and video still waits
    // (4). Names are compared as whole lines, so "musical" and "music2" leave music at 1, and a
    // last line without a line end still counts.
    const Case cases[] = {
        {nullptr, nullptr, "music", 1},
        {"music\nvideo\n", nullptr, "music", 3},
        {"music\nvideo\n", nullptr, "video", 4},
        {"video\n", "music\n", "music", 4},
        {"musical\n", "music2\n", "music", 1},
        {"music", nullptr, "music", 3},
        // Unreachable wins, even for the task running now.
        {"photo\n", nullptr, "photo", 2},
        {nullptr, nullptr, "photo", 2},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path(SZF_NETBKP_QUEUE_TMP).c_str());
        ::unlink(sandbox.path(SZF_NETBKP_QUEUE).c_str());
        // A null leaves the file missing, which is not the same as an empty one: a missing queue
        // must read as no task queued and not as an error.
        if (c.running != nullptr) sandbox.write(SZF_NETBKP_QUEUE_TMP, c.running);
        if (c.waiting != nullptr) sandbox.write(SZF_NETBKP_QUEUE, c.waiting);
        EXPECT_EQ(ORVANetBkpGetUiStatus(c.task), c.state) << c.task << " " << (c.running ? c.running : "-");
    }
    OLIBErrSet(kSentinelCode);
    // A task with no section in the configuration is an error, 0x1400, and not a state. A null
    // name is a bad argument instead.
    EXPECT_EQ(ORVANetBkpGetUiStatus("nosuch"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x1400);
    EXPECT_EQ(ORVANetBkpGetUiStatus(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

// The appliance's rsync: exits with the status of the first word of "$ORVA_ROOT/.rsync-status"
// for a plain listing and of its second word for a listing through ssh; "kill" kills itself.
class NetBkpTestServerTest : public SandboxTest {
  protected:
    // The capital "YES" is deliberate input: the ssh cases below count two calls, so the setting
    // is taken whatever its letter case.
    void SetUp() override {
        sandbox.write("/etc.defaults/orvainfo.conf", "supportssh=\"YES\"\n");
        sandbox.mkdir("/etc");
        // The mode is checked while rsync runs, and $3 ties the password file to the third place
        // on the command line. The script then puts the two status words before the real
        // arguments, so $1 is the plain status, $2 the ssh one, and " -e " among the arguments
        // picks the second.
        sandbox.install(FakeTool("rsync")
                            .expects("the password file is 0600",
                                     "f=${3#--password-file=}; [ \"$(stat -c %a \"$f\")\" = 600 ]")
                            .runs("set -- $(cat \"$ORVA_ROOT/.rsync-status\") ${*}; s=$1; "
                                  "case \"$*\" in *' -e '*) s=$2;; esac; "
                                  "[ \"$s\" = kill ] && kill -9 $$; exit $s"));
    }
    // The status words are those for the plain and the ssh listing, in that order. Emptying the
    // call log first makes the number of calls that of this one test.
    int test(const std::string &statuses, int useSsh) const {
        sandbox.write("/.rsync-status", statuses);
        sandbox.write("/.fakebin/calls.log", "");
        return ORVANetBkpTestRsyncServer("127.0.0.1", kHashPassword, "/etc/rsync_client.pass", useSsh);
    }
};

// The plain listing comes first, and the one through ssh follows only if the first ended with 0
// and ssh was asked for.
TEST_F(NetBkpTestServerTest, ExitStatusesBecomeCodes) {
    struct Case {
        const char *statuses;
        int useSsh;
        int code;
        size_t calls;
    };
    // For "0 43" with ssh the plain listing succeeds and the second ends with 43, which gives 8
    // and two calls. The same 43 from the plain listing gives 3. Status 44 means code 4 on either
    // way, and a killed rsync gives 5.
    const Case cases[] = {
        {"0 0", 0, 0, 1},  {"41 0", 0, 1, 1},   {"42 0", 0, 2, 1},   {"43 0", 0, 3, 1}, {"44 0", 0, 4, 1},
        {"45 0", 0, 6, 1}, {"23 0", 0, 7, 1},   {"kill 0", 0, 5, 1}, {"0 43", 1, 8, 2}, {"0 44", 1, 4, 2},
        {"0 0", 1, 0, 2},  {"0 kill", 1, 5, 2}, {"44 0", 1, 4, 1}, // no ssh try after a failed listing
    };
    for (const Case &c : cases) {
        EXPECT_EQ(test(c.statuses, c.useSsh), c.code) << c.statuses << " ssh " << c.useSsh;
        EXPECT_EQ(sandbox.toolCalls().size(), c.calls) << c.statuses;
        // The password file stays in place after the check, whether the check succeeded or not.
        EXPECT_EQ(sandbox.read("/etc/rsync_client.pass"), std::string(kHashPassword) + "\n");
    }
    const std::string pass = sandbox.path("/etc/rsync_client.pass");
    test("0 0", 1);
    const std::vector<std::string> calls = sandbox.toolCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The command line names the password file and not the password, which other processes could
    // read there.
    EXPECT_EQ(calls[0], commandLine({"rsync", "--list-only", "--timeout=60", "--password-file=" + pass,
                                     "root@127.0.0.1::NetBackup"}));
    // The value of -e is one argument that rsync splits again into a command and its options. That
    // is why the paths inside it carry quotes of their own. ssh gets the same password file
    // through -d.
    EXPECT_EQ(calls[1], commandLine({"rsync", "--list-only", "--timeout=60", "--password-file=" + pass, "-e",
                                     "'" + sandbox.path("/usr/orva/bin/ssh") + "' -d '" + pass + "'",
                                     "root@127.0.0.1::NetBackup"}));

    // A model without ssh never tries it.
    sandbox.write("/etc.defaults/orvainfo.conf", "supportssh=\"no\"\n");
    // A second listing would have ended with 43 and given 8. The 0 and the single call show that
    // the model's setting outweighs the caller's request.
    EXPECT_EQ(test("0 43", 1), 0);
    EXPECT_EQ(sandbox.toolCalls().size(), 1u);
}

TEST_F(NetBkpTestServerTest, AServerTextIsOneWord) {
    sandbox.write("/.rsync-status", "0 0");
    // The semicolons would end the command and start another if the server text reached the shell
    // unquoted.
    EXPECT_EQ(ORVANetBkpTestRsyncServer("h;touch /tmp/owned;", kHashPassword, "/etc/p.pass", 0), 0);
    EXPECT_FALSE(sandbox.exists("/tmp/owned"));
    ASSERT_EQ(sandbox.toolCalls().size(), 1u);
    EXPECT_NE(sandbox.toolCalls()[0].find("'root@h;touch /tmp/owned;::NetBackup'"), std::string::npos)
        << sandbox.toolCalls()[0];
    OLIBErrSet(kSentinelCode);
    EXPECT_EQ(ORVANetBkpTestRsyncServer(nullptr, kHashPassword, "/etc/p.pass", 0), -1);
    EXPECT_EQ(ORVANetBkpTestRsyncServer("h", nullptr, "/etc/p.pass", 0), -1);
    EXPECT_EQ(ORVANetBkpTestRsyncServer("h", kHashPassword, nullptr, 0), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    // A password file that cannot be written: -1, nothing run.
    sandbox.mkdir("/etc/dir.pass");
    // The earlier successful call left its line in the log, so the log must be emptied before
    // "nothing run" can be checked.
    sandbox.write("/.fakebin/calls.log", "");
    EXPECT_EQ(ORVANetBkpTestRsyncServer("h", kHashPassword, "/etc/dir.pass", 0), -1);
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

// Here the hash is the password the daemon asks for, as it is between two appliances. The daemon's
// password is changed while it serves, and the checks after each change depend on it, so their
// order matters.
TEST(NetBkpCheckSetting, AgainstTheRealDaemon) {
    Sandbox sandbox;
    sandbox.write("/etc.defaults/orvainfo.conf", "supportssh=\"no\"\n");
    sandbox.mkdir("/etc");
    sandbox.write("/server/NetBackup/nas1/music/a.txt", "a");
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret", hash, sizeof hash), 0);
    RsyncDaemon daemon(sandbox, "/server/NetBackup");
    daemon.requirePassword(hash);

    // Nothing listens yet: the server is unreachable.
    inChild(true, [&] {
        // Loopback is down in a new network namespace. With it up, the connection fails because
        // nobody listens and not because there is no route.
        runOrFail("ip link set lo up");
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", hash, "/etc/rsync_client.pass", 0), 2);
    });
    daemon.serve([&] {
        EXPECT_EQ(BlORVANetBkpServerReachable("127.0.0.1"), 1);
        EXPECT_EQ(BlORVANetBkpServerReachable("*127.0.0.1"), 1);
        // A good setting means two things: the password gets in, and a probe with a wrong one is
        // turned away.
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", hash, "/etc/rsync_client.pass", 0), 0);
        // The file must hold the caller's hash at the end, not the probe that was also sent.
        EXPECT_EQ(sandbox.read("/etc/rsync_client.pass"), std::string(hash) + "\n");
        EXPECT_FALSE(sandbox.exists("/etc/rsync_client.pass.tmp")) << "the probe's file is removed";
        // Debian's rsync refuses a wrong password with its status 5.
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", kHashPassword, "/etc/rsync_client.pass", 0), 5);
        // The server test on its own is one listing with the given password, without a probe. It
        // writes the password file anew, so the wrong password of the call before has no effect.
        EXPECT_EQ(ORVANetBkpTestRsyncServer("127.0.0.1", hash, "/etc/rsync_client.pass", 0), 0);

        // A server that takes any password takes the probe too.
        daemon.requirePassword("");
        // The hash would get in here, but so does the probe. The result is 4, the code of a wrong
        // password, because the password proves nothing on such a server.
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", hash, "/etc/rsync_client.pass", 0), 4);
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", "40718265", "/etc/rsync_client.pass", 0), 4);
        // ... unless this appliance has no password: then no probe is sent.
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", kHashEmpty, "/etc/rsync_client.pass", 0), 0);

        // The stored probe as the real password: another, built at run time, is the wrong one sent.
        daemon.requirePassword("40718265");
        // Had the probe been this same text, the daemon would have let it in and the result would
        // be 4. The 0 shows that a different one was sent and refused.
        EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", "40718265", "/etc/rsync_client.pass", 0), 0);
    });
    EXPECT_EQ(ORVANetBkpCheckSetting(nullptr, hash, "/etc/p", 0), -1);
    EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", nullptr, "/etc/p", 0), -1);
    EXPECT_EQ(ORVANetBkpCheckSetting("127.0.0.1", hash, nullptr, 0), -1);
}

TEST_F(SandboxTest, ErrorStringsComeFromTheMailLanguage) {
    sandbox.write("/usr/orva/orvaman/texts/enu/strings", "netbkp_e_pass=\"Wrong password\"\n");
    sandbox.write("/usr/orva/orvaman/texts/ger/strings", "netbkp_e_pass=\"Falsches Kennwort\"\n");
    struct Case {
        const char *info; // nullptr: no file
        const char *key;
        int size;
        int result;
        std::string text;
    };
    // No file and an empty language both fall back to enu. A language without a strings file fails
    // instead of falling back, and so does "../..". With a size of 9, "Falsches Kennwort" is cut
    // to eight characters and the terminator.
    const std::vector<Case> cases = {
        {nullptr, "netbkp_e_pass", 32, 0, "Wrong password"},
        {"maillang=\"\"\n", "netbkp_e_pass", 32, 0, "Wrong password"},
        {"maillang=\"ger\"\n", "netbkp_e_pass", 32, 0, "Falsches Kennwort"},
        {"maillang=\"ger\"\n", "netbkp_e_pass", 9, 0, "Falsches"},
        {"maillang=\"ger\"\n", "netbkp_e_none", 32, -1, ""},
        {"maillang=\"jpn\"\n", "netbkp_e_pass", 32, -1, ""},
        {"maillang=\"../..\"\n", "netbkp_e_pass", 32, -1, ""},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path("/etc/orvainfo.conf").c_str());
        if (c.info != nullptr) sandbox.write("/etc/orvainfo.conf", c.info);
        // The buffer is longer than some of the sizes passed, so on success the comparison covers
        // just the bytes the call was given. On failure all 32 must still be the filler.
        std::string buffer(32, 'K');
        EXPECT_EQ(NetBkpGetErrSting(c.key, buffer.data(), c.size), c.result) << (c.info ? c.info : "none");
        if (c.result == 0)
            EXPECT_EQ(buffer.substr(0, static_cast<size_t>(c.size)),
                      c.text + std::string(static_cast<size_t>(c.size) - c.text.size(), '\0'));
        else
            EXPECT_EQ(buffer, std::string(32, 'K'));
    }
    char buffer[8];
    EXPECT_EQ(NetBkpGetErrSting("netbkp_e_pass", buffer, -1), -1);
    EXPECT_EQ(NetBkpGetErrSting(nullptr, buffer, 8), -1);
    EXPECT_EQ(NetBkpGetErrSting("netbkp_e_pass", nullptr, 8), -1);
}

// Code 4 has level 3 and is both logged and mailed; code 7 has level 2 and is just logged. The
// mail is seen through the system log and the event through the network-backup log.
TEST_F(SandboxTest, AFailedBackupIsLoggedAndMailedByItsLevel) {
    sandbox.mkdir("/var/log");
    sandbox.mkdir("/tmp/lock");
    sandbox.write("/.platform/hostname", "nas01");
    sandbox.write("/etc/orvalog.conf", "netbkplogfile\t=\t\"/var/log/orvanetbkp.log\"\n"
                                       "netbkplogfilesize_MAX\t=\t\"65536\"\n");
    // Only the keys of codes 4 and 7 get a text here. The call with code 3 further down relies on
    // its key being absent.
    sandbox.write("/usr/orva/orvaman/texts/enu/strings", "netbkp_e_pass=\"Wrong password\"\n"
                                                         "netbkp_e_vanished=\"Files vanished\"\n");
    // The mail's subject, with its placeholders put in, reaches the system log when it is composed.
    sandbox.write(
        "/usr/orva/orvaman/texts/enu/mails",
        "[NetBkpError]\nSubject: %HOSTNAME%: %BKP_SHARE% to %BKP_SERVER% at %BKP_TIME%: %ERR_STRING% "
        "(%ERR_CODE%)\n\nbody\n");
    EXPECT_EQ(ORVANetBkpMailandLog("music", "nas2", "2024/05/01 03:00", 4), 0);
    EXPECT_EQ(ORVANetBkpMailandLog("photo", "nas2", "2024/05/01 04:00", 7), 0);
    const std::string syslog = sandbox.read("/.platform/syslog");
    EXPECT_NE(syslog.find("nas01: music to nas2 at 2024/05/01 03:00: Wrong password (4)"), std::string::npos)
        << syslog;
    // The enu text for code 7 exists, so the missing mail comes from the level and not from a
    // failed lookup.
    EXPECT_EQ(syslog.find("photo to nas2"), std::string::npos) << "vanished files are no mail";
    std::vector<std::pair<int, std::array<std::string, 4>>> logged;
    for (const std::string &raw : readRing(sandbox.read("/var/log/orvanetbkp.log")).records) {
        EXPECT_EQ(get32(raw, 12), 0x12900005u);
        // The 16-bit number at offset 2 of a record is the event's level, and it must match what
        // NetBkpIErrLevel gives for the code.
        logged.emplace_back(static_cast<int>(get16(raw, 2)), argsOf(raw));
    }
    // The third argument joins code and text, as in "[4] Wrong password", and the unused fourth is
    // a single space. The time goes into the mail but not into these arguments.
    EXPECT_EQ(logged, (std::vector<std::pair<int, std::array<std::string, 4>>>{
                          {3, {"music", "nas2", "[4] Wrong password", " "}},
                          {2, {"photo", "nas2", "[7] Files vanished", " "}}}));
    // A code without a text: nothing logged.
    EXPECT_EQ(ORVANetBkpMailandLog("music", "nas2", "t", 3), -1);
    // Still the two records from before: the text is looked up before anything is written to the
    // log.
    EXPECT_EQ(readRing(sandbox.read("/var/log/orvanetbkp.log")).records.size(), 2u);
    EXPECT_EQ(ORVANetBkpMailandLog(nullptr, "nas2", "t", 4), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

} // namespace
} // namespace orva::test
