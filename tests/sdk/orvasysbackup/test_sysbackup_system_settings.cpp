// The backup categories of the appliance's own settings: time and zone, host name, code page, mail,
// PPPoE, MTU and the web server's port. What each export writes, when each import changes a setting
// (the overwrite flag, equal or not, the appliance's own state), and bodies refused before anything
// is applied.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/mail.h>
#include <orva/net.h>
#include <orva/netserv.h>
#include <orva/sys.h>
#include <orva/zone.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"
#include "lan.h"
#include "local_zone.h"
#include "net_support.h"
#include "netns.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvanetserv/switches.h"
#include "sdk/orvasys/ntp.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvazone/zone_internal.h"
#include "services.h"
#include "sysbackup_support.h"

namespace orva {
namespace {

using namespace test::backupfile;

using sysbkp::ApplyStep;
using sysbkp::ExportFn;
using sysbkp::ParseFn;
using test::FakeTool;
using test::inChild;
using test::Lan;

// A body decoded into "L<n>" and "S<text>" items; "?" for bytes that are no value.
std::vector<std::string> decode(const std::string &body) {
    // Each value is an 8-byte head, a 32-bit type and a 32-bit payload length, followed by the
    // payload. Type 2 is a Long of exactly 4 bytes and type 1 is a String whose length counts its
    // terminator, so an empty String has length 1 and decodes to a bare "S". Decoding stops at the
    // first item that does not fit this.
    std::vector<std::string> items;
    for (size_t at = 0; at < body.size();) {
        // Fewer than 8 bytes are left, so reading the head would run past the body. The "?" stays
        // as the last item and makes a comparison with expected values fail visibly.
        if (at + 8 > body.size()) return items.push_back("?"), items;
        const uint32_t type = test::get32(body, at), length = test::get32(body, at + 4);
        // The length comes from the body itself and is checked against the bytes left before the
        // payload is read.
        if (at + 8 + length > body.size()) return items.push_back("?"), items;
        // A Long is read as signed, so a stored -1 shows as "L-1" and not as 4294967295. A type 2
        // item of another length falls through to "?".
        if (type == 2 && length == 4)
            items.push_back("L" + std::to_string(static_cast<int32_t>(test::get32(body, at + 8))));
        else if (type == 1 && length > 0)
            items.push_back("S" + body.substr(at + 8, length - 1));
        else
            return items.push_back("?"), items;
        // Step over head and payload: a Long takes 12 bytes, and the String "store" takes 8 + 6 =
        // 14.
        at += 8 + length;
    }
    return items;
}

// Reads from the machine that runs the tests, not from the sandbox. A file that cannot be opened
// gives an empty string and no failure here.
std::string hostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The starting settings that most tests write again before each case. NTP is off and the mail
// server and recipients are empty, while a mail login is present, so a test can see what a restore
// does to it. There is no "pppoe_enable" and no "MTUValue", which is why some expectations read
// "(absent)".
constexpr char kInfo[] = "run_ntpdate=\"no\"\n"
                         "ntpdate_period=\"daily\"\n"
                         "ntpdate_server=\"\"\n"
                         "ntpdate_server_backup=\"\"\n"
                         "timezone=\"Asia/Tokyo\"\n"
                         "codepage=\"1252\"\n"
                         "eventsmtp=\"\"\n"
                         "eventmail1=\"\"\n"
                         "eventmail2=\"\"\n"
                         "eventtest=\"off\"\n"
                         "eventauth=\"yes\"\n"
                         "eventuser=\"login\"\n"
                         "eventpass=\"secret\"\n"
                         "httpport=\"8080\"\n"
                         "addport=\"no\"\n";
// The one job here has nothing to do with NTP. Tests compare the whole file, so this line must
// survive whenever the ntpdate line is added, replaced or removed.
constexpr char kCrontab[] = "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/sbin/dbmaint\n";
// The zone agrees with "timezone" in kInfo and the UTC flag is off, so a time body with Asia/Tokyo
// and flag 0 finds nothing to change in the zone part.
constexpr char kClock[] = "ZONE=Timezone/Asia/Tokyo\nUTC=false\nARC=false\n";
// Lists the same two zones whose files SetUp copies in. A test that restores a further zone
// successfully needs its entry here and its file there.
constexpr char kTzList[] = "Asia/Tokyo=JST-9\nAmerica/New_York=EST5EDT,M3.2.0,M11.1.0\n";
// USER starts empty, so a test can tell whether the PPPoE setter has written this file.
constexpr char kPppoeConf[] = "ETH=eth0\nUSER=\nDEMAND=no\n";

// Fixture with a small appliance in a sandbox, rebuilt for each test. Its helpers split an import
// into the two steps the categories offer: parse() judges a body, and the step it returns compares
// with the appliance and changes it. Results are then read from the sandbox's files, the trace and
// the event log, because a return of 0 covers both "applied" and "left alone".
class SysBackupSystemTest : public test::SandboxTest {
  protected:
    // The files must be in place before a category runs, since exports and imports read the
    // current settings from them. A derived fixture that overrides this has to call it first.
    void SetUp() override {
        sandbox.mkdir("/tmp");
        sandbox.mkdir("/var/log");
        sandbox.write("/etc/orvainfo.conf", kInfo);
        // MTU support is off by default, and the MTU category then passes over its record. Tests
        // that want MTU bodies judged overwrite this file.
        sandbox.write("/etc.defaults/orvainfo.conf", "supportMTU=\"no\"\n");
        sandbox.write("/etc/crontab", kCrontab);
        sandbox.write("/etc/sysconfig/clock", kClock);
        // The host name the simulated platform reports. The host name tests read this same file to
        // see what was set.
        sandbox.write("/.platform/hostname", "store");
        // The zone files come from the machine running the tests, so that machine needs both of
        // them installed. A zone that is not in this list has no file in the sandbox, which the
        // test of an unknown zone relies on.
        for (const char *name : {"Asia/Tokyo", "America/New_York"})
            sandbox.write(std::string(SZF_ZONEINFO_DIR) + name,
                          hostFile(std::string("/usr/share/zoneinfo/") + name));
        sandbox.write(SZF_TZLIST, kTzList);
        sandbox.write("/etc/ppp/pppoe.conf", kPppoeConf);
        // Present but empty means that no PPPoE account is configured. That differs from a missing
        // file, which makes the PPPoE export fail.
        sandbox.write("/etc/ppp/pap-secrets", "", 0600);
        // These four values belong to the process and not to the sandbox, so they would carry over
        // into later tests if TearDown did not set them back.
        sys::setNtpLockSeconds(0);
        zone::setLockSeconds(0);
        mail::setLockSeconds(0);
        netserv::setSettingsLockSeconds(0);
    }
    void TearDown() override {
        // Closes the file locks still held before the next test starts with its own sandbox.
        OLIBFileLockCloseAll();
        sys::setNtpLockSeconds(5);
        zone::setLockSeconds(5);
        // Mail goes back to -1, unlike the other three, which go back to 5.
        mail::setLockSeconds(-1);
        netserv::setSettingsLockSeconds(5);
    }

