// The backup categories of the devices and service switches on a simulated appliance: the disk
// behind "/dev/hda", the hardware driver's stand-in, "/etc/crontab" and "/etc/orvainfo.conf". What
// each export writes, when each import changes the appliance, the bodies a parse step refuses, and
// the setters' failures.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/sys.h>
#include <orva/sysbackup.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/big_endian.h"
#include "base/fileio.h"
#include "bios_support.h"
#include "croniter.h"
#include "disks.h"
#include "eventlog_support.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "sdk/orvadisk/disk_internal.h"
#include "sdk/orvafetchbay/download_info.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvasysbackup/categories.h"
#include "sysbackup_support.h"

namespace orva {
namespace {

using namespace test::backupfile;

using namespace sysbkp;

// Directory of the simulated disk's files, seen from the sandbox root. The trailing slash matters,
// because callers append the bare file name ("identify", "standby", "refuse") straight to it.
constexpr char kAta[] = "/.platform/ata/hda/";
// IDENTIFY data is a row of 16-bit words stored low byte first, so word 85 begins at byte 85 * 2 =
// 170. Bit 0x20 of that low byte is the write-cache flag.
constexpr size_t kWord85Low = 170;
// The crontab form of the record {1, 15, 2, 20, 0x0A, 6}: minute 15, hours 2 to 20 in steps of 6,
// and weekdays 1 and 3 because 0x0A has bits 1 and 3 set. The line and that record must change
// together, or the "equal" schedule rows stop being equal.
constexpr char kUsbBackupLine[] = "15\t2-20/6\t*\t*\t1,3\troot\t/usr/orva/bin/orvausbbkp";
// Ends in a newline so that reset() can append the backup line directly. It names another command
// than the USB backup, so on its own it makes usbBackupLine() answer "none".
constexpr char kCrontabHead[] = "SHELL=/bin/sh\n"
                                "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
                                "0\t3\t*\t*\t*\troot\t/usr/orva/bin/dbmaint\n";
// The starting values that the tables below repeat as their "current" and "after" texts. A value
// changed here has to be changed there and in the matching equal body too. The capitals in
// runmysql are deliberate: a row checks that such a switch counts as on.
constexpr char kInfo[] = "hostname=\"nas\"\n"
                         "standbytimer=\"30\"\n"
                         "runphoto=\"yes\"\n"
                         "albumdefpublic=\"no\"\n"
                         "enableRCPower=\"yes\"\n"
                         "runweb=\"no\"\n"
                         "diskcache=\"off\"\n"
                         "download_enabled=\"no\"\n"
                         "download_when=\"01:00-02:00\"\n"
                         "download_order=\"request\"\n"
                         "runmysql=\"YES\"\n";
// The feature names in the rule and edge tables must match these exactly. reset() drops a feature
// by comparing names, so a misspelt one would leave every feature on.
constexpr const char *kFeatures[] = {"supportphoto", "supportrcpower", "supportweb", "supportdcacheui",
                                     "supportmysql"};

// Joins the number fields in the order given, which is the order in which a category reads them. A
// body of the wrong length is made simply by passing one value too few or too many.
std::string longs(std::initializer_list<int32_t> values) {
    std::string out;
    for (int32_t v : values)
        out += L(v);
    return out;
}
// An IDENTIFY block whose word 85 says the write cache is on or off.
std::string identifyBlock(bool cacheOn) {
    std::string block(512, '\0');
    // The two values differ in bit 0x20 alone (0x69 ^ 0x49 = 0x20), so switching the cache changes
    // nothing else in the block.
    block[kWord85Low] = static_cast<char>(cacheOn ? 0x69 : 0x49);
    block[kWord85Low + 1] = 0x74;
    return block;
}

// The fixture keeps one simulated appliance per test. Tables run many cases inside a single test,
// so each case calls reset() first and then breaks or alters what it needs; the observers below
// read the state back as short texts that compare in one step.
class SysBackupDevicesTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // With zero seconds a lock that cannot be had fails at once instead of holding up the
        // test. TearDown puts 5 back, since the setting outlives the fixture.
        disk::setLockSeconds(0);
        fetchbay::setLockSeconds(0);
        // These directories have to exist before the first write: withBody() puts its scratch file
        // in /tmp, the event log lies in /var/log, and the export tests write to /backup.
        sandbox.mkdir("/tmp");
        sandbox.mkdir("/var/log");
        sandbox.mkdir("/backup");
        bios.emplace(sandbox);
        reset();
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early, possibly with a fault still armed. Clearing here
        // keeps that fault, and likewise the service callbacks, from reaching the next test.
        io::clearFaults();
        sysbkp::setServiceControl(nullptr, nullptr);
        disk::setLockSeconds(5);
        fetchbay::setLockSeconds(5);
    }

