// Joining a domain and going back to a workgroup, against fake Samba tools and kinit that answer as a
// domain would, and the service fakes for Samba itself: the files after a join, a leave and a join
// that fails at each of its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/user.h>
#include <orva/win.h>

#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvawin/domain.h"
#include "sdk/orvawin/domain_join.h"
#include "services.h"
#include "smbconf.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;

// The starting point of the join tests, in workgroup mode. The [public] share is there to show
// that changes to [global] leave other sections alone. kGlobalBefore repeats the [global] pairs,
// so the two must be changed together.
constexpr char kSmbConf[] = "[global]\n"
                            "\tworkgroup=OFFICE\n"
                            "\tserver string=NAS\n"
                            "\tsecurity=user\n"
                            "\n"
                            "[public]\n"
                            "\tpath=/mnt/md0/public\n"
                            "\tcomment=Public\n";
// The two name service files differ only in the winbind source, which is how the tests see which
// one was copied into place.
constexpr char kNssDomain[] = "passwd: files winbind\ngroup: files winbind\n";
constexpr char kNssWorkgroup[] = "passwd: files\ngroup: files\n";
constexpr char kKrb5Old[] = "[libdefaults]\n\tdefault_realm = OLD.ORG\n";
// What a join to example.com must write: the realm in capitals, and the address of the fake LDAP
// lookup without its ":389".
constexpr char kKrb5New[] = "[libdefaults]\n\tdefault_realm = EXAMPLE.COM\n\n[realms]\n"
                            "\tEXAMPLE.COM = {\n\tkdc = 192.0.2.10\n\t}\n";
// Looks like an option at the start and holds a backslash, a blank and both kinds of quote, so any
// step that goes through echo or an unquoted shell word would change it.
constexpr char kPassword[] = "-n s3cr\\et 'x\"";

// Each tool reads "<fakebin>/<step>.status" for its exit status (0 when absent), so that a test fails
// one step of a join by writing one file.
constexpr char kStatus[] = "st() { cat \"$dir/$1.status\" 2>/dev/null || echo 0; }\n";

// Copies the pairs into a sorted map so that a comparison ignores the order of lines, and so that
// the hash can be freed before returning. A missing or empty section gives an empty map; a key
// without a value gives an empty string.
std::map<std::string, std::string> section(const std::string &file, const char *name) {
    POLIBSZHASH hash = PshOLIBSzHashAlloc(16);
    std::map<std::string, std::string> pairs;
    if (OLIBFileGetSection(file.c_str(), name, &hash) > 0) {
        // Walks the buckets directly, so unused ones, which have a null key, must be skipped.
        for (int i = 0; i < hash->nBucket; ++i)
            if (hash->rgBucket[i].szKey != nullptr)
                pairs[hash->rgBucket[i].szKey] = hash->rgBucket[i].szValue ? hash->rgBucket[i].szValue : "";
    }
    OLIBSzHashFree(hash);
    return pairs;
}

class WinJoinTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // Both pauses are settings of the whole process. They are zero here because a join
        // restarts services and would otherwise wait in each test; TearDown puts them back.
        netserv::setRestartPause(std::chrono::milliseconds(0));
        win::setSettlePause(std::chrono::milliseconds(0));
        sandbox.write(SZF_SMB_CONF, kSmbConf);
        sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nwins=\"none\"\n");
        sandbox.write(win::kNsswitchDomain, kNssDomain);
        sandbox.write(win::kNsswitchWorkgroup, kNssWorkgroup);
        sandbox.write(win::kNsswitchConf, kNssWorkgroup);
        sandbox.write(win::kKrb5Conf, kKrb5Old);
        sandbox.mkdir("/usr/orva/etc/private");
        sandbox.mkdir("/var/log");
        sandbox.mkdir("/var/run");
        // One script answers for all uses of net, chosen by its first two arguments. "rpc join"
        // exits with 0 even when it refuses, so the join has to judge that step by the printed
        // message. Its $6 is the name after -w in "rpc join -U user%password -w NAME".
        sandbox.install(FakeTool("net")
                            .at(win::kNetTool)
                            .expects("no operand taken for an option", test::takesOnlyOptions("-U|-w|-s"))
                            .runs(std::string(kStatus) + R"SH(
case "$1 $2" in
"lookup ldap") [ "$(st ldap)" = 0 ] || exit "$(st ldap)"; printf '192.0.2.10:389\n';;
"lookup dc") [ "$(st dc)" = 0 ] || exit "$(st dc)"; printf '192.0.2.20\n';;
"ads info") [ "$(st adsinfo)" = 0 ] || exit "$(st adsinfo)"
  printf 'LDAP server: 192.0.2.10\nRealm=EXAMPLE.COM\nServer_time=1700000000\n';;
