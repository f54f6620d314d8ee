// The AFP server line's protocols and zone, the zones of the AppleTalk interface, and the check of
// those zones against what getzones reports: the files written (whole, as golden texts), the
// daemons signalled and the scripts started.
#include <gtest/gtest.h>

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/lock.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvaapple/apple_service.h"
#include "sdk/orvaapple/apple_settings.h"
#include "sdk/orvaapple/apple_zones.h"
#include "sdk/orvanet1/server_name.h"
#include "services.h"

namespace orva {
namespace {

using test::FakeTool;
using test::HelperProcess;
using Calls = std::vector<std::string>;

constexpr char kConf[] = "/usr/orva/etc/afpd.conf";
constexpr char kLine[] = "Orva:AFPServer@Office -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n";
// eth01 begins with eth0 and comes first, so an interface has to match as a whole word, or the
// zone Wrong would turn up. -ZONE is in capitals and still counts. Sales Floor is the first zone
// of eth0 while the server line has Office, so the tests can tell the first zone from the AFP
// zone.
constexpr char kAtalkd[] = "# AppleTalk interfaces\n"
                           "eth01 -phase 2 -zone \"Wrong\"\n"
                           "eth0 -phase 2 -net 0-65534 -ZONE \"Sales Floor\" -zone \"Office\"\n";

class AppleSettingsTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.write("/etc/orvainfo.conf", "AppleTalk=\"eth0\"\n");
        sandbox.write(kConf, kLine);
        sandbox.write("/usr/orva/etc/atalkd.conf", kAtalkd);
        // The server name that the zone calls write is this name up to the first dot: nas.
        sandbox.write("/.platform/hostname", "nas.example.lan");
        sandbox.mkdir("/var/run");
        sandbox.mkdir("/tmp");
        // The wait is kept outside the fixture, and a test below shortens it to 300 ms, so it is
        // set again before each test.
        apple::setGetzonesWait(std::chrono::seconds(5));
    }
    void TearDown() override {
        // The lock test sets this to 0, which must not carry over to the tests that follow.
        apple::setLockSeconds(5);
        OLIBFileLockCloseAll();
    }
    void pidFile(const std::string &daemon, HelperProcess &process) const {
        sandbox.write("/var/run/" + daemon + ".pid", std::to_string(process.pid()) + "\n");
    }
    void getzones(const std::string &output, int status = 0) const {
        sandbox.install(FakeTool("getzones").at("/usr/orva/bin/getzones").prints(output).exits(status));
    }

    test::ServiceFakes fakes{sandbox};
};

TEST_F(AppleSettingsTest, NetworkRewritesTheServerLineAsTheWholeFile) {
    const std::string longModules(300, 'u');
    struct Case {
        const char *what;
        std::string before;
        int bits, mask;
        std::string after;
    };
    // A protocol changes when its bit is in mask, and then takes its value from bits: 1 is TCP, 2
    // is DDP. With bits 1 and mask 2 on a line that has both, DDP goes off because 2 is missing
    // from bits, and -tcp stays because TCP is outside the mask, not because its bit is set. Mask
    // 0 still writes the file: the server line's blanks become single spaces and the other lines
    // go.
    const std::vector<Case> cases = {
        {"both off", kLine, 0, 3,
         "Orva:AFPServer@Office -notcp -noddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n"},
        {"TCP on, DDP kept", "Orva -notcp -noddp -uamlist uams_guest.so -nouservol\n", 1, 1,
         "Orva -tcp -noddp -uamlist uams_guest.so -nouservol\n"},
        {"DDP on again", kLine, 3, 2, kLine},
        {"DDP off only", kLine, 1, 2,
         "Orva:AFPServer@Office -tcp -noddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n"},
        {"mask 0 keeps the line, drops the others",
         "# AFP server\nOrva\t-tcp  -ddp -uamlist x.so -nouservol\n# end\n", 0, 0,
         "Orva -tcp -ddp -uamlist x.so -nouservol\n"},
        {"a server line past 256 bytes stays whole",
         "Orva -notcp -ddp -uamlist " + longModules + " -nouservol", 1, 1,
         "Orva -tcp -ddp -uamlist " + longModules + " -nouservol\n"},
    };
    for (const Case &c : cases) {
        sandbox.write(kConf, c.before);
        // The third argument 0 leaves the daemons alone, so no row needs a pid file.
        EXPECT_EQ(ORVAAppleNetwork(c.bits, c.mask, 0), 0) << c.what;
        EXPECT_EQ(sandbox.read(kConf), c.after) << c.what;
    }
    EXPECT_EQ(sandbox.list("/usr/orva/etc"),
              (std::vector<std::string>{"afpd.conf", "atalkd.conf", "rc.atalk", "rc.d"}));
    EXPECT_EQ(fakes.calls(), Calls{});
}

