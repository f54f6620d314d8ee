// The domain's user and group lists, the domain users the shares name, the group membership file,
// one domain user's SID and uid, and whether a name is a domain account.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/lock.h>
#include <orva/share.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/user.h>
#include <orva/win.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "accounts.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvawin/domain_accounts.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva {
namespace {

using Names = std::vector<std::string>;

// Runs the domain account calls against a sandbox root where a scripted wbinfo plays the domain,
// and compares return values, the files written and the recorded tool calls. The fixture sets up
// smb.conf as a domain member and installs the fake before each test. Tests then change the
// domain's behaviour by rewriting smb.conf, reinstalling the fake with other answers or creating
// the .nodomain marker. Fetched lists stay on disk inside a test, so the order of calls decides
// whether wbinfo runs again.
constexpr char kWbinfo[] = "/usr/orva/bin/wbinfo";
// The same bytes the fake prints for -u, so the saved list can be compared exactly. It has four
// lines but yields three users, because DOM\pc1$ ends in '$' and counts as a machine account.
constexpr char kUsers[] = "DOM\\bob\r\nDOM\\carol\r\nDOM\\pc1$\r\nDOM\\dave\r\n";
constexpr char kMemberConf[] = "[global]\n\tworkgroup=DOM\n\tsecurity=domain\n";
// Two of the three lines count as groups, since DOM\ops$ is dropped like a machine account. The
// blank in "domain users" shows that a whole line is one name.
constexpr char kGroups[] = "DOM\\dev\r\nDOM\\domain users\r\nDOM\\ops$\r\n";

// A wbinfo that answers from the arguments: -u and -g the lists above (or fails with status 1 when
// the file "<root>/.nodomain" exists), -n an account's SID, -S a SID's uid.
void installWbinfo(const test::Sandbox &sandbox,
                   const std::string &sidAnswer = "S-1-5-21-7-1104 SID_USER (1)\n",
                   const std::string &uidAnswer = "10004\n") {
    // The doubled backslashes are for the shell's printf, which turns DOM\\bob\r\n into DOM\bob
    // with a CRLF end. The -n and -S answers go through '%s' inside single quotes, so they come
    // out unchanged as long as they hold no single quote. The marker is looked up each time the
    // script runs, so creating or removing it takes effect without a new install.
    sandbox.install(
        test::FakeTool("wbinfo")
            .at(kWbinfo)
            .expects("no name taken for an option", "case \"$2\" in -*) exit 1 ;; esac")
            .runs("[ -e \"$ORVA_ROOT/.nodomain\" ] && exit 1\n"
                  "case \"$1\" in\n"
                  "-u) printf '" +
                  std::string("DOM\\\\bob\\r\\nDOM\\\\carol\\r\\nDOM\\\\pc1$\\r\\nDOM\\\\dave\\r\\n") +
                  "' ;;\n"
                  "-g) printf '" +
                  std::string("DOM\\\\dev\\r\\nDOM\\\\domain users\\r\\nDOM\\\\ops$\\r\\n") +
                  "' ;;\n"
                  "-n) printf '%s' '" +
                  sidAnswer + "' ;;\n-S) printf '%s' '" + uidAnswer + "' ;;\n*) exit 2 ;;\nesac\n"));
}

// Copies the items in list order, so a comparison also checks the order of appending. A null list
// gives no names.
Names listItems(POLIBSZLIST list) {
    Names names;
    for (int i = 0; list != nullptr && i < list->nItem; ++i)
        names.emplace_back(SzOLIBSzListGet(list, i));
    return names;
}

class DomainListsTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // The fetched lists, the membership file and the workgroup file are kept in this
        // directory.
        sandbox.mkdir("/usr/orva/etc/private");
        sandbox.write("/usr/orva/etc/smb.conf", kMemberConf);
        installWbinfo(sandbox);
    }
    // Drops file locks still held by this process, so that a failing test cannot block the next
    // one.
    void TearDown() override { OLIBFileLockCloseAll(); }
    // Keeps only the wbinfo command lines, in call order, so that other tools the library runs do
    // not disturb the exact comparisons.
    std::vector<std::string> wbinfoCalls() const {
        std::vector<std::string> calls;
        for (const std::string &call : sandbox.toolCalls())
            if (call.find("wbinfo") != std::string::npos) calls.push_back(call);
        return calls;
    }
};

