// The local date and time as the other modules read it.
#pragma once

#include <orva/sys.h>

namespace orva::sys {

// The local date and time (ORVATimeGet): 0, or -1 with the code set.
int timeGet(ORVADATETIME *dateTime);

} // namespace orva::sys
