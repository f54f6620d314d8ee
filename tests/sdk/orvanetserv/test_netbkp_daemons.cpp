// The switches that say whether Samba and the network backup may run, and the network-backup
// daemons switched on and off.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/netbkp.h>
#include <orva/win.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "sdk/orvanetserv/netbkp_daemons.h"
#include "services.h"

namespace orva {
namespace {

using Calls = std::vector<std::string>;

// Script runs are recorded by the fakes and read back through fakes.calls(). The model's
// supportssh is "yes" unless a test rewrites it, so sshd belongs to the expected scripts by
// default.
class NetBkpDaemonsTest : public test::SandboxTest {
  protected:
    void SetUp() override { sandbox.write("/etc.defaults/orvainfo.conf", "supportssh=\"yes\"\n"); }
    void TearDown() override { OLIBFileLockCloseAll(); }

    // Built after the base class's sandbox, which it refers to, and destroyed before it.
    test::ServiceFakes fakes{sandbox};
};

TEST_F(NetBkpDaemonsTest, SwitchesAreOnOnlyForYesInAnyCase) {
    struct Case {
        const char *value; // nullptr: absent
        int on;
    };
    // "yes please" is off: the whole value is compared, not just its beginning.
    const std::vector<Case> cases = {
        {"yes", 1}, {"YES", 1}, {"Yes", 1}, {"no", 0}, {"", 0}, {"yes please", 0}, {nullptr, 0},
    };
    for (const Case &c : cases) {
        for (const char *key : {"runnetbkp", "runsamba"}) {
            // An absent key is tested with an empty file that exists; the missing file has its own
            // check after the loop.
            sandbox.write("/etc/orvainfo.conf", c.value ? std::string(key) + "=\"" + c.value + "\"\n" : "");
            const int on = std::string(key) == "runnetbkp" ? BlORVANetBkpIsEnabled() : ORVAWinQueryNetwork();
            EXPECT_EQ(on, c.on) << key << "=" << (c.value ? c.value : "(absent)");
        }
    }
    std::remove(sandbox.path("/etc/orvainfo.conf").c_str());
    EXPECT_EQ(BlORVANetBkpIsEnabled(), 0);
    EXPECT_EQ(ORVAWinQueryNetwork(), 0);
}

// The stored value, read without regard to case, is compared with the state asked for. Only a
// difference runs scripts and rewrites the key: "No" with 1 counts as a change and ends as "yes",
// while "yes" with 1 leaves the log empty.
TEST_F(NetBkpDaemonsTest, TheServiceSwitchActsOnlyWhenItChanges) {
    struct Case {
        const char *before;
        const char *defaults;
        int on;
        Calls calls;
        const char *after;
    };
    const Calls startAll = {"S84rsyncd.sh start", "S85orvanetbkpd.sh start", "S95sshd.sh start"};
    const Calls stopAll = {"S84rsyncd.sh stop", "S85orvanetbkpd.sh stop", "S95sshd.sh stop"};
    // In the last two rows supportssh is missing or spelled "Yes". Both leave sshd out, and the
    // switch still answers 0.
    const std::vector<Case> cases = {
        {"no", "supportssh=\"yes\"\n", 1, startAll, "yes"},
        {"yes", "supportssh=\"yes\"\n", 0, stopAll, "no"},
        {"yes", "supportssh=\"yes\"\n", 1, {}, "yes"},
        {"no", "supportssh=\"yes\"\n", 0, {}, "no"},
        {"no", "", 1, {"S84rsyncd.sh start", "S85orvanetbkpd.sh start"}, "yes"},
        {"No", "supportssh=\"Yes\"\n", 1, {"S84rsyncd.sh start", "S85orvanetbkpd.sh start"}, "yes"},
    };
    for (const Case &c : cases) {
        // Empties the log so that a row is compared with its own calls alone.
        sandbox.write("/.fakebin/calls.log", "");
        sandbox.write("/etc/orvainfo.conf", std::string("runnetbkp=\"") + c.before + "\"\n");
        sandbox.write("/etc.defaults/orvainfo.conf", c.defaults);
        EXPECT_EQ(ORVANetBkpService(c.on), 0) << c.before << " " << c.on;
        EXPECT_EQ(fakes.calls(), c.calls) << c.before << " " << c.on;
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), std::string("runnetbkp=\"") + c.after + "\"\n");
    }

    sandbox.write("/.fakebin/calls.log", "");
    for (int bad : {2, -1}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVANetBkpService(bad), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    EXPECT_EQ(fakes.calls(), Calls{});
    // The table's last row left "yes" behind, and the refused arguments must not have changed it.
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "runnetbkp=\"yes\"\n");
}

// After the failure the key already reads "yes", so it is written before the scripts run, and it
// is not taken back. The empty log shows that the second script was not tried after the first
// could not run.
TEST_F(NetBkpDaemonsTest, AScriptThatCannotRunEndsTheSwitchAtOnce) {
    sandbox.write("/etc/orvainfo.conf", "runnetbkp=\"no\"\n");
    std::remove(sandbox.path("/usr/orva/etc/rc.d/S84rsyncd.sh").c_str());
    EXPECT_EQ(ORVANetBkpService(1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2A00);
    EXPECT_EQ(fakes.calls(), Calls{});
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "runnetbkp=\"yes\"\n");
}

TEST_F(NetBkpDaemonsTest, DaemonsRunInOrderAndNeedTheModelsSshSetting) {
    // The argument is an action as in the service record: 1 stops, 2 starts. Stopping uses the
    // same order as starting.
    EXPECT_EQ(netbkp::ORVANetBkpIDaemons(1), 0);
    EXPECT_EQ(fakes.calls(), (Calls{"S84rsyncd.sh stop", "S85orvanetbkpd.sh stop", "S95sshd.sh stop"}));

    sandbox.write("/.fakebin/calls.log", "");
    // The file exists but lacks supportssh. That setting is read after the first two scripts, so
    // both daemons are already started when the call fails with 0x0A00, and they are not stopped
    // again.
    sandbox.write("/etc.defaults/orvainfo.conf", "unique=\"orva\"\n");
    OLIBErrSet(0);
    EXPECT_EQ(netbkp::ORVANetBkpIDaemons(2), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0A00);
    EXPECT_EQ(fakes.calls(), (Calls{"S84rsyncd.sh start", "S85orvanetbkpd.sh start"}));

    sandbox.write("/.fakebin/calls.log", "");
    // The defaults file still lacks supportssh, yet the error is 0x2A00 and not 0x0A00: the call
    // ended at the second script, before it asked for the setting.
    std::remove(sandbox.path("/usr/orva/etc/rc.d/S85orvanetbkpd.sh").c_str());
    EXPECT_EQ(netbkp::ORVANetBkpIDaemons(2), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2A00);
    EXPECT_EQ(fakes.calls(), Calls{"S84rsyncd.sh start"});

    // 0 and 3 are the nearest values on either side of the two accepted actions.
    for (int bad : {0, 3, -1}) {
        OLIBErrSet(0);
        EXPECT_EQ(netbkp::ORVANetBkpIDaemons(bad), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
}

} // namespace
} // namespace orva