// A '\r' is removed only at the end of a line: "a\rb" keeps its own. Empty lines give no name, and
// a last line without a line end still counts. The line end has to go before the '$' test, or
// "DOM\pc1$\r" would not be seen as a machine account.
TEST(DomainListNames, LinesLoseTheirLineEndWhateverItIs) {
    struct Case {
        const char *content;
        Names all;
        Names withoutMachines;
    };
    const std::vector<Case> cases = {
        {"DOM\\bob\r\nDOM\\carol\r\n", {"DOM\\bob", "DOM\\carol"}, {"DOM\\bob", "DOM\\carol"}},
        {"DOM\\bob\nDOM\\carol\n", {"DOM\\bob", "DOM\\carol"}, {"DOM\\bob", "DOM\\carol"}},
        {"DOM\\bob\r\nDOM\\carol", {"DOM\\bob", "DOM\\carol"}, {"DOM\\bob", "DOM\\carol"}},
        {"DOM\\pc1$\r\nDOM\\bob\n", {"DOM\\pc1$", "DOM\\bob"}, {"DOM\\bob"}},
        {"\r\n\nDOM\\a\r\n", {"DOM\\a"}, {"DOM\\a"}},
        {"", {}, {}},
        {"a\rb\n", {"a\rb"}, {"a\rb"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(win::domainListNames(c.content, false), c.all) << testing::PrintToString(c.content);
        EXPECT_EQ(win::domainListNames(c.content, true), c.withoutMachines)
            << testing::PrintToString(c.content);
    }
}

// Both parsers take the first word of the first line and ignore what follows it. An empty first
// line means no answer, even when a later line holds a usable value.
TEST(DomainListNames, WbinfoAnswers) {
    EXPECT_EQ(win::sidFromAnswer("S-1-5-21-7-1104 SID_USER (1)\nmore\n"), "S-1-5-21-7-1104");
    EXPECT_EQ(win::sidFromAnswer("  S-1-5-21-7-1104\r\n"), "S-1-5-21-7-1104");
    EXPECT_EQ(win::sidFromAnswer(""), std::nullopt);
    EXPECT_EQ(win::sidFromAnswer(" \nS-1-5\n"), std::nullopt) << "only the first line counts";
    EXPECT_EQ(win::uidFromAnswer("10004\n"), 10004);
    EXPECT_EQ(win::uidFromAnswer("10004 extra\n"), 10004);
    // A uid must be a positive number that fits its type: 0 and -5 are refused, and 99999999999 is
    // beyond the 32-bit range.
    for (const char *bad : {"0\n", "-5\n", "uid\n", "", "99999999999\n", "\n10004\n"})
        EXPECT_EQ(win::uidFromAnswer(bad), std::nullopt) << testing::PrintToString(bad);
}

TEST_F(DomainListsTest, UsersAreFetchedOnceAndAppendedOnce) {
    // With no list to fill, the call still fetches the names and returns how many there are.
    EXPECT_EQ(ORVAPushDUser(nullptr), 3) << "the machine account is left out";
    // The file keeps the raw answer, machine account and CRLF included, so the filtering happens
    // each time the file is read.
    EXPECT_EQ(sandbox.read("/usr/orva/etc/private/domain_user"), kUsers);
    POLIBSZLIST list = PslOLIBSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    // Puts one domain user in beforehand, so the next call appends only bob and dave and returns 2
    // rather than 3.
    ASSERT_GE(OLIBSzListPush(&list, "DOM\\carol"), 0);
    EXPECT_EQ(ORVAPushDUser(&list), 2);
    EXPECT_EQ(ORVAPushDUser(&list), 0) << "every user is in the list already";
    EXPECT_EQ(listItems(list), (Names{"DOM\\carol", "DOM\\bob", "DOM\\dave"}));
    OLIBSzListFree(list);
    EXPECT_EQ(wbinfoCalls(), (Names{"wbinfo -u"})) << "an existing list is not fetched again";
}

TEST_F(DomainListsTest, AFailedFetchLeavesNoListBehind) {
    // From here on the fake exits with status 1 for each request.
    sandbox.write("/.nodomain", "");
    EXPECT_EQ(ORVAPushDUser(nullptr), -1);
    EXPECT_EQ(ORVAPushDGroup(nullptr), -1);
    // A file left by a failed fetch would pass for an existing list and keep later calls from
    // asking the domain again.
    EXPECT_FALSE(sandbox.exists("/usr/orva/etc/private/domain_user"));
    EXPECT_FALSE(sandbox.exists("/usr/orva/etc/private/domain_group"));
    std::remove(sandbox.path("/.nodomain").c_str());
    EXPECT_EQ(ORVAPushDUser(nullptr), 3) << "the next call fetches again";
    // The selector accepts no value of 2; the call fails as a bad argument before anything is
    // fetched.
    EXPECT_EQ(win::ORVAWinGetDomainUG(2), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(DomainListsTest, AWorkgroupServerHasNoDomainAccounts) {
    // Both sources of domain names are present, a user named in a write list and a saved user
    // list. The zeros below therefore come from security=user and not from a lack of names.
    sandbox.write("/usr/orva/etc/smb.conf",
                  "[global]\n\tworkgroup=DOM\n\tsecurity=user\n" +
                      std::string("[a]\n\tpath=/volume1/a\n\twrite list=nobody,DOM\\bob,nobody\n"));
    sandbox.write("/usr/orva/etc/private/domain_user", kUsers);
    POLIBSZLIST list = PslOLIBSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ORVAPushDUser(&list), 0);
    EXPECT_EQ(ORVAPushDUserUsed(&list), 0);
    EXPECT_EQ(ORVAPushDGroup(nullptr), 0);
    EXPECT_EQ(list->nItem, 0);
    OLIBSzListFree(list);
    EXPECT_TRUE(wbinfoCalls().empty());
}

// The key is the upper-case name, while the value keeps the spelling the domain gave, so a lookup
// that ignores case still returns the real name.
TEST_F(DomainListsTest, GroupsAreKeyedByTheirUpperCaseName) {
    POLIBSZHASH hash = PshOLIBSzHashAlloc(512);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(ORVAPushDGroup(&hash), 2);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "DOM\\DEV"), "DOM\\dev");
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "DOM\\DOMAIN USERS"), "DOM\\domain users");
    EXPECT_EQ(SzOLIBSzHashGetValue(hash, "DOM\\OPS$"), nullptr);
    OLIBSzHashFree(hash);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/private/domain_group"), kGroups);
    EXPECT_EQ(wbinfoCalls(), (Names{"wbinfo -g"}));
}