"ads join") [ -f "$dir/during-join" ] && sh "$dir/during-join"; exit "$(st adsjoin)";;
"rpc join") if [ -f "$dir/rpc.answer" ]; then cat "$dir/rpc.answer"; else printf 'Joined domain %s.\n' "$6"; fi;;
"ads leave") cat > "$dir/leave.stdin"; exit "$(st leave)";;
esac
exit 0)SH"));
        // Reads the password before it looks up its status, so the input is recorded for a refused
        // login as well.
        sandbox.install(FakeTool("kinit")
                            .at(win::kKinitTool)
                            .expects("no operand taken for an option", test::takesOnlyOptions(""))
                            .runs(std::string(kStatus) + "cat > \"$dir/kinit.stdin\"; exit \"$(st kinit)\""));
        // The 1c group line is where the join gets the workgroup EXAMPLE; $2 is the address given
        // after -A.
        sandbox.install(FakeTool("nmblookup")
                            .at(win::kNmblookupTool)
                            .expects("no operand taken for an option", test::takesOnlyOptions("-A"))
                            .runs(std::string(kStatus) + R"SH(
[ "$(st nmblookup)" = 0 ] || exit "$(st nmblookup)"
printf 'Looking up status of %s\n\tDC1             <00> -         B <ACTIVE>\n\tEXAMPLE         <1c> - <GROUP> B <ACTIVE>\n' "$2")SH"));
        sandbox.install(FakeTool("wbinfo").at(win::kWbinfoTool).runs(std::string(kStatus) + R"SH(
[ "$(st wbinfo)" = 0 ] || exit "$(st wbinfo)"
case "$1" in -u) printf 'EXAMPLE\\jo\n';; -g) printf 'EXAMPLE\\staff\n';; esac)SH"));
        // Exits at once with its status and leaves no process, so a test that needs a running
        // winbindd adds one to the fakes itself.
        sandbox.install(FakeTool("winbindd")
                            .at(win::kWinbinddTool)
                            .runs(std::string(kStatus) + "exit \"$(st winbindd)\""));
    }
    // Restores the process-wide pauses and closes the lock files, so that a lock kept by one test
    // cannot block a later one.
    void TearDown() override {
        netserv::setRestartPause(std::chrono::milliseconds(1000));
        win::setSettlePause(std::chrono::milliseconds(1000));
        OLIBFileLockCloseAll();
    }

    // The step must be a name the scripts pass to st(), such as "adsjoin"; any other name is read
    // by no tool and the step goes on succeeding. Status 0 is the same as no file.
    void failStep(const std::string &step, int status) const {
        sandbox.write("/.fakebin/" + step + ".status", std::to_string(status) + "\n");
    }
    std::string state() const { return sandbox.read(win::kWinLockState); }
    std::map<std::string, std::string> global() const {
        return section(sandbox.path(SZF_SMB_CONF), "global");
    }
    std::map<std::string, std::string> share() const { return section(sandbox.path(SZF_SMB_CONF), "public"); }
    // The casts are needed because the request holds plain char pointers. A null name, user or
    // password is passed on as it is, which the tests of bad requests rely on.
    int join(int domain, const char *name, const char *user = "admin", const char *password = kPassword) {
        request = {domain, const_cast<char *>(name), const_cast<char *>(user), const_cast<char *>(password)};
        return ORVAWinJoin1(&request);
    }
    // No backup, temporary configuration or temporary copy is left after a change.
    void expectNoLeftovers() const {
        for (const char *file : {SZF_SMB_CONF, win::kWorkgroupFile, SZF_DOMAIN_USER, SZF_DOMAIN_GROUP})
            EXPECT_FALSE(sandbox.exists(std::string(file) + ".bak")) << file;
        EXPECT_FALSE(sandbox.exists(win::kSmbAdsFile));
    }

    // Members are built before SetUp runs, so the service fakes are in place when the Samba tools
    // are installed.
    test::ServiceFakes fakes{sandbox};
    ORVAWINJOIN request{};
    const std::map<std::string, std::string> kGlobalBefore = {
        {"workgroup", "OFFICE"}, {"server string", "NAS"}, {"security", "user"}};
};

