// Network settings whose change restarts the file-sharing services: the Windows settings, the domain
// change and the restart by mask. Their exported functions live in this tier, above both the
// settings and the service control, and hand the service control to the settings' code.
#pragma once

#include <orva/netserv.h>

namespace orva::cross {

// The service control as the settings' code takes it (win::ServiceRunner): ORVANetService's body,
// an exception caught as at the C edge.
int runNetServices(int kind, const ORVANETSERVICE *services);

} // namespace orva::cross
