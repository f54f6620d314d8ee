// The password of this appliance's rsync server, inside the library: the pause before the server is
// started again, which tests shorten.
#pragma once

#include <chrono>

namespace orva::netbkp {

// How long ORVANetBackupSetServerPasswd waits after it has written the files before it starts the
// server again (2 s, the time the stopped server is given to exit).
void setRestartPause(std::chrono::milliseconds pause);

} // namespace orva::netbkp
