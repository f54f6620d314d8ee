// The workgroup and WINS server of the Windows file service: the record, the WINS modes and where
// the server comes from, and the Samba switch.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/win.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvawin/win_conf.h"
#include "services.h"
#include "smbconf.h"

namespace orva {
namespace {

// Changes the workgroup, the WINS server and the Samba switch in a sandbox, and checks smb.conf,
// the keys of orvainfo.conf and the recorded service starts together. The WINS server is either
// given by the caller or taken from DHCP. Which one applies follows from the saved wins mode, the
// old and new text, eth0's BOOTPROTO and the WINSSERVERS line, so the tests vary those inputs. One
// test hands in its own service runner to see exactly which action is requested.
constexpr char kSmbConf[] = "[global]\n"
                            "\tworkgroup=OFFICE\n"
                            "\tserver string=NAS\n"
                            "\t;wins server=198.51.100.9\n"
                            "\twins server=192.0.2.5,192.0.2.6\n"
                            "\tsecurity=user\n"
                            "\n"
                            "[public]\n"
                            "\tpath=/mnt/md0/public\n"
                            "\tcomment=Public\n";

// runftpd belongs to another service and stands last, so comparing the whole text shows that edits
// leave foreign keys and the line order alone.
constexpr char kInfo[] = "runsamba=\"yes\"\nwins=\"manual\"\nrunftpd=\"no\"\n";

class WinConfTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // Removes the pause in service restarts, which would otherwise slow down each test that
        // restarts Samba. It is a process-wide setting, so TearDown has to put it back.
        netserv::setRestartPause(std::chrono::milliseconds(0));
        sandbox.write("/usr/orva/etc/smb.conf", kSmbConf);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        // DHCP is consulted only when eth0 uses it. No lease file is written here, so at first
        // DHCP offers no WINS server.
        sandbox.write("/etc/sysconfig/network-scripts/ifcfg-eth0", "DEVICE=eth0\nBOOTPROTO=dhcp\n");
        sandbox.mkdir("/var/run");
    }
    void TearDown() override {
        netserv::setRestartPause(std::chrono::milliseconds(1000));
        OLIBFileLockCloseAll();
    }

    // The list goes into the file unchanged, so a test can pass tabs, line breaks or control
    // characters as DHCP's answer.
    void dhcpGives(const std::string &list) const {
        sandbox.write("/etc/dhcpc/dhcpcd-eth0.info", "IPADDR=192.0.2.20\nWINSSERVERS=\"" + list + "\"\n");
    }
    // How often Samba was started, a restart included.
    int sambaStarts() const {
        const std::vector<std::string> calls = fakes.calls();
        // Matches the complete command line, so stops and calls of other programs are not counted.
        return static_cast<int>(std::count(calls.begin(), calls.end(), "smbd -D"));
    }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    std::string smbConf() const { return sandbox.read("/usr/orva/etc/smb.conf"); }

    // Built after the base class, so the sandbox it refers to already exists.
    test::ServiceFakes fakes{sandbox};
};

// Asks for the size, then fills a buffer of exactly that size. The record holds a pointer into the
// same buffer. Returning or moving the vector keeps its storage, so the pointer stays valid, while
// a copy would still point into the original.
std::vector<char> getConf(int *result) {
    int needed = 0;
    EXPECT_EQ(ORVAWinGetConf(1, nullptr, 0, &needed), 0);
    std::vector<char> buffer(static_cast<size_t>(needed));
    *result = ORVAWinGetConf(1, buffer.data(), needed, &needed);
    return buffer;
}