  public:
    // The appliance as every test starts: each setting present and the model with every feature.
    void reset(const char *featureOff = nullptr) {
        // Made again only when it is missing: the "standby without disk" case deletes the image,
        // and the reset before the following case brings it back.
        if (!sandbox.exists("/dev/hda")) test::makeDiskImage(sandbox, "/dev/hda", 488397168);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc/crontab", std::string(kCrontabHead) + kUsbBackupLine + "\n");
        sandbox.write(std::string(kAta) + "identify", identifyBlock(false));
        // Traces of the previous case. A leftover "standby" would show as the drive's present
        // timer, and a leftover "refuse" would keep the disk rejecting the cache command. The
        // result of remove is ignored because a missing file is the wanted state.
        for (const char *name : {"log", "standby", "refuse"})
            std::remove(sandbox.path(std::string(kAta) + name).c_str());
        std::remove(sandbox.path("/.platform/bios/control").c_str());
        // Emptying the event log per case lets the tests compare events() with an exact list
        // instead of searching it.
        std::remove(sandbox.path("/var/log/orvasys.log").c_str());
        // The features are rebuilt from nothing each time. The one named in featureOff gets no
        // line at all, so "off" here means an absent key and not a "no".
        std::string defaults = "unique=\"orva_x86_test\"\n";
        for (const char *feature : kFeatures)
            if (featureOff == nullptr || std::strcmp(feature, featureOff) != 0)
                defaults += std::string(feature) + "=\"yes\"\n";
        sandbox.write("/etc.defaults/orvainfo.conf", defaults);
    }

    // A stored setting as its line holds it, "-" when absent.
    std::string info(const std::string &key) const {
        // The prefix must include =" so that a key does not match a longer one starting alike. For
        // runweb="no" the line has 11 characters and the key 6, so the value is substr(8, 2),
        // "no". The length test demands room for the closing quote; without it the unsigned
        // subtraction could wrap round.
        for (const std::string &line : test::splitLines(sandbox.read("/etc/orvainfo.conf")))
            if (line.rfind(key + "=\"", 0) == 0 && line.size() >= key.size() + 3)
                return line.substr(key.size() + 2, line.size() - key.size() - 3);
        return "-";
    }
    // Finds the schedule by its command path, so a line whose time fields cannot be parsed is
    // still returned. The failure cases rely on this to show that a broken line was left alone.
    std::string usbBackupLine() const {
        for (const std::string &line : test::splitLines(sandbox.read("/etc/crontab")))
            if (line.find("/usr/orva/bin/orvausbbkp") != std::string::npos) return line;
        return "none";
    }
    std::string driveStandby() const {
        const std::string path = std::string(kAta) + "standby";
        return sandbox.exists(path) ? test::splitLines(sandbox.read(path)).at(0) : "none";
    }
    // Asks the drive's own IDENTIFY data, not the stored diskcache setting. The two can disagree,
    // and the tests check both.
    bool driveCacheOn() const {
        return (sandbox.read(std::string(kAta) + "identify").at(kWord85Low) & 0x20) != 0;
    }
    // One "code/argument" pair per call to the driver, in order, with the code in hexadecimal:
    // "5600/0" is code 0x5600 with argument 0. An empty text proves that the driver was not
    // called.
    std::string biosCodes() const {
        std::string out;
        for (const auto &c : bios->controls()) {
            char one[32];
            std::snprintf(one, sizeof one, "%s%x/%d", out.empty() ? "" : " ", c.code, c.argument);
            out += one;
        }
        return out;
    }
    // Everything these categories can change.
    std::string appliance() const {
        // Takes whole file contents, so a change in any line shows, not just in the keys a
        // category owns. The text is meant for comparing before with after, not for matching
        // against a literal.
        return sandbox.read("/etc/orvainfo.conf") + "|" + sandbox.read("/etc/crontab") + "|" +
               driveStandby() + "|" + (driveCacheOn() ? "cache on" : "cache off") + "|" + biosCodes();
    }
    std::vector<uint32_t> events() const { return test::backupfile::loggedEvents(sandbox); }

    // The body in a scratch file of its own, handed to f positioned at its start.
    template <class F> auto withBody(const std::string &body, F &&f) {
        sandbox.write("/tmp/importprocess", body);
        // Opening the file afresh puts the offset at 0, where the parse and import functions
        // expect their body to begin.
        const int fd = ::open(sandbox.path("/tmp/importprocess").c_str(), O_RDWR | O_CLOEXEC);
        // EXPECT is needed here: ASSERT returns without a value, which does not compile in a
        // function that returns one.
        EXPECT_GE(fd, 0);
        // The result is kept in a variable so that the descriptor is closed before returning. For
        // this reason f must return something; a void callable would not compile.
        auto result = f(fd);
        ::close(fd);
        return result;
    }
    // Runs one category's import by itself, without the file header and record around the body.
    // The result is the category's own: 0 for success, also when nothing had to change, and -1 for
    // failure.
    int import(ImportFn fn, const std::string &body, int fOverConfig) {
        return withBody(body, [&](int fd) { return fn(fd, 1, fOverConfig); });
    }

    std::optional<test::BiosStandIn> bios;
};

// ---- The shared rule ----

