// The service switches and small settings of "/etc/orvainfo.conf": what each setter stores and runs,
// the values it refuses, the readers under the shared lock, the FTP status and the telnet switch's
// signal to inetd.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/netserv.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "lock_holder.h"
#include "platform/trace.h"
#include "sandbox.h"
#include "sdk/orvanetserv/switches.h"
#include "services.h"

namespace orva {
namespace {

using test::HelperProcess;
using test::ServiceFakes;
using Calls = std::vector<std::string>;

// Runs the setters and readers of "/etc/orvainfo.conf" against a sandbox with fake start scripts,
// and compares the whole file, the error code and the recorded calls each time. The plain switches
// share one table, so the same checks for storing, refusing and failing run over each of them;
// scripts, signals, text values and the FTP status have tests of their own. Setters store the
// value first and only then start a script or signal inetd, and several tests rest on that order.
// Loops reuse one sandbox, so they rewrite the file and empty the call log between cases.
constexpr char kOther[] = "runsamba=\"yes\"\n# kept as it is\nAppleTalk=\"eth0\"\n";

class ServiceSwitchTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // A lock held by another process then fails the call at once, which the lock test relies
        // on.
        netserv::setSettingsLockSeconds(0);
        sandbox.write("/etc/orvainfo.conf", kOther);
        sandbox.mkdir("/var/run");
    }
    void TearDown() override {
        // Closes locks that a test stopped halfway may have left behind, since they belong to the
        // process and not to the sandbox.
        OLIBFileLockCloseAll();
        netserv::setSettingsLockSeconds(5);
    }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    // Picks the lines that begin with "signal " out of the platform trace; rfind with position 0
    // matches only at the start of a line. Without a trace file no signal was sent, and the list
    // is empty.
    std::vector<std::string> signals() const {
        std::vector<std::string> sent;
        if (!sandbox.exists("/.platform/trace")) return sent;
        for (const std::string &line : test::splitLines(sandbox.read("/.platform/trace")))
            if (line.rfind("signal ", 0) == 0) sent.push_back(line);
        return sent;
    }

    ServiceFakes fakes{sandbox};
};

// Gives the switches one shape for the loops below: a function that takes the new state and
// answers 0 or -1, the key it writes and the script it runs.
struct SwitchSetter {
    const char *name;
    std::function<int(int)> set;
    const char *key;
    // The start script the switch runs, "" for none.
    const char *script;
};

const std::vector<SwitchSetter> &switchSetters() {
    // The FTP and MySQL setters go through zeroOrFail, so their results can be compared with 0 and
    // -1 like the others. The table is built on the first call and lives on, so the returned
    // reference stays valid.
    static const std::vector<SwitchSetter> setters = {
        {"ftp", [](int on) { return zeroOrFail(netserv::ORVAFTPIService(on)); }, "runftpd", "S99ftpd.sh"},
        {"mysql", [](int on) { return zeroOrFail(netserv::ORVAMySQLIService(on)); }, "runmysql",
         "S21mysql.sh"},
        {"media server", ORVAMediaService, "runmediaservice", "S86orvadms.sh"},
        {"telnet", ORVATelnetSet, "runtelnet", ""},
        {"http redirect", ORVAHttpRedirectSet, "httpredirect", ""},
        {"photo", ORVAPhotoService, "runphoto", ""},
        {"public album", ORVAAlbumDefRightSet, "albumdefpublic", ""},
        {"user web", ORVAWebService, "runweb", ""},
        {"extra port", ORVAHttpConfigSet, "addport", ""},
    };
    return setters;
}