TEST_F(WinConfTest, GetConfFillsTheRecordAndItsText) {
    // Starts at a value the call cannot mean, so the check shows that the size was written.
    int needed = -1;
    EXPECT_EQ(ORVAWinGetConf(1, nullptr, 0, &needed), 0);
    // "OFFICE" takes six bytes plus its terminator behind the fixed record.
    EXPECT_EQ(needed, static_cast<int>(sizeof(ORVAWINCONF) + 7));
    std::vector<char> small(static_cast<size_t>(needed - 1));
    // A buffer that is too small gives 0, the same as a size query, and not an error, so the
    // caller can retry with the size in needed.
    EXPECT_EQ(ORVAWinGetConf(1, small.data(), needed - 1, &needed), 0) << "one byte too small";

    int result = 0;
    std::vector<char> buffer = getConf(&result);
    ASSERT_EQ(result, 1);
    const auto *record = reinterpret_cast<const ORVAWINCONF *>(buffer.data());
    EXPECT_EQ(record->szWorkgroup, buffer.data() + sizeof(ORVAWINCONF)) << "the text follows the slots";
    EXPECT_STREQ(record->szWorkgroup, "OFFICE");
    // inet_addr gives the address in network byte order, which is how the record stores it.
    EXPECT_EQ(record->ulWinsServer, inet_addr("192.0.2.5")) << "only the first item of the list counts";

    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tsecurity=user\n");
    buffer = getConf(&result);
    ASSERT_EQ(result, 1);
    // Taken again because the assignment replaced the old buffer, and the earlier pointer refers
    // to released storage.
    record = reinterpret_cast<const ORVAWINCONF *>(buffer.data());
    // Missing keys are no failure: the workgroup reads as an empty string and the server as 0.
    EXPECT_STREQ(record->szWorkgroup, "");
    EXPECT_EQ(record->ulWinsServer, 0u);

    char space[64];
    // Refused in turn: no place for the size, an unknown record kind, and a null buffer with a
    // non-zero size.
    EXPECT_EQ(ORVAWinGetConf(1, space, sizeof space, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAWinGetConf(2, space, sizeof space, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAWinGetConf(1, nullptr, 8, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(WinConfTest, TheSameSettingsInAnotherCaseChangeNothing) {
    // The workgroup is compared without regard to case, and the server equals the first one
    // configured. The call reports success without writing a file or restarting Samba, so smb.conf
    // keeps its own spelling.
    ORVAWINCONF wanted{const_cast<char *>("office"), inet_addr("192.0.2.5")};
    EXPECT_EQ(ORVAWinSetConf(1, &wanted), 1);
    EXPECT_EQ(smbConf(), kSmbConf);
    EXPECT_EQ(info(), kInfo);
    EXPECT_TRUE(fakes.calls().empty()) << testing::PrintToString(fakes.calls());
}

TEST_F(WinConfTest, ANewWorkgroupRewritesGlobalAndRestartsSamba) {
    // Samba starts out switched off, which shows that setting the record also switches it on and
    // starts it.
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"no\"\nwins=\"manual\"\n");
    ORVAWINCONF wanted{const_cast<char *>("SALES-2"), inet_addr("192.0.2.5")};
    EXPECT_EQ(ORVAWinSetConf(1, &wanted), 1);
    const std::string conf = smbConf();
    EXPECT_NE(conf.find("\tworkgroup=SALES-2\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("198.51.100.9"), std::string::npos)
        << "a commented-out key is dropped, never revived";
    // Sections other than [global] must come through the rewrite byte for byte.
    EXPECT_NE(conf.find("[public]\n\tpath=/mnt/md0/public\n\tcomment=Public\n"), std::string::npos) << conf;
    EXPECT_EQ(info(), "runsamba=\"yes\"\nwins=\"manual\"\n");
    EXPECT_EQ(sambaStarts(), 1);
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(WinConfTest, ABadWorkgroupOrRecordChangesNothing) {
    // Covers an empty name, one of 16 bytes, characters that are not allowed in the name, blanks
    // at either end and control characters. A name with a line break would otherwise add a line of
    // its own to smb.conf.
    const std::vector<std::string> bad = {
        "",
        "SIXTEEN-BYTES-XX",
        "A,B",
        "A:B",
        "OFFICE\n\tpath=/",
        "OFF\rICE",
        "OFF\tICE",
        "A\\B",
        "A/B",
        "A*B",
        "A?B",
        "A\"B",
        "A<B",
        "A>B",
        "A|B",
        "A;B",
        "A=B",
        "A+B",
        " OFFICE",
        "OFFICE ",
        std::string("A\x7f", 2),
    };
    for (const std::string &name : bad) {
        ORVAWINCONF wanted{const_cast<char *>(name.c_str()), 0};
        // Cleared in each round, so that the error code cannot be a leftover from the name before.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAWinSetConf(1, &wanted), -1) << testing::PrintToString(name);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << testing::PrintToString(name);
    }
    ORVAWINCONF good{const_cast<char *>("FIFTEEN-BYTES-X"), 0};
    EXPECT_EQ(ORVAWinSetConf(2, &good), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAWinSetConf(1, nullptr), -1);
    ORVAWINCONF none{nullptr, 0};
    EXPECT_EQ(ORVAWinSetConf(1, &none), -1);
    // Checked once for all refused calls, before the accepted name below changes the file.
    EXPECT_EQ(smbConf(), kSmbConf);
    EXPECT_EQ(info(), kInfo);
    EXPECT_TRUE(fakes.calls().empty());

    // Runs last because it really writes. It shows the limit from the other side: 15 bytes pass
    // where 16 were refused.
    EXPECT_EQ(ORVAWinSetConf(1, &good), 1) << "fifteen bytes are a NetBIOS name";
    EXPECT_NE(smbConf().find("\tworkgroup=FIFTEEN-BYTES-X\n"), std::string::npos);
}

// What a WINS change writes in each mode, and where the server comes from.
TEST_F(WinConfTest, WinsModes) {
    struct Case {
        const char *what;
        const char *mode;   // "wins" before
        const char *server; // "wins server" before (nullptr: none)
        const char *dhcp;   // WINSSERVERS of DHCP (nullptr: none)
        const char *proto;  // BOOTPROTO of eth0
        // The caller passes the server it knew and the one it wants. Equal texts mean no change by
        // hand, and an empty new text asks for automatic WINS.
        const char *oldText;
        const char *newText;
        // 3 when the server was set by hand, 2 when it came from DHCP, 1 when it was removed, 0
        // when nothing changed.
        int result;
        const char *modeAfter;
        const char *serverAfter; // nullptr: the key is gone
    };
    const std::vector<Case> cases = {
        {"set by hand", "none", nullptr, nullptr, "dhcp", "", "192.0.2.7", 3, "manual", "192.0.2.7"},
        {"changed by hand", "manual", "192.0.2.5", "192.0.2.9", "dhcp", "192.0.2.5", "192.0.2.7", 3, "manual",
         "192.0.2.7"},
        {"same by hand", "manual", "192.0.2.5", "192.0.2.9", "dhcp", "192.0.2.5", "192.0.2.5", 0, "manual",
         "192.0.2.5"},
        {"automatic from DHCP", "manual", "192.0.2.5", "192.0.2.9 192.0.2.10", "dhcp", "192.0.2.5", "", 2,
         "dhcp", "192.0.2.9"},
        {"DHCP list split by tabs", "none", nullptr, "\t192.0.2.11\t192.0.2.12", "dhcp", "", "", 2, "dhcp",
         "192.0.2.11"},
        {"automatic, static interface", "manual", "192.0.2.5", "192.0.2.9", "static", "192.0.2.5", "", 1,
         "none", nullptr},
        {"automatic, no DHCP list", "dhcp", "192.0.2.9", nullptr, "dhcp", "192.0.2.9", "", 1, "none",
         nullptr},
        {"automatic, already none", "none", nullptr, nullptr, "dhcp", "", "", 0, "none", nullptr},
        {"DHCP server changed", "dhcp", "192.0.2.9", "192.0.2.10", "dhcp", "192.0.2.9", "192.0.2.9", 2,
         "dhcp", "192.0.2.10"},
        {"DHCP server the same", "dhcp", "192.0.2.9", "192.0.2.9", "dhcp", "192.0.2.9", "192.0.2.9", 0,
         "dhcp", "192.0.2.9"},
        {"DHCP gave none any more", "dhcp", "192.0.2.9", nullptr, "dhcp", "192.0.2.9", "192.0.2.9", 1, "none",
         nullptr},
    };
    for (const Case &c : cases) {
        std::string conf = "[global]\n\tworkgroup=OFFICE\n";
        if (c.server) conf += std::string("\twins server=") + c.server + "\n";
        sandbox.write("/usr/orva/etc/smb.conf", conf);
        sandbox.write("/etc/orvainfo.conf", std::string("runsamba=\"yes\"\nwins=\"") + c.mode + "\"\n");
        sandbox.write("/etc/sysconfig/network-scripts/ifcfg-eth0",
                      std::string("BOOTPROTO=") + c.proto + "\n");
        // A lease left by the case before would count as an offer in a case that is meant to have
        // none.
        std::remove(sandbox.path("/etc/dhcpc/dhcpcd-eth0.info").c_str());
        if (c.dhcp) dhcpGives(c.dhcp);

        EXPECT_EQ(ORVAWinSetWINS(c.oldText, c.newText, 0), c.result) << c.what;
        // Comparing the whole file shows that the mode is updated and runsamba is left as it was.
        EXPECT_EQ(info(), std::string("runsamba=\"yes\"\nwins=\"") + c.modeAfter + "\"\n") << c.what;
        const std::string after = smbConf();
        if (c.serverAfter)
            EXPECT_NE(after.find(std::string("\twins server=") + c.serverAfter + "\n"), std::string::npos)
                << c.what << "\n"
                << after;
        else
            EXPECT_EQ(after.find("wins server"), std::string::npos) << c.what << "\n" << after;
        EXPECT_EQ(test::smbConfComplaints(sandbox), "") << c.what;
    }
    EXPECT_EQ(sambaStarts(), 0) << "no restart was asked for";
}

TEST_F(WinConfTest, SetWinsRestartsSambaOnlyWhenAskedAndSwitchedOn) {
    // The last argument asks for a restart. It has an effect only if something changed and
    // runsamba is "yes".
    EXPECT_EQ(ORVAWinSetWINS("192.0.2.5", "192.0.2.7", 1), 3);
    EXPECT_EQ(sambaStarts(), 1);
    EXPECT_EQ(ORVAWinSetWINS("192.0.2.7", "192.0.2.7", 1), 0);
    EXPECT_EQ(sambaStarts(), 1) << "nothing changed";
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"no\"\nwins=\"manual\"\n");
    // The new server is still saved while Samba is off; only the restart is left out.
    EXPECT_EQ(ORVAWinSetWINS("192.0.2.7", "192.0.2.8", 1), 3);
    EXPECT_EQ(sambaStarts(), 1) << "Samba is switched off";
}

TEST_F(WinConfTest, SetWinsRefusesBadInputAndMissingKeys) {
    // Exactly four decimal parts are accepted. "192.0.2" and "0x7f.0.0.1" are here because
    // inet_addr would take both. Lists, host names and leading blanks are refused too.
    for (const char *bad : {"192.0.2", "192.0.2.256", "192.0.2.5\n\tpath=/", "192.0.2.5,192.0.2.6", "host",
                            " 192.0.2.5", "0x7f.0.0.1"}) {
        EXPECT_EQ(ORVAWinSetWINS("", bad, 0), -1) << bad;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << bad;
    }
    EXPECT_EQ(ORVAWinSetWINS(nullptr, "", 0), -1);
    EXPECT_EQ(ORVAWinSetWINS("", nullptr, 0), -1);
    EXPECT_EQ(smbConf(), kSmbConf);
    EXPECT_EQ(info(), kInfo);

    // The first text lacks runsamba and the second lacks wins. Either gap fails the call before
    // smb.conf is touched, so the two files cannot end up disagreeing.
    for (const char *content : {"wins=\"manual\"\n", "runsamba=\"yes\"\n"}) {
        sandbox.write("/etc/orvainfo.conf", content);
        EXPECT_EQ(ORVAWinSetWINS("192.0.2.5", "192.0.2.7", 0), -1) << content;
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), content);
    }
    EXPECT_EQ(smbConf(), kSmbConf);
    EXPECT_TRUE(fakes.calls().empty());
}

// The WINS server DHCP gives goes into smb.conf as a caller's would: a value that the caller's check
// refuses fails every call that would take it from DHCP, as the caller's does, and changes nothing.
TEST_F(WinConfTest, AWinsServerFromDhcpPassesTheCheckOfACallersServer) {
    const std::string conf = "[global]\n\tworkgroup=OFFICE\n\twins server=192.0.2.9\n";
    const std::string dhcpMode = "runsamba=\"yes\"\nwins=\"dhcp\"\n";
    // A server of 0 in the record asks for automatic WINS, which brings DHCP's value into play.
    ORVAWINCONF automatic{const_cast<char *>("OFFICE"), 0};
    struct Call {
        const char *what;
        std::function<int()> run;
    };
    // The four ways by which a server from DHCP can reach smb.conf.
    const Call calls[] = {
        {"automatic", [] { return ORVAWinSetWINS("192.0.2.9", "", 0); }},
        {"the same server in DHCP mode", [] { return ORVAWinSetWINS("192.0.2.9", "192.0.2.9", 0); }},
        {"refresh", [] { return ORVAWinRefreshWINS(1); }},
        {"a record with automatic WINS", [&] { return ORVAWinSetConf(1, &automatic); }},
    };
    for (const char *bad : {"192.0.2.5\n\tpath=/", "[global]", "\x1b[2J192.0.2.5", "wins.example.com",
                            "192.0.2.256", "192.0.2.5;x"}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAWinSetWINS("192.0.2.9", bad, 0), -1) << bad;
        // The code the caller's own value produces becomes the expected code for the same value
        // from DHCP.
        const int callersCode = OLIBErrGet();
        dhcpGives(bad);
        for (const Call &call : calls) {
            // Both files are written again for each call, so that no call depends on what the one
            // before left.
            sandbox.write("/usr/orva/etc/smb.conf", conf);
            sandbox.write("/etc/orvainfo.conf", dhcpMode);
            OLIBErrSet(0);
            EXPECT_EQ(call.run(), -1) << bad << ": " << call.what;
            EXPECT_EQ(OLIBErrGet(), callersCode) << bad << ": " << call.what;
            EXPECT_EQ(smbConf(), conf) << bad << ": " << call.what;
            EXPECT_EQ(info(), dhcpMode) << bad << ": " << call.what;
        }
    }
    EXPECT_EQ(sambaStarts(), 0);

    // The counterpart to the refusals: with the same files, a good address is taken, so the
    // failures above came from the value alone.
    dhcpGives("192.0.2.30");
    EXPECT_EQ(ORVAWinRefreshWINS(0), 2);
    EXPECT_NE(smbConf().find("\twins server=192.0.2.30\n"), std::string::npos) << smbConf();
}

TEST_F(WinConfTest, RefreshTakesTheDhcpServerOrKeepsOneSetByHand) {
    dhcpGives("192.0.2.30");
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=OFFICE\n\twins server=192.0.2.5\n");
    // The mode is still "manual" from the fixture, so DHCP's offer is ignored.
    EXPECT_EQ(ORVAWinRefreshWINS(0), 0) << "set by hand";
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nwins=\"dhcp\"\n");
    EXPECT_EQ(ORVAWinRefreshWINS(1), 2);
    EXPECT_NE(smbConf().find("\twins server=192.0.2.30\n"), std::string::npos) << smbConf();
    EXPECT_EQ(sambaStarts(), 1);
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=OFFICE\n");
    // Mode "none" does not keep DHCP out: with no server configured, a refresh takes the one
    // offered.
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nwins=\"none\"\n");
    EXPECT_EQ(ORVAWinRefreshWINS(0), 2) << "no server: DHCP's";
}

TEST_F(WinConfTest, SetConfWithAutomaticWinsTakesDhcpOrNone) {
    dhcpGives("192.0.2.40");
    // The workgroup stays the same, so the change comes only from the 0, which swaps the manual
    // server for DHCP's.
    ORVAWINCONF wanted{const_cast<char *>("OFFICE"), 0};
    EXPECT_EQ(ORVAWinSetConf(1, &wanted), 1);
    EXPECT_NE(smbConf().find("\twins server=192.0.2.40\n"), std::string::npos) << smbConf();
    EXPECT_EQ(info(), "runsamba=\"yes\"\nwins=\"dhcp\"\nrunftpd=\"no\"\n");
    EXPECT_EQ(sambaStarts(), 1);

    // With a static interface the same record removes the server and sets the mode to "none",
    // although the lease file is still there.
    sandbox.write("/etc/sysconfig/network-scripts/ifcfg-eth0", "BOOTPROTO=static\n");
    EXPECT_EQ(ORVAWinSetConf(1, &wanted), 1);
    EXPECT_EQ(smbConf().find("wins server"), std::string::npos) << smbConf();
    EXPECT_EQ(info(), "runsamba=\"yes\"\nwins=\"none\"\nrunftpd=\"no\"\n");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
}

TEST_F(WinConfTest, TheNetworkSwitchStartsAndStopsSamba) {
    // No wins key is needed here; the switch depends on runsamba alone.
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"no\"\n");
    EXPECT_EQ(OrvaWinNetwork(1), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "runsamba=\"yes\"\n");
    EXPECT_EQ(sambaStarts(), 1);
    EXPECT_EQ(OrvaWinNetwork(0), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "runsamba=\"no\"\n");
    // The query reports the state just saved.
    EXPECT_EQ(ORVAWinQueryNetwork(), 0);
}