    // A category's parse step over a body, as the driver hands it over: a file holding the body alone.
    ApplyStep parse(ParseFn fn, const std::string &body) const {
        // The same file is overwritten for each body, so nothing of an earlier body is left behind
        // a shorter one.
        sandbox.write("/tmp/importprocess", body);
        const int fd = ::open(sandbox.path("/tmp/importprocess").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // The parse step has to take all it needs from the descriptor now: it is closed before the
        // returned step can run. An empty step means that the body was refused.
        ApplyStep step = fn(fd, 1);
        ::close(fd);
        return step;
    }
    // The parse and apply steps: the apply step's answer, or -2 when the body was refused.
    int restore(ParseFn fn, const std::string &body, int fOverConfig) const {
        // The value -2 is kept apart from the apply step's own answers. An expected -1 therefore
        // also proves that the body was accepted and that the failure came while applying it.
        const ApplyStep step = parse(fn, body);
        return step ? step(fOverConfig) : -2;
    }
    // What an export appends to an empty file: the record's body after its header is checked.
    std::string exported(ExportFn fn, uint32_t id) const {
        // The file is truncated on open, so an export that writes nothing gives an empty file and
        // not the previous record.
        const std::string path = sandbox.path("/tmp/export");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(fn(fd), 0) << std::hex << id;
        ::close(fd);
        const std::string bytes = sandbox.read("/tmp/export");
        // An export may succeed and write no record at all, as the MTU export does on a model
        // without the feature. The result is then empty and there is no header to check.
        if (bytes.empty()) return bytes;
        EXPECT_GE(bytes.size(), 12u);
        // The expectation above only records the failure and goes on. This return keeps the header
        // reads and substr(12) from running on too few bytes.
        if (bytes.size() < 12) return "";
        // The header is three 32-bit values: the category's id, the number 1 and the body's length
        // without the header. The host name "store" gives a body of 14 bytes in a file of 26.
        EXPECT_EQ(test::get32(bytes, 0), id);
        EXPECT_EQ(test::get32(bytes, 4), 1u);
        EXPECT_EQ(test::get32(bytes, 8), bytes.size() - 12);
        return bytes.substr(12);
    }

    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    void setInfo(const std::string &key, const std::string &value) const {
        // The setter answers 1 on success. A failed ASSERT leaves only this helper, so the calling
        // test carries on with the old value and its failure already recorded.
        ASSERT_EQ(OLIBFileSetKeyValue(sandbox.path("/etc/orvainfo.conf").c_str(), key.c_str(), value.c_str(),
                                      "%s=\"%s\"\n"),
                  1);
    }
    // Any answer of zero or less becomes "(absent)", so a read that fails looks the same as a
    // missing key.
    std::string infoValue(const std::string &key) const {
        char value[512] = {};
        const int rc = OLIBFileGetKeyValue(sandbox.path("/etc/orvainfo.conf").c_str(), key.c_str(), value,
                                           sizeof value, 0);
        return rc > 0 ? value : "(absent)";
    }
    std::vector<uint32_t> events() const { return test::backupfile::loggedEvents(sandbox); }
    // Removing a log that does not exist is no error, so this may be called before the first event
    // is written.
    void clearEvents() const { std::filesystem::remove(sandbox.path("/var/log/orvasys.log")); }
    // No trace file simply means that nothing has been traced so far.
    std::vector<std::string> trace() const {
        return sandbox.exists("/.platform/trace") ? test::splitLines(sandbox.read("/.platform/trace"))
                                                  : std::vector<std::string>{};
    }
    // Searching backwards from position 0 can only match at the start of the line, so text further
    // along in a line does not count.
    bool traced(const std::string &prefix) const {
        for (const std::string &line : trace())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Every file the categories of this module change, and the kernel's settings the door keeps.
    std::vector<std::string> state() const {
        // A missing file is recorded as "(none)", so comparing two snapshots also shows a file
        // that was created or deleted. A category that starts writing another file needs its path
        // added below, or the tests of unchanged state will not notice.
        std::vector<std::string> files;
        for (const char *path :
             {"/etc/orvainfo.conf", "/etc/crontab", "/etc/sysconfig/clock", "/etc/localtime", "/etc/TZ",
              "/etc/ppp/pppoe.conf", "/etc/ppp/pap-secrets", "/.platform/hostname", "/.platform/timezone",
              "/.platform/clock", "/etc/sysconfig/network"})
            files.push_back(sandbox.exists(path) ? sandbox.read(path) : "(none)");
        return files;
    }

    // The process's local time follows the sandbox's zone, as the appliance's follows its own.
    test::LocalZone localZone{sandbox, "Asia/Tokyo"};
};

// A time body: the stale date, the NTP values, the zone and the UTC flag.
std::string timeBody(int run, const std::string &period, const std::string &server, const std::string &backup,
                     const std::string &zone, int utc) {
    // The parse step wants these seven values in this order, with Longs for the switch and the UTC
    // flag and Strings for the rest. The last value is a Long of 12 bytes, which the tests of cut
    // bodies count on. The fixed date makes a clock set from the body easy to recognise.
    return S("1999/01/02 03:04:05") + L(run) + S(period) + S(server) + S(backup) + S(zone) + L(utc);
}

// Most values are first moved away from the fixture's defaults, so an export that wrote defaults
// would be noticed. Each body is then restored over the same appliance, which checks that writer,
// parser and comparison agree on one form of the value.
TEST_F(SysBackupSystemTest, ExportsWriteEachSettingAndTheirBodiesReadBackWithoutChangingAnything) {
    sandbox.write("/etc/orvainfo.conf", std::string(kInfo) + "pppoe_enable=\"no\"\n");
    setInfo("run_ntpdate", "yes");
    setInfo("ntpdate_period", "weekly");
    setInfo("ntpdate_server", "ntp1.example");
    setInfo("ntpdate_server_backup", "192.0.2.123");
    // The file holds the code page's number, but the record carries its index in the table: 932 is
    // exported as 7.
    setInfo("codepage", "932");
    setInfo("eventsmtp", "smtp.example");
    setInfo("eventmail1", "ops@example.org");
    setInfo("eventmail2", "");
    setInfo("eventtest", "on");
    setInfo("addport", "yes");
    sandbox.write("/etc/sysconfig/clock", "ZONE=Timezone/Asia/Tokyo\nUTC=true\nARC=false\n");
    // Only the part before the first dot is exported, here "store". The restore below must compare
    // in the same short form, or it would see a difference and replace the full name.
    sandbox.write("/.platform/hostname", "store.lab.example");
    sandbox.write("/etc/ppp/pap-secrets", "isp-user\t*\tdial-pass\n", 0600);
    // Records the service commands that are run, so the end of the test can show that none was.
    test::ServiceFakes fakes{sandbox};

    struct Case {
        ExportFn exportFn;
        ParseFn parseFn;
        uint32_t id;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {sysbkp::ORVASysbkpTimeExport,
         sysbkp::parseTimeBody,
         0x1,
         {"", "L1", "Sweekly", "Sntp1.example", "S192.0.2.123", "SAsia/Tokyo", "L1"}},
        {sysbkp::ORVASysbkpHostnameExport, sysbkp::parseHostnameBody, 0x2, {"Sstore"}},
        {sysbkp::ORVASysbkpLangExport, sysbkp::parseLangBody, 0x8, {"L7"}},
        {sysbkp::ORVASysbkpMailExport,
         sysbkp::parseMailBody,
         0x10,
         {"Ssmtp.example", "Sops@example.org", "S", "L1"}},
        {sysbkp::ORVASysbkpPPPoEExport, sysbkp::parsePPPoEBody, 0x2000, {"L0", "Sisp-user", "Sdial-pass"}},
        {sysbkp::ORVASysbkpHttpPortExport, sysbkp::parseHttpPortBody, 0x100000, {"Syes", "S8080"}},
    };
    // Taken after all the preparation above and before the first export, so that both directions
    // are covered by the comparison at the end.
    const auto before = state();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const std::string body = exported(c.exportFn, c.id);
        std::vector<std::string> values = decode(body);
        // This has to stop the test on a mismatch, because values[0] is read next and would not
        // exist for an empty body.
        ASSERT_EQ(values.size(), c.values.size());
        if (c.id == 0x1) {
            // The local date and time at export, which the import reads past.
            EXPECT_TRUE(std::regex_match(values[0], std::regex(R"(S\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
                << values[0];
            // The time of export differs on each run, so after the check of its form it is blanked
            // to match the empty placeholder in the table.
            values[0] = "";
        }
        EXPECT_EQ(values, c.values);
        // The appliance's own backup, restored over it, finds every setting equal.
        EXPECT_EQ(restore(c.parseFn, body, 1), 0);
    }
    // This also catches a restore that writes equal mail settings again: an applied mail restore
    // turns "eventauth" to "no", while the fixture has it at "yes".
    EXPECT_EQ(state(), before);
    EXPECT_EQ(fakes.calls(), std::vector<std::string>{});
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

// Each case spoils one source that an export reads. The export has to answer -1 and log its own
// event exactly once.
TEST_F(SysBackupSystemTest, ExportsOfSettingsThatCannotBeReadFailWithTheirEvent) {
    struct Case {
        ExportFn exportFn;
        uint32_t event;
        std::function<void()> breakIt;
    };
    // The 200-character mail server is present but too long to be read back, so an unusable value
    // fails the export just as a missing one does.
    const std::vector<Case> cases = {
        {sysbkp::ORVASysbkpTimeExport, 0x12100001,
         [&] { sandbox.write("/etc/orvainfo.conf", "run_ntpdate=\"no\"\n"); }}, // no "timezone"
        {sysbkp::ORVASysbkpHostnameExport, 0x12100003,
         [&] { sim::armFault(sandbox.root(), "gethostname", 1, "EFAULT"); }},
        {sysbkp::ORVASysbkpLangExport, 0x12100007, [&] { sandbox.write("/etc/orvainfo.conf", "x=\"1\"\n"); }},
        {sysbkp::ORVASysbkpMailExport, 0x12100009,
         [&] { sandbox.write("/etc/orvainfo.conf", "eventsmtp=\"" + std::string(200, 's') + "\"\n"); }},
        {sysbkp::ORVASysbkpPPPoEExport, 0x1210001B,
         [&] { std::filesystem::remove(sandbox.path("/etc/ppp/pap-secrets")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        // Three of the cases overwrite this file, so it is put back before each one. The secrets
        // file is not put back after its removal, so a case added behind the PPPoE one would start
        // without it.
        sandbox.write("/etc/orvainfo.conf", kInfo);
        clearEvents();
        c.breakIt();
        // Opened here and not through exported(), because that helper expects the export to
        // succeed.
        const int fd = ::open(sandbox.path("/tmp/export").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.exportFn(fd), -1);
        ::close(fd);
        EXPECT_EQ(events(), std::vector<uint32_t>{c.event});
    }
}

// Every body below is refused by its parse step: the category's import-failure event, and not a
// file or kernel setting touched (the apply step never runs).
TEST_F(SysBackupSystemTest, BodiesTheSettersWouldRefuseAreMalformedAndChangeNothing) {
    // MTU bodies are judged only where the model supports the feature; otherwise even nonsense
    // would be passed over. The upper-case "YES" counts as support, or the MTU cases below would
    // not be refused.
    sandbox.write("/etc.defaults/orvainfo.conf", "supportMTU=\"YES\"\n");
    // A well-formed body to cut from. Taking off 2 bytes leaves the last Long with half its
    // payload, and taking off 12 removes that Long completely.
    const std::string okTime = timeBody(1, "daily", "ntp1.example", "", "Asia/Tokyo", 0);
    struct Case {
        const char *what;
        ParseFn parseFn;
        std::string body;
        uint32_t event;
    };
    // Several values sit right at a limit. The server of 60 + 4 = 64 characters is refused for its
    // length, and port 65536 is one above the highest. The PPPoE user of 250 letters plus "ab" has
    // its blank as character 253, inside the 255 that are kept, so the cut does not remove it.
    const std::vector<Case> cases = {
        // The frame of the values.
        {"time cut in its last value", sysbkp::parseTimeBody, okTime.substr(0, okTime.size() - 2),
         0x12100002},
        {"time without its UTC flag", sysbkp::parseTimeBody, okTime.substr(0, okTime.size() - 12),
         0x12100002},
        {"time with a value left over", sysbkp::parseTimeBody, okTime + L(0), 0x12100002},
        {"NTP switch as a String", sysbkp::parseTimeBody,
         S("t") + S("1") + S("daily") + S("ntp1.example") + S("") + S("Asia/Tokyo") + L(0), 0x12100002},
        {"host name as a Long", sysbkp::parseHostnameBody, L(1), 0x12100004},
        {"host name and more", sysbkp::parseHostnameBody, S("store") + S("x"), 0x12100004},
        {"empty code-page body", sysbkp::parseLangBody, "", 0x12100008},
        {"mail without its test flag", sysbkp::parseMailBody, S("smtp.example") + S("a@b") + S(""),
         0x1210000A},
        {"PPPoE state as a String", sysbkp::parsePPPoEBody, S("1") + S("user") + S("pass"), 0x1210001C},
        {"MTU as a Long", sysbkp::parseMTUBody, L(1500), 0x12100104},
        {"HTTP port alone", sysbkp::parseHttpPortBody, S("8080"), 0x1210010A},
        // NTP texts longer than their fields, and settings the NTP setter refuses.
        {"period of 10 characters", sysbkp::parseTimeBody,
         timeBody(1, "dailydaily", "ntp1.example", "", "Asia/Tokyo", 0), 0x12100002},
        {"server of 64 characters", sysbkp::parseTimeBody,
         timeBody(0, "daily", std::string(60, 'n') + ".org", "", "Asia/Tokyo", 0), 0x12100002},
        {"backup server of 64 characters", sysbkp::parseTimeBody,
         timeBody(0, "daily", "ntp1.example", std::string(64, 'b'), "Asia/Tokyo", 0), 0x12100002},
        {"server that runs a command", sysbkp::parseTimeBody,
         timeBody(1, "daily", "ntp;reboot", "", "Asia/Tokyo", 0), 0x12100002},
        {"NTP on without a server", sysbkp::parseTimeBody, timeBody(1, "daily", "", "", "Asia/Tokyo", 0),
         0x12100002},
        {"NTP switch 2", sysbkp::parseTimeBody, timeBody(2, "daily", "ntp1.example", "", "Asia/Tokyo", 0),
         0x12100002},
        {"UTC flag -1", sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "Asia/Tokyo", -1), 0x12100002},
        // Zone names the zone setter refuses.
        {"absolute zone", sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "/etc/passwd", 0), 0x12100002},
        {"zone climbing out", sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "Asia/../../x", 0),
         0x12100002},
        {"zone with a quote", sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "Asia/To\"kyo", 0),
         0x12100002},
        {"empty zone", sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "", 0), 0x12100002},
        {"zone too long for its path", sysbkp::parseTimeBody,
         timeBody(0, "daily", "", "", std::string(240, 'z'), 0), 0x12100002},
        // Host names the host-name setter refuses.
        {"empty host name", sysbkp::parseHostnameBody, S(""), 0x12100004},
        {"host name with a blank", sysbkp::parseHostnameBody, S("two words"), 0x12100004},
        {"host name running a command", sysbkp::parseHostnameBody, S("$(reboot)"), 0x12100004},
        {"host name of 64 characters", sysbkp::parseHostnameBody, S(std::string(64, 'h')), 0x12100004},
        // Code pages outside the table.
        {"code page 15", sysbkp::parseLangBody, L(15), 0x12100008},
        {"code page -1", sysbkp::parseLangBody, L(-1), 0x12100008},
        // Mail settings the mail setter refuses or its reader cannot read back.
        {"server with a line end", sysbkp::parseMailBody, S("smtp\nevil=1") + S("a@b") + S("") + L(0),
         0x1210000A},
        {"recipient with a CR", sysbkp::parseMailBody, S("smtp") + S("a@b\r") + S("") + L(0), 0x1210000A},
        {"second recipient of 128 characters", sysbkp::parseMailBody,
         S("smtp") + S("a@b") + S(std::string(128, 'm')) + L(0), 0x1210000A},
        // PPPoE values the setter refuses, also after the cut.
        {"PPPoE state 2", sysbkp::parsePPPoEBody, L(2) + S("user") + S("pass"), 0x1210001C},
        {"PPPoE user with a blank", sysbkp::parsePPPoEBody, L(0) + S("isp user") + S("pass"), 0x1210001C},
        {"PPPoE user for the shell", sysbkp::parsePPPoEBody, L(0) + S("u$(reboot)") + S("pass"), 0x1210001C},
        {"PPPoE user with a star", sysbkp::parsePPPoEBody, L(0) + S("u*x") + S("pass"), 0x1210001C},
        {"PPPoE password with a line end", sysbkp::parsePPPoEBody, L(0) + S("user") + S("pa\nss"),
         0x1210001C},
        {"PPPoE user with a blank just inside the cut", sysbkp::parsePPPoEBody,
         L(0) + S(std::string(250, 'u') + "ab de") + S("pass"), 0x1210001C},
        // MTU texts that are not a decimal the MTU setter takes.
        {"empty MTU", sysbkp::parseMTUBody, S(""), 0x12100104},
        {"MTU with a sign", sysbkp::parseMTUBody, S("-1500"), 0x12100104},
        {"MTU of six digits", sysbkp::parseMTUBody, S("150000"), 0x12100104},
        {"MTU with a blank", sysbkp::parseMTUBody, S("1500 "), 0x12100104},
        // HTTP ports that are no port.
        {"port 0", sysbkp::parseHttpPortBody, S("yes") + S("0"), 0x1210010A},
        {"port 65536", sysbkp::parseHttpPortBody, S("yes") + S("65536"), 0x1210010A},
        {"port with letters", sysbkp::parseHttpPortBody, S("yes") + S("80x"), 0x1210010A},
        {"port with a line end", sysbkp::parseHttpPortBody, S("yes") + S("80\nrunweb=\"no\""), 0x1210010A},
    };
    // One snapshot serves all cases, because none may change anything. Comparing inside the loop
    // names the case that did.
    const auto before = state();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearEvents();
        // The returned step is not called even if there is one, so a change found below could only
        // come from the parse step itself.
        EXPECT_FALSE(parse(c.parseFn, c.body));
        EXPECT_EQ(events(), std::vector<uint32_t>{c.event});
        EXPECT_EQ(state(), before);
    }
    // The user cut inside the room is checked as cut: the blank past 255 characters goes with the
    // cut, and only what is stored is judged.
    EXPECT_TRUE(parse(sysbkp::parsePPPoEBody, L(0) + S(std::string(255, 'u') + " x") + S("pass")));
}

// NTP that is off now is replaced whatever the flag says. NTP that is on is replaced only when the
// flag is not 0, and then also by a backup in which it is off.
TEST_F(SysBackupSystemTest, NtpIsRestoredWhileOffAndOverOtherSettingsOnlyWhenAsked) {
    // The period "monthly" becomes midnight on the first day of the month, and both servers stand
    // on the one command line, the main one first.
    const std::string onLine = "0\t0\t1\t*\t*\troot\t/usr/sbin/ntpdate -b ntp2.example 192.0.2.7";
    struct Case {
        bool onNow;
        int run;
        int fOverConfig;
        bool applied;
    };
    // The flag value 2 is expected to act like 1: the import asks only whether it is zero.
    const std::vector<Case> cases = {
        {false, 1, 0, true}, {false, 1, 1, true}, {true, 1, 0, false}, {true, 1, 1, true},
        {true, 1, 2, true},  {true, 0, 1, true},  {true, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "on " << c.onNow << ", backup run " << c.run << ", fOverConfig " << c.fOverConfig);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc/crontab", kCrontab);
        if (c.onNow) {
            // NTP is switched on through the real setter, so the crontab and the settings file
            // agree as they would on an appliance. Editing only the settings file would leave the
            // ntpdate line out.
            ORVANTPCONF on{1, "daily", "ntp1.example", ""};
            ASSERT_EQ(ORVANTPConfSet(&on), 1);
        }
        // These are read after the setter has run, since it changes both files. A case that is not
        // applied must leave exactly this.
        const std::string crontabBefore = sandbox.read("/etc/crontab");
        const std::string infoBefore = info();
        // Zone and UTC flag equal the current ones, so only the NTP part of the body can have an
        // effect. The answer is 0 for a skipped restore as well, so the files decide which it was.
        ASSERT_EQ(restore(sysbkp::parseTimeBody,
                          timeBody(c.run, "monthly", "ntp2.example", "192.0.2.7", "Asia/Tokyo", 0),
                          c.fOverConfig),
                  0);
        if (!c.applied) {
            EXPECT_EQ(sandbox.read("/etc/crontab"), crontabBefore);
            EXPECT_EQ(info(), infoBefore);
            continue;
        }
        // A backup with NTP off still brings its period and servers along. Only the switch and the
        // crontab line differ between the two.
        EXPECT_EQ(infoValue("run_ntpdate"), c.run == 1 ? "yes" : "no");
        EXPECT_EQ(infoValue("ntpdate_period"), "monthly");
        EXPECT_EQ(infoValue("ntpdate_server"), "ntp2.example");
        EXPECT_EQ(infoValue("ntpdate_server_backup"), "192.0.2.7");
        // Comparing the whole file shows that the old line for ntp1.example is gone, that the new
        // one is there once or not at all, and that the other job is untouched.
        EXPECT_EQ(sandbox.read("/etc/crontab"), std::string(kCrontab) + (c.run == 1 ? onLine + "\n" : ""));
    }
}

TEST_F(SysBackupSystemTest, ZoneAndUtcFlagAreRestoredOnlyOverAndWhenEitherDiffersAndTheClockNeverMoves) {
    // A null clockAfter stands for a case in which the zone setter must not run at all.
    struct Case {
        const char *zone;
        int utc;
        int fOverConfig;
        const char *clockAfter;
        const char *zoneAfter;
    };
    // The first case differs only in the UTC flag and the fourth only in the zone, and either is
    // enough. With flag 0 the same differences are left alone.
    const std::vector<Case> cases = {
        {"Asia/Tokyo", 1, 1, "ZONE=Timezone/Asia/Tokyo\nUTC=true\n", "Asia/Tokyo"},
        {"Asia/Tokyo", 1, 0, nullptr, "Asia/Tokyo"},
        {"Asia/Tokyo", 0, 1, nullptr, "Asia/Tokyo"},
        {"America/New_York", 0, 2, "ZONE=Timezone/America/New_York\nUTC=false\n", "America/New_York"},
        {"America/New_York", 0, 0, nullptr, "Asia/Tokyo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " utc " << c.utc << " fOverConfig " << c.fOverConfig);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc/sysconfig/clock", kClock);
        // The presence of this file is the sign that the zone was set, so what an earlier case
        // left must go first.
        std::filesystem::remove(sandbox.path("/.platform/timezone"));
        // The NTP values in this body equal those of kInfo, so applying them changes nothing and
        // the zone part is seen alone.
        ASSERT_EQ(restore(sysbkp::parseTimeBody, timeBody(0, "daily", "", "", c.zone, c.utc), c.fOverConfig),
                  0);
        EXPECT_EQ(infoValue("timezone"), c.zoneAfter);
        if (c.clockAfter == nullptr) {
            EXPECT_EQ(sandbox.read("/etc/sysconfig/clock"), kClock);
            EXPECT_FALSE(sandbox.exists("/.platform/timezone")) << "the zone setter ran";
        } else {
            // Only the beginning of the file is compared, which covers the zone and UTC lines.
            // What follows them is left open.
            EXPECT_EQ(sandbox.read("/etc/sysconfig/clock").rfind(c.clockAfter, 0), 0u)
                << sandbox.read("/etc/sysconfig/clock");
            EXPECT_TRUE(sandbox.exists("/.platform/timezone"));
        }
    }
    // The date and time of 1999 in every body above never reached the system clock or the RTC.
    EXPECT_FALSE(traced("clock set"));
    // The trace shows calls and the two files show stored values, so a clock set by either route
    // would be seen.
    EXPECT_FALSE(traced("bios clock"));
    EXPECT_FALSE(sandbox.exists("/.platform/clock"));
    EXPECT_FALSE(sandbox.exists("/.platform/bios/clock"));

    // A zone the appliance has no file for passes the parse step (the name is sound) and fails the
    // apply step when it would be set.
    sandbox.write("/etc/orvainfo.conf", kInfo);
    // With flag 0 the zone is not set, so its missing file goes unnoticed and the answer is 0. The
    // same body with flag 1 reaches the setter.
    EXPECT_EQ(restore(sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "Europe/Nowhere", 0), 0), 0);
    EXPECT_EQ(restore(sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "Europe/Nowhere", 0), 1), -1);