struct RuleCase {
    const char *name;
    const char *feature; // nullptr: on every model
    ImportFn import;
    // The bodies pair with the texts below: equalBody encodes what observe() gives as current,
    // differentBody what it gives as replaced.
    std::string equalBody, differentBody;
    // A callable and not a stored text, because it has to read the appliance both before and after
    // the import.
    std::function<std::string()> observe;
    std::string current, replaced;
    // True when the category ignores fOverConfig, so that even 0 replaces the settings.
    bool alwaysApplied = false;
    std::function<void()> prepare = nullptr; // after the common start
};

// The rule most categories share: a body equal to the appliance's settings, or any body with
// fOverConfig 0, changes nothing; a different one with fOverConfig 1 or 2 replaces them. A model
// without the category's feature takes nothing. The download settings are applied always.
TEST_F(SysBackupDevicesTest, ImportReplacesOnlyDifferentSettingsAndOnlyWhenAskedTo) {
    // Starts a row without a schedule, so that the equal body is the one with flag 0 and the
    // different body adds a line.
    auto noScheduleLine = [this] { sandbox.write("/etc/crontab", kCrontabHead); };
    // Replaces the whole file with a single setting, which is enough here because the row observes
    // no other key.
    auto recoveryOff = [this] { sandbox.write("/etc/orvainfo.conf", "enableRCPower=\"no\"\n"); };
    // The weekday mask becomes a list, bit 0 being day 0: 0x3E gives 1,2,3,4,5, 0x0B gives 0,1,3
    // and 0x41 gives 0,6. Equal first and last hours with interval 0 give the plain hour "3"
    // instead of a range. For power recovery an empty text means off: it is stored as "no" and
    // sends the driver 0x5600, while "yes" sends 0x5500.
    const std::vector<RuleCase> cases = {
        {"standby", nullptr, ORVASysbkpHDSleepTimeImport, L(30), L(60),
         [this] { return info("standbytimer") + " drive " + driveStandby(); }, "30 drive none",
         "60 drive 242"},
        {"schedule changed", nullptr, ORVASysbkpUSBBkpScheduleImport, longs({1, 15, 2, 20, 0x0A, 6}),
         longs({1, 30, 1, 21, 0x3E, 4}), [this] { return usbBackupLine(); }, kUsbBackupLine,
         "30\t1-21/4\t*\t*\t1,2,3,4,5\troot\t/usr/orva/bin/orvausbbkp"},
        // Only the weekdays differ: every field of the line is compared.
        {"schedule weekdays", nullptr, ORVASysbkpUSBBkpScheduleImport, longs({1, 15, 2, 20, 0x0A, 6}),
         longs({1, 15, 2, 20, 0x0B, 6}), [this] { return usbBackupLine(); }, kUsbBackupLine,
         "15\t2-20/6\t*\t*\t0,1,3\troot\t/usr/orva/bin/orvausbbkp"},
        {"schedule removed", nullptr, ORVASysbkpUSBBkpScheduleImport, longs({1, 15, 2, 20, 0x0A, 6}),
         longs({0, -1, -1, -1, -1, -1}), [this] { return usbBackupLine(); }, kUsbBackupLine, "none"},
        {"schedule added", nullptr, ORVASysbkpUSBBkpScheduleImport, longs({0, -1, -1, -1, -1, -1}),
         longs({1, 0, 3, 3, 0x41, 0}), [this] { return usbBackupLine(); }, "none",
         "0\t3\t*\t*\t0,6\troot\t/usr/orva/bin/orvausbbkp", false, noScheduleLine},
        {"photo", "supportphoto", ORVASysbkpPhotoImport, longs({1, 0}), longs({0, 1}),
         [this] { return info("runphoto") + "," + info("albumdefpublic"); }, "yes,no", "no,yes"},
        {"power recovery off", "supportrcpower", ORVASysbkpRCPowerImport, S("yes"), S(""),
         [this] { return info("enableRCPower") + " bios " + biosCodes(); }, "yes bios ", "no bios 5600/0"},
        {"power recovery on", "supportrcpower", ORVASysbkpRCPowerImport, S("no"), S("yes"),
         [this] { return info("enableRCPower") + " bios " + biosCodes(); }, "no bios ", "yes bios 5500/0",
         false, recoveryOff},
        {"web", "supportweb", ORVASysbkpWebImport, L(0), L(1), [this] { return info("runweb"); }, "no",
         "yes"},
        {"write cache", "supportdcacheui", ORVASysbkpDCacheImport, L(0), L(1),
         [this] { return info("diskcache") + (driveCacheOn() ? " on" : " off"); }, "off off", "on on"},
        {"download", nullptr, ORVASysbkpFetchbayImport, L(0) + S("01:00-02:00") + L(0),
         L(1) + S("22:00-06:00") + L(1),
         [this] {
             // The last number of the body selects the order: 0 is stored as "request" and 1 as
             // "user".
             return info("download_enabled") + " " + info("download_when") + " " + info("download_order");
         },
         "no 01:00-02:00 request", "yes 22:00-06:00 user", true},
        // A switch stored in capitals is on: a backed-up 1 leaves it as it is.
        {"database", "supportmysql", ORVASysbkpMySQLImport, L(1), L(0), [this] { return info("runmysql"); },
         "YES", "no"},
    };
    for (const RuleCase &c : cases)
        for (bool featureOn : {true, false}) {
            // A category present on every model has no feature to take away, so the second pass
            // would only repeat the first.
            if (!featureOn && c.feature == nullptr) continue;
            for (bool equal : {true, false})
                for (int fOverConfig : {0, 1, 2}) {
                    // Every combination starts afresh; otherwise a replacement made with
                    // fOverConfig 1 would already be in place when 2 is tried, and that row would
                    // prove nothing.
                    reset(featureOn ? nullptr : c.feature);
                    // Must follow reset(), which would overwrite what the row prepares.
                    if (c.prepare) c.prepare();
                    const std::string row = std::string(c.name) + (featureOn ? "" : " without feature") +
                                            (equal ? " equal" : " different") + " o" +
                                            std::to_string(fOverConfig);
                    // Guards the row itself: if the start is not what the table claims,
                    // "unchanged" and "replaced" below have no meaning, so the test stops here.
                    ASSERT_EQ(c.observe(), c.current) << row;
                    EXPECT_EQ(import(c.import, equal ? c.equalBody : c.differentBody, fOverConfig), 0) << row;
                    // A different download body with fOverConfig 0 is replaced because of
                    // alwaysApplied, while a different standby body with 0 is not. Without the
                    // feature the outcome is "unchanged" whatever the other values are.
                    const bool replaces = featureOn && !equal && (c.alwaysApplied || fOverConfig != 0);
                    EXPECT_EQ(c.observe(), replaces ? c.replaced : c.current) << row;
                    // Leaving settings alone is not an error, so it must log nothing either.
                    EXPECT_TRUE(events().empty()) << row;
                }
        }
}

