// The download manager's settings inside the library: the lock wait that tests shorten.
#pragma once

namespace orva::fetchbay {

// How long ORVADownloadInfoSet tries to take lock_orvainfo (5 seconds on the appliance).
void setLockSeconds(int seconds);

} // namespace orva::fetchbay