    // An appliance without a "timezone" key fails here whatever the flag says.
    for (int fOverConfig : {0, 1}) {
        // The failed restore just before may have logged an event. Clearing the log lets each pass
        // expect exactly one.
        clearEvents();
        sandbox.write("/etc/orvainfo.conf", "run_ntpdate=\"yes\"\nntpdate_server=\"ntp1.example\"\n");
        EXPECT_EQ(restore(sysbkp::parseTimeBody, timeBody(0, "daily", "", "", "Asia/Tokyo", 0), fOverConfig),
                  -1);
        EXPECT_EQ(events(), std::vector<uint32_t>{0x12100002});
    }
}

TEST_F(SysBackupSystemTest, HostNameIsReplacedOnlyOverAndWhenItDiffers) {
    struct Case {
        const char *name;
        int fOverConfig;
    };
    // One name that differs without the flag, then the equal name with both non-zero flags: each
    // condition alone must not be enough.
    for (const Case &c : {Case{"other", 0}, Case{"store", 1}, Case{"store", 2}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restore(sysbkp::parseHostnameBody, S(c.name), c.fOverConfig), 0);
        EXPECT_EQ(sandbox.read("/.platform/hostname"), "store");
        // Setting "store" again would leave the same file contents, so only the trace can tell a
        // skipped setter from one that ran needlessly.
        EXPECT_FALSE(traced("hostname set"));
    }
    // Setting a name really goes through the network settings and rewrites /etc/hosts, so this
    // case gets a full set of network files and an eth0 of its own, in a child. The sandbox's
    // files are shared with it, and the name is still "other" afterwards.
    inChild(true, [&] {
        sandbox.write("/etc/orvainfo.conf", test::kNetInfo);
        sandbox.write("/usr/orva/etc/afpd.conf", test::kNetAfpd);
        sandbox.write("/usr/orva/etc/smb.conf", test::kNetSmbConf);
        sandbox.write("/etc/resolv.conf", test::kNetResolv);
        sandbox.write("/etc/sysconfig/network", test::kNetNetwork);
        sandbox.write("/etc/sysconfig/network-scripts/ifcfg-eth0", test::kNetIfcfg);
        sandbox.write("/etc/hosts", test::kNetHosts);
        Lan lan(sandbox);
        // Without the interface the restore below would fail for an unrelated reason, so a failed
        // setup ends the child's body here.
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        lan.takeProcFiles();
        EXPECT_EQ(restore(sysbkp::parseHostnameBody, S("other"), 1), 0);
        EXPECT_EQ(sandbox.read("/.platform/hostname"), "other");
        EXPECT_EQ(sandbox.read("/etc/hosts"), "127.0.0.1\tlocalhost\n192.0.2.1\tother\n");
    });
    // The current name cannot be read: the category fails with its event.
    sim::armFault(sandbox.root(), "gethostname", 1, "EFAULT");
    // The body is sound, so the answer is -1 from the apply step and not -2. The log was not
    // cleared in this test, and the single event also shows that the restores before logged
    // nothing.
    EXPECT_EQ(restore(sysbkp::parseHostnameBody, S("other"), 1), -1);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x12100004});
}

