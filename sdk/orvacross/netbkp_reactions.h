// Network-backup recovery and restore with the modules above network backup: the configuration
// import and the share setter that the recovery hands down to the network-backup code.
#pragma once

#include <orva/share.h>

#include "base/status.h"

namespace orva::cross {

// ORVASysbkpImport's body, the path taken as ORVASysbkpImport takes a caller's (0x0D00 for one
// leading out of the root): its failure's code; an exception is caught as at the C edge.
Status importConfig(const char *path, int mask, int overwrite);

// ORVAShareSet's body: its failure's code; an exception is caught as at the C edge.
Status setShare(int level, const char *oldName, PORVASHARE share);

} // namespace orva::cross
