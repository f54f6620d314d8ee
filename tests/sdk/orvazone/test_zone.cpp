// The time zone: the zone file copied to "/etc/localtime", the name, the short rule, the clock file
// and the kernel's offset; the zone table and its list of names.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/zone.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "local_zone.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvazone/zone_internal.h"

namespace orva {
namespace {

// Runs the zone calls on real zone files copied from the host into a sandbox. A set passes through
// several files in a fixed order, the zone copy first and the kernel last, so the tests stop it at
// different points and look at what has already changed. ZoneTest keeps the starting files and a
// snapshot of them for calls that must change nothing. ZoneTableTest covers the separate table of
// names and descriptions, where a caller first asks for the size with a null buffer and then calls
// again. The lock wait and the injected faults outlive a test, so TearDown resets them.
constexpr char kInfo[] = "runsamba=\"yes\"\n# a comment\nworkgroup=\"HOME\"\n";
// Maps a zone name to its short rule for "/etc/TZ". POSIX rules count hours west of UTC as
// positive, so Tokyo, nine hours east, is JST-9.
constexpr char kTzList[] = "Asia/Tokyo=JST-9\nAmerica/New_York=EST5EDT,M3.2.0,M11.1.0\nUTC=UTC0\n";

// Reads from the host, not the sandbox, in binary mode so that zone data compares byte for byte. A
// file that cannot be opened gives an empty string.
std::string hostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ZoneTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        zone::setLockSeconds(0);
        for (const char *name : {"Asia/Tokyo", "America/New_York", "Europe/Berlin", "UTC"})
            sandbox.write(std::string(SZF_ZONEINFO_DIR) + name, tzdata(name));
        sandbox.write(SZF_TZLIST, kTzList);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc/TZ", "CST-8\n");
        // The Taipei values here and in "/etc/TZ" differ from those the tests set, so a file left
        // unwritten is noticed. The ARC line has to survive each rewrite.
        sandbox.write("/etc/sysconfig/clock", "ZONE=Timezone/Asia/Taipei\nUTC=false\nARC=false\n");
    }
    void TearDown() override {
        OLIBFileLockCloseAll();
        // A fault still armed would otherwise hit a file operation of the next test.
        io::clearFaults();
        zone::setLockSeconds(5);
    }
    static std::string tzdata(const std::string &name) { return hostFile("/usr/share/zoneinfo/" + name); }
    // The simulated platform's file exists only after an offset was recorded. "never set"
    // therefore differs from the "0 0" that UTC records.
    std::string kernelZone() const {
        return sandbox.exists("/.platform/timezone") ? sandbox.read("/.platform/timezone") : "never set";
    }
    // Everything a refused or failed set must leave as it was.
    std::vector<std::string> snapshot() const {
        std::vector<std::string> files;
        for (const char *path : {"/etc/orvainfo.conf", "/etc/TZ", "/etc/sysconfig/clock"})
            files.push_back(sandbox.read(path));
        // SetUp creates no "/etc/localtime", so "none" lets the comparison catch a file that a
        // refused call created.
        files.push_back(sandbox.exists("/etc/localtime") ? sandbox.read("/etc/localtime") : "none");
        files.push_back(kernelZone());
        return files;
    }

    // The C library reads the sandbox's "/etc/localtime", as the appliance's library reads its own.
    test::LocalZone localZone{sandbox};
};

// The offset from UTC, in seconds east, that the C library now gives for a fixed instant.
long offsetAt(time_t instant) {
    struct tm local;
    localtime_r(&instant, &local);
    // Counts east as positive, the opposite of the kernel's minutes: Tokyo is 32400 here and -540
    // there.
    return local.tm_gmtoff;
}