TEST_F(SysBackupSystemTest, CodePageIsReplacedOnlyOverAndWhenItDiffers) {
    int current = -1;
    // The current index is asked for and not written down here, so the test does not depend on
    // where the fixture's code page 1252 stands in the table.
    ASSERT_EQ(ORVACodepageGet(ORVA_CODEPAGE_SMB, &current), 1);
    // Picks an index that is sure to differ from the current one: 7, or 5 if the current one is 7
    // already.
    const int other = current == 7 ? 5 : 7;
    struct Case {
        int index;
        int fOverConfig;
        int after;
    };
    for (const Case &c : {Case{other, 0, current}, Case{current, 1, current}, Case{other, 1, other}}) {
        SCOPED_TRACE(c.index);
        // Puts the fixture's code page back, so "current" is true again at the start of each case.
        sandbox.write("/etc/orvainfo.conf", kInfo);
        const std::string before = info();
        EXPECT_EQ(restore(sysbkp::parseLangBody, L(c.index), c.fOverConfig), 0);
        int index = -1;
        EXPECT_EQ(ORVACodepageGet(ORVA_CODEPAGE_SMB, &index), 1);
        EXPECT_EQ(index, c.after);
        if (c.after == current) {
            // The whole file is compared, since the index alone would not show that other lines
            // had been rewritten.
            EXPECT_EQ(info(), before);
        }
    }
}

