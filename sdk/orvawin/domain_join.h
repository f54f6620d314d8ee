// The domain change's parts that tests, fuzzing and the other domain functions reach.
#pragma once

#include <orva/win.h>

#include <chrono>
#include <string_view>

#include "sdk/orvawin/win_conf.h"

namespace orva::win {

// The body of ORVAWinJoin1: its error code, Samba stopped and started through runServices; on a
// failure failureResult gets ORVAWinJoin1's result for it (-1..-6). ORVAWinJoin1 stores the code of
// a success as well (0). The steps of the change still pass their codes through the library error
// code.
Status join(const ORVAWINJOIN *request, ServiceRunner runServices, int *failureResult = nullptr);

// What "net rpc join" answered: the library error code and the join's answer (0 joined, 1 no
// server, 2 wrong password or disabled account, 3 no administrator, -1 no known line).
struct RpcJoinAnswer {
    int code;
    int result;
};
RpcJoinAnswer rpcJoinAnswer(std::string_view output, std::string_view name);

// 1 when "net lookup ldap" finds an LDAP server of the domain (its addresses then in kdc_ip), else 0.
int ORVAWinISearchLDAP(const char *domain);

// The pause between stopping the services and rewriting smb.conf (a second); tests shorten it.
void setSettlePause(std::chrono::milliseconds pause);

// Writes "security", "realm" and "workgroup" of smb.conf's [global] from a record of three
// NUL-terminated fields at fixed places (security at 0, 32 bytes; realm at 32, 528 bytes; the
// workgroup at 560), under lock_smb: 1, 0 when write is 0, -1 (BAD_ARGUMENT, nothing written, for a
// NULL record, a security other than "user", "domain" or "ads", a realm that is neither "*" nor a
// domain name, or a workgroup that is no NetBIOS name).
int WINISmbConfSetSecurity(int write, const char *record);

// How long a change waits for another to end (lock_win, 10 seconds); tests shorten it.
void setJoinLockSeconds(int seconds);

} // namespace orva::win