// Follows a whole successful join. The given name becomes the realm in capitals, while the
// workgroup is not derived from it but taken from nmblookup's answer, so both are checked
// separately.
TEST_F(WinJoinTest, AdsJoinWritesTheDomainIntoEveryFile) {
    ASSERT_EQ(join(1, "example.com"), 0);
    EXPECT_EQ(state(), "WinCheck=success,EXAMPLE.COM\n");
    EXPECT_EQ(global(), (std::map<std::string, std::string>{{"workgroup", "EXAMPLE"},
                                                            {"server string", "NAS"},
                                                            {"security", "ads"},
                                                            {"realm", "EXAMPLE.COM"}}));
    EXPECT_EQ(share().at("path"), "/mnt/md0/public");
    EXPECT_EQ(sandbox.read(win::kKrb5Conf), kKrb5New);
    EXPECT_EQ(sandbox.read(win::kNsswitchConf), kNssDomain);
    EXPECT_EQ(sandbox.read(win::kWorkgroupFile), "Workgroup: EXAMPLE\n");
    EXPECT_EQ(sandbox.read(SZF_DOMAIN_USER), "EXAMPLE\\jo\n");
    EXPECT_EQ(sandbox.read(SZF_DOMAIN_GROUP), "EXAMPLE\\staff\n");
    EXPECT_EQ(sandbox.read("/.fakebin/kinit.stdin"), std::string(kPassword) + "\n");
    EXPECT_EQ(sandbox.read("/.platform/clock"), "1700000000\n");
    EXPECT_EQ(ORVAWinQueryNetwork(), 1);
    expectNoLeftovers();
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    // Service restarts put commands of their own into this log, so the test looks for single
    // entries and does not compare the whole list or its order.
    const std::vector<std::string> calls = fakes.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "kinit admin@EXAMPLE.COM"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "winbindd -D"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "smbd -D"), calls.end());
}

TEST_F(WinJoinTest, RpcJoinWithoutLdapServer) {
    failStep("ldap", 1);
    ASSERT_EQ(join(1, "nt4dom"), 0);
    EXPECT_EQ(state(), "WinCheck=success,NT4DOM\n");
    EXPECT_EQ(
        global(),
        (std::map<std::string, std::string>{
            {"workgroup", "NT4DOM"}, {"server string", "NAS"}, {"security", "domain"}, {"realm", "*"}}));
    EXPECT_EQ(sandbox.read(win::kKrb5Conf), kKrb5Old);
    const std::vector<std::string> calls = fakes.calls();
    // net takes the password only inside its -U argument.
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        commandLine(
                            {"net", "rpc", "join", "-U", std::string("admin%") + kPassword, "-w", "NT4DOM"})),
              calls.end());
    expectNoLeftovers();
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

