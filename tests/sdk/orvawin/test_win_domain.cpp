// Domain membership pieces: the parsers of the Samba tools' answers, the files a join writes, and
// the tool steps (Kerberos log-in, leave, test, winbindd, the domain lists) against fake tools that
// record their command lines and standard input.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/service.h>
#include <orva/user.h>
#include <orva/win.h>

#include "bios_support.h"
#include "sandbox.h"
#include "sdk/orvawin/domain.h"
#include "services.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;

// A tool that keeps its standard input in "<root>/.fakebin/NAME.stdin" and exits with status.
FakeTool stdinRecorder(const std::string &name, const std::string &path, int status) {
    // The shell reads to the end of its input before it exits, so the recording is complete for a
    // failing status too, and a test can check what was sent even when the tool refuses.
    return FakeTool(name).at(path).runs("cat > \"$dir/" + name + ".stdin\"; exit " + std::to_string(status));
}

TEST(DomainParsers, ServerAddressesKeepHostAddressesBeforeTheirPort) {
    struct Case {
        const char *output;
        const char *list;
    } cases[] = {
        {"192.0.2.10:389\n192.0.2.11:389\n", "192.0.2.10,192.0.2.11"},
        {"192.0.2.10\r\n", "192.0.2.10"},
        {"no server\n\n:389\n192.0.2.300\n192.0.2.7", "192.0.2.7"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(win::serverAddresses(c.output), c.list) << c.output;
}

// The name comes from the first line that carries both the 1c suffix and the group mark; a 00
// group line does not count. In the "#1c$" form the suffix stays part of the returned name, and
// the later OTHER line is ignored.
TEST(DomainParsers, NmblookupGroupLineInBothForms) {
    struct Case {
        const char *output;
        std::optional<std::string> workgroup;
    } cases[] = {
        {"Looking up status of 192.0.2.10\n\tDC1             <00> -         B <ACTIVE>\n"
         "\tEXAMPLE         <1c> - <GROUP> B <ACTIVE>\n",
         "EXAMPLE"},
        {"\tEXAMPLE#1c$ - #GROUP$ B\n\tOTHER#1c$ - #GROUP$\n", "EXAMPLE#1c$"},
        {"\tEXAMPLE         <00> - <GROUP> B <ACTIVE>\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(win::nmblookupWorkgroup(c.output), c.workgroup) << c.output;
}

TEST(DomainParsers, ServerTimeIsDecimalSecondsOnly) {
    EXPECT_EQ(win::serverTime("1700000000"), time_t{1700000000});
    EXPECT_EQ(win::serverTime("0"), time_t{0});
    for (const char *bad : {"", "-5", "-0", "+5", "17x", " 17", "0x10", "99999999999999999999999",
                            "99999999999999999"}) // fits the integer, not the calendar
        EXPECT_EQ(win::serverTime(bad), std::nullopt) << bad;
}

class DomainFilesTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.mkdir("/usr/orva/etc/private");
        sandbox.mkdir("/etc");
        sandbox.mkdir("/var/log");
    }
};

// Success is 1 here, not 0. The old content is replaced as a whole, and the addresses go in one
// kdc line apiece, in file order, with ":389" removed from the first.
TEST_F(DomainFilesTest, Krb5ConfNamesTheRealmAndEachKdc) {
    sandbox.write(win::kKdcIpFile, "192.0.2.10:389\n192.0.2.11\n");
    sandbox.write(win::kKrb5Conf, "old\n");
    ASSERT_EQ(win::ORVAWinICreateKrb5Conf("EXAMPLE.COM"), 1);
    EXPECT_EQ(sandbox.read(win::kKrb5Conf),
              "[libdefaults]\n\tdefault_realm = EXAMPLE.COM\n\n[realms]\n"
              "\tEXAMPLE.COM = {\n\tkdc = 192.0.2.10\n\tkdc = 192.0.2.11\n\t}\n");
}

// A KDC file without a usable address must fail before krb5.conf is touched, since a realm without
// a kdc line would replace a configuration that may still work.
TEST_F(DomainFilesTest, Krb5ConfStaysWholeWithoutKdc) {
    sandbox.write(win::kKdcIpFile, "nothing here\n");
    sandbox.write(win::kKrb5Conf, "old\n");
    // Clearing the error first proves that the code read below was set by this call and is not
    // left from an earlier one.
    OLIBErrSet(0);
    EXPECT_EQ(win::ORVAWinICreateKrb5Conf("EXAMPLE.COM"), -1);
    EXPECT_EQ(OLIBErrGet(), win::kErrServerUnreachable);
    EXPECT_EQ(sandbox.read(win::kKrb5Conf), "old\n");
}

// Setting one key rewrites the whole file: the WinJoin line goes too, although only WinCheck was
// set. A reader can therefore count on finding just the latest state.
TEST_F(DomainFilesTest, WinLockStateHoldsOneLine) {
    sandbox.write(win::kWinLockState, "WinJoin=start\nWinCheck=failure\n");
    ASSERT_EQ(win::WINISetWinLockState("WinCheck", "success,EXAMPLE"), 0);
    EXPECT_EQ(sandbox.read(win::kWinLockState), "WinCheck=success,EXAMPLE\n");
}

// The writer puts the label "Workgroup: " before the name and a line end after it; the reader has
// to strip both, so the two must agree on the label.
TEST_F(DomainFilesTest, WorkgroupFileReadsBackTheName) {
    ASSERT_TRUE(win::writeWorkgroupFile("EXAMPLE").ok());
    EXPECT_EQ(sandbox.read(win::kWorkgroupFile), "Workgroup: EXAMPLE\n");
    char buffer[64];
    ASSERT_EQ(win::WINIReadADSWorkgroup(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "EXAMPLE");
    // No line end: the whole name all the same.
    sandbox.write(win::kWorkgroupFile, "Workgroup: LAST");
    ASSERT_EQ(win::WINIReadADSWorkgroup(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "LAST");
    // A label with nothing or only a blank after it, and an empty file, are failures and not an
    // empty name, so a caller that gets 0 has a usable workgroup.
    for (const char *bad : {"Workgroup:\n", "Workgroup: \n", ""}) {
        sandbox.write(win::kWorkgroupFile, bad);
        EXPECT_EQ(win::WINIReadADSWorkgroup(buffer, sizeof buffer), -1) << bad;
    }
}

// Covers the chain from KDC file to nmblookup to workgroup file: the answer is parsed, returned in
// the buffer and also saved for later readers.
TEST_F(DomainFilesTest, WorkgroupAskedOfTheFirstKdc) {
    sandbox.write(win::kKdcIpFile, "192.0.2.10:389\n192.0.2.11:389\n");
    sandbox.install(FakeTool("nmblookup")
                        .at(win::kNmblookupTool)
                        .prints("\tEXAMPLE         <1c> - <GROUP> B <ACTIVE>\n"));
    char buffer[64];
    ASSERT_EQ(win::WINIWorkgroup(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "EXAMPLE");
    EXPECT_EQ(sandbox.read(win::kWorkgroupFile), "Workgroup: EXAMPLE\n");
    // A single call shows that the second KDC is not asked once the first has answered, and that
    // the port was removed before the address reached the command line.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{"nmblookup -A 192.0.2.10"});
}

// One call has to set two clocks, the system's and the board's, from the Server_time line alone;
// the other lines of the file are skipped.
TEST_F(DomainFilesTest, ClockSetFromServerTime) {
    test::BiosStandIn bios(sandbox);
    sandbox.write(win::kAdsInfoFile, "LDAP server: 192.0.2.10\nRealm=EXAMPLE.COM\nServer_time=1700000000\n");
    ASSERT_EQ(win::WinIAdjustTime(), 0);
    EXPECT_EQ(sandbox.read("/.platform/clock"), "1700000000\n");
    // 2023-11-14 22:13:20 UTC, a Tuesday, into the board's real-time clock.
    using Record = std::array<uint8_t, 8>;
    const std::vector<Record> expected = {{0x20, 0x13, 0x30, 0x02, 0x14, 0x11, 0x23, 0x00}};
    EXPECT_EQ(bios.clocks(), expected);
    // A missing Server_time line and one that is not a plain number are both refused. The marker
    // "before" would be overwritten if the system clock were set in spite of that.
    for (const char *bad : {"Realm=EXAMPLE.COM\n", "Server_time=17 hours\n"}) {
        sandbox.write(win::kAdsInfoFile, bad);
        sandbox.write("/.platform/clock", "before\n");
        EXPECT_EQ(win::WinIAdjustTime(), -1) << bad;
        EXPECT_EQ(sandbox.read("/.platform/clock"), "before\n");
    }
    // Still the one record of the successful call: the two refused files must not reach the
    // real-time clock either.
    EXPECT_EQ(bios.clocks().size(), 1u);
}

// Adds nothing of its own; it inherits the sandbox and its directories and gives the tests that
// run tools a suite name apart from the file tests.
class DomainToolsTest : public DomainFilesTest {};

// The password travels on standard input, so it never shows in the command line that the fake
// records.
TEST_F(DomainToolsTest, KinitTakesThePasswordOnStdinWhole) {
    sandbox.write(win::kKdcIpFile, "192.0.2.10\n");
    // The login needs Server_time as well as a KDC address: it sets the clock before it runs
    // kinit, and Kerberos refuses a client whose clock is too far off.
    sandbox.write(win::kAdsInfoFile, "Realm=EXAMPLE.COM\nServer_time=1700000000\n");
    // echo would take "-n" or "-e" as options and turn the backslash into an escape.
    const std::string password = "-n \\c 'q\" $(x)";
    // Both non-zero statuses, 1 and 3, must end in the wrong-password error; the login does not
    // tell kinit's failures apart.
    for (int status : {0, 1, 3}) {
        sandbox.install(stdinRecorder("kinit", win::kKinitTool, status));
        OLIBErrSet(0);
        const int result = win::WINIDoKrb5Login("EXAMPLE.COM", "jo smith;x", password.c_str());
        // The login adds one line end, which finishes the password prompt; everything before it
        // must arrive byte for byte.
        EXPECT_EQ(sandbox.read("/.fakebin/kinit.stdin"), password + "\n");
        if (status == 0) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(OLIBErrGet(), win::kErrWrongPassword);
        }
    }
    // The user and realm form one argument, even with a blank and a semicolon in the user name.
    // The call log grows over the three rounds, hence three equal entries.
    const std::string call = commandLine({"kinit", "jo smith;x@EXAMPLE.COM"});
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{call, call, call}));
}

// Without a server time the login gives up before kinit starts, so the password is not handed to
// any tool. The fake would have exited with 0, so a non-zero result can only come from the earlier
// step.
TEST_F(DomainToolsTest, KinitNotRunWithoutServerTime) {
    sandbox.write(win::kKdcIpFile, "192.0.2.10\n");
    sandbox.write(win::kAdsInfoFile, "Realm=EXAMPLE.COM\n");
    sandbox.install(stdinRecorder("kinit", win::kKinitTool, 0));
    EXPECT_NE(win::WINIDoKrb5Login("EXAMPLE.COM", "admin", "pw"), 0);
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

// A root with a blank and a dot shows a path that reaches the shell unquoted.
class DomainLeaveTest : public ::testing::Test {
  protected:
    test::Sandbox blankRoot{"root with blank.d-"};
};

TEST_F(DomainLeaveTest, MachineAccountRemovedOnlyInAdsMode) {
    const test::Sandbox &box = blankRoot;
    box.mkdir("/usr/orva/etc");
    const std::string conf = box.path(SZF_SMB_CONF);
    char user[] = "ad min", password[] = "-e p\\w";
    // The domain name may be null, because leaving takes the mode from the configuration file and
    // the account from the user and password. The blank in the user and the leading "-e" and
    // backslash in the password would expose missing quotes or an echo.
    ORVAWINJOIN request{1, nullptr, user, password};
    // The result has three values: 0 when the file says user mode and there is nothing to leave, 1
    // when the leave is done or domain mode needs no call to net, and -1 when net fails.
    struct Case {
        const char *security;
        int netStatus;
        int result;
        bool netCalled;
    } cases[] = {
        {"user", 0, 0, false},
        {"domain", 0, 1, false},
        {"ads", 0, 1, true},
        {"ads", 1, -1, true},
    };
    for (const Case &c : cases) {
        box.write(SZF_SMB_CONF, std::string("[global]\n\tsecurity=") + c.security + "\n");
        // The log is emptied per case; otherwise the calls of an earlier case would be counted in
        // this one.
        box.write("/.fakebin/calls.log", "");
        box.install(stdinRecorder("net", win::kNetTool, c.netStatus));
        EXPECT_EQ(ORVAWinDelMachineAcc(&request, conf.c_str()), c.result) << c.security;
        if (!c.netCalled) {
            EXPECT_TRUE(box.toolCalls().empty());
            continue;
        }
        // The configuration path, blank included, must arrive as one argument after -s. The user
        // is on the command line, while the password is not.
        EXPECT_EQ(box.toolCalls(),
                  std::vector<std::string>{commandLine({"net", "ads", "leave", "-U", user, "-s", conf})});
        EXPECT_EQ(box.read("/.fakebin/net.stdin"), std::string(password) + "\n");
    }
    // An unreadable configuration leaves the mode unknown, which is an error and not the same as
    // user mode.
    EXPECT_EQ(ORVAWinDelMachineAcc(&request, (conf + ".missing").c_str()), -1);
}

// A pointer to 1 asks "net ads", and a null pointer falls back to "net rpc". The tool's status
// decides the result in both modes: 0 for success, -1 for a failed test.
TEST_F(DomainToolsTest, TestJoinAsksTheModeGiven) {
    int ads = 1;
    for (int status : {0, 1}) {
        sandbox.install(FakeTool("net").at(win::kNetTool).exits(status));
        EXPECT_EQ(ORVAWinTestJoin(&ads), status == 0 ? 0 : -1);
        EXPECT_EQ(ORVAWinTestJoin(nullptr), status == 0 ? 0 : -1);
    }
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{"net ads testjoin", "net rpc testjoin",
                                                             "net ads testjoin", "net rpc testjoin"}));
}

TEST_F(DomainToolsTest, DomainListsFetchedIntoTheirFiles) {
    // The four backslashes in the source are two in the script, and the shell's printf turns those
    // into one, so the files hold names such as EXAMPLE\jo.
    sandbox.install(FakeTool("wbinfo")
                        .at(win::kWbinfoTool)
                        .runs("case \"$1\" in -u) printf 'EXAMPLE\\\\jo\\nEXAMPLE\\\\ann\\n';; -g) printf "
                              "'EXAMPLE\\\\staff\\n';; esac"));
    EXPECT_EQ(ORVAWinGetDomainUG(0), 0);
    EXPECT_EQ(ORVAWinGetDomainUG(1), 0);
    EXPECT_EQ(sandbox.read(SZF_DOMAIN_USER), "EXAMPLE\\jo\nEXAMPLE\\ann\n");
    EXPECT_EQ(sandbox.read(SZF_DOMAIN_GROUP), "EXAMPLE\\staff\n");
    OLIBErrSet(0);
    // Only 0 (users, -u) and 1 (groups, -g) are list kinds. The final check of the calls shows
    // that 2 is refused before wbinfo is run.
    EXPECT_EQ(ORVAWinGetDomainUG(2), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    sandbox.install(FakeTool("wbinfo").at(win::kWbinfoTool).exits(1));
    EXPECT_EQ(ORVAWinGetDomainUG(0), -1);
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{"wbinfo -u", "wbinfo -g", "wbinfo -u"}));
}

