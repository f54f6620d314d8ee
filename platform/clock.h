// The system clock. On the appliance this is settimeofday(). In a simulated appliance the time set
// is only written to "<root>/.platform/clock" (seconds since 1970, decimal) and recorded in the trace
// ("clock set N = 0"), so no test ever moves the development machine's clock; the fault point
// "settimeofday" makes the call fail.
#pragma once

#include <ctime>

namespace orva::platform {

// Sets the system time to seconds since 1970 (no microseconds): false with errno on failure.
bool setSystemTime(time_t seconds);

// Waits whole seconds, as the disk code does after a drive reset. On the appliance a real sleep (it
// goes on after a signal until the time is up); in a simulated appliance it only records "sleep N" in
// the trace and returns at once, so no test waits.
void sleepSeconds(unsigned seconds);

} // namespace orva::platform
