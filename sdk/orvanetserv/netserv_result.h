// How the network-service functions hand their results to the exported functions.
#pragma once

#include "base/status.h"

namespace orva::netserv {} // namespace orva::netserv
