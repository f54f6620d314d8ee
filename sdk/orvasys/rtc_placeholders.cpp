// Placeholder of the real-time clock writer (see rtc_placeholders.h).
#include "sdk/orvasys/rtc_placeholders.h"

namespace orva::sys {

int ORVARTCSetTime(time_t) {
    return 0;
}

} // namespace orva::sys
