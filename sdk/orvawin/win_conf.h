// The workgroup and WINS settings of the Windows file service, as the domain membership and the
// configuration backup reach them.
#pragma once

#include <orva/netserv.h>
#include <orva/strhash.h>
#include <orva/win.h>

#include <string_view>

#include "base/status.h"

namespace orva::win {

// Runs network-service actions as ORVANetService does (its kind and record): the mask of the
// services whose action succeeded, or the failure's code. The settings below restart Samba through
// it, so that the Windows settings need not reach up to the service control.
using ServiceRunner = Result<int> (*)(int kind, const ORVANETSERVICE *services);

// The body of ORVAWinQueryNetwork: 1 when "runsamba" of "/etc/orvainfo.conf" is "yes" (any case),
// else 0, also when lock_orvainfo cannot be had (shared, 10 s).
int queryNetwork();

// The bodies of ORVAWinGetConf, ORVAWinSetConf, ORVAWinSetWINS, ORVAWinRefreshWINS and
// OrvaWinNetwork: their error codes, Samba restarted through runServices. getConf gives the record
// packed into buffer (1, or 0 when it does not fit); setWins and refreshWins what changed (0
// nothing, 1 WINS off, 2 from DHCP, 3 set by hand); setConf and winNetwork succeed where the
// exported functions give 1. A Samba action the runner did along with other services, or failed
// without a code, hands on the code left before (0x8000 when none).
Result<int> getConf(int level, char *buffer, int size, int *needed);
Status setConf(int level, const ORVAWINCONF *wanted, ServiceRunner runServices);
Result<int> setWins(const char *oldText, const char *newText, int restart, ServiceRunner runServices);
Result<int> refreshWins(int restart, ServiceRunner runServices);
Status winNetwork(int on, ServiceRunner runServices);

// Drops every key of a read section that begins with ';' or '#': the section reader takes a
// commented-out "key=value" line for a pair, and a rewrite would make it a live one.
void WINIRemoveCommentKeys(POLIBSZHASH hash);

// The WINS list that DHCP gave eth0 ("WINSSERVERS" of its information file) into buffer: 1 found,
// 0 none or the interface is static, -1 with BAD_ARGUMENT or READ.
int WINIGetDHCPWINS(char *buffer, int size);

// A workgroup smb.conf and the name service take as it is (WINIIsValidWorkgroup of the domain
// membership): 1 to 15 bytes, no control character, none of ; = + \ / : * ? " < > | , and no blank
// at either end (the reader would trim it).
bool isValidWorkgroup(std::string_view name);

// A WINS server as the settings take it: empty (none) or a dotted IPv4 address.
bool isValidWinsText(std::string_view text);

} // namespace orva::win
