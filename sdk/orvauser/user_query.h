// Internal user queries shared by the account modules.
#pragma once

#include <orva/user.h>

#include "base/status.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::user {

// How many more users may be created ("maxaccounts" less the local users; 0 or negative when
// none), or the code of the reader that failed.
Result<int> SDKIGetUserLimit();

// One user's record and the names of the users the flags select, packed as ORVAUserGet and
// ORVAUserEnum pack them: their results on success, or the code they store on failure.
Result<int> userGet(int kind, const char *name, PORVAUSERINFO buffer, int size, int *needed);
Result<int> userEnum(int flags, char **buffer, int size, int *needed);

// The domain users that the shares' write lists name, directly or through a domain group: with
// names, those not seen yet join them (the number that joined is the result); without, their
// number. -1 with the code stored.
int pushDUserUsed(win::NewNames *names);

} // namespace orva::user