TEST_F(SysBackupDevicesTest, WebSwitchIsWrittenEvenWhenEqual) {
    sandbox.write("/etc/orvainfo.conf", "runweb=\"yes\"\n");
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(sandbox.path("/etc/orvainfo.conf").c_str(), &before), 0);
    EXPECT_EQ(import(ORVASysbkpWebImport, L(1), 0), 0);
    ASSERT_EQ(::stat(sandbox.path("/etc/orvainfo.conf").c_str(), &after), 0);
    // The content is the same whether or not the file was written, so the inode has to tell. A
    // write puts a new file in place by renaming it, which changes the inode; an equal inode means
    // that no write took place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "written with fOverConfig 0";

    EXPECT_EQ(import(ORVASysbkpWebImport, L(1), 1), 0);
    ASSERT_EQ(::stat(sandbox.path("/etc/orvainfo.conf").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not written with fOverConfig 1";
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "runweb=\"yes\"\n");
}

// The schedule line an import writes runs when the record says, as cron's own reading of the line
// (croniter) computes it.
TEST_F(SysBackupDevicesTest, ImportedScheduleLineRunsWhenTheRecordSays) {
    // The first row has weekdays 1, 3 and 5 (0x2A) and hours 6, 14 and 22, from 6 in steps of 8.
    // Starting on Thursday 1 January 2026, its first run is therefore Friday at 06:45. The second
    // row runs hourly on every day; the third has interval 0 and runs once, on Sundays at 23:59.
    const struct {
        int minute, first, last, weekdays, interval;
    } schedules[] = {{45, 6, 22, 0x2A, 8}, {0, 0, 23, 0x7F, 1}, {59, 23, 23, 0x01, 0}};
    for (const auto &s : schedules) {
        reset();
        ASSERT_EQ(import(ORVASysbkpUSBBkpScheduleImport,
                         longs({1, s.minute, s.first, s.last, s.weekdays, s.interval}), 1),
                  0);
        ORVASCHEDULE expected;
        // Zeroed first, so that any field not assigned below has a defined value when recordRuns()
        // reads the record.
        std::memset(&expected, 0, sizeof expected);
        expected.nMinute = s.minute;
        expected.nFirstHour = s.first;
        expected.nLastHour = s.last;
        expected.nWeekdays = s.weekdays;
        expected.nInterval = s.interval;
        constexpr long long kStart = 1767225600; // 2026-01-01 00:00 UTC, a Thursday
        // Both sides get the same start and the same 12, so the two lists of times can be compared
        // whole. One comes from the written line, the other from the record without any crontab
        // text between.
        const auto runs = test::croniterRuns({usbBackupLine()}, kStart, 12);
        // One line went in, so one result must come out; the checks below index it.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].error, "");
        EXPECT_EQ(runs[0].command, "/usr/orva/bin/orvausbbkp");
        EXPECT_EQ(runs[0].times, test::recordRuns(expected, kStart, 12)) << usbBackupLine();
    }
}

// ---- What the exports write ----

