// The PPPoE dial-up settings: the user and password read from "pap-secrets" and written to it and to
// "pppoe.conf", the status query that makes the switch and the connection agree, and the switch
// that runs adsl-start and adsl-stop.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/netserv.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "fault_sweep.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvanetserv/pppoe.h"
#include "sdk/orvanetserv/switches.h"
#include "services.h"

namespace orva {
namespace {

using test::FakeTool;
using test::ServiceFakes;
using Calls = std::vector<std::string>;

// Checks the four PPPoE calls (get, set, status, service) against a sandbox root that holds small
// configuration files and fake adsl-start and adsl-stop tools. SetUp lays down the old files; a
// test then changes them or arms a fault, makes the call, and compares the return value, the OLIB
// error code, the file contents, the log and the recorded tool calls. The lock wait, the held
// locks and the umask belong to the whole process, so TearDown and the Umask class put them back.
// Tests that loop over cases share one sandbox and must reset its files themselves.
constexpr char kPppoeConf[] = "/etc/ppp/pppoe.conf";
constexpr char kSecrets[] = "/etc/ppp/pap-secrets";
// USER stands between two other lines, so a rewrite that moves it or drops a neighbour shows in
// the comparison.
constexpr char kOldConf[] = "ETH=eth0\nUSER=old@isp\nDEMAND=no\n";
constexpr char kOldSecrets[] = "old@isp\t*\toldpass\n";
// Holds another setting but no pppoe_enable: the tests see that the other line survives and that
// the switch is absent until a call writes it.
constexpr char kInfo[] = "runsamba=\"yes\"\n";

// The struct is zeroed first because std::string::copy writes no NUL. Copying stops one byte short
// of each field, so the last byte stays zero and the text is terminated; longer text is cut
// without notice.
ORVAPPPOECONF credentials(const std::string &user, const std::string &pass) {
    ORVAPPPOECONF conf;
    std::memset(&conf, 0, sizeof conf);
    user.copy(conf.szUser, sizeof conf.szUser - 1);
    pass.copy(conf.szPass, sizeof conf.szPass - 1);
    return conf;
}

// Answers 0 when the file cannot be looked up, so a missing file fails a comparison with 0600
// instead of passing unnoticed.
mode_t modeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask for one scope.
class Umask {
  public:
    // umask sets the new mask and returns the old one, which is kept for the destructor.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

class PppoeTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // With no wait, a call that finds the lock held by another process fails at once instead
        // of slowing the test.
        netserv::setSettingsLockSeconds(0);
        sandbox.write(kPppoeConf, kOldConf);
        sandbox.write(kSecrets, kOldSecrets, 0600);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        // The appliance's dial-up tools: adsl-start needs the user in pppoe.conf and a secrets file
        // that only root reads.
        sandbox.install(
            FakeTool("adsl-start")
                .at("/usr/sbin/adsl-start")
                .expects("pppoe.conf names the user", "grep -q '^USER=..*' \"$ORVA_ROOT/etc/ppp/pppoe.conf\"")
                .expects("pap-secrets is 0600",
                         "[ \"$(stat -c %a \"$ORVA_ROOT/etc/ppp/pap-secrets\")\" = 600 ]")
                .runs("exit $(cat \"$ORVA_ROOT/.adsl-start-status\" 2>/dev/null || echo 0)"));
        sandbox.install(FakeTool("adsl-stop").at("/usr/sbin/adsl-stop"));
    }
    void TearDown() override {
        // A failed assertion can leave a lock held in this process; closing them all keeps it from
        // reaching the next test.
        OLIBFileLockCloseAll();
        netserv::setSettingsLockSeconds(5);
    }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    // A log that was never written reads as empty text, so a search in it finds nothing instead of
    // failing on the missing file.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    void clearLog() const { sandbox.write("/.platform/syslog", ""); }
    // Entries of "/etc/ppp": a temporary copy left behind shows here.
    std::vector<std::string> pppFiles() const { return sandbox.list("/etc/ppp"); }