TEST_F(ZoneTest, SetWritesEveryPlaceAndTheLibraryFollowsEachZoneInTurn) {
    // One sandbox, one zone after another: the C library must read each new zone, not keep the first.
    struct Case {
        const char *zone;
        // Only 1 writes UTC=true; 0 and 2 both write UTC=false.
        int utc;
        const char *rule; // "/etc/TZ" afterwards
        // Minutes west of UTC, then a second field that is 0 in these cases. New York, five hours
        // west, gives 300.
        const char *kernel;
        long offset; // at 2023-11-14 22:13:20 UTC, standard time everywhere below
    };
    // The order matters: Berlin's expected rule is the one New York left behind, so Berlin must
    // follow it directly.
    const std::vector<Case> cases = {
        {"Asia/Tokyo", 1, "JST-9\n", "-540 0\n", 9 * 3600},
        {"America/New_York", 0, "EST5EDT,M3.2.0,M11.1.0\n", "300 0\n", -5 * 3600},
        // Not in "tzlist": "/etc/TZ" keeps the earlier rule; utc 2 is local time.
        {"Europe/Berlin", 2, "EST5EDT,M3.2.0,M11.1.0\n", "-60 0\n", 3600},
        {"UTC", 1, "UTC0\n", "0 0\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_EQ(ORVAZoneSet(c.zone, c.utc), 1);
        EXPECT_EQ(sandbox.read("/etc/localtime"), tzdata(c.zone));
        // The first round appends the timezone line and later rounds replace its value, so there
        // is one such line after the original content, not one per set.
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), std::string(kInfo) + "timezone=\"" + c.zone + "\"\n");
        EXPECT_EQ(sandbox.read("/etc/TZ"), c.rule);
        EXPECT_EQ(sandbox.read("/etc/sysconfig/clock"), std::string("ZONE=Timezone/") + c.zone +
                                                            (c.utc == 1 ? "\nUTC=true\n" : "\nUTC=false\n") +
                                                            "ARC=false\n");
        EXPECT_EQ(kernelZone(), c.kernel);
        EXPECT_EQ(offsetAt(1700000000), c.offset);

        char name[64] = "";
        int needed = 0;
        // Success is 0 here, while a successful set returns 1.
        EXPECT_EQ(ORVAZoneGet(name, sizeof name, &needed), 0);
        EXPECT_STREQ(name, c.zone);
        int utc = -1;
        // Reads back the UTC flag of the clock file: 1 after a set with utc 1, and 0 after utc 0
        // or 2.
        EXPECT_EQ(ORVAZoneIsDayLightSaving(&utc), 0);
        EXPECT_EQ(utc, c.utc == 1 ? 1 : 0);
    }
    // Summer in New York: the rules copied are whole, daylight saving included.
    ASSERT_EQ(ORVAZoneSet("America/New_York", 0), 1);
    EXPECT_EQ(offsetAt(1690000000), -4 * 3600);
}

