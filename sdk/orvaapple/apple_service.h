// The AFP daemon inside the library: started, stopped and reloaded for the network-service control.
#pragma once

namespace orva::apple {

// Actions of ORVAAppleIService.
inline constexpr int kRestart = 0;
inline constexpr int kStop = 1;
inline constexpr int kReload = 2; // start afpd when it does not run
inline constexpr int kStartIfDown = 3;

// Acts on afpd under lock_apple and lock_orvainfo (shared, 5 s). AppleTalk must be configured
// ("AppleTalk" of "/etc/orvainfo.conf" not empty) and, for every action but kStop, atalkd must run.
// afpd is signalled through the process door at the number its pid file holds, never at a number
// that names no single other process. 0, or -1 with BAD_ARGUMENT (action), LOCK, NOT_FOUND (not
// configured, atalkd not running), READ (a pid file holding 0), COMMAND (afpd could not be started),
// SYSTEM_CALL (the signal failed) or UNLOCK.
int ORVAAppleIService(int action);

// How long the AppleTalk functions try for their locks (5 seconds); tests shorten it.
int lockSeconds();
void setLockSeconds(int seconds);

// The AppleTalk protocol bits that are on (ORVAAppleQueryNetwork), or -1 with the code set.
int queryNetwork();

} // namespace orva::apple