// Without the flag, mail is restored only onto an appliance that has neither a server nor a first
// recipient. With it, a difference in either of these two is enough.
TEST_F(SysBackupSystemTest, MailIsRestoredWhenUnsetOrOverADifferentServerOrRecipientWithoutTheLogin) {
    struct Case {
        const char *smtpNow;
        const char *mail1Now;
        const char *smtp;
        const char *mail1;
        int fOverConfig;
        bool applied;
    };
    // The fifth case has equal server and first recipient but another second recipient, and is
    // still not applied: the second recipient and the test flag take no part in the comparison.
    // Once a restore is applied they are stored along with the rest.
    const std::vector<Case> cases = {
        {"", "", "smtp.example", "ops@example.org", 0, true},
        {"old.example", "", "smtp.example", "ops@example.org", 0, false},
        {"", "old@example.org", "smtp.example", "ops@example.org", 0, false},
        {"old.example", "old@example.org", "smtp.example", "ops@example.org", 0, false},
        {"smtp.example", "ops@example.org", "smtp.example", "ops@example.org", 1, false},
        {"smtp.example", "old@example.org", "smtp.example", "ops@example.org", 1, true},
        {"old.example", "ops@example.org", "smtp.example", "ops@example.org", 2, true},
    };
    for (const Case &c : cases) {
        // Both values of the flag run through each case, because it must not influence whether the
        // restore is applied.
        for (int test : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "now " << c.smtpNow << "/" << c.mail1Now << ", fOverConfig "
                                            << c.fOverConfig << ", test " << test);
            sandbox.write("/etc/orvainfo.conf", kInfo);
            clearEvents();
            setInfo("eventsmtp", c.smtpNow);
            setInfo("eventmail1", c.mail1Now);
            // Differs from the second recipient in the body, so its value afterwards shows whether
            // the body was stored.
            setInfo("eventmail2", "keep@example.org");
            const std::string before = info();
            ASSERT_EQ(restore(sysbkp::parseMailBody,
                              S(c.smtp) + S(c.mail1) + S("second@example.org") + L(test), c.fOverConfig),
                      0);
            // Equality of the whole file also covers the login, which an applied restore would
            // have switched off.
            if (!c.applied) {
                EXPECT_EQ(info(), before);
                continue;
            }
            EXPECT_EQ(infoValue("eventsmtp"), c.smtp);
            EXPECT_EQ(infoValue("eventmail1"), c.mail1);
            EXPECT_EQ(infoValue("eventmail2"), "second@example.org");
            EXPECT_EQ(infoValue("eventtest"), test ? "on" : "off");
            // The SMTP login stays where it is and is switched off; no test mail was asked for.
            EXPECT_EQ(infoValue("eventauth"), "no");
            // User name and password stay stored although their use is now off. The backup carries
            // no login, so these values cannot come from the body.
            EXPECT_EQ(infoValue("eventuser"), "login");
            EXPECT_EQ(infoValue("eventpass"), "secret");
            EXPECT_EQ(events(), std::vector<uint32_t>{});
        }
    }
    // A descriptor that is none fails without the category's event.
    EXPECT_EQ(sysbkp::ORVASysbkpMailImport(-1, 1, 1), -1);
    // This call goes through the complete import and not through the parse step. It still answers
    // -1, but the failure lies before the category's own handling and leaves the log empty.
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