TEST_F(SysBackupDevicesTest, ExportWritesEachCategorysValuesInFileOrder) {
    // The stored diskcache still says "off" while the drive now says on. The expected cache record
    // holds 1, so the export must take its value from the drive.
    sandbox.write(std::string(kAta) + "identify", identifyBlock(true));
    sandbox.mkdir("/backup");
    // One bit per category, and each bit is also the type of that category's record: 0x400
    // standby, 0x1000 schedule, 0x8000 photo, 0x10000 web, 0x40000 power recovery, 0x200000 write
    // cache, 0x400000 download, 0x800000 database.
    const int mask = 0x400 | 0x1000 | 0x8000 | 0x10000 | 0x40000 | 0x200000 | 0x400000 | 0x800000;
    ASSERT_EQ(ORVASysbkpExport("/backup/all.qbk", mask), 0);
    const std::string standby = record(0x400, L(30));
    const std::string schedule = record(0x1000, longs({1, 15, 2, 20, 0x0A, 6}));
    const std::string download = record(0x400000, L(0) + S("01:00-02:00") + L(0));
    // The order of the records is fixed but not numeric: power recovery (0x40000) comes before web
    // (0x10000). The comparison covers every byte, so a swapped pair fails it.
    EXPECT_EQ(sandbox.read("/backup/all.qbk"), "ORVA" + word(1) + word(mask) + standby + schedule +
                                                   record(0x8000, longs({1, 0})) + record(0x40000, S("yes")) +
                                                   record(0x10000, L(0)) + record(0x200000, L(1)) + download +
                                                   record(0x800000, L(1)));

    // Without a schedule line the flag is 0 and every value -1; a model without the five features
    // writes none of their records.
    sandbox.write("/etc/crontab", kCrontabHead);
    // Covers both ways of lacking a feature: photo is set to "no", and the other keys are absent.
    // The header still carries the full mask as requested, although five of its records are left
    // out.
    sandbox.write("/etc.defaults/orvainfo.conf", "supportphoto=\"no\"\n");
    ASSERT_EQ(ORVASysbkpExport("/backup/bare.qbk", mask), 0);
    EXPECT_EQ(sandbox.read("/backup/bare.qbk"), "ORVA" + word(1) + word(mask) + standby +
                                                    record(0x1000, longs({0, -1, -1, -1, -1, -1})) +
                                                    download);
}

TEST_F(SysBackupDevicesTest, ExportFailsOnSettingsItCannotRead) {
    struct Case {
        const char *name;
        ExportFn exportFn;
        std::function<void()> breakIt;
        uint32_t event;
    };
    // The long texts pass the 11-character limit: "yes-and-more" has 12 and "01:00-02:00:00" has
    // 14. Each event here is one below the event that the same category's import logs, for example
    // 0x12100015 and 0x12100016 for standby.
    const Case cases[] = {
        {"negative standby", ORVASysbkpHDSleepTimeExport,
         [&] { sandbox.write("/etc/orvainfo.conf", "standbytimer=\"-5\"\n"); }, 0x12100015},
        {"unreadable schedule line", ORVASysbkpUSBBkpScheduleExport,
         [&] { sandbox.write("/etc/crontab", "x\t2\t*\t*\t*\troot\t/usr/orva/bin/orvausbbkp\n"); },
         0x12100019},
        {"power recovery text too long", ORVASysbkpRCPowerExport,
         [&] { sandbox.write("/etc/orvainfo.conf", "enableRCPower=\"yes-and-more\"\n"); }, 0x12100105},
        {"download window too long", ORVASysbkpFetchbayExport,
         [&] { sandbox.write("/etc/orvainfo.conf", "download_when=\"01:00-02:00:00\"\n"); }, 0x1210010D},
    };
    for (const Case &c : cases) {
        reset();
        c.breakIt();
        // The open below does not create the file, so it must exist already; writing it empty also
        // drops what the previous case left.
        sandbox.write("/backup/one.qbk", "");
        const int fd = ::open(sandbox.path("/backup/one.qbk").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.exportFn(fd), -1) << c.name;
        ::close(fd);
        // The braces build a list with one element, so a second event fails the check just as a
        // missing one does.
        EXPECT_EQ(events(), std::vector<uint32_t>{c.event}) << c.name;
    }
}

// Serves as both service callbacks in the round trip below. It reports success without starting or
// stopping anything, so the import of the service switches can go through.
int noServiceChange() {
    return 0;
}

