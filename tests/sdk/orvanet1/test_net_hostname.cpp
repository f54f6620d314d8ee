// The host name: read from the kernel through the platform door, and changed in the network file,
// "/etc/hosts", the kernel and the AFP server line together.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/net.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "fault_sweep.h"
#include "lan.h"
#include "net_support.h"
#include "netns.h"
#include "platform/sim/faults.h"
#include "sdk/orvanet1/server_name.h"

namespace orva {
namespace {

using test::inChild;
using test::Lan;

// The tests run ORVALnxGetHostname, ORVALnxSetHostname and apple::APPLEISetServName on a sandbox
// tree in which "/.platform/hostname" stands for the kernel's name. A rename is followed through
// the network file, the hosts file, the kernel and the AFP line, and a refused or failed one is
// checked for what it leaves behind. Tests that need an eth0 make it inside inChild. The
// test::kNet texts are the contents that the refusal tests expect to find unchanged, without
// writing them first.
class NetHostnameTest : public test::NetTest {};

TEST_F(NetHostnameTest, GetHostnameAnswersTheNameUpToItsFirstDot) {
    struct Case {
        const char *kernel;
        // 1 when there is a name to give, 0 when the kernel's name is empty; -1 is left for
        // failures.
        int answer;
        const char *name;
    };
    // The cut falls at the first dot after some text: "orva.lab.example" gives "orva", and
    // ".orva.lab" gives "orva" too, because its leading dot is passed over instead of ending an
    // empty name.
    const Case cases[] = {
        {"orva", 1, "orva"},
        {"orva.lab.example", 1, "orva"},
        {".orva.lab", 1, "orva"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        sandbox.write("/.platform/hostname", c.kernel);
        char buffer[64];
        // With no zero byte beforehand, the terminator has to come from the call. The last row
        // shows that the buffer is written even when the answer is 0.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(ORVALnxGetHostname(buffer), c.answer) << c.kernel;
        EXPECT_STREQ(buffer, c.name) << c.kernel;
    }
    // A failing gethostname has to be told apart from an empty name, so it answers -1 with a
    // system-call error and not 0.
    sim::armFault(sandbox.root(), "gethostname", 1, "EFAULT");
    char buffer[64];
    EXPECT_EQ(ORVALnxGetHostname(buffer), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_SYSTEM_CALL);
    EXPECT_EQ(ORVALnxGetHostname(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(NetHostnameTest, SetHostnameRenamesTheHostEverywhere) {
    inChild(true, [&] {
        Lan lan(sandbox);
        // A fatal assertion inside a helper only returns from that helper; the wrapper stops this
        // body too, so the rename is not tried on a half-built network.
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();
        ASSERT_EQ(ORVALnxSetHostname("store-2_b.lab"), 0) << std::hex << OLIBErrGet();
        // Only the HOSTNAME value changes; the lines before and after it keep their text and
        // order.
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"),
                  "NETWORKING=yes\nHOSTNAME=store-2_b.lab\nGATEWAY=192.0.2.254\n");
        EXPECT_EQ(sandbox.read("/etc/hosts"), "127.0.0.1\tlocalhost\n192.0.2.1\tstore-2_b.lab\n");
        EXPECT_EQ(sandbox.read("/.platform/hostname"), "store-2_b.lab");
        // The name goes in whole, with its domain, in front of ":AFPServer@Lab"; the zone and the
        // options stay.
        EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"),
                  "store-2_b.lab:AFPServer@Lab -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n");
        char name[64];
        // The kernel holds "store-2_b.lab", but reading cuts at the dot, so the caller gets back
        // less than was set.
        EXPECT_EQ(ORVALnxGetHostname(name), 1);
        EXPECT_STREQ(name, "store-2_b");
    });
}

TEST_F(NetHostnameTest, WithEth0DownOnlyTheStoredNameChanges) {
    inChild(true, [&] {
        test::runOrFail("ip link set lo up");
        // A new link starts down and only lo is brought up, so eth0 exists but cannot be used.
        test::runOrFail("ip link add eth0 type veth peer name eth9");
        // eth0 is in the device list, so this covers an interface that is present but down, not
        // one that is absent.
        sandbox.write("/proc/net/dev", "Inter-|\n face |\n    lo: 0\n  eth0: 0\n  eth9: 0\n");
        // The answer of -1 does not mean that nothing changed: the network file already holds the
        // new name by then, while the hosts file, the kernel and the AFP line keep the old one.
        EXPECT_EQ(ORVALnxSetHostname("other"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
        EXPECT_EQ(sandbox.read("/etc/sysconfig/network"),
                  "NETWORKING=yes\nHOSTNAME=other\nGATEWAY=192.0.2.254\n");
        EXPECT_EQ(sandbox.read("/etc/hosts"), test::kNetHosts);
        EXPECT_EQ(sandbox.read("/.platform/hostname"), "orva");
        EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), test::kNetAfpd);
    });
}

// A host name is sourced at boot from the network file: it is refused before anything is written
// unless it is a plain name.
TEST_F(NetHostnameTest, NamesThatAreNoPlainHostNameAreRefused) {
    const std::string tooLong(64, 'a');
    // A line end would add a line of its own to the network file, and quotes, backquotes, ";" or
    // "$(" would mean something to a shell that sources it.
    for (const char *name : {"", "two words", "a;reboot", "$(reboot)", "`reboot`", "a'b", "a\"b", "line\nend",
                             "tab\tname", "a/b", tooLong.c_str()}) {
        // Cleared for each name, so that the code checked below cannot be left over from the name
        // before.
        OLIBErrSet(0);
        EXPECT_EQ(ORVALnxSetHostname(name), -1) << name;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << name;
    }
    EXPECT_EQ(ORVALnxSetHostname(nullptr), -1);
    // One look after the loop is enough, since a write made for any of the names would still show
    // here.
    EXPECT_EQ(sandbox.read("/etc/sysconfig/network"), test::kNetNetwork);
    EXPECT_EQ(sandbox.read("/etc/hosts"), test::kNetHosts);
    EXPECT_EQ(sandbox.read("/.platform/hostname"), "orva");
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), test::kNetAfpd);
}

TEST_F(NetHostnameTest, AFailedStepLeavesTheHostsFileOldOrNew) {
    inChild(true, [&] {
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();
        // The only other text the hosts file may hold during the sweep; anything that is neither
        // this nor the old text is a half-written file.
        const std::string newHosts = "127.0.0.1\tlocalhost\n192.0.2.1\tnext\n";
        int failures = 0;
        test::failAtEveryCall(
            test::FaultSweep<int>{.ops = {io::Op::Open, io::Op::Write, io::Op::Sync, io::Op::Rename},
                                  .prepare =
                                      [&] {
                                          // Both are put back before each step. Otherwise a "next"
                                          // left by an earlier step could pass for the work of
                                          // this one.
                                          sandbox.write("/etc/hosts", test::kNetHosts);
                                          sandbox.write("/.platform/hostname", "orva");
                                      },
                                  .call = [] { return ORVALnxSetHostname("next"); },
                                  .check =
                                      [&](const test::FaultStep &step, const int &result) {
                                          const io::Op op = step.op;
                                          const int nth = step.nth;
                                          const std::string hosts = sandbox.read("/etc/hosts");
                                          // A fault may strike before or after the new hosts file
                                          // is in place, so both whole texts are allowed whatever
                                          // the call answers.
                                          EXPECT_TRUE(hosts == test::kNetHosts || hosts == newHosts)
                                              << static_cast<int>(op) << " #" << nth << ":\n"
                                              << hosts;
                                          // An answer of 0 promises more than the check above: the
                                          // hosts file and the kernel must both carry the new
                                          // name, even if a fault fired on the way.
                                          if (result == 0) {
                                              EXPECT_EQ(hosts, newHosts);
                                              EXPECT_EQ(sandbox.read("/.platform/hostname"), "next");
                                          }
                                          // Steps whose fault never fired are left out, so the
                                          // count shows how often a fault really made the rename
                                          // fail.
                                          if (step.fired) failures += result != 0;
                                      }});
        // Guards against an empty sweep: with no fault reaching the call, the checks above would
        // all pass and prove nothing.
        EXPECT_GT(failures, 4);

        // The kernel refusing the name leaves the hosts file as it was.
        sandbox.write("/etc/hosts", test::kNetHosts);
        sim::armFault(sandbox.root(), "sethostname", 1, "EPERM");
        EXPECT_EQ(ORVALnxSetHostname("refused"), -1);
        // The kernel's refusal is reported as a write error, unlike a failed gethostname, which
        // gives OLIB_ERR_SYSTEM_CALL.
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_WRITE);
        EXPECT_EQ(sandbox.read("/etc/hosts"), test::kNetHosts);
    });
}

TEST_F(NetHostnameTest, ServerNameReplacesTheServerLineKeepingItsZone) {
    struct Case {
        const char *what;
        const char *before;
        const char *after;
    };
    // The name is the first word up to its colon, so "old:AFPServer@Lab" becomes
    // "nas:AFPServer@Lab" and a bare "old" becomes "nas". The line is picked by -nouservol outside
    // a comment, and it is the only line left in the file afterwards, with a line end added if it
    // had none.
    const Case cases[] = {
        {"zone kept", "old:AFPServer@Lab -tcp -ddp -uamlist uams_guest.so -nouservol\n",
         "nas:AFPServer@Lab -tcp -ddp -uamlist uams_guest.so -nouservol\n"},
        {"no zone", "old -notcp -ddp -uamlist uams_dhx.so -nouservol\n",
         "nas -notcp -ddp -uamlist uams_dhx.so -nouservol\n"},
        {"comments, blanks and later lines dropped, runs of blanks made one",
         "# the server\n\n   \nold\t-tcp   -ddp -uamlist uams_guest.so -nouservol\nsecond -tcp\n",
         "nas -tcp -ddp -uamlist uams_guest.so -nouservol\n"},
        {"last line without its end", "old -tcp -noddp -nouservol", "nas -tcp -noddp -nouservol\n"},
        {"the line holding -nouservol, not the first line with a word",
         "- -setuplog \"default log_info\"\n#old -tcp -nouservol\nold -tcp -ddp -uamlist uams_guest.so "
         "-nouservol\n",
         "nas -tcp -ddp -uamlist uams_guest.so -nouservol\n"},
    };
    for (const Case &c : cases) {
        sandbox.write("/usr/orva/etc/afpd.conf", c.before);
        EXPECT_EQ(apple::APPLEISetServName("nas"), 0) << c.what;
        EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), c.after) << c.what;
    }

    // One line has -nouservol but is a comment, the other is live but lacks the option. Neither
    // counts as the server line, so the call fails and the file keeps its text.
    const std::string onlyComments = "# old -tcp -ddp -nouservol\n\nold -tcp -ddp\n";
    sandbox.write("/usr/orva/etc/afpd.conf", onlyComments);
    EXPECT_EQ(apple::APPLEISetServName("nas"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), onlyComments);

    sandbox.write("/usr/orva/etc/afpd.conf", test::kNetAfpd);
    EXPECT_EQ(apple::APPLEISetServName(nullptr), -1);
    // A null name has a code of its own, apart from the bad-argument code that an empty or
    // malformed name gets.
    EXPECT_EQ(OLIBErrGet(), apple::kNoServerName);
    // A blank would end the name early and turn the rest into another word of the server line; a
    // line end would split the line in two.
    for (const char *name : {"", "two words", "line\nend"}) {
        EXPECT_EQ(apple::APPLEISetServName(name), -1) << name;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << name;
    }
    EXPECT_EQ(sandbox.read("/usr/orva/etc/afpd.conf"), test::kNetAfpd);
    std::remove(sandbox.path("/usr/orva/etc/afpd.conf").c_str());
    EXPECT_EQ(apple::APPLEISetServName("nas"), -1);
    // A missing file gives the open error, while a file without a server line gives
    // OLIB_ERR_NOT_FOUND.
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
}

} // namespace
} // namespace orva