class SysBackupPppoeTest : public SysBackupSystemTest {
  protected:
    void SetUp() override {
        SysBackupSystemTest::SetUp();
        // The fake start command takes its exit status from a file in the sandbox and answers 0
        // when there is none. Writing "1" there makes the start fail.
        sandbox.install(FakeTool("adsl-start")
                            .at("/usr/sbin/adsl-start")
                            .runs("exit $(cat \"$ORVA_ROOT/.adsl-start-status\" 2>/dev/null || echo 0)"));
        sandbox.install(FakeTool("adsl-stop").at("/usr/sbin/adsl-stop"));
    }
    // Sets the account, the switch and the running process together. "Connected" means that
    // "pppoe_enable" is "yes" and an adsl-connect process exists; otherwise the key is absent and
    // there is no such process. The call log is emptied, so each case counts only its own calls.
    void appliance(bool connected, const std::string &secrets) {
        sandbox.write("/etc/orvainfo.conf", std::string(kInfo) + (connected ? "pppoe_enable=\"yes\"\n" : ""));
        sandbox.write("/etc/ppp/pap-secrets", secrets, 0600);
        sandbox.write("/etc/ppp/pppoe.conf", kPppoeConf);
        sandbox.write("/.fakebin/calls.log", "");
        // Processes of the case before must go first, or an appliance meant to be off would still
        // look connected.
        std::filesystem::remove_all(sandbox.path("/.services/procs"));
        if (connected) fakes.addProcess("/bin/sh /usr/sbin/adsl-connect");
    }
    // Keeps only the link commands, so other service calls made during a restore do not disturb
    // the comparison.
    std::vector<std::string> adslCalls() const {
        std::vector<std::string> calls;
        for (const std::string &call : fakes.calls())
            if (call.find("adsl-") != std::string::npos) calls.push_back(call);
        return calls;
    }
    test::ServiceFakes fakes{sandbox};
};