TEST_F(DomainListsTest, AccountListingsCountTheDomainsAccounts) {
    test::writeAccountTree(sandbox);
    // Written after the account tree, so that the domain settings are the ones in force for the
    // listings.
    sandbox.write("/usr/orva/etc/smb.conf", kMemberConf);
    // Asks for the needed size in bytes first, then fills a buffer of that size. Using char*
    // elements keeps the slots aligned, and the extra element keeps data() non-null when nothing
    // is needed. The first count slots point to the names, which are copied into strings before
    // the buffer goes away.
    auto users = [](int flags) {
        int needed = 0;
        if (ORVAUserEnum(flags, nullptr, 0, &needed) != 0) return Names{"<failed>"};
        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
        const int count = ORVAUserEnum(flags, buffer.data(), needed, &needed);
        if (count < 0) return Names{"<failed>"};
        return Names(buffer.begin(), buffer.begin() + count);
    };
    EXPECT_EQ(users(ORVA_USER_DOMAIN), (Names{"DOM\\bob", "DOM\\carol", "DOM\\dave"}));
    // The three domain users above plus four local ones.
    EXPECT_EQ(users(0).size(), 7u) << "local and domain users";
    EXPECT_EQ(ORVAGroupTotalNum(ORVA_GROUP_ENUM_DOMAIN), 2);
    sandbox.write("/.nodomain", "");
    // The saved list has to go as well, because with it in place the listing would never ask the
    // unreachable domain.
    std::remove(sandbox.path("/usr/orva/etc/private/domain_user").c_str());
    EXPECT_EQ(users(0), Names{"<failed>"}) << "the domain cannot be reached";
}