// Starts from a real join, so the way back is tested on the files a join leaves and not on
// hand-made ones.
TEST_F(WinJoinTest, LeavingForAWorkgroupRestoresWorkgroupMode) {
    ASSERT_EQ(join(1, "example.com"), 0);
    // Stands for the daemon the join started; the change to a workgroup has to end it.
    fakes.addProcess("/usr/orva/sbin/winbindd -D");
    ASSERT_EQ(join(0, "office"), 0);
    EXPECT_EQ(state(), "WinCheck=success,OFFICE\n");
    // The realm is set to "*" and not removed, so [global] after a round trip has one pair more
    // than before the join.
    EXPECT_EQ(global(),
              (std::map<std::string, std::string>{
                  {"workgroup", "OFFICE"}, {"server string", "NAS"}, {"security", "user"}, {"realm", "*"}}));
    EXPECT_EQ(sandbox.read(win::kNsswitchConf), kNssWorkgroup);
    // Samba's own processes may well be listed after the restart; only winbindd must be gone.
    for (const std::string &process : fakes.listed())
        EXPECT_EQ(process.find("winbindd"), std::string::npos) << process;
    // The same 1 is expected after a domain join, so this value does not tell the two modes apart.
    EXPECT_EQ(ORVAWinQueryNetwork(), 1);
    EXPECT_EQ(share().at("path"), "/mnt/md0/public");
    expectNoLeftovers();
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(WinJoinTest, FailedStepLeavesTheWorkgroupAsItWas) {
    // Results and words go in pairs: -1 failure, -4 wrong_password, -5 server_unreachable, -6
    // not_admin_user. On failure the state line has only the word, without the ",NAME" that
    // follows success.
    struct Case {
        const char *what;
        const char *step; // the status file, or "rpc.answer" for the rpc join's message
        int status;
        const char *answer;
        int result;
        const char *word;
    } cases[] = {
        {"no LDAP server, no domain controller", "dc", 1, nullptr, -5, "server_unreachable"},
        {"ads info fails", "adsinfo", 1, nullptr, -5, "server_unreachable"},
        {"kinit refuses the password", "kinit", 1, nullptr, -4, "wrong_password"},
        {"kinit fails otherwise", "kinit", 3, nullptr, -4, "wrong_password"},
        {"nmblookup finds no group", "nmblookup", 1, nullptr, -1, "failure"},
        {"ads join: wrong password", "adsjoin", 2, nullptr, -4, "wrong_password"},
        {"ads join: no administrator", "adsjoin", 255, nullptr, -6, "not_admin_user"},
        {"ads join: other failure", "adsjoin", 1, nullptr, -1, "failure"},
        {"winbindd does not start", "winbindd", 1, nullptr, -1, "failure"},
        {"rpc join: wrong password", "ldap", 1, "The username or password was not correct.\n", -4,
         "wrong_password"},
        {"rpc join: disabled account", "ldap", 1, "The account was disabled.\n", -4, "wrong_password"},
        {"rpc join: no administrator", "ldap", 1, "User specified does not have administrator privileges\n",
         -6, "not_admin_user"},
        {"rpc join: no server", "ldap", 1, "Unable to find a suitable server\n", -5, "server_unreachable"},
        {"rpc join: unknown answer", "ldap", 1, "Something else\n", -1, "failure"},
    };
    // The sandbox is shared by the cases, so each round first removes the status files and the rpc
    // answer and rewrites the configuration files. Without that a step failed in one case would
    // still fail in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write("/.fakebin/calls.log", "");
        for (const char *step : {"ldap", "dc", "adsinfo", "kinit", "nmblookup", "adsjoin", "winbindd"})
            std::remove(sandbox.path("/.fakebin/" + std::string(step) + ".status").c_str());
        std::remove(sandbox.path("/.fakebin/rpc.answer").c_str());
        // A domain controller is looked up only when there is no LDAP server, so a failing "dc"
        // needs "ldap" to fail as well. The row is recognised by the start of its description, so
        // rewording it would change what is tested.
        if (std::string(c.what).starts_with("no LDAP")) failStep("ldap", 1);
        failStep(c.step, c.status);
        // The rpc rows fail only the LDAP lookup, which steers the join to "net rpc join"; the
        // message written here then decides the outcome, as that fake exits with 0.
        if (c.answer != nullptr) sandbox.write("/.fakebin/rpc.answer", c.answer);
        sandbox.write(SZF_SMB_CONF, kSmbConf);
        sandbox.write(win::kKrb5Conf, kKrb5Old);
        sandbox.write(win::kNsswitchConf, kNssWorkgroup);
        // The user list exists before the join and the group list does not. The rollback must
        // bring back the first and leave the second absent, which are two different paths.
        sandbox.write(SZF_DOMAIN_USER, "OLD\\user\n");
        std::remove(sandbox.path(SZF_DOMAIN_GROUP).c_str());

        EXPECT_EQ(join(1, "example.com"), c.result);
        EXPECT_EQ(state(), std::string("WinCheck=") + c.word + "\n");
        EXPECT_EQ(global(), kGlobalBefore);
        EXPECT_EQ(share().at("path"), "/mnt/md0/public");
        // krb5.conf is not rolled back: it holds the old text if the join failed before writing it
        // and the new text if it failed later. A mixed or cut file is what must not happen.
        const std::string krb5 = sandbox.read(win::kKrb5Conf);
        EXPECT_TRUE(krb5 == kKrb5Old || krb5 == kKrb5New) << krb5;
        EXPECT_EQ(sandbox.read(win::kNsswitchConf), kNssWorkgroup);
        EXPECT_EQ(sandbox.read(SZF_DOMAIN_USER), "OLD\\user\n");
        EXPECT_FALSE(sandbox.exists(SZF_DOMAIN_GROUP));
        // Position 0 means the first line is unchanged: a failed join must not leave Samba marked
        // as switched off.
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf").find("runsamba=\"yes\""), 0u);
        expectNoLeftovers();
        EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    }
}