// Whether the appliance counts as configured depends on the stored account: with an empty secrets
// file a restore goes ahead without the flag, even if the backup has PPPoE off.
TEST_F(SysBackupPppoeTest, PppoeIsRestoredOnlyOnAnUnconfiguredApplianceOrOverOtherSettings) {
    const std::string oldSecrets = "old@isp\t*\toldpass\n";
    const std::string newSecrets = "new@isp\t*\tnewpass\n";
    struct Case {
        const char *what;
        bool connected;
        std::string secrets;
        int state;
        int fOverConfig;
        std::string secretsAfter;
        std::vector<std::string> calls;
        const char *enableAfter;
    };
    // Connected on both sides is left alone even with the flag, although the credentials differ,
    // so a running link keeps its account. Elsewhere the flag decides. A backup that is off still
    // runs adsl-stop and writes "no", also where nothing was configured before.
    const std::vector<Case> cases = {
        {"connected, backup connected", true, oldSecrets, 1, 0, oldSecrets, {}, "yes"},
        {"connected, backup connected, over", true, oldSecrets, 1, 1, oldSecrets, {}, "yes"},
        {"connected, backup off", true, oldSecrets, 0, 0, oldSecrets, {}, "yes"},
        {"connected, backup off, over", true, oldSecrets, 0, 1, newSecrets, {"adsl-stop"}, "no"},
        {"unconfigured, backup off", false, "", 0, 0, newSecrets, {"adsl-stop"}, "no"},
        {"unconfigured, backup connected", false, "", 1, 0, newSecrets, {"adsl-start"}, "yes"},
        {"configured, off", false, oldSecrets, 0, 0, oldSecrets, {}, "(absent)"},
        {"configured, off, over", false, oldSecrets, 1, 2, newSecrets, {"adsl-start"}, "yes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        appliance(c.connected, c.secrets);
        EXPECT_EQ(restore(sysbkp::parsePPPoEBody, L(c.state) + S("new@isp") + S("newpass"), c.fOverConfig),
                  0);
        // Account, command and switch are checked together, so a restore that stored the
        // credentials but did not switch the link, or the reverse, is noticed.
        EXPECT_EQ(sandbox.read("/etc/ppp/pap-secrets"), c.secretsAfter);
        EXPECT_EQ(adslCalls(), c.calls);
        EXPECT_EQ(infoValue("pppoe_enable"), c.enableAfter);
    }

    // The backed-up state equal to the current one, with the same credentials, is skipped.
    appliance(false, newSecrets);
    // Here the switch key is absent and the backup says 0, and the two count as equal. No command
    // is run in spite of the flag.
    EXPECT_EQ(restore(sysbkp::parsePPPoEBody, L(0) + S("new@isp") + S("newpass"), 1), 0);
    EXPECT_EQ(adslCalls(), std::vector<std::string>{});
}

// The new credentials are stored before the link is started, because the start needs them. When
// the start fails they have to be undone, or the appliance would keep an account that was never
// put to use.
TEST_F(SysBackupPppoeTest, AFailedSwitchPutsThePreviousCredentialsBack) {
    const std::string oldSecrets = "old@isp\t*\toldpass\n";
    appliance(false, oldSecrets);
    sandbox.write("/.adsl-start-status", "1");
    clearEvents();
    EXPECT_EQ(restore(sysbkp::parsePPPoEBody, L(1) + S("new@isp") + S("newpass"), 1), -1);
    EXPECT_EQ(sandbox.read("/etc/ppp/pap-secrets"), oldSecrets);
    // The file began with an empty USER and ends with the old user. The old credentials are
    // written back through the setter, which fills in this file as well, so it is not a byte copy
    // of what was there.
    EXPECT_EQ(sandbox.read("/etc/ppp/pppoe.conf"), "ETH=eth0\nUSER=old@isp\nDEMAND=no\n");
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1210001C});
}

