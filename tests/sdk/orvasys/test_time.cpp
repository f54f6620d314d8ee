// The local date and time and the day numbers of account expiry, in real tzdata zones, checked
// against coreutils `date`.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/sys.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "local_zone.h"
#include "sandbox.h"

namespace orva {
namespace {

// The first line `date` prints for these arguments, in UTC.
std::string utcDate(const std::string &arguments) {
    const std::string command = "TZ=UTC0 date " + arguments;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[128] = "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    ::pclose(pipe);
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

ORVADATETIME date(int year, int month, int day) {
    return ORVADATETIME{year, month, day, 0, 0, 0};
}

std::string iso(const ORVADATETIME &d) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.nYear, d.nMonth, d.nDay);
    return text;
}

class TimeTest : public test::SandboxTest {};

TEST_F(TimeTest, GetGivesTheLocalTimeOfTheZone) {
    for (const char *zone : {"Asia/Kolkata", "America/New_York", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        test::LocalZone local(sandbox, zone);
        ORVADATETIME got{};
        const time_t before = ::time(nullptr);
        ASSERT_EQ(ORVATimeGet(&got), 0);
        const time_t after = ::time(nullptr);
        // The record must be the local time of a second between the two readings.
        bool matched = false;
        for (time_t t = before; t <= after && !matched; ++t) {
            tm l{};
            ::localtime_r(&t, &l);
            matched = got.nYear == l.tm_year + 1900 && got.nMonth == l.tm_mon + 1 && got.nDay == l.tm_mday &&
                      got.nHour == l.tm_hour && got.nMin == l.tm_min && got.nSec == l.tm_sec;
        }
        EXPECT_TRUE(matched) << iso(got) << " " << got.nHour << ":" << got.nMin << ":" << got.nSec;
    }
    OLIBErrSet(0);
    EXPECT_EQ(ORVATimeGet(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

// Summer dates, the change-over days themselves, winter dates, both hemispheres and a zone without
// daylight-saving time: the day number is that of the civil date everywhere.
TEST_F(TimeTest, DayNumbersFollowTheCivilDateInEveryZone) {
    const std::vector<ORVADATETIME> dates = {
        date(1970, 1, 2),  date(2000, 2, 29),  date(2009, 1, 15), date(2009, 3, 29),
        date(2009, 7, 15), date(2009, 10, 25), date(2009, 11, 1), date(2010, 3, 14),
        date(2024, 2, 29), date(2024, 10, 6),  date(2038, 1, 20), date(2100, 3, 1),
    };
    // What coreutils says of each date, once: the day number and the date of that day back.
    std::vector<long long> expectedDays;
    std::vector<std::string> expectedBack;
    for (const ORVADATETIME &d : dates) {
        expectedDays.push_back(std::stoll(utcDate("-d " + iso(d) + " +%s")) / 86400);
        expectedBack.push_back(utcDate("-d @" + std::to_string(expectedDays.back() * 86400) + " +%F"));
    }
    for (const char *zone :
         {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata"}) {
        test::LocalZone local(sandbox, zone);
        for (size_t i = 0; i < dates.size(); ++i) {
            ORVADATETIME d = dates[i];
            SCOPED_TRACE(std::string(zone) + " " + iso(d));
            int days = -7;
            d.nHour = 13; // the time of day is not part of the date
            ASSERT_EQ(ORVATimeDateToDays(&days, &d), 0);
            EXPECT_EQ(days, expectedDays[i]);

            ORVADATETIME back{-1, -1, -1, 7, 8, 9};
            ASSERT_EQ(ORVATimeDaysToDate(days, &back), 0);
            EXPECT_EQ(iso(back), expectedBack[i]);
            EXPECT_EQ(iso(back), iso(d));
            EXPECT_EQ(back.nHour, 7) << "the time fields are not written";
        }
    }
}

TEST_F(TimeTest, DayNumberArgumentsAreChecked) {
    test::LocalZone local(sandbox, "Europe/Berlin");
    ORVADATETIME d = date(2009, 7, 15);
    int days = 5;
    OLIBErrSet(0);
    EXPECT_EQ(ORVATimeDateToDays(&days, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(days, 5);
    OLIBErrSet(0);
    EXPECT_EQ(ORVATimeDateToDays(nullptr, &d), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    for (int bad : {0, -1}) {
        ORVADATETIME untouched = date(1999, 9, 9);
        OLIBErrSet(0);
        EXPECT_EQ(ORVATimeDaysToDate(bad, &untouched), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(iso(untouched), "1999-09-09");
    }
    OLIBErrSet(0);
    EXPECT_EQ(ORVATimeDaysToDate(1, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    for (ORVADATETIME extreme :
         {ORVADATETIME{INT_MIN, 1, 1, 0, 0, 0}, ORVADATETIME{2009, INT_MIN, 1, 0, 0, 0},
          ORVADATETIME{INT_MAX, 12, 31, 0, 0, 0}}) {
        days = 5;
        OLIBErrSet(0);
        EXPECT_EQ(ORVATimeDateToDays(&days, &extreme), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(days, 5);
    }

    // A month or day past its end carries over as the C library's calendar does.
    ORVADATETIME carried = date(2009, 13, 1);
    ASSERT_EQ(ORVATimeDateToDays(&days, &carried), 0);
    EXPECT_EQ(days, std::stoll(utcDate("-d 2010-01-01 +%s")) / 86400);
}

} // namespace
} // namespace orva
