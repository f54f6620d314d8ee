// The local date and time, day numbers (the unit of account expiry days), and setting the system
// time and the board's real-time clock.
#include "sdk/orvasys/datetime.h"

#include <orva/error.h>
#include <orva/sys.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "base/status.h"
#include "platform/bios.h"
#include "platform/c_edge.h"
#include "platform/clock.h"
#include "sdk/orvasys/datetime.h"

namespace orva::sys {
namespace {

constexpr time_t kSecondsPerDay = 86400;

uint8_t bcd(int value) {
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

// The clock keeps a 12-hour hour with 0x20 for PM: 0 is 12 AM, 12 is 12 PM.
uint8_t bcdHour(int hour) {
    if (hour == 0) return bcd(12);
    if (hour < 12) return bcd(hour);
    return static_cast<uint8_t>(bcd(hour == 12 ? 12 : hour - 12) + 0x20);
}

bool isLeapYear(int year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isSettable(const ORVADATETIME &d) {
    return d.nYear >= 2000 && d.nYear <= 9999 && d.nMonth >= 1 && d.nMonth <= 12 && d.nDay >= 1 &&
           d.nDay <= daysInMonth(d.nYear, d.nMonth) && d.nHour >= 0 && d.nHour <= 23 && d.nMin >= 0 &&
           d.nMin <= 59 && d.nSec >= 0 && d.nSec <= 59;
}

} // namespace

int rtcSetTime(time_t seconds) {
    if (seconds == 0) seconds = ::time(nullptr);
    tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) return -1;
    const int year = utc.tm_year + 1900;
    const uint8_t record[8] = {
        bcd(utc.tm_sec),
        bcd(utc.tm_min),
        bcdHour(utc.tm_hour),
        bcd(utc.tm_wday),
        bcd(utc.tm_mday),
        bcd(utc.tm_mon + 1),
        // The clock counts from 2000 and holds two digits.
        bcd(year > 2000 ? (year - 2000) % 100 : 0),
        0,
    };
    platform::Bios bios;
    if (!bios.ok()) return 0; // a board without the driver has no clock to set
    (void)bios.setClock(record);
    return 0;
}

int timeSet(const ORVADATETIME *dateTime) {
    if (dateTime == nullptr || !isSettable(*dateTime)) return fail(err::BadArgument);
    tm local{};
    local.tm_year = dateTime->nYear - 1900;
    local.tm_mon = dateTime->nMonth - 1;
    local.tm_mday = dateTime->nDay;
    local.tm_hour = dateTime->nHour;
    local.tm_min = dateTime->nMin;
    local.tm_sec = dateTime->nSec;
    local.tm_isdst = -1;
    const time_t instant = ::mktime(&local);
    if (instant == static_cast<time_t>(-1)) return fail(err::CommandFailed);
    if (!platform::setSystemTime(instant)) return fail(err::CommandFailed);
    (void)rtcSetTime(instant);
    return 0;
}

Status timeGet(ORVADATETIME &dateTime) {
    const time_t now = ::time(nullptr);
    tm local{};
    if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &local) == nullptr)
        return err::SystemCallFailed;
    dateTime.nYear = local.tm_year + 1900;
    dateTime.nMonth = local.tm_mon + 1;
    dateTime.nDay = local.tm_mday;
    dateTime.nHour = local.tm_hour;
    dateTime.nMin = local.tm_min;
    dateTime.nSec = local.tm_sec;
    return Status::Ok();
}

int timeDaysToDate(int days, ORVADATETIME *dateTime) {
    if (days <= 0 || dateTime == nullptr) return fail(err::BadArgument);
    // The zone's standard offset (`timezone`) is valid only once the zone is loaded.
    ::tzset();
    // Local midnight of that day in standard time; under daylight-saving time it is 01:00 of the
    // same day, so the date is right either way.
    const time_t instant = static_cast<time_t>(::timezone) + static_cast<time_t>(days) * kSecondsPerDay;
    tm local{};
    if (::localtime_r(&instant, &local) == nullptr) return fail(err::SystemCallFailed);
    dateTime->nYear = local.tm_year + 1900;
    dateTime->nMonth = local.tm_mon + 1;
    dateTime->nDay = local.tm_mday;
    return 0;
}

// Counted from the civil date itself: local midnight through mktime() lies an hour before standard
// midnight on a daylight-saving date and would count a day short. Out-of-range months and days
// carry over as mktime() carries them.
int timeDateToDays(int *days, const ORVADATETIME *dateTime) {
    if (days == nullptr || dateTime == nullptr) return fail(err::BadArgument);
    // Fields the C calendar's tm cannot take without overflowing.
    if (dateTime->nYear < INT_MIN + 1900 || dateTime->nMonth == INT_MIN) return fail(err::BadArgument);
    tm date{};
    date.tm_year = dateTime->nYear - 1900;
    date.tm_mon = dateTime->nMonth - 1;
    date.tm_mday = dateTime->nDay;
    const time_t midnight = ::timegm(&date);
    // -1 is 23:59:59 and never a midnight: here it means the date does not fit.
    if (midnight == static_cast<time_t>(-1)) return fail(err::BadArgument);
    const time_t count = midnight / kSecondsPerDay;
    if (count < INT_MIN || count > INT_MAX) return fail(err::BadArgument);
    *days = static_cast<int>(count);
    return 0;
}

} // namespace orva::sys

extern "C" {

ORVA_API int ORVATimeGet(PORVADATETIME dateTime) {
    if (dateTime == nullptr) return orva::fail(orva::err::BadArgument);
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::sys::timeGet(*dateTime)));
}

ORVA_API int ORVATimeDaysToDate(int days, PORVADATETIME dateTime) {
    return ORVA_C_EDGE(-1, orva::sys::timeDaysToDate(days, dateTime));
}

ORVA_API int ORVATimeDateToDays(int *days, PORVADATETIME dateTime) {
    return ORVA_C_EDGE(-1, orva::sys::timeDateToDays(days, dateTime));
}

ORVA_API int ORVATimeSet(PORVADATETIME dateTime) {
    return ORVA_C_EDGE(-1, orva::sys::timeSet(dateTime));
}

ORVA_API int ORVARTCSetTime(time_t seconds) {
    return ORVA_C_EDGE(-1, orva::sys::rtcSetTime(seconds));
}

} // extern "C"