// Overlong values are shortened and accepted, not refused: a user of 300 characters is stored as
// 255 and a password of 40 as 31.
TEST_F(SysBackupPppoeTest, OverlongCredentialsAreCutToTheirFields) {
    appliance(false, "");
    const std::string user(300, 'u'), pass(40, 'p');
    EXPECT_EQ(restore(sysbkp::parsePPPoEBody, L(0) + S(user) + S(pass), 0), 0);
    EXPECT_EQ(sandbox.read("/etc/ppp/pap-secrets"),
              user.substr(0, 255) + "\t*\t" + pass.substr(0, 31) + "\n");
    ORVAPPPOECONF conf{};
    // This getter answers 0 on success, unlike the NTP setter and the code page getter, which
    // answer 1. Reading back shows that the shortened values still fit the fields of the
    // structure.
    ASSERT_EQ(ORVAPPPoEConfGet(&conf), 0);
    EXPECT_EQ(std::string(conf.szUser), user.substr(0, 255));
    EXPECT_EQ(std::string(conf.szPass), pass.substr(0, 31));
}

TEST_F(SysBackupSystemTest, MtuIsCarriedOnlyWhereTheModelSupportsItAndComparedAsText) {
    // Without the feature nothing is written and any body is passed over.
    EXPECT_EQ(exported(sysbkp::ORVASysbkpMTUExport, 0x20000), "");
    // The body is not even a framed value, yet the answer is 0: without the feature it is not
    // judged, so a backup from another model does not fail here.
    EXPECT_EQ(restore(sysbkp::parseMTUBody, "not even a value", 1), 0);
    EXPECT_EQ(info(), kInfo);

    // The part above needs no network and has run by now. Skipping leaves the rest of the test,
    // where a link's MTU must really be read.
    if (!Lan::linkSettingsReachKernel())
        GTEST_SKIP() << "link-settings requests do not reach the kernel here";
    sandbox.write("/etc.defaults/orvainfo.conf", "supportMTU=\"yes\"\n");
    struct Case {
        const char *mtu;
        int fOverConfig;
        const char *stored;
    };
    // The current MTU is 1500. "1500" is equal and not stored, while "01500" is the same number
    // but another text, so it counts as different and is stored as written. 9000 is stored only
    // with the flag.
    const std::vector<Case> cases = {
        {"1500", 1, "(absent)"},
        {"01500", 1, "01500"},
        {"9000", 0, "(absent)"},
        {"9000", 2, "9000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mtu << " fOverConfig " << c.fOverConfig);
        inChild(true, [&] {
            // Replaces the waiting function with one that returns at once, so the network code
            // does not hold up the test. It is set inside the child, along with the rest of the
            // case's network setup.
            net1::setSleeper([](int) {});
            Lan lan(sandbox);
            ASSERT_NO_FATAL_FAILURE(lan.tapEth0(100));
            sandbox.write("/etc/orvainfo.conf", kInfo);
            // No MTU is stored in kInfo, so the exported 1500 is the value of the interface
            // itself.
            EXPECT_EQ(decode(exported(sysbkp::ORVASysbkpMTUExport, 0x20000)),
                      std::vector<std::string>{"S1500"});
            EXPECT_EQ(restore(sysbkp::parseMTUBody, S(c.mtu), c.fOverConfig), 0);
            // Storing and applying are separate: 9000 ends up in the settings file, while the link
            // of speed 100 keeps its 1500.
            EXPECT_EQ(infoValue("MTUValue"), c.stored);
            EXPECT_EQ(Lan::mtu("eth0"), 1500) << "applied below a gigabit";
        });
    }
    // No eth0: the current MTU cannot be read and the category fails.
    inChild(true, [&] {
        // "1500" is a sound text, so the parse step accepts it and the failure comes from the
        // apply step, with the category's event.
        EXPECT_EQ(restore(sysbkp::parseMTUBody, S("1500"), 1), -1);
        EXPECT_EQ(events(), std::vector<uint32_t>{0x12100104});
    });
}

// Both current keys are read before the flag is looked at, so a missing one fails even a restore
// that would not have changed anything.
TEST_F(SysBackupSystemTest, HttpPortNeedsBothCurrentKeysAndIsReplacedOnlyOverAndWhenEitherDiffers) {
    struct Case {
        const char *addNow; // nullptr: absent
        const char *portNow;
        const char *add;
        const char *port;
        int fOverConfig;
        int result;
        const char *addAfter;
        const char *portAfter;
    };
    // In the fifth case "on" is stored as "no", because it differs from the current "yes" and is
    // not the word that means yes. The last case fails on its empty port and leaves "addport" at
    // "no", though the body says "yes": the two keys are not changed by halves.
    const std::vector<Case> cases = {
        {"no", "8080", "yes", "8081", 0, 0, "no", "8080"},
        {"no", "8080", "no", "8080", 1, 0, "no", "8080"},
        {"no", "8080", "yes", "8080", 1, 0, "yes", "8080"},
        {"no", "8080", "no", "8081", 2, 0, "no", "8081"},
        {"yes", "8080", "on", "8080", 1, 0, "no", "8080"}, // only "yes" means yes
        {nullptr, "8080", "yes", "8081", 1, -1, "(absent)", "8080"},
        {"no", nullptr, "yes", "8081", 0, -1, "no", "(absent)"},
        // A backup of an appliance without a port: sound, and applied only where it would change.
        {"no", "8080", "yes", "", 0, 0, "no", "8080"},
        {"no", "8080", "yes", "", 1, -1, "no", "8080"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.addNow ? c.addNow : "-") << "/" << (c.portNow ? c.portNow : "-") << " <- " << c.add
                     << "/" << c.port << " fOverConfig " << c.fOverConfig);
        // The file is built anew for each case, so a null entry really means that the key is
        // missing and not that an older value remains.
        sandbox.write("/etc/orvainfo.conf",
                      std::string("runweb=\"yes\"\n") +
                          (c.addNow ? "addport=\"" + std::string(c.addNow) + "\"\n" : "") +
                          (c.portNow ? "httpport=\"" + std::string(c.portNow) + "\"\n" : ""));
        clearEvents();
        EXPECT_EQ(restore(sysbkp::parseHttpPortBody, S(c.add) + S(c.port), c.fOverConfig), c.result);
        EXPECT_EQ(infoValue("addport"), c.addAfter);
        EXPECT_EQ(infoValue("httpport"), c.portAfter);
        // A restore that is skipped or applied logs nothing; a failed one logs its event exactly
        // once.
        EXPECT_EQ(events(), c.result == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x1210010A});
    }
}

} // namespace
} // namespace orva
