// The network interfaces for the modules.
#pragma once

#include <orva/netif.h>

namespace orva {

// OLIBNetEnumIf: up to capacity records of the interfaces; their number, or -1 with the code stored.
int enumerate(OLIBNETIF *records, int capacity);

} // namespace orva
