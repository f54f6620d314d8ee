// What follows a change of the local users in other subsystems: the network backup's rsync server
// takes the password that the change set.
#pragma once

#include <orva/user.h>

#include "base/status.h"

namespace orva::cross {

// ORVAUserSet without its C edge: the user change of orva::user::userSet, whose password for the
// rsync server goes to the network backup's server password setter after the commit. The number of
// requests applied, or the failure.
Result<int> userSet(int kind, PORVAUSER requests, int count);

} // namespace orva::cross
