// The system time and the board's real-time clock, as the other modules set them.
#pragma once

#include <orva/sys.h>

#include <ctime>

namespace orva::sys {

// The body of ORVARTCSetTime: writes the time (now for 0) into the board's clock; 0, also on a
// board without the clock driver, or -1 for a time the calendar cannot hold.
int rtcSetTime(time_t seconds);

// The local date and time (ORVATimeGet): 0, or -1 with the code set.
int timeGet(ORVADATETIME *dateTime);

} // namespace orva::sys
