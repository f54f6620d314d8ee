// The AFP daemon inside the library: started, stopped and reloaded for the network-service control.
#pragma once

#include "base/status.h"
#include "sdk/orvanet1/server_name.h"

namespace orva::apple {

// The body of ORVAAppleQueryNetwork: the protocols the server line switches on (ORVA_APPLE_TCP,
// ORVA_APPLE_DDP), under lock_apple (shared, 5 s); or LOCK, OPEN, READ, NOT_FOUND, MALFORMED_LINE
// (fewer than three words) or UNLOCK.
Result<int> queryNetwork();
// The body of BlORVAAppleIsRunning: 1 when atalkd and afpd both run as their pid files say, else 0.
int isRunning();

// Actions of ORVAAppleIService.
inline constexpr int kRestart = 0;
inline constexpr int kStop = 1;
inline constexpr int kReload = 2; // start afpd when it does not run
inline constexpr int kStartIfDown = 3;

// Acts on afpd under lock_apple and lock_orvainfo (shared, 5 s). AppleTalk must be configured
// ("AppleTalk" of "/etc/orvainfo.conf" not empty) and, for every action but kStop, atalkd must run.
// afpd is signalled through the process door at the number its pid file holds, never at a number
// that names no single other process. The failure: BAD_ARGUMENT (action), LOCK, NOT_FOUND (not
// configured, atalkd not running), READ (a pid file holding 0), COMMAND (afpd could not be started),
// SYSTEM_CALL (the signal failed), UNLOCK or the settings reader's code.
Status ORVAAppleIService(int action);

} // namespace orva::apple