TEST_F(ServiceSwitchTest, EachSwitchStoresItsKeyAndStartsOrStopsItsService) {
    // The media server stands on the database.
    fakes.setRunning("S20pgsql.sh", true);
    for (const SwitchSetter &s : switchSetters()) {
        // Starting each setter from the same file lets the comparison demand exactly one new line
        // and leave no room for a change elsewhere.
        sandbox.write("/etc/orvainfo.conf", kOther);
        sandbox.write("/.fakebin/calls.log", "");
        const std::string key = s.key;
        ASSERT_EQ(s.set(1), 0) << s.name;
        EXPECT_EQ(info(), std::string(kOther) + key + "=\"yes\"\n") << s.name;
        if (*s.script != '\0') {
            EXPECT_TRUE(fakes.running(s.script)) << s.name;
        }
        ASSERT_EQ(s.set(0), 0) << s.name;
        // Turning the switch off must replace the line written before; a second line for the same
        // key would fail here.
        EXPECT_EQ(info(), std::string(kOther) + key + "=\"no\"\n") << s.name;
        if (*s.script != '\0') {
            EXPECT_FALSE(fakes.running(s.script)) << s.name;
        }
        // One start and one stop, in this order. A switch without a script must leave the log
        // empty.
        const Calls expected = *s.script != '\0'
                                   ? Calls{std::string(s.script) + " start", std::string(s.script) + " stop"}
                                   : Calls{};
        EXPECT_EQ(fakes.calls(), expected) << s.name;
    }
}

TEST_F(ServiceSwitchTest, ValuesOtherThanZeroOrOneAreRefusedAndChangeNothing) {
    for (const SwitchSetter &s : switchSetters()) {
        // This switch refuses no number, so it is checked separately at the end.
        if (std::string(s.key) == "addport") continue;
        for (int bad : {2, -1, 100}) {
            // Cleared before each call, so that the 0 expected from the telnet switch means no
            // code was set, not one left from the setter before.
            OLIBErrSet(0);
            EXPECT_EQ(s.set(bad), -1) << s.name << " " << bad;
            // The telnet switch answers -1 without a code.
            EXPECT_EQ(OLIBErrGet(), std::string(s.key) == "runtelnet" ? 0 : 0x0D00) << s.name;
        }
    }
    // Checked after the loop, so it covers all the refused calls at once.
    EXPECT_EQ(info(), kOther);
    EXPECT_EQ(fakes.calls(), Calls{});

    // The extra-port switch takes any non-zero value as on.
    for (int on : {7, -3}) {
        sandbox.write("/etc/orvainfo.conf", kOther);
        EXPECT_EQ(ORVAHttpConfigSet(on), 0);
        EXPECT_EQ(info(), std::string(kOther) + "addport=\"yes\"\n");
    }
}

TEST_F(ServiceSwitchTest, AFailedWriteFailsTheSwitchAndRunsNothing) {
    for (const SwitchSetter &s : switchSetters()) {
        // The rename is the step that puts the new text in place; when it fails, the old file must
        // still stand.
        io::failNth(io::Op::Rename, 1);
        OLIBErrSet(0);
        EXPECT_EQ(s.set(1), -1) << s.name;
        EXPECT_EQ(OLIBErrGet(), 0x2800) << s.name;
        // Drops what is left of the fault, so the next setter starts with a fresh count.
        io::clearFaults();
    }
    EXPECT_EQ(info(), kOther);
    // The value is stored before the script runs, so a failed write must leave the service
    // untouched.
    EXPECT_EQ(fakes.calls(), Calls{});
    EXPECT_NE(syslog().find("sdk/orvanetserv ("), std::string::npos);
    EXPECT_NE(syslog().find(") system failed"), std::string::npos);
}

// A switch stored before its script fails is not taken back: the call returns -1 while the file
// already says "yes". A caller cannot conclude from -1 that the setting is unchanged.
TEST_F(ServiceSwitchTest, AStartScriptThatCannotRunFailsAfterTheSwitchIsStored) {
    using Setter = int (*)(int);
    // The lambdas capture nothing, so they convert to the plain function pointer in the tuple.
    const std::vector<std::tuple<Setter, const char *, const char *>> scripted = {
        {[](int on) { return zeroOrFail(netserv::ORVAFTPIService(on)); }, "runftpd", "S99ftpd.sh"},
        {[](int on) { return zeroOrFail(netserv::ORVAMySQLIService(on)); }, "runmysql", "S21mysql.sh"},
    };
    for (const auto &[set, key, script] : scripted) {
        sandbox.write("/etc/orvainfo.conf", kOther);
        std::remove(sandbox.path(std::string("/usr/orva/etc/rc.d/") + script).c_str());
        OLIBErrSet(0);
        EXPECT_EQ(set(1), -1) << key;
        EXPECT_EQ(OLIBErrGet(), 0x2A00) << key;
        EXPECT_EQ(info(), std::string(kOther) + key + "=\"yes\"\n");
    }
}

