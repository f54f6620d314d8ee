// The system time and the board's real-time clock, as the other modules set them.
#pragma once

#include <orva/sys.h>

#include <ctime>

#include "base/status.h"

namespace orva::sys {

// The body of ORVARTCSetTime: writes the time (now for 0) into the board's clock; 0, also on a
// board without the clock driver, or -1 for a time the calendar cannot hold.
int rtcSetTime(time_t seconds);

// The local date and time (ORVATimeGet), or SYSTEM_CALL when the clock cannot be read.
Status timeGet(ORVADATETIME &dateTime);

} // namespace orva::sys
