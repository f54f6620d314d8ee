// Domain membership as the account and share modules ask about it: is the server a domain member,
// is a name a domain account, and the domain's user and group lists fetched with wbinfo.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace orva::win {

// The realm (ADS mode) or the workgroup of smb.conf's [global] into buffer, and *member 1 when
// "security" is "domain" or "ads", else 0; or the failure (BAD_ARGUMENT, NOT_FOUND for a missing
// key, BUFFER_TOO_SMALL, the reader's code).
Status WINIQuery1(char *buffer, int size, int *member);

// True when smb.conf's "security" is "domain" or "ads".
bool isDomainMember();

// 1 when smb.conf's "security" is exactly "ads", else 0.
int WINIIsADSMode();

// True when name begins with the domain's name and a backslash (byte for byte), false when not or
// when the server is no domain member, or the failure (BAD_ARGUMENT for NULL, WINIQuery1's code).
// The C function of <orva/win.h> gives 2, 1 or -1 for them.
Result<bool> IsDomainUG(const char *name);

// Fetches the domain's user list (which 0) or group list (which 1) with wbinfo into "domain_user"
// or "domain_group": 0, or -1 with BAD_ARGUMENT or COMMAND (the file then as it was).
int ORVAWinGetDomainUG(int which);

// Sets the gid index line of "/etc/group" to n, under lock_gr: 1, 0 with NOT_FOUND when the file
// has no index line, -1 with LOCK or a file code.
int WINISetGidIndex(int n);
// Test hook: how long WINISetGidIndex tries for lock_gr (5 seconds).
void setGidIndexLockSeconds(int seconds);

// The NetBIOS name in a "net ads workgroup" answer ("Workgroup: NAME"); "" when there is none.
std::string adsWorkgroupName(std::string_view answer);

} // namespace orva::win