TEST_F(DomainToolsTest, WinbinddSwapsTheNameServiceFile) {
    test::ServiceFakes services(sandbox);
    sandbox.write(win::kNsswitchDomain, "passwd: files winbind\n");
    sandbox.write(win::kNsswitchWorkgroup, "passwd: files\n");
    sandbox.write(win::kNsswitchConf, "passwd: files\n");
    // winbindd is started as a daemon, "-D" alone; stopping it ends the process and runs no winbindd.
    const FakeTool winbindd =
        FakeTool("winbindd").at(win::kWinbinddTool).expects("-D alone", "[ $# -eq 1 ] && [ \"$1\" = -D ]");
    sandbox.install(winbindd);
    ASSERT_EQ(ORVAWinWinbindd(1), 0);
    EXPECT_EQ(sandbox.read(win::kNsswitchConf), "passwd: files winbind\n");
    // The fake winbindd exits at once, so a process entry is added by hand to give the stop
    // something to end.
    services.addProcess("/usr/orva/sbin/winbindd -D");
    ASSERT_EQ(ORVAWinWinbindd(0), 0);
    EXPECT_EQ(sandbox.read(win::kNsswitchConf), "passwd: files\n");
    EXPECT_TRUE(services.listed().empty());
    // Without its source the file in place stays whole.
    std::remove(sandbox.path(win::kNsswitchDomain).c_str());
    // A missing source file is not an error for the start: winbindd is still run and the result is
    // 0. Only the daemon's own failure, tried next, gives -1.
    ASSERT_EQ(ORVAWinWinbindd(1), 0);
    EXPECT_EQ(sandbox.read(win::kNsswitchConf), "passwd: files\n");
    sandbox.install(FakeTool(winbindd).exits(1));
    EXPECT_EQ(ORVAWinWinbindd(1), -1);
    // The log can also hold commands of the service fakes, so only the lines that begin with
    // winbindd are kept. The three runs are the three starts; the stop in between adds none.
    std::vector<std::string> runs;
    for (const std::string &call : sandbox.toolCalls())
        if (call.rfind("winbindd", 0) == 0) runs.push_back(call);
    EXPECT_EQ(runs, (std::vector<std::string>{"winbindd -D", "winbindd -D", "winbindd -D"}));
}