TEST_F(ZoneTest, SetReplacesLinksAtItsTargetsInsteadOfWritingThroughThem) {
    // The appliance's files may be links into the zone directory or anywhere else: writing through
    // them would overwrite the zone data or another file.
    const std::string berlin = tzdata("Europe/Berlin");
    sandbox.write("/victim", "keep me\n");
    ASSERT_EQ(::symlink(sandbox.path("/usr/share/zoneinfo/Timezone/Europe/Berlin").c_str(),
                        sandbox.path("/etc/localtime").c_str()),
              0);
    ::unlink(sandbox.path("/etc/TZ").c_str());
    ASSERT_EQ(::symlink(sandbox.path("/victim").c_str(), sandbox.path("/etc/TZ").c_str()), 0);
    // This link occupies the temporary name beside the clock file. Writing through it would change
    // "/victim"; after the set the name must be gone.
    ASSERT_EQ(::symlink(sandbox.path("/victim").c_str(), sandbox.path("/etc/sysconfig/clock.tmp").c_str()),
              0);

    ASSERT_EQ(ORVAZoneSet("Asia/Tokyo", 1), 1);
    EXPECT_EQ(sandbox.read("/usr/share/zoneinfo/Timezone/Europe/Berlin"), berlin);
    EXPECT_EQ(sandbox.read("/victim"), "keep me\n");
    struct stat st;
    // lstat examines the name itself; stat would follow a surviving link and report its target as
    // a regular file.
    ASSERT_EQ(::lstat(sandbox.path("/etc/localtime").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(sandbox.read("/etc/localtime"), tzdata("Asia/Tokyo"));
    ASSERT_EQ(::lstat(sandbox.path("/etc/TZ").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(sandbox.read("/etc/TZ"), "JST-9\n");
    EXPECT_FALSE(sandbox.exists("/etc/sysconfig/clock.tmp"));
}

TEST_F(ZoneTest, SetRefusesNamesThatAreNoZoneFileAndChangesNothing) {
    // Gives the climbing names a real target: four ".." lead from the Timezone directory to the
    // root, so the refusal of "../../../../etc/passwd" does not come from a missing file.
    sandbox.write("/etc/passwd", "root:x:0:0::/:/bin/sh\n");
    sandbox.mkdir("/usr/share/zoneinfo/Timezone/Empty");
    // The relative target resolves to the valid Tokyo file beside it, so the name is refused for
    // being a link, just as "Empty" is for being a directory.
    ASSERT_EQ(::symlink("Asia/Tokyo", sandbox.path("/usr/share/zoneinfo/Timezone/Link").c_str()), 0);
    const auto before = snapshot();
    // An accepted name ends up inside the quoted timezone value and on the ZONE line of the clock
    // file, where a quote or a newline would break the line apart.
    const std::vector<std::string> names = {
        "",
        "/etc/passwd",
        "../../../../etc/passwd",
        "Asia/../../../../etc/passwd",
        "..",
        "Asia/To\nkyo",
        "Asia/Tokyo\x7f",
        "Asia/To\"kyo",
        "Asia/To'kyo",
        "$(touch /pwned)",
        "`touch /pwned`",
        "Asia\\Tokyo",
        "Asia/Nowhere",
        "Empty",
        "Link",
        "Asia/" + std::string(240, 'x'),
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // Without this the error left by the previous name could pass for this one's.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAZoneSet(name.c_str(), 1), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(ORVAZoneSet(nullptr, 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(sandbox.exists("/pwned"));
}

TEST_F(ZoneTest, NameCheckRefusesOnlyDotDotComponents) {
    EXPECT_TRUE(zone::isSafeZoneName("Etc/GMT+9"));
    // The check compares whole components between slashes, so "..b" and "c.." pass although they
    // contain two dots. A last component with no slash after it counts too, as "a/.." shows.
    EXPECT_TRUE(zone::isSafeZoneName("a/..b/c.."));
    EXPECT_FALSE(zone::isSafeZoneName("a/../b"));
    EXPECT_FALSE(zone::isSafeZoneName("a/.."));
}

TEST_F(ZoneTest, AFailedCopyChangesNothingAndAFailedClockFileKeepsWhatCameBefore) {
    const auto before = snapshot();
    // The copy is the first step, so when its rename fails the name, the rule and the clock file
    // have not been touched yet.
    io::failNth(io::Op::Rename, 1); // the copy's move over "/etc/localtime"
    EXPECT_EQ(ORVAZoneSet("Asia/Tokyo", 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_CONVERSION);
    EXPECT_EQ(snapshot(), before);
    // Disarmed so that the second set gets past the copy and reaches the clock file.
    io::clearFaults();

    // The clock file is the last hard step: the zone file, the name and the rule stay set, the
    // kernel is not told.
    ::unlink(sandbox.path("/etc/sysconfig/clock").c_str());
    ::rmdir(sandbox.path("/etc/sysconfig").c_str());
    // With its directory gone the clock file cannot be created. The earlier steps are not rolled
    // back, so -1 from a set does not mean that nothing changed.
    EXPECT_EQ(ORVAZoneSet("Asia/Tokyo", 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_EQ(sandbox.read("/etc/localtime"), tzdata("Asia/Tokyo"));
    EXPECT_EQ(sandbox.read("/etc/TZ"), "JST-9\n");
    EXPECT_EQ(kernelZone(), "never set");
}

TEST_F(ZoneTest, ARefusedKernelCallIsOnlyLogged) {
    // Makes the simulated settz call fail with EPERM. That call comes after the clock file, which
    // is why the file is complete and the set still returns 1.
    sandbox.write("/.platform/faults", "settz 1 EPERM\n");
    EXPECT_EQ(ORVAZoneSet("Asia/Tokyo", 1), 1);
    EXPECT_EQ(kernelZone(), "never set");
    EXPECT_EQ(sandbox.read("/etc/sysconfig/clock"), "ZONE=Timezone/Asia/Tokyo\nUTC=true\nARC=false\n");
}

TEST_F(ZoneTest, SetAndGetWaitForLockOrvainfo) {
    const auto before = snapshot();
    test::LockHolder holder(sandbox, "lock_orvainfo");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ORVAZoneSet("Asia/Tokyo", 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(snapshot(), before);
    int needed = 0;
    // Even a pure size query reads the settings file under the lock, so it is refused as well.
    EXPECT_EQ(ORVAZoneGet(nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
}

TEST_F(ZoneTest, GetAnswersSizesAndRefusesWhatDoesNotFit) {
    int needed = 0;
    OLIBErrSet(0);
    EXPECT_EQ(ORVAZoneGet(nullptr, 0, &needed), -1); // no "timezone" yet
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);

    sandbox.write("/etc/orvainfo.conf", std::string(kInfo) + "timezone=\"Asia/Tokyo\"\n");
    EXPECT_EQ(ORVAZoneGet(nullptr, 0, &needed), 0);
    // Ten characters of "Asia/Tokyo" plus the terminating zero.
    EXPECT_EQ(needed, 11);
    char buffer[16];
    // The filling shows that a refused call leaves no truncated name behind. Size 10 has no room
    // for the terminator, while 11 fits exactly.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ORVAZoneGet(buffer, 10, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(ORVAZoneGet(buffer, 11, &needed), 0);
    EXPECT_STREQ(buffer, "Asia/Tokyo");
    EXPECT_EQ(ORVAZoneGet(buffer, 11, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // A null buffer is accepted only together with size 0, as the size query; with another size it
    // is a bad argument.
    EXPECT_EQ(ORVAZoneGet(nullptr, 11, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ZoneTest, UtcFlagIsTrueOnlyForTrueInAnyCase) {
    // Quotes around the value are ignored and case does not matter, but other affirmative words
    // such as yes count as false.
    const std::vector<std::pair<std::string, int>> cases = {
        {"UTC=true\n", 1}, {"UTC=TRUE\n", 1}, {"UTC=\"True\"\n", 1}, {"UTC=false\n", 0}, {"UTC=yes\n", 0},
    };
    for (const auto &[file, expected] : cases) {
        sandbox.write("/etc/sysconfig/clock", "ZONE=Timezone/UTC\n" + file);
        int utc = -1;
        EXPECT_EQ(ORVAZoneIsDayLightSaving(&utc), 0) << file;
        EXPECT_EQ(utc, expected) << file;
    }
    // With no UTC line the call fails yet still stores 0, so the -1 put in beforehand is
    // overwritten.
    sandbox.write("/etc/sysconfig/clock", "ZONE=Timezone/UTC\n");
    int utc = -1;
    EXPECT_EQ(ORVAZoneIsDayLightSaving(&utc), -1);
    EXPECT_EQ(utc, 0);
    EXPECT_EQ(ORVAZoneIsDayLightSaving(nullptr), -1);
}

class ZoneTableTest : public test::SandboxTest {
  protected:
    // A value past any fixed piece length, holding an '=' there: it is one line, not a second name.
    const std::string longValue = "(GMT+09:00) " + std::string(300, 'T') + " a=b";
    // Five lines with three usable names: the line without a separator and the one with an empty
    // name are skipped, and blanks around a name or value are trimmed.
    std::string table() const {
        return "Asia/Tokyo=" + longValue + "\n" + "  Europe/Paris  = (GMT+01:00) Paris\n" +
               "no separator here\n" + " = nameless\n" + "UTC=(GMT) Coordinated Universal Time\n";
    }
};

TEST_F(ZoneTableTest, EnumListsEveryNamedLineOnceInFileOrder) {
    sandbox.write(SZF_TZTABLE, table());
    int needed = 0;
    EXPECT_EQ(ORVAZoneEnum(nullptr, 0, &needed), 0);
    const std::vector<std::string> names = {"Asia/Tokyo", "Europe/Paris", "UTC"};
    // The buffer holds the pointers, a closing null pointer and the characters of the names. With
    // 8-byte pointers that is 8 + 3 * 8 + 11 + 13 + 4 = 60 bytes.
    size_t expected = sizeof(char *);
    for (const auto &name : names)
        expected += sizeof(char *) + name.size() + 1;
    EXPECT_EQ(needed, static_cast<int>(expected));

    // Filled with a non-null marker, so an unchanged first slot shows that the refused call did
    // not start filling the list.
    std::vector<char *> small(needed / sizeof(char *), reinterpret_cast<char *>(1));
    EXPECT_EQ(ORVAZoneEnum(small.data(), needed - 1, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0], reinterpret_cast<char *>(1));

    // The division rounds down, so one element is added: 60 bytes need 8 pointers, not 7. Using
    // pointers as elements also aligns the start of the buffer for the list. The size must still
    // be the full one after the refused call above.
    std::vector<char *> buffer(needed / sizeof(char *) + 1);
    ASSERT_EQ(ORVAZoneEnum(buffer.data(), needed, &needed), 3);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_STREQ(buffer[i], names[i].c_str());
    EXPECT_EQ(buffer[3], nullptr);
}

TEST_F(ZoneTableTest, EnumHasNoCapOnTheList) {
    std::string content;
    std::vector<std::string> names;
    // The last name and the null pointer behind it are checked below, so a list cut short at a
    // smaller count would fail.
    for (int i = 0; i < 600; ++i) {
        names.push_back("Region/City_" + std::to_string(i));
        content += names.back() + "=(GMT) somewhere\n";
    }
    sandbox.write(SZF_TZTABLE, content);
    int needed = 0;
    ASSERT_EQ(ORVAZoneEnum(nullptr, 0, &needed), 0);
    std::vector<char *> buffer(needed / sizeof(char *) + 1);
    ASSERT_EQ(ORVAZoneEnum(buffer.data(), needed, &needed), 600);
    EXPECT_STREQ(buffer[599], names[599].c_str());
    EXPECT_EQ(buffer[600], nullptr);
}

TEST_F(ZoneTableTest, EnumAndTableGetRefuseBadArgumentsAndAMissingTable) {
    int needed = 0;
    // The table is not written yet, so this call fails on opening it. It is written next, so that
    // the refusals after it come from the arguments alone.
    EXPECT_EQ(ORVAZoneEnum(nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    sandbox.write(SZF_TZTABLE, table());
    EXPECT_EQ(ORVAZoneEnum(nullptr, 0, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAZoneEnum(nullptr, 8, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    char value[8];
    EXPECT_EQ(ORVAZoneTableGet(nullptr, value, sizeof value, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAZoneTableGet("UTC", nullptr, 8, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAZoneTableGet("UTC", value, sizeof value, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ZoneTableTest, TableGetCopiesTheValueOfTheName) {
    sandbox.write(SZF_TZTABLE, table());
    int needed = 0;
    EXPECT_EQ(ORVAZoneTableGet("Asia/Tokyo", nullptr, 0, &needed), 0);
    // The value has 12 + 300 + 4 = 316 characters, so 317 bytes with the terminator. The count
    // includes the "=" inside the value, since a line is split at its first one only.
    EXPECT_EQ(needed, static_cast<int>(longValue.size()) + 1);
    std::vector<char> buffer(needed, 'x');
    EXPECT_EQ(ORVAZoneTableGet("Asia/Tokyo", buffer.data(), needed - 1, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 'x');
    // Returns 1 when a value is copied, while the size query above returns 0. It relies on the
    // refused call having left the full size in needed.
    EXPECT_EQ(ORVAZoneTableGet("Asia/Tokyo", buffer.data(), needed, &needed), 1);
    EXPECT_EQ(std::string(buffer.data()), longValue);
    char paris[64];
    // The table has blanks around this name and before its value; the lookup matches the trimmed
    // name and returns the trimmed value.
    EXPECT_EQ(ORVAZoneTableGet("Europe/Paris", paris, sizeof paris, &needed), 1);
    EXPECT_STREQ(paris, "(GMT+01:00) Paris");
    EXPECT_EQ(ORVAZoneTableGet("Asia/Nowhere", paris, sizeof paris, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
}

} // namespace
} // namespace orva
