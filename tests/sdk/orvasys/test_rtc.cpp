// Setting the system time and the board's real-time clock: the BCD record the driver receives, the
// date checks, and a board without the driver.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/sys.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bios_support.h"
#include "local_zone.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva {
namespace {

using Record = std::array<uint8_t, 8>;

// Month and year are shifted to the tm conventions (months from 0, years from 1900). timegm reads
// the fields as UTC, so a LocalZone in force does not alter the result.
time_t utc(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// `date` in the fixture's zone: seconds since 1970 of a local date and time.
long long localSeconds(const test::LocalZone &zone, const std::string &when) {
    // TZ is set for the child process alone, so coreutils works out the offset separately from the
    // library under test. A failed popen or unreadable output gives -1.
    const std::string command = "TZ='" + zone.tz() + "' date -d '" + when + "' +%s";
    FILE *pipe = ::popen(command.c_str(), "r");
    long long seconds = -1;
    if (pipe == nullptr || std::fscanf(pipe, "%lld", &seconds) != 1) seconds = -1;
    if (pipe != nullptr) ::pclose(pipe);
    return seconds;
}

class RtcTest : public test::SandboxTest {
  protected:
    // The word "unset" stands for a missing clock file, which lets a test assert that no system
    // clock was ever set.
    std::string systemClock() const {
        return sandbox.exists("/.platform/clock") ? sandbox.read("/.platform/clock") : std::string("unset");
    }
};

TEST_F(RtcTest, ClockRecordIsBcdInUtcOnATwelveHourClock) {
    test::BiosStandIn bios(sandbox);
    // The local zone must not leak into the UTC record.
    test::LocalZone local(sandbox, "Asia/Kolkata");
    struct Case {
        time_t seconds;
        Record record;
    };
    // The bytes are second, minute, hour, weekday from Sunday as 0, day, month, two-digit year and
    // a zero. In the hour, 0x20 marks the afternoon: 17 becomes 5 PM, 0x05 | 0x20 = 0x25, noon is
    // 0x32 and half past midnight is hour 0x12. The 1999 row expects year byte 0x00, the same as
    // 2000.
    const std::vector<Case> cases = {
        {utc(2009, 7, 15, 0, 30, 15), {0x15, 0x30, 0x12, 0x03, 0x15, 0x07, 0x09, 0}},
        {utc(2009, 7, 15, 12, 5, 0), {0x00, 0x05, 0x32, 0x03, 0x15, 0x07, 0x09, 0}},
        {utc(2009, 7, 15, 17, 45, 59), {0x59, 0x45, 0x25, 0x03, 0x15, 0x07, 0x09, 0}},
        {utc(1999, 12, 31, 23, 59, 59), {0x59, 0x59, 0x31, 0x05, 0x31, 0x12, 0x00, 0}},
        {utc(2000, 1, 1, 1, 0, 0), {0x00, 0x00, 0x01, 0x06, 0x01, 0x01, 0x00, 0}},
        {utc(2024, 2, 29, 11, 59, 0), {0x00, 0x59, 0x11, 0x04, 0x29, 0x02, 0x24, 0}},
    };
    std::vector<Record> expected;
    for (const Case &c : cases) {
        EXPECT_EQ(ORVARTCSetTime(c.seconds), 0);
        expected.push_back(c.record);
    }
    // Comparing the whole list checks the number and order of the records as well as their bytes.
    EXPECT_EQ(bios.clocks(), expected);
}

TEST_F(RtcTest, ZeroWritesTheCurrentTime) {
    test::BiosStandIn bios(sandbox);
    // The readings on both sides bracket the call, because the second may tick over while it runs.
    const time_t before = ::time(nullptr);
    ASSERT_EQ(ORVARTCSetTime(0), 0);
    const time_t after = ::time(nullptr);
    const auto clocks = bios.clocks();
    ASSERT_EQ(clocks.size(), 1u);
    bool matched = false;
    // One second of the bracket has to fit the record. Each BCD byte is decoded as high digit
    // times ten plus low digit, so 0x59 gives 5 * 10 + 9 = 59.
    for (time_t t = before; t <= after; ++t) {
        tm u{};
        ::gmtime_r(&t, &u);
        const int sec = (clocks[0][0] >> 4) * 10 + (clocks[0][0] & 0xF);
        const int min = (clocks[0][1] >> 4) * 10 + (clocks[0][1] & 0xF);
        const int day = (clocks[0][4] >> 4) * 10 + (clocks[0][4] & 0xF);
        matched = matched || (sec == u.tm_sec && min == u.tm_min && day == u.tm_mday);
    }
    EXPECT_TRUE(matched);
}

TEST_F(RtcTest, BoardWithoutDriverOrRefusingDriverIsNoFailure) {
    EXPECT_EQ(ORVARTCSetTime(utc(2009, 7, 15, 0, 0, 0)), 0);
    EXPECT_FALSE(sandbox.exists("/.platform/bios/clock"));

    test::BiosStandIn bios(sandbox);
    // Now the driver is present but its ioctl fails with EIO. The result stays 0 and no record
    // arrives.
    sim::armFault(sandbox.root(), "ioctl:BIOSCLOCK", 1, "EIO");
    EXPECT_EQ(ORVARTCSetTime(utc(2009, 7, 15, 0, 0, 0)), 0);
    EXPECT_TRUE(bios.clocks().empty());
}

TEST_F(RtcTest, SetChecksTheDateAndChangesNothingWhenRefused) {
    test::BiosStandIn bios(sandbox);
    test::LocalZone local(sandbox, "Europe/Berlin");
    // 2100 is divisible by 100 but not by 400, so it has no 29 February. The last day of 1999 is a
    // real date and is still refused, as is the five-digit year 10000. The other rows step just
    // outside a month, day, hour, minute or second range.
    const std::vector<ORVADATETIME> refused = {
        {2100, 2, 29, 12, 0, 0}, {2009, 2, 29, 12, 0, 0}, {1999, 12, 31, 12, 0, 0}, {10000, 1, 1, 0, 0, 0},
        {2009, 4, 31, 12, 0, 0}, {2009, 6, 31, 0, 0, 0},  {2009, 13, 1, 0, 0, 0},   {2009, 0, 1, 0, 0, 0},
        {2009, 1, 0, 0, 0, 0},   {2009, 1, 32, 0, 0, 0},  {2009, 1, 1, 24, 0, 0},   {2009, 1, 1, -1, 0, 0},
        {2009, 1, 1, 0, 60, 0},  {2009, 1, 1, 0, 0, 60},  {2009, 1, 1, 0, 0, -1},
    };
    for (ORVADATETIME d : refused) {
        SCOPED_TRACE(std::to_string(d.nYear) + "-" + std::to_string(d.nMonth) + "-" + std::to_string(d.nDay) +
                     " " + std::to_string(d.nHour) + ":" + std::to_string(d.nMin) + ":" +
                     std::to_string(d.nSec));
        // Clearing the error first keeps a code left by the previous row from passing for this
        // one.
        OLIBErrSet(0);
        EXPECT_EQ(ORVATimeSet(&d), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    OLIBErrSet(0);
    EXPECT_EQ(ORVATimeSet(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Checked once after all the refusals, so a single row that reached either clock would show
    // here.
    EXPECT_EQ(systemClock(), "unset");
    EXPECT_TRUE(bios.clocks().empty());
}

// Winter and summer time in Berlin: the system clock takes the local time's instant, the real-time
// clock the same instant in UTC.
TEST_F(RtcTest, SetTakesLocalTimeIntoSystemClockAndUtcIntoRtc) {
    test::BiosStandIn bios(sandbox);
    test::LocalZone local(sandbox, "Europe/Berlin");
    struct Case {
        ORVADATETIME local;
        const char *dateArgument;
        Record record;
    };
    // Berlin is one hour ahead of UTC in winter and two in summer. Local 00:30:05 on 29 February
    // 2008 is therefore 23:30:05 on the 28th, giving hour 0x31 (11 PM), weekday 4 and day 0x28,
    // while 10:00 in July becomes 0x08.
    const std::vector<Case> cases = {
        {{2000, 2, 29, 12, 0, 0}, "2000-02-29 12:00:00", {0x00, 0x00, 0x11, 0x02, 0x29, 0x02, 0x00, 0}},
        {{2008, 2, 29, 0, 30, 5}, "2008-02-29 00:30:05", {0x05, 0x30, 0x31, 0x04, 0x28, 0x02, 0x08, 0}},
        {{2009, 7, 15, 10, 0, 0}, "2009-07-15 10:00:00", {0x00, 0x00, 0x08, 0x03, 0x15, 0x07, 0x09, 0}},
    };
    std::vector<Record> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dateArgument);
        ORVADATETIME d = c.local;
        ASSERT_EQ(ORVATimeSet(&d), 0);
        EXPECT_EQ(systemClock(), std::to_string(localSeconds(local, c.dateArgument)) + "\n");
        expected.push_back(c.record);
    }
    EXPECT_EQ(bios.clocks(), expected);
}

TEST_F(RtcTest, FailedSystemClockLeavesTheRtcAlone) {
    test::BiosStandIn bios(sandbox);
    // The system clock comes first and the real-time clock follows only if it was set, so a
    // refused settimeofday must leave the driver without a record.
    sim::armFault(sandbox.root(), "settimeofday", 1, "EPERM");
    ORVADATETIME d{2009, 7, 15, 10, 0, 0};
    OLIBErrSet(0);
    EXPECT_EQ(ORVATimeSet(&d), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
    EXPECT_TRUE(bios.clocks().empty());
}

} // namespace
} // namespace orva
