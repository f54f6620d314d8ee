// User disk quotas: limits set and read in MiB on a volume's device, limits the kernel's block count
// cannot hold refused before any request, the answers of a device without quota or unknown to the
// kernel, quota switched on with the quota tools, and the limits of a list of users cleared.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/strlist.h>
#include <orva/user.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "accounts.h"
#include "quota_support.h"
#include "sandbox.h"
#include "volumes.h"

namespace orva {
namespace {

using Calls = std::vector<std::string>;

constexpr char kDevice[] = "/dev/md2";

// The quota table of a device is kept in the sandbox as text: a line for on or off, then one line
// per uid. In that line the two block limits are in KiB and the usage is in bytes, so 2048 is 2
// MiB and 3145728 is 3 MiB.
class UserQuotaTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::writeAccountTree(sandbox);
        // alice (1026) has a limit of 2 MiB and uses 3 MiB; bob (1027) has none.
        test::writeQuotaState(sandbox, kDevice, true, "1026 2048 2048 3145728 0 0 12 0 0\n");
    }
    // Counts the quota requests in the platform trace. The search is pinned to position 0, so only
    // lines that begin with the word count. A trace that does not exist means that no request was
    // made.
    int quotaCalls() const {
        int calls = 0;
        if (!sandbox.exists("/.platform/trace")) return 0;
        for (const std::string &line : test::splitLines(sandbox.read("/.platform/trace")))
            calls += line.rfind("quotactl ", 0) == 0 ? 1 : 0;
        return calls;
    }
};