TEST_F(AppleSettingsTest, NetworkRefusesALineItCannotRewriteAndChangesNothing) {
    struct Case {
        const char *conf; // nullptr: no file
        int code;
    };
    // The rewrite asks for more than the query does: ORVAAppleQueryNetwork reads "Orva -notcp -ddp
    // -nouservol", but a line without a module list is refused here with 0x4000.
    const std::vector<Case> cases = {
        {nullptr, 0x0900},
        {"Orva -tcp -ddp -uamlist uams_guest.so\n", 0x2000}, // no server line
        {"Orva -tcp -ddp -nouservol\n", 0x4000},             // no module list
        {"# Orva -tcp -ddp -uamlist x.so -nouservol\n", 0x2000},
    };
    for (const Case &c : cases) {
        std::remove(sandbox.path(kConf).c_str());
        if (c.conf != nullptr) sandbox.write(kConf, c.conf);
        OLIBErrSet(0);
        EXPECT_EQ(ORVAAppleSetNetwork(3, 3), -1) << (c.conf ? c.conf : "no file");
        EXPECT_EQ(OLIBErrGet(), c.code) << (c.conf ? c.conf : "no file");
        EXPECT_EQ(sandbox.exists(kConf) ? sandbox.read(kConf) : "", c.conf ? c.conf : "");
    }
}

TEST_F(AppleSettingsTest, NetworkWithRestartStopsOrReloadsAfpd) {
    HelperProcess atalkd;
    pidFile("atalkd", atalkd);
    {
        HelperProcess afpd;
        pidFile("afpd", afpd);
        // With no protocol left afpd is stopped; a SIGHUP here would mean that it was reloaded
        // instead.
        EXPECT_EQ(ORVAAppleSetNetwork(0, 3), 0);
        EXPECT_EQ(afpd.endingSignal(), SIGTERM);
    }
    {
        HelperProcess afpd;
        pidFile("afpd", afpd);
        // With 1 as third argument ORVAAppleNetwork acts on the daemon as ORVAAppleSetNetwork
        // does. DDP alone is switched on, on a line with both off, so the running afpd gets SIGHUP
        // and the query gives 2.
        EXPECT_EQ(ORVAAppleNetwork(ORVA_APPLE_DDP, ORVA_APPLE_DDP, 1), 0);
        EXPECT_EQ(afpd.endingSignal(), SIGHUP);
        EXPECT_EQ(ORVAAppleQueryNetwork(), ORVA_APPLE_DDP);
    }
    // Switched on while afpd is down: it is started.
    std::remove(sandbox.path("/var/run/afpd.pid").c_str());
    EXPECT_EQ(ORVAAppleSetNetwork(ORVA_APPLE_TCP, ORVA_APPLE_TCP), 0);
    EXPECT_EQ(fakes.calls(), Calls{"afpd"});
    EXPECT_EQ(ORVAAppleQueryNetwork(), 3);

    // The daemon action's failure is the result; the line is written all the same.
    std::remove(sandbox.path("/var/run/atalkd.pid").c_str());
    // DDP stays on, so afpd is not to be stopped, and the other actions need atalkd, whose pid
    // file is now gone. A caller that sees -1 must not conclude that the configuration is
    // unchanged.
    EXPECT_EQ(ORVAAppleSetNetwork(0, ORVA_APPLE_TCP), -1);
    EXPECT_EQ(ORVAAppleQueryNetwork(), ORVA_APPLE_DDP);
}