// A rollback writes [global] from its pairs and does not copy the old text back. That holds even
// for the first case, which fails before any setting is changed, so the commented line is gone
// there too.
TEST_F(WinJoinTest, AFailedChangeRestoresGlobalWithoutItsCommentKeys) {
    // A commented-out pair in [global], which the section reader takes for a pair of its own.
    std::string commented = kSmbConf;
    // Placed just before the security line, so it lies inside [global] and between real pairs.
    commented.insert(commented.find("\tsecurity=user\n"), "\t# wins server=192.0.2.9\n");
    struct Case {
        const char *what;
        int domain;
        const char *name;
        const char *step;
        int status;
    } cases[] = {
        {"domain join, nothing changed yet", 1, "example.com", "dc", 1},
        {"domain join, refused by the server", 1, "example.com", "adsjoin", 1},
        {"domain join, winbindd does not start", 1, "example.com", "winbindd", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *step : {"ldap", "dc", "adsinfo", "kinit", "nmblookup", "adsjoin", "winbindd"})
            std::remove(sandbox.path("/.fakebin/" + std::string(step) + ".status").c_str());
        if (std::string(c.step) == "dc") failStep("ldap", 1);
        failStep(c.step, c.status);
        sandbox.write(SZF_SMB_CONF, commented);
        // The cases fail with different codes, -5 for the missing server and -1 for the others, so
        // only the sign is checked here.
        EXPECT_LT(join(c.domain, c.name), 0);
        // [global] as any rewrite of it leaves it: its pairs, without the commented-out line.
        EXPECT_EQ(global(), kGlobalBefore);
        const std::string conf = sandbox.read(SZF_SMB_CONF);
        EXPECT_EQ(conf.find('#'), std::string::npos) << conf;
        EXPECT_EQ(share().at("path"), "/mnt/md0/public");
        expectNoLeftovers();
        EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    }
}

