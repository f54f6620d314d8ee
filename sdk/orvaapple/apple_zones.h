// The check of the AppleTalk zones against those the network reports.
#pragma once

#include <chrono>

namespace orva::apple {

// How long ORVAAppleCheckZones waits for "getzones -l" to end (5 s); tests shorten it.
void setGetzonesWait(std::chrono::milliseconds wait);

} // namespace orva::apple