TEST_F(UserQuotaTest, LimitsAreStoredInKibibyteBlocksAndReadBackInMebibytes) {
    struct Case {
        const char *name;
        float limit;
        std::string state;
        float readLimit;
        float readUsed;
    };
    // Both limits get the value times 1024: 1.5 MiB becomes 1536, and bob gains a line he did not
    // have. 4194303 MiB becomes 4294966272, the largest whole MiB that stays below 2 to the power
    // of 32.
    const std::vector<Case> cases = {
        {"bob", 1.5f, "quota on\n1026 2048 2048 3145728 0 0 12 0 0\n1027 1536 1536 0 0 0 0 0 0\n", 1.5f, 0},
        // The inode limits go with the block limits; usage stays as the kernel counts it.
        {"Alice", 0, "quota on\n1026 0 0 3145728 0 0 12 0 0\n", 0, 3.0f},
        {"alice", 4194303.0f, "quota on\n1026 4294966272 4294966272 3145728 0 0 12 0 0\n", 4194303.0f, 3.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the first state back, because each row's expected text holds the whole table and
        // would otherwise show the changes of the rows before it.
        SetUp();
        ASSERT_EQ(ORVAUserQuotaSet(c.name, kDevice, &c.limit), 0);
        EXPECT_EQ(test::quotaState(sandbox, kDevice), c.state);
        // The starting values are ones no successful read gives, so an element left unwritten is
        // noticed. The first element is the limit and the second the usage, both in MiB.
        float out[2] = {-1, -1};
        ASSERT_EQ(ORVAUserQuotaGet(c.name, kDevice, out), 0);
        EXPECT_FLOAT_EQ(out[0], c.readLimit);
        EXPECT_FLOAT_EQ(out[1], c.readUsed);
    }
}

TEST_F(UserQuotaTest, LimitsTheBlockCountCannotHoldAreRefusedBeforeAnyRequest) {
    const std::string before = test::quotaState(sandbox, kDevice);
    // NaN fails every ordered comparison, so a check that only asks for "too small" or "too large"
    // would let it through. -0.0001 would be cut to 0 blocks, which means no limit, and 4194304 *
    // 1024 is 2 to the power of 32, one more than 32 bits hold.
    for (float limit :
         {-1.0f, -0.0001f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(), 4194304.0f, 1e30f}) {
        SCOPED_TRACE(limit);
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUserQuotaSet("alice", kDevice, &limit), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(test::quotaState(sandbox, kDevice), before);
    // The unchanged table alone would not show a request that the kernel had turned down, so the
    // requests are counted as well.
    EXPECT_EQ(quotaCalls(), 0);
}

TEST_F(UserQuotaTest, FailuresGiveTheirCodesAndTheOutputStaysUntouched) {
    test::writeQuotaState(sandbox, "/dev/md3", false);
    const float limit = 1;
    // Setting and reading have separate codes because they differ for a device the kernel does not
    // know: the setter reports a missing file, the getter a failed system call.
    struct Case {
        const char *what;
        const char *name;
        const char *device;
        int setCode;
        int getCode;
    };
    const std::vector<Case> cases = {
        {"quota never switched on", "alice", "/dev/md3", OLIB_ERR_QUOTA_OFF, OLIB_ERR_QUOTA_OFF},
        {"a device the kernel does not know", "alice", "/dev/md5", OLIB_ERR_NO_SUCH_FILE,
         OLIB_ERR_SYSTEM_CALL},
        {"no such user", "zoe", kDevice, OLIB_ERR_NO_SUCH_USER, OLIB_ERR_NO_SUCH_USER},
        {"empty name", "", kDevice, OLIB_ERR_BAD_ARGUMENT, OLIB_ERR_BAD_ARGUMENT},
        {"NULL name", nullptr, kDevice, OLIB_ERR_BAD_ARGUMENT, OLIB_ERR_BAD_ARGUMENT},
        {"empty device", "alice", "", OLIB_ERR_BAD_ARGUMENT, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ORVAUserQuotaSet(c.name, c.device, &limit), -1);
        EXPECT_EQ(OLIBErrGet(), c.setCode);
        // The 7s must survive the failing call: a caller may keep earlier values in the array, and
        // nothing is written to it on failure.
        float out[2] = {7, 7};
        EXPECT_EQ(ORVAUserQuotaGet(c.name, c.device, out), -1);
        EXPECT_EQ(OLIBErrGet(), c.getCode);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[1], 7);
    }
    EXPECT_EQ(ORVAUserQuotaSet("alice", kDevice, nullptr), -1);
    EXPECT_EQ(ORVAUserQuotaGet("alice", kDevice, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // The refused set left no line for alice behind, and it did not switch quota on either.
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md3"), "quota off\n");
}

TEST_F(UserQuotaTest, ADomainUsersLimitGoesToTheUidTheDomainReports) {
    sandbox.mkdir("/usr/orva/etc/private");
    // With security=domain the system counts as a domain member, and a name such as DOM\bob is
    // resolved through wbinfo. A local bob exists too, with uid 1027, so a limit that went to the
    // wrong one would show in the table.
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=DOM\n\tsecurity=domain\n");
    // wbinfo knows one domain account: bob's SID for the account name bob, uid 10004 for that SID
    // (none with "<root>/.nouid"); any other name or SID is unknown to it.
    sandbox.install(test::FakeTool("wbinfo")
                        .at("/usr/orva/bin/wbinfo")
                        .expects("-n with an account name or -S with a SID",
                                 "[ $# -eq 2 ] && case \"$1\" in -n|-S) true ;; *) false ;; esac")
                        .runs("case \"$1 $2\" in\n"
                              "'-n bob') echo 'S-1-5-21-7-1104 SID_USER (1)' ;;\n"
                              "'-S S-1-5-21-7-1104') [ -e \"$ORVA_ROOT/.nouid\" ] && exit 1; echo 10004 ;;\n"
                              "*) exit 1 ;;\nesac\n"));
    const float limit = 1;
    ASSERT_EQ(ORVAUserQuotaSet("DOM\\bob", kDevice, &limit), 0);
    EXPECT_EQ(test::quotaState(sandbox, kDevice),
              "quota on\n1026 2048 2048 3145728 0 0 12 0 0\n10004 1024 1024 0 0 0 0 0 0\n");
    float out[2] = {-1, -1};
    ASSERT_EQ(ORVAUserQuotaGet("DOM\\bob", kDevice, out), 0);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    // A local name is still a local user's on a domain member.
    ASSERT_EQ(ORVAUserQuotaGet("alice", kDevice, out), 0);
    EXPECT_FLOAT_EQ(out[0], 2.0f);

    // Another account of the domain is not bob.
    const std::string before = test::quotaState(sandbox, kDevice);
    EXPECT_EQ(ORVAUserQuotaSet("DOM\\carol", kDevice, &limit), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_USER);
    // The account name still resolves to a SID, but the SID no longer to a uid. The caller gets
    // the same code as for a name the domain does not know.
    sandbox.write("/.nouid", "");
    EXPECT_EQ(ORVAUserQuotaSet("DOM\\bob", kDevice, &limit), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_USER);
    EXPECT_EQ(test::quotaState(sandbox, kDevice), before);
    std::vector<std::string> asked;
    for (const std::string &call : sandbox.toolCalls())
        if (call.rfind("wbinfo ", 0) == 0) asked.push_back(call);
    // Both steps are asked anew for each call, with only the SID taken from the first answer's
    // line and not the words behind it. The order is bob set, bob read, carol, who ends at the
    // first step, and bob once more. alice is local and causes no question.
    const std::vector<std::string> bob = {"wbinfo -n bob", "wbinfo -S S-1-5-21-7-1104"};
    EXPECT_EQ(asked,
              (std::vector<std::string>{bob[0], bob[1], bob[0], bob[1], "wbinfo -n carol", bob[0], bob[1]}));
}

TEST_F(UserQuotaTest, ClearingAListGoesOnPastAFailureAndReportsIt) {
    test::writeQuotaState(sandbox, kDevice, true,
                          "1026 2048 2048 3145728 0 0 12 0 0\n1027 100 100 0 0 0 0 0 0\n");
    POLIBSZLIST names = PslOLIBSzListAlloc(256);
    ASSERT_NE(names, nullptr);
    // The unknown name stands first, so alice and bob are only cleared if the loop goes on after a
    // failure.
    for (const char *name : {"zoe", "alice", "bob"})
        ASSERT_GE(OLIBSzListPush(&names, name), 0);
    EXPECT_EQ(ORVAQuotaClearUsers(names, kDevice), -1);
    // The code of the failure must outlast the two successful clearings that follow it, as it is
    // all the caller learns of what went wrong.
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_USER);
    EXPECT_EQ(test::quotaState(sandbox, kDevice),
              "quota on\n1026 0 0 3145728 0 0 12 0 0\n1027 0 0 0 0 0 0 0 0\n");
    OLIBSzListRemoveAll(names);
    ASSERT_GE(OLIBSzListPush(&names, "bob"), 0);
    EXPECT_EQ(ORVAQuotaClearUsers(names, kDevice), 0);
    EXPECT_EQ(ORVAQuotaClearUsers(nullptr, kDevice), -1);
    EXPECT_EQ(ORVAQuotaClearUsers(names, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    OLIBSzListFree(names);
}

TEST_F(UserQuotaTest, FormatAndSwitchingOff) {
    EXPECT_EQ(ORVAQuotaGetFormat(kDevice), 2); // vfsv0
    EXPECT_EQ(ORVAQuotaOff(kDevice), 0);
    // Switching off keeps the lines of the users, so their limits are still there afterwards.
    EXPECT_EQ(test::quotaState(sandbox, kDevice), "quota off\n1026 2048 2048 3145728 0 0 12 0 0\n");
    // A format of 0 stands for failure, and only the error code tells the causes apart: quota off
    // here, an unknown device at the end of this test.
    EXPECT_EQ(ORVAQuotaGetFormat(kDevice), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_QUOTA_OFF);
    float out[2];
    EXPECT_EQ(ORVAUserQuotaGet("alice", kDevice, out), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_QUOTA_OFF);
    // Off twice, or on a device the kernel does not know, is still 0.
    EXPECT_EQ(ORVAQuotaOff(kDevice), 0);
    EXPECT_EQ(ORVAQuotaOff("/dev/md9"), 0);
    EXPECT_EQ(ORVAQuotaGetFormat("/dev/md9"), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_FILE);
}

TEST_F(UserQuotaTest, SupportFollowsTheModelDefault) {
    struct Case {
        const char *line;
        int expected;
    };
    // The whole word has to be "yes", in any case: "yesno" does not count, and a missing line
    // means no support. This is looser than the switch for anonymous access, which does not take
    // "YES".
    for (const Case &c : std::vector<Case>{{"supportquota=\"yes\"\n", 1},
                                           {"supportquota=\"YeS\"\n", 1},
                                           {"supportquota=\"no\"\n", 0},
                                           {"supportquota=\"yesno\"\n", 0},
                                           {"", 0}}) {
        SCOPED_TRACE(c.line);
        sandbox.write("/etc.defaults/orvainfo.conf", std::string("maxaccounts=\"16\"\n") + c.line);
        EXPECT_EQ(BlORVASupportQuota(), c.expected);
    }
}

class QuotaEnableTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::makeRaidModel(sandbox);
        test::mountVolumes(sandbox, {{.number = 1}, {.number = 2}});
        test::installQuotaTools(sandbox);
    }
    // The sandbox lies at a different path in each run, so the expected text is built by the
    // helper that writes arguments as the call log does.
    std::string mountPoint(int volume) const {
        return test::commandLine({sandbox.path("/volume" + std::to_string(volume))});
    }
};

TEST_F(QuotaEnableTest, TheQuotaToolsSwitchAMountedVolumesQuotaOn) {
    ASSERT_EQ(ORVAQuotaEnable(2), 0);
    // The order matters: the volume must be mounted with the quota options before quotacheck
    // creates the quota files, and quotaon needs those files.
    EXPECT_EQ(sandbox.toolCalls(),
              (Calls{"mount -o remount,usrquota,grpquota " + mountPoint(2),
                     "quotacheck -c -g -u -F vfsv0 " + mountPoint(2), "quotaon -F vfsv0 " + mountPoint(2)}));
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md3"), "quota on\n");
    EXPECT_EQ(test::quotaState(sandbox, "/dev/md2"), "(none)");
    // SetUp of this fixture writes no accounts, so the tree is added before bob can be looked up.
    // Volume 2 is /dev/md3 here, and its quota now takes limits.
    test::writeAccountTree(sandbox);
    const float limit = 10;
    EXPECT_EQ(ORVAUserQuotaSet("bob", "/dev/md3", &limit), 0);
}

TEST_F(QuotaEnableTest, AVolumeNotMountedRunsNothingAndEachFailingToolHasItsCode) {
    EXPECT_EQ(ORVAQuotaEnable(3), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sandbox.toolCalls(), Calls{});

    // calls is the number of tools run up to and including the failing one: a failure ends the
    // sequence, so a failing quotacheck gives 2 and quotaon is not started.
    struct Case {
        const char *tool;
        int code;
        size_t calls;
    };
    for (const Case &c : std::vector<Case>{{"mount", OLIB_ERR_QUOTA_REMOUNT, 1},
                                           {"quotacheck", OLIB_ERR_QUOTA_CHECK, 2},
                                           {"quotaon", OLIB_ERR_QUOTA_ON, 3}}) {
        SCOPED_TRACE(c.tool);
        // Brings back working tools, so that only the tool of this row fails and those before it
        // succeed.
        SetUp();
        sandbox.install(test::FakeTool(c.tool).exits(1));
        // The log is emptied because calls add up over the rows: without this the second row would
        // count 1 + 2 = 3.
        sandbox.write("/.fakebin/calls.log", "");
        EXPECT_EQ(ORVAQuotaEnable(1), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(sandbox.toolCalls().size(), c.calls);
    }
}

} // namespace
} // namespace orva
