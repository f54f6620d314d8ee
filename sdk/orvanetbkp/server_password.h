// The password of this appliance's rsync server, inside the library: its setter, and the pause
// before the server is started again, which tests shorten.
#pragma once

#include <chrono>

#include "base/status.h"

namespace orva::netbkp {

// The C++ form of ORVANetBackupSetServerPasswd: stops the rsync server, writes the password's hash
// for "root" into its secrets file (an empty password turns its authentication off) and starts it
// again; or the failure's code.
Status setServerPassword(const char *plain);

// How long ORVANetBackupSetServerPasswd waits after it has written the files before it starts the
// server again (2 s, the time the stopped server is given to exit).
void setRestartPause(std::chrono::milliseconds pause);

} // namespace orva::netbkp