TEST_F(AppleSettingsTest, ZoneValueIsTheTextAfterAfpServerWhenItFits) {
    struct Case {
        const char *conf;
        int size;
        const char *zone;
    };
    // Office takes 6 characters and a NUL: size 7 holds it, size 6 does not, and the call then
    // gives an empty text with result 0. A caller cannot tell a zone that did not fit from a line
    // without one.
    const std::vector<Case> cases = {
        {kLine, 64, "Office"},
        {kLine, 7, "Office"},
        {kLine, 6, ""}, // no room for its NUL
        {"Orva -tcp -ddp -uamlist x.so -nouservol\n", 64, ""},
        {"Orva:AFPServer@ -tcp -ddp -uamlist x.so -nouservol\n", 64, ""},
        {"# Orva:AFPServer@Old -nouservol\nOrva:AFPServer@New -tcp -nouservol\n", 64, "New"},
    };
    for (const Case &c : cases) {
        sandbox.write(kConf, c.conf);
        char buffer[64];
        // The fill makes sure that an empty answer was written by the call and was not there
        // before.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(apple::ORVAAppleIGetZoneValue(buffer, c.size), 0) << c.conf;
        EXPECT_STREQ(buffer, c.zone) << c.conf;
    }
    char buffer[8];
    OLIBErrSet(0);
    EXPECT_EQ(apple::ORVAAppleIGetZoneValue(nullptr, 8), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(apple::ORVAAppleIGetZoneValue(buffer, 0), -1);
    sandbox.write(kConf, "Orva -tcp -ddp\n");
    EXPECT_EQ(apple::ORVAAppleIGetZoneValue(buffer, 8), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2000);
}

TEST_F(AppleSettingsTest, SetZoneValueNamesTheServerAfterTheHostAndKeepsOtherLines) {
    struct Case {
        const char *zone;
        std::string after;
    };
    const std::string comment = "# AFP server\n";
    // The name Orva is replaced by the host's in each row, although the call is given just a zone.
    // Without a zone the ":AFPServer@" part goes too, leaving "nas -tcp". The comment line stays,
    // whereas ORVAAppleNetwork writes the server line as the whole file.
    const std::vector<Case> cases = {
        {"Lab", comment + "nas:AFPServer@Lab -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n"},
        {"*", comment + "nas:AFPServer@* -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n"},
        {"", comment + "nas -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n"},
    };
    for (const Case &c : cases) {
        sandbox.write(kConf, comment + kLine);
        EXPECT_EQ(apple::ORVAAppleISetZoneValue(c.zone), 0) << c.zone;
        EXPECT_EQ(sandbox.read(kConf), c.after) << c.zone;
    }
    sandbox.write(kConf, kLine);
    EXPECT_EQ(apple::ORVAAppleIClearZoneValue(), 0);
    EXPECT_EQ(sandbox.read(kConf), "nas -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n");

    // A zone that would split the line's first word or add a line, a missing server line, a single
    // word and no host name change nothing.
    for (const char *zone :
         {static_cast<const char *>(nullptr), "Sales Floor", "Lab\n-x", "Lab\t", "\"Lab\""}) {
        sandbox.write(kConf, kLine);
        OLIBErrSet(0);
        EXPECT_EQ(apple::ORVAAppleISetZoneValue(zone), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
        EXPECT_EQ(sandbox.read(kConf), kLine);
    }
    for (const char *conf : {"Orva -tcp -ddp\n", "-nouservol\n"}) {
        sandbox.write(kConf, conf);
        EXPECT_EQ(apple::ORVAAppleISetZoneValue("Lab"), -1) << conf;
        EXPECT_EQ(sandbox.read(kConf), conf);
    }
    sandbox.write(kConf, kLine);
    sandbox.write("/.platform/hostname", "");
    EXPECT_EQ(apple::ORVAAppleISetZoneValue("Lab"), -1);
    EXPECT_EQ(sandbox.read(kConf), kLine);
}

TEST_F(AppleSettingsTest, GetZonesAnswersPackedNamesSizeFirst) {
    constexpr int kSlot = sizeof(char *);
    struct Case {
        const char *what;
        int flags;
        const char *afpLine;
        int result;
        std::vector<std::string> names;
    };
    // When flags hold more than one bit, kZonesAll wins over kZonesFirst and kZonesFirst over
    // kZonesAfp. An AFP line without a zone answers the interface's first zone, Sales Floor, and
    // not an empty list. The names come in the order of atalkd.conf.
    const std::vector<Case> cases = {
        {"all zones", apple::kZonesAll, kLine, 2, {"Sales Floor", "Office"}},
        {"all before first", apple::kZonesAll | apple::kZonesFirst, kLine, 2, {"Sales Floor", "Office"}},
        {"first zone", apple::kZonesFirst, kLine, 1, {"Sales Floor"}},
        {"first before AFP", apple::kZonesFirst | apple::kZonesAfp, kLine, 1, {"Sales Floor"}},
        {"AFP zone", apple::kZonesAfp, kLine, 1, {"Office"}},
        {"AFP line without zone", apple::kZonesAfp, "Orva -tcp -nouservol\n", 1, {"Sales Floor"}},
    };
    for (const Case &c : cases) {
        sandbox.write(kConf, c.afpLine);
        int needed = -1;
        // A null buffer with size 0 is the size query: it still returns the count and stores the
        // bytes needed.
        EXPECT_EQ(apple::ORVAAppleIGetZones(c.flags, 1, "eth0", nullptr, 0, &needed), c.result) << c.what;
        // The answer needs one pointer per name, a null pointer at the end of them, and each text
        // with its NUL. For Sales Floor and Office with 8-byte pointers that is 8 + (8 + 12) + (8
        // + 7) = 43 bytes.
        int expected = kSlot;
        for (const std::string &name : c.names)
            expected += kSlot + static_cast<int>(name.size()) + 1;
        EXPECT_EQ(needed, expected) << c.what;

        // Elements of type char * give the alignment that the pointers at the front need. The
        // division rounds down, so one slot is added: 43 / 8 + 1 = 6 slots, 48 bytes.
        std::vector<char *> buffer(static_cast<size_t>(needed) / kSlot + 1);
        int again = -1;
        EXPECT_EQ(apple::ORVAAppleIGetZones(c.flags, 1, "eth0", buffer.data(), needed, &again), c.result)
            << c.what;
        EXPECT_EQ(again, needed);
        std::vector<std::string> got;
        for (char **name = buffer.data(); *name != nullptr; ++name)
            got.emplace_back(*name);
        EXPECT_EQ(got, c.names) << c.what;

        OLIBErrSet(0);
        // One byte short is a failure with 0x0100, not a shortened list.
        EXPECT_EQ(apple::ORVAAppleIGetZones(c.flags, 1, "eth0", buffer.data(), needed - 1, &again), -1)
            << c.what;
        EXPECT_EQ(OLIBErrGet(), 0x0100) << c.what;
    }
}

TEST_F(AppleSettingsTest, GetZonesEdgesAndErrors) {
    constexpr int kSlot = sizeof(char *);
    // eth1 has no zone, eth2 ends in a -zone without a name, eth3 has a name without quotes, and
    // eth4 has blanks inside the quotes, which are trimmed.
    sandbox.write("/usr/orva/etc/atalkd.conf", "eth1 -phase 2\neth2 -zone \"Lab\" -zone\neth3 -zone Lab\n"
                                               "eth4 -zone \"  Padded  \"\n");
    char *buffer[16];
    int needed = 0;
    // An interface without zones answers the first zone as an empty string.
    EXPECT_EQ(apple::ORVAAppleIGetZones(apple::kZonesFirst, 1, "eth1", buffer, sizeof buffer, &needed), 1);
    EXPECT_EQ(needed, 2 * kSlot + 1);
    EXPECT_STREQ(buffer[0], "");
    EXPECT_EQ(buffer[1], nullptr);
    // The same interface gives no name at all here: kZonesAll lists what is configured, so the
    // count is 0 and the array holds just its null pointer.
    EXPECT_EQ(apple::ORVAAppleIGetZones(apple::kZonesAll, 1, "eth1", buffer, sizeof buffer, &needed), 0);
    EXPECT_EQ(buffer[0], nullptr);
    EXPECT_EQ(apple::ORVAAppleIGetZones(apple::kZonesFirst, 1, "eth4", buffer, sizeof buffer, &needed), 1);
    EXPECT_STREQ(buffer[0], "Padded");

    struct Case {
        const char *what;
        int flags;
        const char *interface;
        bool withBuffer;
        int size;
        bool withNeeded;
        int code;
    };
    // Buffer and size must agree: both absent for the size query, or both given. "eth" is the
    // beginning of each configured name and still unknown. 0x2000 stands for an interface that is
    // not there, 0x4000 for a zone entry in the wrong form.
    const std::vector<Case> cases = {
        {"no interface", apple::kZonesAll, nullptr, true, sizeof buffer, true, 0x0D00},
        {"no needed", apple::kZonesAll, "eth1", true, sizeof buffer, false, 0x0D00},
        {"negative size", apple::kZonesAll, "eth1", false, -1, true, 0x0D00},
        {"buffer of size 0", apple::kZonesAll, "eth1", true, 0, true, 0x0D00},
        {"size without buffer", apple::kZonesAll, "eth1", false, 8, true, 0x0D00},
        {"no flag", 8, "eth1", true, sizeof buffer, true, 0x0D00},
        {"unknown interface", apple::kZonesAll, "eth", true, sizeof buffer, true, 0x2000},
        {"zone without name", apple::kZonesAll, "eth2", true, sizeof buffer, true, 0x4000},
        {"unquoted name", apple::kZonesFirst, "eth3", true, sizeof buffer, true, 0x4000},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(apple::ORVAAppleIGetZones(c.flags, 1, c.interface, c.withBuffer ? buffer : nullptr, c.size,
                                            c.withNeeded ? &needed : nullptr),
                  -1)
            << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }
    std::remove(sandbox.path("/usr/orva/etc/atalkd.conf").c_str());
    EXPECT_EQ(apple::ORVAAppleIGetZones(apple::kZonesAll, 1, "eth0", nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
}

TEST_F(AppleSettingsTest, CheckZonesLeavesEverythingWhenTheNetworkReportsTheConfiguredZones) {
    HelperProcess atalkd, afpd;
    pidFile("atalkd", atalkd);
    pidFile("afpd", afpd);
    // Order, CR LF, blanks around a name and empty lines make no difference to the comparison, so
    // both reports equal the configured zones.
    for (const char *report : {"Office\nSales Floor\n", "Sales Floor\r\n  Office  \n\n"}) {
        getzones(report);
        EXPECT_EQ(ORVAAppleCheckZones(), 1) << report;
        // The report is kept as getzones printed it, without the trimming that the comparison
        // does.
        EXPECT_EQ(sandbox.read("/tmp/applezone"), report);
        EXPECT_EQ(sandbox.read(kConf), kLine);
    }
    EXPECT_EQ(fakes.calls(), (Calls{"getzones -l", "getzones -l"}));
    EXPECT_TRUE(atalkd.alive());
    EXPECT_TRUE(afpd.alive());
}

TEST_F(AppleSettingsTest, CheckZonesResetsTheZoneAndRestartsAppleTalkWhenTheZonesDiffer) {
    // One zone missing, one too many, and the right number with one name cut short; a comparison
    // by count, or by the beginning of a name, would miss the last.
    for (const char *report : {"Office\n", "Office\nSales Floor\nAnnex\n", "Office\nSales\n"}) {
        HelperProcess atalkd, afpd;
        pidFile("atalkd", atalkd);
        pidFile("afpd", afpd);
        sandbox.write(kConf, kLine);
        sandbox.write("/.fakebin/calls.log", "");
        getzones(report);
        EXPECT_EQ(ORVAAppleCheckZones(), 0) << report;
        EXPECT_EQ(sandbox.read(kConf),
                  "nas:AFPServer@* -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n");
        EXPECT_EQ(atalkd.endingSignal(), SIGTERM) << report;
        EXPECT_EQ(afpd.endingSignal(), SIGTERM) << report;
        // The call log is compared once the script is known to have started; read right after the
        // check, it might not hold rc.atalk yet.
        ASSERT_TRUE(test::waitForAppleTalkScript(sandbox)) << report;
        EXPECT_EQ(fakes.calls(), (Calls{"getzones -l", "rc.atalk"})) << report;
        test::endAppleTalkScript(sandbox);
    }
}

TEST_F(AppleSettingsTest, CheckZonesChangesNothingWhenGetzonesFailsHangsOrReportsNothing) {
    HelperProcess atalkd, afpd;
    pidFile("atalkd", atalkd);
    pidFile("afpd", afpd);
    // A report from an earlier run. It must survive the failures below, so the output of a
    // getzones that fails or hangs may not replace it.
    sandbox.write("/tmp/applezone", "Office\nSales Floor\n");
    // A getzones that ends is waited for as long as on the appliance, however loaded the machine;
    // only the one that never ends meets a shortened wait.
    const auto hangWait = std::chrono::milliseconds(300);
    struct Case {
        const char *what;
        FakeTool tool;
        int code;
        bool hangs;
    };
    // The first tool prints a configured zone but exits with 1, and the last prints one and then
    // hangs; neither output is used. The exec lets sleep take over the shell's process, so ending
    // that one process ends the tool.
    const std::vector<Case> cases = {
        {"fails", FakeTool("getzones").prints("Office\n").exits(1), 0x2A00, false},
        {"reports nothing", FakeTool("getzones").prints(""), 0x2000, false},
        {"reports blank lines", FakeTool("getzones").prints("\n \n"), 0x2000, false},
        {"never ends", FakeTool("getzones").runs("echo Office; exec sleep 30"), 0x2A00, true},
    };
    for (const Case &c : cases) {
        FakeTool tool = c.tool;
        sandbox.install(tool.at("/usr/orva/bin/getzones"));
        apple::setGetzonesWait(c.hangs ? hangWait : std::chrono::seconds(5));
        OLIBErrSet(0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ORVAAppleCheckZones(), -1) << c.what;
        // 3 s lies well above the shortened wait of 300 ms and below both the usual 5 s and the
        // tool's 30 s, so it shows that the shortened wait was applied.
        if (c.hangs) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
        }
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
        EXPECT_EQ(sandbox.read(kConf), kLine) << c.what;
        EXPECT_EQ(sandbox.read("/tmp/applezone"), "Office\nSales Floor\n") << c.what;
    }
    EXPECT_TRUE(atalkd.alive());
    EXPECT_TRUE(afpd.alive());
    EXPECT_FALSE(sandbox.exists("/.services/atalk-started"));

    // No AppleTalk interface: nothing either.
    getzones("Office\n");
    sandbox.write("/etc/orvainfo.conf", "AppleTalk=\"\"\n");
    EXPECT_EQ(ORVAAppleCheckZones(), -1);
    EXPECT_EQ(sandbox.read(kConf), kLine);
    EXPECT_TRUE(afpd.alive());
}

TEST_F(AppleSettingsTest, ALockHeldByAnotherToolFailsEveryCallAndChangesNothing) {
    // With 0 seconds to wait, a taken lock fails a call without the 5 s that TearDown restores.
    apple::setLockSeconds(0);
    HelperProcess atalkd, afpd;
    pidFile("atalkd", atalkd);
    pidFile("afpd", afpd);
    // This zone is not configured, so a check that got past the lock would find a difference and
    // rewrite afpd.conf, and getzones would show in the call log.
    getzones("Elsewhere\n");
    test::LockHolder holder(sandbox, "lock_apple");
    ASSERT_TRUE(holder.holding());
    struct Case {
        const char *what;
        int (*call)();
    };
    // Calls that just read are in the table as well: the protocol query and the zone list need the
    // lock too, and fail with OLIB_ERR_LOCK instead of answering from the files.
    const Case cases[] = {
        {"protocol query", [] { return ORVAAppleQueryNetwork(); }},
        {"protocol switch", [] { return ORVAAppleSetNetwork(0, ORVA_APPLE_TCP); }},
        {"daemon control", [] { return zeroOrFail(apple::ORVAAppleIService(apple::kReload)); }},
        {"zone setter", [] { return apple::ORVAAppleISetZoneValue("Lab"); }},
        {"server name", [] { return apple::APPLEISetServName("nas"); }},
        {"zone check", [] { return ORVAAppleCheckZones(); }},
        {"zone list",
         [] {
             int needed = 0;
             return apple::ORVAAppleIGetZones(apple::kZonesAll, 1, "eth0", nullptr, 0, &needed);
         }},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK) << c.what;
    }
    EXPECT_EQ(sandbox.read(kConf), kLine);
    EXPECT_EQ(fakes.calls(), Calls{});
    EXPECT_TRUE(afpd.alive());

    // The same call succeeds once the lock is free, so its failure above came from the lock.
    // APPLEISetServName replaces the part before ":AFPServer@"; the zone Office stays.
    holder.release();
    EXPECT_EQ(apple::APPLEISetServName("nas"), 0);
    EXPECT_EQ(sandbox.read(kConf),
              "nas:AFPServer@Office -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n");
}

} // namespace
} // namespace orva
