// What the crash scan of the data arrays does to the services and shares of an array that is gone:
// the reactions the volume module's scan is handed by the exported functions here.
#pragma once

#include "sdk/orvavol/crash_scan.h"

namespace orva::cross {

// All services stopped and started through the service control, a volume's services switched off,
// and its ordinary shares dropped from smb.conf with their folders kept.
mdvolume::CrashReactions crashReactions();

} // namespace orva::cross
