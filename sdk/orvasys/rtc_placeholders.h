// Placeholder of the real-time clock writer until the date and time module is built: it writes
// nothing and answers as the writer does on a board without the hardware driver (0), so a caller
// that copies the system time into the clock goes on as it would there. It does not claim that any
// clock was set.
#pragma once

#include <ctime>

namespace orva::sys {

// Placeholder: 0, nothing written (seconds: the time to write, 0 for now).
int ORVARTCSetTime(time_t seconds);

} // namespace orva::sys