// A file exported here and imported over other settings brings them all back; the same file with
// one body a category refuses changes nothing, also in the categories before it.
TEST_F(SysBackupDevicesTest, ExportedFileRestoresEverySettingAndABadBodyRestoresNone) {
    sysbkp::setServiceControl(noServiceChange, noServiceChange);
    const int mask = 0x400 | 0x1000 | 0x8000 | 0x10000 | 0x40000 | 0x200000 | 0x400000 | 0x800000;
    // Left out is diskcache: the file is exported with the setting "off" but the drive on, and the
    // import stores "on", so including it would report a difference that is no fault. runmysql is
    // compared without regard to case for a similar reason, as the start holds "YES".
    auto settings = [this] {
        std::string out;
        for (const char *key : {"standbytimer", "runphoto", "albumdefpublic", "enableRCPower", "runweb",
                                "download_enabled", "download_when", "download_order"})
            out += info(key) + " ";
        const std::string mysql = info("runmysql");
        return out + (strcasecmp(mysql.c_str(), "yes") == 0 ? "mysql on " : "mysql off ") +
               (driveCacheOn() ? "cache on " : "cache off ") + usbBackupLine();
    };
    sandbox.write(std::string(kAta) + "identify", identifyBlock(true));
    ASSERT_EQ(ORVASysbkpExport("/backup/a.qbk", mask), 0);
    // Taken before otherAppliance() overwrites the settings, as this is what the import has to
    // bring back.
    const std::string exported = settings();

    // Every setting that settings() reports differs from the starting one, so a category that
    // failed to restore its value cannot go unnoticed.
    const std::string other = "standbytimer=\"480\"\nrunphoto=\"no\"\nalbumdefpublic=\"yes\"\n"
                              "enableRCPower=\"no\"\nrunweb=\"yes\"\ndiskcache=\"off\"\n"
                              "download_enabled=\"yes\"\ndownload_when=\"05:00-06:00\"\n"
                              "download_order=\"user\"\nrunmysql=\"no\"\n";
    // Used before both imports, so that the bad file and the good one meet the same appliance and
    // an empty event log.
    auto otherAppliance = [&] {
        sandbox.write("/etc/orvainfo.conf", other);
        sandbox.write("/etc/crontab", kCrontabHead);
        sandbox.write(std::string(kAta) + "identify", identifyBlock(false));
        std::remove(sandbox.path("/var/log/orvasys.log").c_str());
    };

    // The power-recovery text made one character too long (its size and the lengths around it grow).
    std::string bad = sandbox.read("/backup/a.qbk");
    const std::string goodRecord = record(0x40000, S("yes"));
    const size_t at = bad.find(goodRecord);
    // If the export wrote this record in another form, the replacement would have nothing to act
    // on; stopping here keeps the cause visible.
    ASSERT_NE(at, std::string::npos);
    // "yesyesyesyes" has 12 characters, one over the limit. Standby, schedule and photo come
    // earlier in the file and are sound, so they would show a change if bodies were applied as
    // they are read and not after all have been parsed.
    bad.replace(at, goodRecord.size(), record(0x40000, S("yesyesyesyes")));
    sandbox.write("/backup/bad.qbk", bad);
    otherAppliance();
    const std::string before = appliance();
    EXPECT_EQ(ORVASysbkpImport("/backup/bad.qbk", mask, 1), -1);
    EXPECT_EQ(appliance(), before);
    // The refusing category's event stands alone: the failed import adds no closing event of its
    // own.
    EXPECT_EQ(events(), std::vector<uint32_t>{0x12100106});

    otherAppliance();
    // Without this check the restore below could pass by doing nothing.
    ASSERT_NE(settings(), exported);
    EXPECT_EQ(ORVASysbkpImport("/backup/a.qbk", mask, 1), 0);
    EXPECT_EQ(settings(), exported);
    // A whole-file import that succeeds logs this one event, unlike the single-category imports,
    // which log none on success.
    EXPECT_EQ(events(), std::vector<uint32_t>{0x12100043});
}

// ---- Bodies a parse step refuses ----