// The settings restart Samba through the service control they are handed, never around it: the
// runner sees each Samba action alone, and the switch succeeds only when Samba alone was done.
struct RecordingRunner {
    // run is a static function without an object, so its record and its answer are static too.
    // They outlive a case and have to be reset before each one.
    static inline std::vector<ORVANETSERVICE> asked;
    static inline int answer = ORVA_NETSERV_BIT_SAMBA;
    static Result<int> run(int kind, const ORVANETSERVICE *services) {
        EXPECT_EQ(kind, 1);
        asked.push_back(*services);
        // A negative answer stands for a service control that failed, as opposed to one that did
        // the wrong set of services.
        if (answer < 0) return Status(err::ConversionFailed);
        return answer;
    }
};

TEST_F(WinConfTest, SambaIsRestartedThroughTheServiceControlTheSettingsAreGiven) {
    struct Case {
        const char *what;
        std::function<int()> call;
        int answer;
        int sambaAction;
        int result;
    };
    // The last case captures this record by reference, and the record points to the array below,
    // so both have to live until the loop ends.
    ORVAWINCONF wanted{};
    char workgroup[] = "NEWGROUP";
    wanted.szWorkgroup = workgroup;
    wanted.ulWinsServer = inet_addr("192.0.2.5");
    // The switch asks for action 2 to turn Samba on and 1 to turn it off, and a new workgroup asks
    // for 3. An answer that has the FTP bit besides Samba's fails the call, because it is not
    // exactly the service requested.
    const std::vector<Case> cases = {
        {"switch on", [] { return oneOrFail(win::winNetwork(1, RecordingRunner::run)); },
         ORVA_NETSERV_BIT_SAMBA, 2, 1},
        {"switch off", [] { return oneOrFail(win::winNetwork(0, RecordingRunner::run)); },
         ORVA_NETSERV_BIT_SAMBA, 1, 1},
        {"another service done too", [] { return oneOrFail(win::winNetwork(1, RecordingRunner::run)); },
         ORVA_NETSERV_BIT_SAMBA | ORVA_NETSERV_BIT_FTP, 2, -1},
        {"control failed", [] { return oneOrFail(win::winNetwork(1, RecordingRunner::run)); }, -1, 2, -1},
        {"new workgroup", [&] { return oneOrFail(win::setConf(1, &wanted, RecordingRunner::run)); },
         ORVA_NETSERV_BIT_SAMBA, 3, 1},
    };
    for (const Case &c : cases) {
        RecordingRunner::asked.clear();
        RecordingRunner::answer = c.answer;
        EXPECT_EQ(c.call(), c.result) << c.what;
        // Stops here if the runner was not called exactly once, since the comparison below reads
        // the first entry.
        ASSERT_EQ(RecordingRunner::asked.size(), 1u) << c.what;
        // Everything but iSamba stays zero, so comparing the whole record shows that no other
        // service was asked for.
        ORVANETSERVICE expected{};
        expected.iSamba = c.sambaAction;
        EXPECT_EQ(std::memcmp(&RecordingRunner::asked[0], &expected, sizeof expected), 0) << c.what;
    }
    EXPECT_EQ(sambaStarts(), 0) << "only the runner acts on the services";
}

// Needs no sandbox: a null buffer or a size of 0 is refused on the arguments alone.
TEST(WinConfChecks, DhcpWinsArguments) {
    char buffer[8];
    EXPECT_EQ(win::WINIGetDHCPWINS(nullptr, 8), -1);
    EXPECT_EQ(win::WINIGetDHCPWINS(buffer, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

} // namespace
} // namespace orva