TEST_F(ServiceSwitchTest, TheTelnetSwitchSignalsInetdThroughItsPidFileOnly) {
    // A real child process takes the place of inetd. It ends on SIGHUP, so the signal that ended
    // it proves what was sent.
    HelperProcess inetd;
    sandbox.write("/var/run/inetd.pid", std::to_string(inetd.pid()) + "\n");
    ASSERT_EQ(ORVATelnetSet(1), 0);
    EXPECT_EQ(inetd.endingSignal(), SIGHUP);
    EXPECT_EQ(info(), std::string(kOther) + "runtelnet=\"yes\"\n");

    // A pid file that names no single other process is passed over; the switch is stored all the same.
    std::remove(platform::tracePath().c_str());
    // To kill, -1 means every process that may be signalled and 0 the caller's own group, while 1
    // is the init process. The test's own pid and its parent's are passed over too, as are two
    // numbers on a line and text that is no number.
    for (const std::string &content :
         {std::string("-1\n"), std::string("1\n"), std::string("0\n"), std::to_string(::getpid()),
          std::to_string(::getppid()), std::string("12 13\n"), std::string("`reboot`\n")}) {
        sandbox.write("/var/run/inetd.pid", content);
        EXPECT_EQ(ORVATelnetSet(0), 0) << content;
    }
    // A missing pid file is treated the same way: nothing is signalled, and the switch is stored.
    std::remove(sandbox.path("/var/run/inetd.pid").c_str());
    EXPECT_EQ(ORVATelnetSet(1), 0);
    EXPECT_EQ(signals(), Calls{});
    EXPECT_EQ(info(), std::string(kOther) + "runtelnet=\"yes\"\n");
}

TEST_F(ServiceSwitchTest, TextSettersStoreTheirTextAndRefuseWhatTheFileCannotHold) {
    struct Case {
        std::function<int(const char *)> set;
        const char *key;
        const char *value;
    };
    const std::vector<Case> cases = {
        {ORVAHttpPortSet, "httpport", "8080"},
        {ORVAMediaCodepageSet, "codepage_mediaservice", "orva_win_westeuro"},
        {ORVAMediaLanguageSet, "language_mediaservice", "deu"},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", kOther);
        ASSERT_EQ(c.set(c.value), 0) << c.key;
        EXPECT_EQ(info(), std::string(kOther) + c.key + "=\"" + c.value + "\"\n");
        // A line break in the value would add a line of its own, here one that turns runsamba off.
        // The cast gives both list entries the same type, which the braces need.
        for (const char *bad : {static_cast<const char *>(nullptr), "80\nrunsamba=\"no\""}) {
            OLIBErrSet(0);
            EXPECT_EQ(c.set(bad), -1) << c.key;
            EXPECT_EQ(OLIBErrGet(), 0x0D00) << c.key;
        }
        // The refused calls must leave the value stored before them, not an empty or a cut one.
        EXPECT_EQ(info(), std::string(kOther) + c.key + "=\"" + c.value + "\"\n");
    }
    // The text setters log a failed write with a message of their own, different from that of the
    // switches.
    io::failNth(io::Op::Rename, 1);
    EXPECT_EQ(ORVAHttpPortSet("81"), -1);
    EXPECT_NE(syslog().find(") set /etc/orvainfo.conf failed"), std::string::npos);
}

// The whole value must be "yes", in any mix of case and with or without quotes; "yes please" and
// "yesyes" count as off. An absent key, an overlong value and a missing file also read as 0, not
// as a failure.
TEST_F(ServiceSwitchTest, ReadersAnswerYesInAnyCaseAsOn) {
    struct Case {
        const char *line; // "" for an absent key
        int on;
    };
    const std::string tooLong(70, 'y');
    const std::vector<Case> cases = {{"=\"yes\"", 1},        {"=\"YES\"", 1},   {"=yEs", 1},
                                     {"=\"no\"", 0},         {"=\"\"", 0},      {"", 0},
                                     {"=\"yes please\"", 0}, {"=\"yesyes\"", 0}};
    using Reader = int (*)();
    const std::vector<std::pair<const char *, Reader>> readers = {{"runtelnet", ORVATelnetGet},
                                                                  {"httpredirect", ORVAHttpRedirectGet}};
    for (const auto &[key, get] : readers) {
        for (const Case &c : cases) {
            // An empty text stands for an absent key; otherwise the text follows the key directly
            // and brings its own equals sign.
            sandbox.write("/etc/orvainfo.conf", *c.line ? std::string(kOther) + key + c.line + "\n" : kOther);
            EXPECT_EQ(get(), c.on) << key << c.line;
        }
        // 70 characters are more than the reader takes. These readers answer 0 here, whereas the
        // PPPoE status query returns -1 for a value of the same length.
        sandbox.write("/etc/orvainfo.conf", std::string(key) + "=\"" + tooLong + "\"\n");
        EXPECT_EQ(get(), 0) << key;
        std::remove(sandbox.path("/etc/orvainfo.conf").c_str());
        EXPECT_EQ(get(), 0) << key;
    }
}