TEST_F(SysBackupDevicesTest, ParseRefusesMalformedBodiesAndChangesNothing) {
    struct Case {
        const char *name;
        ParseFn parse;
        std::string body;
        uint32_t event;
    };
    const std::string window = S("01:00-02:00");
    // For each category the rows try a body too short, too long or of the wrong field type, then
    // values out of range. Mask 0x80 is refused because it has none of the bits 0 to 6, so no
    // weekday is chosen. A quote or line end in the download window would break the key="value"
    // line it is stored in.
    const Case cases[] = {
        {"standby empty", parseHDSleepTimeBody, "", 0x12100016},
        {"standby cut", parseHDSleepTimeBody, L(30).substr(0, 11), 0x12100016},
        {"standby as text", parseHDSleepTimeBody, S("30"), 0x12100016},
        {"standby left over", parseHDSleepTimeBody, L(30) + L(0), 0x12100016},
        {"standby the disk refuses", parseHDSleepTimeBody, L(45), 0x12100016},
        {"standby negative", parseHDSleepTimeBody, L(-1), 0x12100016},
        {"standby past 480", parseHDSleepTimeBody, L(481), 0x12100016},
        {"schedule short", parseUSBBkpScheduleBody, longs({1, 15, 2, 2, 0x7F}), 0x1210001A},
        {"schedule left over", parseUSBBkpScheduleBody, longs({1, 15, 2, 2, 0x7F, 0, 0}), 0x1210001A},
        {"schedule text minute", parseUSBBkpScheduleBody, L(1) + S("15") + longs({2, 2, 0x7F, 0}),
         0x1210001A},
        {"schedule flag 2", parseUSBBkpScheduleBody, longs({2, 15, 2, 2, 0x7F, 0}), 0x1210001A},
        {"schedule minute 60", parseUSBBkpScheduleBody, longs({1, 60, 2, 2, 0x7F, 0}), 0x1210001A},
        {"schedule hours backwards", parseUSBBkpScheduleBody, longs({1, 0, 5, 3, 0x7F, 1}), 0x1210001A},
        {"schedule hour 24", parseUSBBkpScheduleBody, longs({1, 0, 2, 24, 0x7F, 1}), 0x1210001A},
        {"schedule no weekday", parseUSBBkpScheduleBody, longs({1, 0, 2, 2, 0x80, 0}), 0x1210001A},
        {"schedule interval 24", parseUSBBkpScheduleBody, longs({1, 0, 2, 4, 0x7F, 24}), 0x1210001A},
        {"schedule -1 with flag 1", parseUSBBkpScheduleBody, longs({1, -1, -1, -1, -1, -1}), 0x1210001A},
        {"photo short", parsePhotoBody, L(1), 0x12100020},
        {"photo left over", parsePhotoBody, longs({1, 0, 0}), 0x12100020},
        {"power recovery as number", parseRCPowerBody, L(1), 0x12100106},
        {"power recovery over 11", parseRCPowerBody, S("yesyesyesyes"), 0x12100106},
        {"power recovery left over", parseRCPowerBody, S("yes") + S(""), 0x12100106},
        {"web empty", parseWebBody, "", 0x12100102},
        {"web as text", parseWebBody, S("1"), 0x12100102},
        {"web left over", parseWebBody, longs({1, 1}), 0x12100102},
        {"write cache empty", parseDCacheBody, "", 0x1210010C},
        {"write cache left over", parseDCacheBody, longs({1, 1}), 0x1210010C},
        {"download without order", parseFetchbayBody, L(1) + window, 0x1210010E},
        {"download number window", parseFetchbayBody, longs({1, 1, 1}), 0x1210010E},
        {"download left over", parseFetchbayBody, L(1) + window + L(1) + L(1), 0x1210010E},
        {"download window quote", parseFetchbayBody, L(1) + S("01:00\"02:00") + L(1), 0x1210010E},
        {"download window line end", parseFetchbayBody, L(1) + S("01:00\n02:00") + L(1), 0x1210010E},
        {"database empty", parseMySQLBody, "", 0x12100110},
        {"database left over", parseMySQLBody, longs({1, 1}), 0x12100110},
    };
    for (const Case &c : cases) {
        reset();
        const std::string before = appliance();
        // The parse result is tested for truth, empty meaning refused. Reducing it to a bool
        // inside the lambda means that nothing parsed is kept or applied after the descriptor is
        // closed.
        const bool refused = withBody(c.body, [&](int fd) { return !c.parse(fd, 1); });
        EXPECT_TRUE(refused) << c.name;
        EXPECT_EQ(events(), std::vector<uint32_t>{c.event}) << c.name;
        // Compares the whole appliance, since a parse step must not touch settings even before it
        // finds the fault in a body.
        EXPECT_EQ(appliance(), before) << c.name;
    }
}

// Bodies at the edges of what a category holds are sound; a model without the feature reads no
// body at all.
TEST_F(SysBackupDevicesTest, ParseAcceptsBodiesAtTheEdges) {
    struct Case {
        const char *name;
        ParseFn parse;
        std::string body;
        const char *featureOff;
    };
    // These rows mark the accepted side of the limits refused above: 480 against 481 minutes, 11
    // characters against 12, interval 23 against 24. With flag 0 the other schedule values are not
    // checked, so 99 passes. Without the feature even "garbage" is accepted, as the body is not
    // looked at.
    const Case cases[] = {
        {"standby off", parseHDSleepTimeBody, L(0), nullptr},
        {"standby 21", parseHDSleepTimeBody, L(21), nullptr},
        {"standby 480", parseHDSleepTimeBody, L(480), nullptr},
        {"no schedule", parseUSBBkpScheduleBody, longs({0, -1, -1, -1, -1, -1}), nullptr},
        {"no schedule, values unused", parseUSBBkpScheduleBody, longs({0, 99, 99, 0, 0, 99}), nullptr},
        {"schedule bounds", parseUSBBkpScheduleBody, longs({1, 59, 0, 23, 0x7F, 23}), nullptr},
        {"power recovery 11 characters", parseRCPowerBody, S("yesyesyesye"), nullptr},
        {"photo any non-zero", parsePhotoBody, longs({7, -1}), nullptr},
        {"photo without feature", parsePhotoBody, "garbage", "supportphoto"},
        {"power recovery without feature", parseRCPowerBody, S("far too long a text"), "supportrcpower"},
        {"web without feature", parseWebBody, "", "supportweb"},
        {"write cache without feature", parseDCacheBody, "", "supportdcacheui"},
        {"database without feature", parseMySQLBody, L(1) + L(1), "supportmysql"},
    };
    for (const Case &c : cases) {
        reset(c.featureOff);
        // The cast is written out because a type that converts to bool explicitly does not do so
        // in a plain return.
        const bool accepted = withBody(c.body, [&](int fd) { return static_cast<bool>(c.parse(fd, 1)); });
        EXPECT_TRUE(accepted) << c.name;
        EXPECT_TRUE(events().empty()) << c.name;
    }
}

