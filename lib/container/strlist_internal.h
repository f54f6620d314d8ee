// What the string hash needs of the string list beyond its C interface.
#pragma once

#include <cstdint>

#include <orva/strlist.h>

#include "base/status.h"

namespace orva::strlist {

// Makes sure at least `bytes` bytes are free, moving the list to a bigger block when they are not, so
// that a series of pushes that fits in them cannot fail half-way. 0x0D00 for a NULL list, 0x0200
// when no block that large can be made.
Status reserve(POLIBSZLIST &list, int64_t bytes);

} // namespace orva::strlist
