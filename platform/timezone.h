// The C library's zone rules and the kernel's time zone. On the appliance these are tzset() and
// settimeofday() without a time. In a simulated appliance the kernel's zone is only written to
// "<root>/.platform/timezone" ("<minutes west> <dst kind>") and recorded in the trace ("timezone set
// N D = 0"), so no test changes the development machine's zone; the fault point "settz" makes the
// call fail.
#pragma once

namespace orva::platform {

// Loads the zone rules again and answers the standard offset they give, in seconds west of UTC (the
// C library's global `timezone`).
long reloadZoneRules();

// Sets the kernel's time zone: false with errno on failure. The system time is not changed.
bool setKernelTimeZone(int minutesWest, int dstKind);

} // namespace orva::platform
