// The network-service control inside the library: its helpers, keeping the names the appliance's
// developers know them by, and the pause that tests shorten.
#pragma once

#include <orva/netserv.h>

#include <chrono>

#include "base/status.h"
#include "sdk/orvanetserv/netserv_result.h"

namespace orva::netserv {

// The bodies of ORVANetService, ErrServiceHup, ErrServiceHupByMask, ErrNetServiceStop (kind 1,
// function "ErrNetServiceStop") and ErrNetServiceStart (kind 2): the answer mask of the services
// done (allServices: none), or the code the exported function stores on failure. A service that
// fails only leaves its bit clear, and may leave its code stored.
Result<int> netService(int kind, const ORVANETSERVICE *services);
Result<int> serviceHup();
Result<int> serviceHupByMask(int mask);
Status allServices(const char *function, int kind);

// The service control as code that is handed it calls it (win::ServiceRunner): ORVANetService's
// body, an exception caught as at the C edge (its failure then carries the code the edge stored).
Result<int> runServices(int kind, const ORVANETSERVICE *services);

// Restarts the services whose ORVA_NET_RESTART_ bits are set (AppleTalk, media server, Samba,
// FTP) through netService; its failure when it failed.
Status restartServiceByMask(int mask);

// Ends every process whose process listing line holds the name with SIGKILL, through the process
// door and only at numbers that name another single process, and lists again until none is left:
// 0, or -1 when a listing fails or processes are still listed after a bounded number of passes
// (COMMAND).
int NetServIKillAll(const char *name);

// 1 when "runftpd" of "/etc/orvainfo.conf" is "yes" (any case), else 0, also when lock_orvainfo
// cannot be had (shared, 10 s).
int NetServIFTPEnabled();

// 1 when the switch key, which must begin with "run", is "yes" in "/etc/orvainfo.conf", 0 when it
// is "no" (any case), -1 for anything else (absent, unreadable, longer than four bytes).
int NetServIGetRunKey(const char *key);

// Logs one management event per service that is switched on after a stop (kind 1) or a start
// (kind 2) of all services, the success or the failure event as the answer mask of
// ORVANetService tells: 0, or -1 for another kind.
int NetServILogServices(int kind, int mask);

// The pause between stopping and starting a daemon again, and between the kills of the AppleTalk
// restart (one second on the appliance).
void setRestartPause(std::chrono::milliseconds pause);
// How long ORVANetService tries to take its locks (5 seconds on the appliance).
void setLockSeconds(int seconds);

} // namespace orva::netserv