TEST_F(SysBackupDevicesTest, DownloadWindowOverElevenCharactersIsCutToItsField) {
    // Unlike the power-recovery text, which is refused when over 11 characters, the window is
    // shortened to its first 11. fOverConfig is 0, and the settings are applied all the same.
    EXPECT_EQ(import(ORVASysbkpFetchbayImport, L(1) + S("22:00-06:00 and more") + L(0), 0), 0);
    EXPECT_EQ(info("download_when"), "22:00-06:00");
    EXPECT_EQ(info("download_enabled"), "yes");
    EXPECT_EQ(info("download_order"), "request");
}

// ---- Setters that fail ----

TEST_F(SysBackupDevicesTest, FailingSetterFailsTheCategoryWithItsEvent) {
    struct Case {
        const char *name;
        ImportFn import;
        std::string body;
        std::function<void()> breakIt;
        uint32_t event;
        std::function<std::string()> observe;
        std::string after;
    };
    // Fails the next rename made through io, the step that puts a rewritten settings file in
    // place. It is armed before import() writes its scratch body, so these rows depend on that
    // write not using an io rename itself.
    auto failRename = [] { io::failNth(io::Op::Rename, 1); };
    // Each body differs from the starting settings and is sound in form, so the failure comes from
    // the setter or from the state that breakIt left. The events are the same ones a refused body
    // logs. The observed text shows how far the category got before it failed.
    const Case cases[] = {
        {"standby without disk", ORVASysbkpHDSleepTimeImport, L(60),
         [this] { std::remove(sandbox.path("/dev/hda").c_str()); }, 0x12100016,
         [this] { return info("standbytimer"); }, "30"},
        {"schedule unreadable", ORVASysbkpUSBBkpScheduleImport, longs({1, 30, 1, 21, 0x3E, 4}),
         [this] { sandbox.write("/etc/crontab", "x\t2\t*\t*\t*\troot\t/usr/orva/bin/orvausbbkp\n"); },
         0x1210001A, [this] { return usbBackupLine(); }, "x\t2\t*\t*\t*\troot\t/usr/orva/bin/orvausbbkp"},
        {"schedule not written", ORVASysbkpUSBBkpScheduleImport, longs({1, 30, 1, 21, 0x3E, 4}), failRename,
         0x1210001A, [this] { return usbBackupLine(); }, kUsbBackupLine},
        {"schedule not removed", ORVASysbkpUSBBkpScheduleImport, longs({0, -1, -1, -1, -1, -1}), failRename,
         0x1210001A, [this] { return usbBackupLine(); }, kUsbBackupLine},
        // The photo switch fails first: the public-album flag is left as it was.
        {"photo", ORVASysbkpPhotoImport, longs({0, 1}), failRename, 0x12100020,
         [this] { return info("runphoto") + "," + info("albumdefpublic"); }, "yes,no"},
        {"power recovery refused by the driver", ORVASysbkpRCPowerImport, S("no"),
         [this] { sim::armFault(sandbox.root(), "ioctl:BIOSCONTROL", 1, "EIO"); }, 0x12100106,
         [this] { return info("enableRCPower") + " bios " + biosCodes(); }, "yes bios "},
        // The hardware takes the setting before it is stored; nothing undoes it.
        {"power recovery not stored", ORVASysbkpRCPowerImport, S("no"), failRename, 0x12100106,
         [this] { return info("enableRCPower") + " bios " + biosCodes(); }, "yes bios 5600/0"},
        {"web", ORVASysbkpWebImport, L(1), failRename, 0x12100102, [this] { return info("runweb"); }, "no"},
        {"write cache refused by the disk", ORVASysbkpDCacheImport, L(1),
         [this] { sandbox.write(std::string(kAta) + "refuse", "EF"); }, 0x1210010C,
         [this] { return info("diskcache") + (driveCacheOn() ? " on" : " off"); }, "off off"},
        {"download", ORVASysbkpFetchbayImport, L(1) + S("22:00-06:00") + L(1), failRename, 0x1210010E,
         [this] { return info("download_enabled"); }, "no"},
        {"database", ORVASysbkpMySQLImport, L(0), failRename, 0x12100110, [this] { return info("runmysql"); },
         "YES"},
    };
    for (const Case &c : cases) {
        reset();
        // Comes after reset(), which would otherwise repair the damage or use up the armed fault
        // with its own writes.
        c.breakIt();
        // fOverConfig must not be 0 here: most categories would then skip the setter and return 0.
        EXPECT_EQ(import(c.import, c.body, 1), -1) << c.name;
        // Disarmed before the state is read and the next case resets, so that a fault which did
        // not fire cannot strike there.
        io::clearFaults();
        EXPECT_EQ(events(), std::vector<uint32_t>{c.event}) << c.name;
        EXPECT_EQ(c.observe(), c.after) << c.name;
    }
}

} // namespace
} // namespace orva