// Guards against a rollback that copies the whole backup over smb.conf: a share added while the
// join was running would be lost. Only [global] may go back to its old state.
TEST_F(WinJoinTest, SharesChangedDuringAFailedJoinStay) {
    // The fake net runs this script inside "ads join", after the join has saved the old settings
    // and before the step fails.
    sandbox.write(
        "/.fakebin/during-join",
        "printf '\\n[music]\\n\\tpath=/mnt/md0/music\\n' >> \"$ORVA_ROOT/usr/orva/etc/smb.conf\"\n");
    failStep("adsjoin", 1);
    EXPECT_EQ(join(1, "example.com"), -1);
    EXPECT_EQ(global(), kGlobalBefore);
    EXPECT_EQ(section(sandbox.path(SZF_SMB_CONF), "music").at("path"), "/mnt/md0/music");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

// Domain 0 asks for a workgroup, which needs no user or password, and 1 for a domain, which needs
// both. The 16 letters from A to P are one more than the 15 a NetBIOS name allows. A line break in
// either kind of name could add a setting of its own to smb.conf.
TEST_F(WinJoinTest, BadRequestsChangeNothing) {
    struct Case {
        int domain;
        const char *name;
        const char *user;
        const char *password;
    } cases[] = {
        {0, nullptr, "admin", "pw"},
        {0, "A,B", nullptr, nullptr},
        {0, "A:B", nullptr, nullptr},
        // Every character WINIIsValidWorkgroup refuses.
        {0, "A;B", nullptr, nullptr},
        {0, "A=B", nullptr, nullptr},
        {0, "A+B", nullptr, nullptr},
        {0, "A\"B", nullptr, nullptr},
        {0, "A>B", nullptr, nullptr},
        {0, "A<B", nullptr, nullptr},
        {0, "A*B", nullptr, nullptr},
        {0, "A\\B", nullptr, nullptr},
        {0, "A|B", nullptr, nullptr},
        {0, "A?B", nullptr, nullptr},
        {0, "OFFICE\n\tsecurity=share", nullptr, nullptr},
        {0, "ABCDEFGHIJKLMNOP", nullptr, nullptr},
        {1, "example.com;reboot", "admin", "pw"},
        {1, "exa mple.com", "admin", "pw"},
        {1, "example.com\nrealm=x", "admin", "pw"},
        {1, "example.com", nullptr, "pw"},
        {1, "example.com", "admin", nullptr},
        {1, "example.com", "", "pw"},
        // Neither is a name: net and kinit would take them for options.
        {1, "-example.com", "admin", "pw"},
        {1, "example.com", "-admin", "pw"},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(join(c.domain, c.name, c.user, c.password), -1) << (c.name ? c.name : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        // A refused request still records its outcome, so someone polling the state file does not
        // go on seeing an earlier one.
        EXPECT_EQ(state(), "WinCheck=failure\n");
    }
    OLIBErrSet(0);
    EXPECT_EQ(ORVAWinJoin1(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Checked once after all the requests: the file is the same byte for byte, and no tool was
    // started for any of them.
    EXPECT_EQ(sandbox.read(SZF_SMB_CONF), kSmbConf);
    EXPECT_TRUE(sandbox.toolCalls().empty());
    expectNoLeftovers();
}

// A join takes the lock "lock_win" before it reads or changes anything, so two changes cannot mix
// their backups and rollbacks.
TEST_F(WinJoinTest, ChangesWaitForOneAnother) {
    test::LockHolder other(sandbox, "lock_win");
    ASSERT_TRUE(other.holding());
    // Shortens the wait so that the test gives up after about one second. The limit belongs to the
    // whole process and TearDown does not reset it, so it is set back right after the call.
    win::setJoinLockSeconds(1);
    OLIBErrSet(0);
    EXPECT_EQ(join(1, "example.com"), -1);
    win::setJoinLockSeconds(10);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(state(), "WinCheck=failure\n");
    EXPECT_EQ(sandbox.read(SZF_SMB_CONF), kSmbConf);
    EXPECT_TRUE(sandbox.toolCalls().empty());
    other.release();
    // The same request succeeds once the lock is free, which shows that the earlier failure left
    // nothing behind that blocks a later join.
    EXPECT_EQ(join(1, "example.com"), 0);
}

// The record is handed over as raw bytes: security at offset 0, realm at 32 and workgroup at 560,
// 624 bytes in all. Plain char arrays have no padding between them, so the sizes alone fix the
// layout and must match what the function reads.
TEST_F(WinJoinTest, SecurityRecordWrittenIntoGlobal) {
    struct Record {
        char security[32];
        char realm[528];
        char workgroup[64];
    };
    Record ads{"ads", "EXAMPLE.COM", "EXAMPLE"};
    // With 0 as the first argument the record is not applied: the result is 0 and the file keeps
    // its exact text. With 1 it is written and the result is 1.
    EXPECT_EQ(win::WINISmbConfSetSecurity(0, reinterpret_cast<const char *>(&ads)), 0);
    EXPECT_EQ(sandbox.read(SZF_SMB_CONF), kSmbConf);
    ASSERT_EQ(win::WINISmbConfSetSecurity(1, reinterpret_cast<const char *>(&ads)), 1);
    EXPECT_EQ(global(), (std::map<std::string, std::string>{{"workgroup", "EXAMPLE"},
                                                            {"server string", "NAS"},
                                                            {"security", "ads"},
                                                            {"realm", "EXAMPLE.COM"}}));
    EXPECT_EQ(share().at("path"), "/mnt/md0/public");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    const std::string before = sandbox.read(SZF_SMB_CONF);
    // The first record has a security mode that is not accepted; the others put a line break into
    // the realm, the workgroup and the mode in turn, which would start a new line in smb.conf.
    for (Record bad : {Record{"share", "*", "OFFICE"}, Record{"user", "EX\nAMPLE", "OFFICE"},
                       Record{"user", "*", "OFF\nICE"}, Record{"ads\n", "*", "OFFICE"}}) {
        OLIBErrSet(0);
        EXPECT_EQ(win::WINISmbConfSetSecurity(1, reinterpret_cast<const char *>(&bad)), -1) << bad.security;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(win::WINISmbConfSetSecurity(1, nullptr), -1);
    // Compared with the text after the good write, so neither a refused record nor the null one
    // may have changed even part of it.
    EXPECT_EQ(sandbox.read(SZF_SMB_CONF), before);
}

// Without smb.conf there is nothing to save and so nothing to return to after a failure. The join
// stops before its first tool and must not create the file either.
TEST_F(WinJoinTest, NoBackupNoChange) {
    std::remove(sandbox.path(SZF_SMB_CONF).c_str());
    EXPECT_EQ(join(1, "example.com"), -1);
    EXPECT_EQ(state(), "WinCheck=failure\n");
    EXPECT_FALSE(sandbox.exists(SZF_SMB_CONF));
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

} // namespace
} // namespace orva
