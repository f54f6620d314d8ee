// The scan for data arrays that lost their disks, inside the library: the pause it gives the stopped
// services, which tests shorten.
#pragma once

#include <chrono>

namespace orva::mdvolume {

// How long ORVAVolMdScanCrash waits after it has stopped the services before it unmounts the first
// array (1 s).
void setServiceStopPause(std::chrono::milliseconds pause);

} // namespace orva::mdvolume