// A lock that cannot be had gives -1 with 0x0400, so callers can tell "unknown" from "off".
TEST_F(ServiceSwitchTest, ReadersFailWhileAnotherProcessHoldsTheLock) {
    sandbox.write("/etc/orvainfo.conf", "runtelnet=\"yes\"\nhttpredirect=\"yes\"\nrunftpd=\"yes\"\n");
    {
        // The inner scope ends the holder before the readers are tried again, and they then see
        // the stored values.
        test::LockHolder holder(sandbox, "lock_orvainfo");
        ASSERT_TRUE(holder.holding());
        for (auto get : {ORVATelnetGet, ORVAHttpRedirectGet, ORVAFTPStatusGet}) {
            OLIBErrSet(0);
            EXPECT_EQ(get(), -1);
            EXPECT_EQ(OLIBErrGet(), 0x0400);
        }
    }
    EXPECT_EQ(ORVATelnetGet(), 1);
    EXPECT_EQ(ORVAHttpRedirectGet(), 1);
    // Each reader let the lock go: another process can take it at once.
    test::LockHolder after(sandbox, "lock_orvainfo");
    EXPECT_TRUE(after.holding());
}

// The switch is looked at first: when it is off or absent, the answer is 0 without listing any
// process, even with an ftpd running. When it is on, at least one ftpd is needed, and two still
// give 1.
TEST_F(ServiceSwitchTest, FtpStatusIsTheSwitchAndARunningFtpd) {
    struct Case {
        const char *value; // nullptr: absent
        int daemons;
        int status;
        bool looked; // whether the processes were looked for
    };
    const std::vector<Case> cases = {
        {"yes", 1, 1, true}, {"YES", 2, 1, true},    {"yes", 0, 0, true},
        {"no", 1, 0, false}, {nullptr, 1, 0, false}, {"", 1, 0, false},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf",
                      c.value ? std::string(kOther) + "runftpd=\"" + c.value + "\"\n" : std::string(kOther));
        sandbox.write("/.fakebin/calls.log", "");
        std::filesystem::remove_all(sandbox.path("/.services/procs"));
        for (int i = 0; i < c.daemons; ++i)
            fakes.addProcess("/usr/orva/sbin/ftpd -D");
        // Another daemon is present in each case, so "yes" without an ftpd gives 0 only if the
        // processes are told apart by name.
        fakes.addProcess("/usr/orva/sbin/smbd -D");
        EXPECT_EQ(ORVAFTPStatusGet(), c.status) << (c.value ? c.value : "absent") << " " << c.daemons;
        // Listing the processes runs a tool, so an empty tool log shows that the query stopped at
        // the switch.
        EXPECT_EQ(!sandbox.toolCalls().empty(), c.looked) << (c.value ? c.value : "absent");
    }
    // A listing that cannot be made: its file's name is taken by a directory.
    sandbox.write("/etc/orvainfo.conf", "runftpd=\"yes\"\n");
    // The listing file is named after this process, so the directory needs the same pid in its
    // name.
    sandbox.mkdir("/tmp/tempOLIBPs" + std::to_string(::getpid()));
    // A failed listing gives -1 and is not taken for an ftpd that is not running.
    EXPECT_EQ(ORVAFTPStatusGet(), -1);
    std::filesystem::remove_all(sandbox.path("/tmp/tempOLIBPs" + std::to_string(::getpid())));
}

} // namespace
} // namespace orva