// Repeats the names of both lists under "valid users" and puts the read names under "read list",
// so a reader that looks at any key but "write list" returns too many users. The surrounding
// "nobody" entries must be skipped.
std::string shareSection(const std::string &name, const std::string &writeList, const std::string &readList) {
    return "[" + name + "]\n\tpath=/volume1/" + name + "\n\twrite list=nobody," + writeList +
           ",nobody\n\tread list=nobody," + readList +
           ",nobody\n\tinvalid users=nobody,nobody\n"
           "\tvalid users=nobody," +
           writeList + "," + readList + ",nobody\n\tguest ok=no\n\twriteable=no\n";
}

TEST_F(DomainListsTest, UsedUsersComeFromTheWriteListsOnly) {
    // erin is a member here but is missing from the fetched user list, which shows that group
    // members are taken from this file. pc1$ must be filtered out here too.
    sandbox.write("/usr/orva/etc/private/domain_group_member",
                  "DOM\\dev = \"DOM\\bob,DOM\\erin,DOM\\pc1$\"\n");
    struct Case {
        const char *what;
        std::string shares;
        // The count returned with no list to fill. Nothing remembers earlier names then, so a
        // repeated user counts each time.
        int withoutList;
        Names listed;
    };
    // In the first case bob is written in two shares, giving 2 without a list and 1 with one. In
    // the second, @DOM\dev gives bob and erin, and carol makes 3. In the last, carol counts 1 and
    // "domain users" adds all three, giving 4. Share c adds nothing after that, so erin does not
    // appear.
    const std::vector<Case> cases = {
        {"direct and repeated",
         shareSection("a", "DOM\\bob,alice", "DOM\\carol") + shareSection("b", "DOM\\bob", "x"),
         2,
         {"DOM\\bob"}},
        {"through a group",
         shareSection("a", "@DOM\\dev,DOM\\carol", "DOM\\dave"),
         3,
         {"DOM\\bob", "DOM\\erin", "DOM\\carol"}},
        {"unknown names", shareSection("a", "DOM\\zed,@DOM\\nogroup,@staff", "DOM\\bob"), 0, {}},
        {"every domain user",
         shareSection("a", "DOM\\carol", "x") + shareSection("b", "@DOM\\domain users", "x") +
             shareSection("c", "@DOM\\dev", "x"),
         4,
         {"DOM\\carol", "DOM\\bob", "DOM\\dave"}},
    };
    for (const Case &c : cases) {
        sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=DOM\n\tsecurity=domain\n" + c.shares);
        EXPECT_EQ(ORVAPushDUserUsed(nullptr), c.withoutList) << c.what;
        POLIBSZLIST list = PslOLIBSzListAlloc(512);
        ASSERT_NE(list, nullptr);
        const int got = ORVAPushDUserUsed(&list);
        EXPECT_EQ(got, static_cast<int>(c.listed.size())) << c.what;
        EXPECT_EQ(listItems(list), c.listed) << c.what;
        OLIBSzListFree(list);
    }
}

// Local groups are written as well as domain groups, and a group without members gets an empty
// value. The file is replaced as a whole, so the stale line disappears.
TEST_F(DomainListsTest, TheMembershipFileHoldsEveryGroupOfTheDatabase) {
    sandbox.write("/etc/group", "root:x:0:\nusers:x:100:alice,bob\nDOM\\dev:x:70000:DOM\\bob,DOM\\erin\n");
    sandbox.write("/usr/orva/etc/private/domain_group_member", "stale = \"x\"\n");
    EXPECT_EQ(ORVASaveDGroupMember(), 0);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/private/domain_group_member"),
              "root = \"\"\nusers = \"alice,bob\"\nDOM\\dev = \"DOM\\bob,DOM\\erin\"\n");
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\dev", nullptr, nullptr), 2) << "the membership query reads it back";
}

