// Internal user queries shared by the account modules.
#pragma once

#include <orva/strlist.h>
#include <orva/user.h>

namespace orva::user {

// How many more users may be created ("maxaccounts" less the local users; 0 or negative when
// none), or -1 when either cannot be read.
int SDKIGetUserLimit();

// One user's record and the names of the users the flags select, packed as ORVAUserGet and
// ORVAUserEnum pack them, with the same results and codes.
int userGet(int kind, const char *name, PORVAUSERINFO buffer, int size, int *needed);
int userEnum(int flags, char **buffer, int size, int *needed);
// The C++ form of ORVAPushDUserUsed: the domain users that the shares' write lists name, directly
// or through a domain group, appended to *list when list is given; their number, or -1.
int pushDUserUsed(POLIBSZLIST *list);

} // namespace orva::user
