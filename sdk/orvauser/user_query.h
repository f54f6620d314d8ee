// Internal user queries shared by the account modules.
#pragma once

namespace orva::user {

// How many more users may be created ("maxaccounts" less the local users; 0 or negative when
// none), or -1 when either cannot be read.
int SDKIGetUserLimit();

} // namespace orva::user
