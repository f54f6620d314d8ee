// Whether the Windows file service may run: its switch in "/etc/orvainfo.conf".
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/win.h>

#include <strings.h>

#include "base/root.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"

namespace orva::win {
namespace {

constexpr unsigned kInfoShared = OLIB_LOCK_ORVAINFO | 0x5; // shared, without blocking
constexpr int kLockSeconds = 10;
constexpr int kValueSize = 16;

int queryNetwork() {
    LockGuard lock(kInfoShared, kLockSeconds);
    if (!lock.held()) return 0;
    auto runsamba = keyfile::readValue(hostPath(SZF_ORVAINFO), "runsamba", kValueSize);
    return runsamba && ::strcasecmp(runsamba->value.c_str(), "yes") == 0 ? 1 : 0;
}

} // namespace
} // namespace orva::win

extern "C" {

ORVA_API int ORVAWinQueryNetwork(void) {
    return ORVA_C_EDGE(0, orva::win::queryNetwork());
}

} // extern "C"