// Whether the uid locks are free for another process.
bool uidLocksFree() {
    // The locks are tried from a child because the question is whether another process can get
    // them. _exit ends the child without running the test program's exit handlers or flushing its
    // buffered output a second time, and its locks end with it.
    pid_t child = fork();
    if (child == 0) _exit(ErrOLIBFileLock(OLIB_LOCK_DUSERUID | OLIB_LOCK_DUSERGID | 0x6, 0) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DomainListsTest, TheUidComesFromTheSidOfTheAccountPart) {
    char sid[64];
    EXPECT_EQ(ORVAGetDUserSid("DOM\\bob", sid, sizeof sid), 0);
    EXPECT_STREQ(sid, "S-1-5-21-7-1104");
    EXPECT_EQ(ORVAGetDUserUid("DOM\\bob"), 10004);
    // The first line belongs to the SID call. The uid call looks the SID up again itself before it
    // asks for the uid. Only the part after the backslash is passed on.
    EXPECT_EQ(wbinfoCalls(), (Names{"wbinfo -n bob", "wbinfo -n bob", "wbinfo -S S-1-5-21-7-1104"}));
    EXPECT_TRUE(uidLocksFree());
    EXPECT_TRUE(sandbox.list("/usr/orva/etc/private").empty()) << "no answer file is left";

    // The SID has 15 characters and needs 16 bytes with its terminator.
    char small[8];
    EXPECT_EQ(ORVAGetDUserSid("DOM\\bob", small, sizeof small), -1) << "a SID is never cut short";
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    // An account part that begins with '-' is no user name.
    for (const char *bad : {static_cast<const char *>(nullptr), "bob", "DOM\\-n"}) {
        EXPECT_EQ(ORVAGetDUserSid(bad, sid, sizeof sid), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ORVAGetDUserUid(nullptr), -1);
    EXPECT_TRUE(uidLocksFree());
}

TEST_F(DomainListsTest, NamesAndSidsReachWbinfoAsOneWord) {
    // Only the first word of this answer, "S-1-5;touch", is taken as the SID, and it must reach
    // the second call as plain text.
    installWbinfo(sandbox, "S-1-5;touch \"$ORVA_ROOT/sid-ran\" x\n");
    const char *name = "DOM\\o'brien; touch \"$ORVA_ROOT/name-ran\" `id`";
    EXPECT_EQ(ORVAGetDUserUid(name), 10004);
    // name + 4 skips the four characters of "DOM\".
    EXPECT_EQ(wbinfoCalls(), (Names{test::commandLine({"wbinfo", "-n", name + 4}),
                                    test::commandLine({"wbinfo", "-S", "S-1-5;touch"})}));
    // Either file would exist if a shell had interpreted the name or the answer instead of passing
    // it as one argument.
    EXPECT_FALSE(sandbox.exists("/name-ran"));
    EXPECT_FALSE(sandbox.exists("/sid-ran"));
}

TEST_F(DomainListsTest, UidFailuresReleaseTheLocks) {
    struct Case {
        const char *what;
        std::string sid;
        std::string uid;
    };
    // Each case stops at a different step: before the uid request, at a uid that is out of range,
    // and at one that is not a number. The locks must be free after each.
    const std::vector<Case> cases = {{"no SID", "", "10004\n"},
                                     {"uid 0", "S-1-5-21-7-1104\n", "0\n"},
                                     {"no number", "S-1-5-21-7-1104\n", "none\n"}};
    for (const Case &c : cases) {
        installWbinfo(sandbox, c.sid, c.uid);
        EXPECT_EQ(ORVAGetDUserUid("DOM\\bob"), -1) << c.what;
        EXPECT_TRUE(uidLocksFree()) << c.what;
    }
    // The marker makes the tool itself fail, which is reported as a command error.
    sandbox.write("/.nodomain", "");
    EXPECT_EQ(ORVAGetDUserUid("DOM\\bob"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
    EXPECT_TRUE(uidLocksFree());
}

TEST_F(DomainListsTest, DomainAccountsBeginWithTheDomainName) {
    struct Case {
        const char *conf;
        const char *workgroupFile; // nullptr: none
        const char *name;
        // 2 for a domain account, 1 for any other name, -1 when the question cannot be answered.
        int result;
    };
    const char *domain = "[global]\n\tworkgroup=DOM\n\tsecurity=domain\n\trealm=*\n";
    const char *ads = "[global]\n\tworkgroup=NET\n\tsecurity=ads\n\trealm=NET.EXAMPLE\n";
    const char *workgroup = "[global]\n\tworkgroup=DOM\n\tsecurity=user\n";
    // The comparison is case-sensitive and needs the backslash right after the domain name, so
    // DOMX\bob and a bare DOM are no match. With security=ads the name comes from the workgroup
    // file and not from smb.conf. Without that file the domain name is empty, and "\bob" matches.
    // A configuration without a security key is a failure, not a "no".
    const std::vector<Case> cases = {
        {workgroup, nullptr, "DOM\\bob", 1},
        {domain, nullptr, "DOM\\bob", 2},
        {domain, nullptr, "dom\\bob", 1},
        {domain, nullptr, "DOMX\\bob", 1},
        {domain, nullptr, "DOM", 1},
        {ads, "Workgroup: NETBIOS\n", "NETBIOS\\bob", 2},
        {ads, "Workgroup: NETBIOS\n", "NET\\bob", 1},
        {ads, nullptr, "\\bob", 2},
        {"[global]\n\tworkgroup=DOM\n", nullptr, "DOM\\bob", -1},
    };
    for (const Case &c : cases) {
        sandbox.write("/usr/orva/etc/smb.conf", c.conf);
        // Removes the file of the case before, so that a case without one really runs without it.
        std::remove(sandbox.path("/usr/orva/etc/private/workgroup").c_str());
        if (c.workgroupFile) sandbox.write("/usr/orva/etc/private/workgroup", c.workgroupFile);
        const Result<bool> domainName = win::IsDomainUG(c.name);
        EXPECT_EQ(domainName ? (*domainName ? 2 : 1) : -1, c.result) << c.conf << c.name;
        // The same answer through the C interface that other programs call.
        EXPECT_EQ(::IsDomainUG(c.name), c.result) << c.conf << c.name;
    }
    // Clears the code left by the loop, so the one checked below comes from the null name.
    OLIBErrSet(0);
    EXPECT_EQ(::IsDomainUG(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(DomainListsTest, ValidUserListsKeepDomainAccountsOnlyOnADomainMember) {
    test::writeAccountTree(sandbox);
    // Mixes a local user and group, an account and a group of this domain, an account of another
    // domain and an unknown name. A domain member drops only the last two kinds; a workgroup
    // server drops DOM\bob and @DOM\dev too. The order and the '@' marks are kept.
    const std::string list = "alice,DOM\\bob,OTHER\\eve,@DOM\\dev,@staff,nosuchuser";
    std::string out;
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=DOM\n\tsecurity=domain\n");
    ASSERT_TRUE(share::filterValidUsers(list, out).ok());
    EXPECT_EQ(out, "alice,DOM\\bob,@DOM\\dev,@staff");
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=DOM\n\tsecurity=user\n");
    ASSERT_TRUE(share::filterValidUsers(list, out).ok());
    EXPECT_EQ(out, "alice,@staff");
}

} // namespace
} // namespace orva

namespace orva {
namespace {

TEST_F(DomainListsTest, TheGidIndexLineIsReplacedUnderTheGroupLock) {
    test::writeAccountTree(sandbox);
    const std::string before = sandbox.read("/etc/group");
    const size_t at = before.find("_@GID__INDEX@_");
    ASSERT_NE(at, std::string::npos);
    // If the index line is the first one, rfind returns npos and adding 1 wraps to 0, the start of
    // the file. The range stops before the line feed, so the replacement keeps it.
    const size_t begin = before.rfind('\n', at) + 1;
    const size_t end = before.find('\n', at);
    std::string expected = before;
    expected.replace(begin, end - begin, "#$_@GID__INDEX@_$70000$");
    EXPECT_EQ(win::WINISetGidIndex(70000), 1);
    EXPECT_EQ(sandbox.read("/etc/group"), expected);
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");

    sandbox.write("/etc/group", "root:x:0:\n");
    // 0 means there was no index line to replace: the file stays as it is and no line is added.
    EXPECT_EQ(win::WINISetGidIndex(70001), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sandbox.read("/etc/group"), "root:x:0:\n");
    test::LockHolder holder(sandbox, "lock_gr");
    ASSERT_TRUE(holder.holding());
    // With no waiting time the call gives up at once while the other process holds the lock. The
    // setting outlives this test, so it is put back at the end.
    win::setGidIndexLockSeconds(0);
    EXPECT_EQ(win::WINISetGidIndex(70002), -1) << "another process holds lock_gr";
    win::setGidIndexLockSeconds(5);
}

} // namespace
} // namespace orva