TEST_F(DomainToolsTest, AdsWorkgroupAskedWithTheTemporaryConfiguration) {
    // In "net ads workgroup -s FILE" the fourth argument is the file. The fake copies it while it
    // runs, because the temporary configuration is gone by the time the call returns.
    sandbox.install(FakeTool("net")
                        .at(win::kNetTool)
                        .runs("cat \"$4\" > \"$dir/smb.ads.seen\"; printf 'Workgroup: EXAMPLE\\n'"));
    // An older name is in place so that EXAMPLE in the buffer proves the answer came from net and
    // not from the saved file.
    sandbox.write(win::kWorkgroupFile, "Workgroup: OLD\n");
    char buffer[64];
    ASSERT_EQ(win::WINIGetADSWorkgroup("EXAMPLE.COM", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "EXAMPLE");
    EXPECT_EQ(sandbox.read("/.fakebin/smb.ads.seen"), "[global]\nsecurity=ads\nrealm=EXAMPLE.COM\n");
    EXPECT_FALSE(sandbox.exists(win::kSmbAdsFile));
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{commandLine(
                                       {"net", "ads", "workgroup", "-s", sandbox.path(win::kSmbAdsFile)})});
    // A realm that could carry a second line into smb.ads is refused before anything runs.
    OLIBErrSet(0);
    EXPECT_EQ(win::WINIGetADSWorkgroup("EXAMPLE.COM\nsecurity=user", buffer, sizeof buffer), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    sandbox.install(FakeTool("net").at(win::kNetTool).exits(1));
    EXPECT_EQ(win::WINIGetADSWorkgroup("EXAMPLE.COM", buffer, sizeof buffer), -1);
    // A failing net is reported with this code, distinct from the bad-argument code of a refused
    // realm, so callers can tell the two apart.
    EXPECT_EQ(OLIBErrGet(), win::kErrTooManyUsers);
    // The temporary configuration has to be removed on the failure path too.
    EXPECT_FALSE(sandbox.exists(win::kSmbAdsFile));
}

// An item is looked up whole: with a leading "@" among the groups, the "@" being part of the key,
// and without it among the users. So "@jo" and "staff" find nothing and stay as they are. Repeated
// and empty items keep their places, as ",jo," shows.
TEST(DomainLists, MapUGListReplacesKnownItems) {
    POLIBSZHASH users = PshOLIBSzHashAlloc(8);
    POLIBSZHASH groups = PshOLIBSzHashAlloc(8);
    ASSERT_TRUE(users != nullptr && groups != nullptr);
    OLIBSzHashSetValue(&users, "jo", "EXAMPLE\\jo");
    OLIBSzHashSetValue(&groups, "@staff", "@EXAMPLE\\staff");
    struct Case {
        const char *list;
        const char *mapped;
    } cases[] = {
        {"nobody,jo,@staff,ann,nobody", "nobody,EXAMPLE\\jo,@EXAMPLE\\staff,ann,nobody"},
        {"ann,@jo,staff", "ann,@jo,staff"},
        {"jo", "EXAMPLE\\jo"},
        {"", ""},
        {",jo,", ",EXAMPLE\\jo,"},
    };
    for (const Case &c : cases) {
        char *mapped = win::WINIMapUGList(c.list, users, groups);
        ASSERT_NE(mapped, nullptr) << c.list;
        EXPECT_STREQ(mapped, c.mapped);
        // The mapped list is newly allocated with malloc's family and belongs to the caller, also
        // when no item was replaced.
        std::free(mapped);
    }
    // Both tables and the list are required; a null one gives a null result rather than an
    // unmapped copy.
    EXPECT_EQ(win::WINIMapUGList("jo", users, nullptr), nullptr);
    EXPECT_EQ(win::WINIMapUGList(nullptr, users, groups), nullptr);
    OLIBSzHashFree(users);
    OLIBSzHashFree(groups);
}

} // namespace
} // namespace orva