    ServiceFakes fakes{sandbox};
};

// The first star splits a line and later stars belong to the password: "a*b*c" gives user "a" and
// password "b*c". Blanks around both parts and the surrounding quotes are dropped. A file without
// a usable line is no failure: the call returns 0 with both fields empty.
TEST_F(PppoeTest, GetTakesTheFirstLineWithAStarThatIsNoComment) {
    struct Case {
        std::string secrets;
        std::string user;
        std::string pass;
    };
    // 40 characters, more than the password field holds. The field keeps 31 of them and the
    // closing NUL, just as a user of 300 characters is cut to 255.
    const std::string pass40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    // The 600-character case shows the buffer limit: its star lies beyond the 512 bytes looked at,
    // so the line has no star and "u*q" on the next line is taken. The case with a NUL byte passes
    // its length, 7, because a plain C string would end at that byte.
    const std::vector<Case> cases = {
        {"alice@isp\t*\tsecret\n", "alice@isp", "secret"},
        {"# user * password\n\"bob\" * \"two words\"\ncarol * other\n", "bob", "two words"},
        {"dave\t*\t" + pass40 + "\n", "dave", pass40.substr(0, 31)},
        {std::string(300, 'u') + "*p\n", std::string(255, 'u'), "p"},
        {"# only * comments\n#x*y\n", "", ""},
        {"no star here\nnor here\n\n", "", ""},
        {"", "", ""},
        {"user*\n", "user", ""},
        {"*pass\n", "", "pass"},
        {"a*b*c\n", "a", "b*c"},
        {"  spaced  \t*\t  out \r\n", "spaced", "out"},
        // A line is C text: what follows a NUL byte is not looked at.
        {std::string("ab\0*cd\n", 7) + "*x\n", "", "x"},
        // A line is looked at as far as a 512-byte buffer holds it; its rest is no line of its own.
        {std::string(600, 'a') + "*p\nu*q\n", "u", "q"},
        {"eve*last line without its end", "eve", "last line without its end"},
    };
    for (const Case &c : cases) {
        sandbox.write(kSecrets, c.secrets, 0600);
        ORVAPPPOECONF got;
        // Filling the struct with a non-zero byte shows whether the call itself writes and
        // terminates both fields, also when no line matches.
        std::memset(&got, 0x5A, sizeof got);
        ASSERT_EQ(ORVAPPPoEConfGet(&got), 0) << c.secrets;
        EXPECT_EQ(got.szUser, c.user) << c.secrets;
        EXPECT_EQ(got.szPass, c.pass) << c.secrets;
    }
}

// A missing file and a failing read both return -1 but leave different codes, 0x0900 and 0x0A00. A
// null pointer is refused and logged as a bad parameter.
TEST_F(PppoeTest, GetFailsWithoutASecretsFileOrARecord) {
    std::remove(sandbox.path(kSecrets).c_str());
    ORVAPPPOECONF got;
    // The error code outlives a call, so it is cleared first; what is read afterwards then comes
    // from this call.
    OLIBErrSet(0);
    EXPECT_EQ(ORVAPPPoEConfGet(&got), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_NE(syslog().find("sdk/orvanetserv ("), std::string::npos);
    EXPECT_NE(syslog().find(") Failed to open /etc/ppp/pap-secrets"), std::string::npos);
    EXPECT_EQ(ORVAPPPoEConfGet(nullptr), -1);
    EXPECT_NE(syslog().find(") bad parameter PPPoEConf"), std::string::npos);

    sandbox.write(kSecrets, kOldSecrets, 0600);
    // The file is back, so opening it succeeds and the fault hits the first read.
    io::failNth(io::Op::Read, 1);
    EXPECT_EQ(ORVAPPPoEConfGet(&got), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
}

TEST_F(PppoeTest, SetWritesTheUserAndAnOwnerOnlySecretsFileThatReadBack) {
    // An old secrets file that others could read, and a umask that would let a new file be read.
    sandbox.write(kSecrets, kOldSecrets, 0644);
    // A zero umask takes no permission bits away, so the 0600 checked below must come from the
    // mode the code asks for.
    Umask permissive(0);
    // The password holds a blank, a hash and a star, which a user name may not. It reads back
    // whole because the reader splits at the first star, the one between the fields.
    ASSERT_EQ(ORVAPPPoEConfSet(credentials("alice@isp.example", "p w#1*")), 0);
    EXPECT_EQ(sandbox.read(kPppoeConf), "ETH=eth0\nUSER=alice@isp.example\nDEMAND=no\n");
    EXPECT_EQ(sandbox.read(kSecrets), "alice@isp.example\t*\tp w#1*\n");
    EXPECT_EQ(modeOf(sandbox.path(kSecrets)), 0600u);
    // The exact listing also proves that no temporary copy stayed in the folder.
    EXPECT_EQ(pppFiles(), (std::vector<std::string>{"pap-secrets", "pppoe.conf"}));
    ORVAPPPOECONF got;
    ASSERT_EQ(ORVAPPPoEConfGet(&got), 0);
    EXPECT_STREQ(got.szUser, "alice@isp.example");
    EXPECT_STREQ(got.szPass, "p w#1*");

    // A missing secrets file and "USER" are made; the longest fields fit.
    std::remove(sandbox.path(kSecrets).c_str());
    // Without a USER line to replace, the call adds one at the end.
    sandbox.write(kPppoeConf, "ETH=eth0\n");
    // These lengths fill both fields up to the NUL. The secrets line is then 255 + 3 + 31 = 289
    // characters, which the reader's 512-byte buffer still holds.
    const std::string user(255, 'u'), pass(31, 'p');
    ASSERT_EQ(ORVAPPPoEConfSet(credentials(user, pass)), 0);
    EXPECT_EQ(sandbox.read(kPppoeConf), "ETH=eth0\nUSER=" + user + "\n");
    EXPECT_EQ(sandbox.read(kSecrets), user + "\t*\t" + pass + "\n");
    EXPECT_EQ(modeOf(sandbox.path(kSecrets)), 0600u);
    // Nothing is started.
    EXPECT_EQ(fakes.calls(), Calls{});
}

// The mode of the finished file cannot show whether the copy was readable by others for a moment,
// so the rewrite is opened directly, with the options in kSecretsFile, and looked at before
// anything is written.
TEST_F(PppoeTest, TheSecretsCopyIsOwnerOnlyFromItsCreation) {
    sandbox.write(kSecrets, kOldSecrets, 0644);
    Umask permissive(0);
    io::SafeRewrite copy;
    ASSERT_TRUE(copy.open(hostPath(kSecrets), netserv::kSecretsFile).ok());
    EXPECT_EQ(modeOf(copy.path().str()), 0600u);
    // rfind with position 0 tests for a prefix. The copy lies beside its target, so the later
    // rename stays within one folder.
    EXPECT_EQ(copy.path().str().rfind(sandbox.path(kSecrets) + ".tmp", 0), 0u);
    // The name is kept as a string of its own because it is needed after the copy has been
    // discarded.
    const std::string temp = copy.path().str();
    copy.discard();
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(sandbox.read(kSecrets), kOldSecrets);
}

TEST_F(PppoeTest, SetRefusesWhatTheDialUpScriptsWouldReadAsSomethingElse) {
    // A field filled to its last byte has no NUL, and reading it as C text would run past its end.
    // Such a field must be refused, not cut.
    ORVAPPPOECONF unterminatedUser = credentials("", "pw");
    std::memset(unterminatedUser.szUser, 'u', sizeof unterminatedUser.szUser);
    ORVAPPPOECONF unterminatedPass = credentials("user", "");
    std::memset(unterminatedPass.szPass, 'p', sizeof unterminatedPass.szPass);
    std::vector<ORVAPPPOECONF> bad = {unterminatedUser, unterminatedPass};
    // Characters that a shell gives a meaning, blanks and control characters are refused in a user
    // name. "line\nUSER=x" would put a second USER line into pppoe.conf, and "star*user" would be
    // split at its own star when read back.
    for (const char *user :
         {"two words", "star*user", "a$(reboot)", "a`reboot`", "a;reboot", "it's", "say\"hi\"", "tab\tuser",
          "line\nUSER=x", "back\\slash", "~root", "#hash", "a|b", "a&b", "a>b", "a(b)", "del\x7f"})
        bad.push_back(credentials(user, "pw"));
    // The rule for passwords is narrower: these are control characters, while a blank, a hash or a
    // star is accepted.
    for (const char *pass : {"line\nend", "tab\tpass", "cr\rpass", "del\x7f"})
        bad.push_back(credentials("user", pass));
    for (const ORVAPPPOECONF &conf : bad) {
        OLIBErrSet(0);
        // The printed name is limited to 256 bytes, the size of the field, because one of the
        // entries has no NUL to stop at.
        EXPECT_EQ(ORVAPPPoEConfSet(conf), -1) << std::string(conf.szUser, strnlen(conf.szUser, 256));
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    // Compared once after the loop: not one of the refused calls may have touched either file.
    EXPECT_EQ(sandbox.read(kPppoeConf), kOldConf);
    EXPECT_EQ(sandbox.read(kSecrets), kOldSecrets);
}

// Every step of the change failed in turn: each file is its old or its new self, no temporary copy
// is left, and the log says which step failed.
TEST_F(PppoeTest, AFailureAtAnyStepLeavesEachFileOldOrNew) {
    const std::string newConf = "ETH=eth0\nUSER=new@isp\nDEMAND=no\n";
    const std::string newSecrets = "new@isp\t*\tnewpass\n";
    // Pairs an operation with the log text expected when it fails while pap-secrets is being
    // written. A failure while pppoe.conf is edited has its own message, checked below.
    struct Step {
        io::Op op;
        const char *secretsMessage;
    };
    const std::vector<Step> steps = {
        {io::Op::Open, ") Failed to open tmp file to write PPPoE setting (Input/output error)"},
        {io::Op::Write, ") Failed to write PPPoE setting (Input/output error)"},
        {io::Op::Flush, ") Failed to fflush PPPoE setting.(Input/output error)"},
        {io::Op::Sync, ") Failed to fflush PPPoE setting.(Input/output error)"},
        {io::Op::Close, ") Failed to write PPPoE setting (Input/output error)"},
        {io::Op::Rename, ") Failed to write PPPoE setting (Input/output error)"},
    };
    for (const Step &step : steps) {
        // Set once a fault has reached the secrets file. Without it, a sweep whose faults all hit
        // pppoe.conf would pass and leave the messages in the table unchecked.
        bool secretsStepFailed = false;
        // Each run starts from the old files and an empty log, so what the check finds was left by
        // that run alone.
        test::failAtEveryCall(test::FaultSweep<int>{
            .ops = {step.op},
            .prepare =
                [&] {
                    sandbox.write(kPppoeConf, kOldConf);
                    sandbox.write(kSecrets, kOldSecrets, 0600);
                    clearLog();
                },
            .call = [&] { return ORVAPPPoEConfSet(credentials("new@isp", "newpass")); },
            .check =
                [&](const test::FaultStep &run, const int &result) {
                    const int nth = run.nth;
                    // Bounds the sweep, in case its runs never come to an end.
                    ASSERT_LT(nth, 50);
                    const std::string what =
                        "op " + std::to_string(static_cast<int>(step.op)) + " nth " + std::to_string(nth);
                    const std::string conf = sandbox.read(kPppoeConf), secrets = sandbox.read(kSecrets);
                    EXPECT_EQ(pppFiles(), (std::vector<std::string>{"pap-secrets", "pppoe.conf"})) << what;
                    // A fault that hit a file only read changes nothing.
                    if (result == 0) {
                        EXPECT_EQ(conf, newConf) << what;
                        EXPECT_EQ(secrets, newSecrets) << what;
                        return;
                    }
                    // A run that failed without a fault firing would make no end of runs.
                    EXPECT_TRUE(run.fired) << what;
                    EXPECT_EQ(result, -1) << what;
                    // Both are possible after a failure, since pppoe.conf is written first: a
                    // fault there can leave the old text, while a fault in the secrets step leaves
                    // the new user beside the old secrets.
                    EXPECT_TRUE(conf == kOldConf || conf == newConf) << what;
                    // The sync of the folder comes after the rename: the new file stands, and the failure to
                    // make it durable is reported.
                    const bool folderSync = step.op == io::Op::Sync && secrets == newSecrets;
                    // In every other failed run the rename of the secrets copy has not taken
                    // place, so the old secrets must still stand.
                    if (!folderSync) {
                        EXPECT_EQ(secrets, kOldSecrets) << what;
                    }
                    const std::string log = syslog();
                    // No message about pppoe.conf means that its edit succeeded, so the failure
                    // belongs to the secrets step and pppoe.conf must already hold the new user.
                    if (log.find(") Failed to edit /etc/ppp/pppoe.conf") == std::string::npos) {
                        const char *message = folderSync
                                                  ? ") Failed to write PPPoE setting (Input/output error)"
                                                  : step.secretsMessage;
                        EXPECT_NE(log.find(message), std::string::npos) << what << ": " << log;
                        EXPECT_EQ(conf, newConf) << what;
                        secretsStepFailed = true;
                    }
                }});
        EXPECT_TRUE(secretsStepFailed) << static_cast<int>(step.op);
    }
}

// A process holding lock_orvainfo shared, as a reader of "/etc/orvainfo.conf" does.
class SharedLockHolder {
  public:
    // Two pipes tie the processes together: the child reports on ready whether it got the lock,
    // then waits on release_ until the parent closes its end. The constructor returns only after
    // the report, so the lock is settled by then.
    SharedLockHolder() {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) std::abort();
        pid_ = ::fork();
        // The child first closes its own copy of the writing end of release_; while that stayed
        // open, its read would never see the pipe end.
        if (pid_ == 0) {
            ::close(release_[1]);
            // Locks inherited through fork are closed first, so the child holds one of its own.
            // LOCK_NB makes it answer 'n' instead of waiting.
            char c =
                OLIBFileLockCloseAll() == 0 && ErrOLIBFileLock(OLIB_LOCK_ORVAINFO | LOCK_SH | LOCK_NB, 0) == 0
                    ? 'y'
                    : 'n';
            // The read blocks until the parent closes the pipe and then returns 0, which is no
            // failure. _exit keeps the child from running the exit handlers and flushing the
            // buffers it copied from the test process.
            if (::write(ready[1], &c, 1) != 1 || ::read(release_[0], &c, 1) < 0) ::_exit(2);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        // If the child ends without a report, the read returns 0 bytes and holding_ stays false.
        // This works because the parent has closed its own writing end by now.
        char c = 0;
        holding_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    // Closing the pipe ends the child's read. Waiting for the child makes sure that the lock is
    // gone when the destructor returns.
    ~SharedLockHolder() {
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool holding_ = false;
};

// A switch that is present but off wins over a running connection, which is stopped; a switch that
// is on without a connection is set to "no". With the key absent, the status is 0 and the
// connection is left alone.
TEST_F(PppoeTest, StatusMakesTheSwitchAndTheConnectionAgree) {
    struct Case {
        const char *value; // nullptr: absent
        int connections;
        int status;
        const char *valueAfter;
        Calls calls;
    };
    // The status is 0 or 1, not a count: "YES" with two connections gives 1. An empty value counts
    // as off and is kept as it is, though adsl-stop runs.
    const std::vector<Case> cases = {
        {nullptr, 1, 0, nullptr, {}}, {"no", 1, 0, "no", {"adsl-stop"}}, {"", 1, 0, "", {"adsl-stop"}},
        {"no", 0, 0, "no", {}},       {"yes", 1, 1, "yes", {}},          {"YES", 2, 1, "YES", {}},
        {"yes", 0, 0, "no", {}},
    };
    for (const Case &c : cases) {
        const std::string what = c.value ? c.value : "absent";
        sandbox.write("/etc/orvainfo.conf",
                      std::string(kInfo) +
                          (c.value ? "pppoe_enable=\"" + std::string(c.value) + "\"\n" : ""));
        // The cases share one sandbox, so the calls and processes of the previous case are cleared
        // first.
        sandbox.write("/.fakebin/calls.log", "");
        std::filesystem::remove_all(sandbox.path("/.services/procs"));
        for (int i = 0; i < c.connections; ++i)
            fakes.addProcess("/bin/sh /usr/sbin/adsl-connect");
        EXPECT_EQ(ORVAPPPoEStatusGet(), c.status) << what;
        EXPECT_EQ(info(), std::string(kInfo) +
                              (c.valueAfter ? "pppoe_enable=\"" + std::string(c.valueAfter) + "\"\n" : ""))
            << what;
        EXPECT_EQ(fakes.calls(), c.calls) << what;
    }
    // A value longer than the reader takes, and a listing that cannot be made.
    sandbox.write("/etc/orvainfo.conf", "pppoe_enable=\"" + std::string(70, 'y') + "\"\n");
    EXPECT_EQ(ORVAPPPoEStatusGet(), -1);
    sandbox.write("/etc/orvainfo.conf", "pppoe_enable=\"yes\"\n");
    // The process listing goes to a file named after the calling process; a directory of that name
    // keeps it from being made.
    const std::string listing = "/tmp/tempOLIBPs" + std::to_string(::getpid());
    sandbox.mkdir(listing);
    EXPECT_EQ(ORVAPPPoEStatusGet(), -1);
    std::filesystem::remove_all(sandbox.path(listing));
    // A failed listing is not taken for "no connection", which would have turned the switch to
    // "no".
    EXPECT_EQ(info(), "pppoe_enable=\"yes\"\n");
}

TEST_F(PppoeTest, StatusHoldsTheLockExclusivelyAndLetsItGo) {
    sandbox.write("/etc/orvainfo.conf", "pppoe_enable=\"yes\"\n");
    {
        // A reader holds the lock: the query, which may write the switch, must not go on beside it.
        SharedLockHolder reader;
        ASSERT_TRUE(reader.holding());
        OLIBErrSet(0);
        // A shared lock could be had beside the reader's shared lock, so the failure shows that
        // the query asks for an exclusive one.
        EXPECT_EQ(ORVAPPPoEStatusGet(), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0400);
        EXPECT_EQ(info(), "pppoe_enable=\"yes\"\n");
    }
    // The same query now gets the lock, finds no connection and writes "no", the very write that
    // had to be held back above.
    EXPECT_EQ(ORVAPPPoEStatusGet(), 0);
    EXPECT_EQ(info(), "pppoe_enable=\"no\"\n");
    test::LockHolder after(sandbox, "lock_orvainfo");
    EXPECT_TRUE(after.holding());
}

// The switch is stored only when adsl-start ends with 0. Exit status 19 is handed back as a wait
// status, 19 << 8 = 4864, with no error code set, while exit status 1 becomes -1 with 0x2A00.
// Values other than 0 and 1 are refused before a tool runs.
TEST_F(PppoeTest, TheSwitchBringsTheConnectionUpAndDown) {
    struct Case {
        int on;
        int startStatus;
        int result;
        int code;
        const char *valueAfter; // nullptr: the switch is left as it was
        Calls calls;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, 0, "yes", {"adsl-start"}},
        {1, 19, 19 << 8, 0, nullptr, {"adsl-start"}},
        {1, 1, -1, 0x2A00, nullptr, {"adsl-start"}},
        {0, 0, 0, 0, "no", {"adsl-stop"}},
        {2, 0, -1, 0x0D00, nullptr, {}},
        {-1, 0, -1, 0x0D00, nullptr, {}},
    };
    // "maybe" is neither of the values the switch writes, so a switch left alone can be told from
    // one written again.
    const std::string before = std::string(kInfo) + "pppoe_enable=\"maybe\"\n";
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.on) + " " + std::to_string(c.startStatus);
        sandbox.write("/etc/orvainfo.conf", before);
        sandbox.write("/.fakebin/calls.log", "");
        // The fake adsl-start ends with the number in this file, or with 0 when the file is
        // missing.
        sandbox.write("/.adsl-start-status", std::to_string(c.startStatus) + "\n");
        OLIBErrSet(0);
        EXPECT_EQ(ORVAPPPoEService(c.on), c.result) << what;
        EXPECT_EQ(OLIBErrGet(), c.code) << what;
        EXPECT_EQ(info(),
                  c.valueAfter ? std::string(kInfo) + "pppoe_enable=\"" + c.valueAfter + "\"\n" : before)
            << what;
        EXPECT_EQ(fakes.calls(), c.calls) << what;
    }
}

// The two directions work in opposite order: off stores the switch before adsl-stop runs, on runs
// adsl-start before it stores. A failed rename therefore leaves no tool call in the first case and
// one in the second.
TEST_F(PppoeTest, ASwitchThatCannotBeStoredFailsTheCall) {
    sandbox.write("/etc/orvainfo.conf", kInfo);
    // Off: the connection stays as it is.
    io::failNth(io::Op::Rename, 1);
    EXPECT_EQ(ORVAPPPoEService(0), -1);
    EXPECT_EQ(fakes.calls(), Calls{});
    // On: the connection is up, but a switch left off would have the next status query end it.
    io::failNth(io::Op::Rename, 1);
    EXPECT_EQ(ORVAPPPoEService(1), -1);
    EXPECT_EQ(fakes.calls(), Calls{"adsl-start"});
    EXPECT_EQ(info(), kInfo);
}

// The settings come first because the fake adsl-start expects a USER line and a 0600 secrets file.
// It starts no process, so the connection is added by hand; without it the status query would
// answer 0 and turn the switch off.
TEST_F(PppoeTest, SettingsWrittenThenTheConnectionStarted) {
    ASSERT_EQ(ORVAPPPoEConfSet(credentials("carol@isp", "secret")), 0);
    ASSERT_EQ(ORVAPPPoEService(1), 0);
    EXPECT_EQ(fakes.calls(), Calls{"adsl-start"});
    fakes.addProcess("/bin/sh /usr/sbin/adsl-connect");
    EXPECT_EQ(ORVAPPPoEStatusGet(), 1);
}

} // namespace
} // namespace orva
