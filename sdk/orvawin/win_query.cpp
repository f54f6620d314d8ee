// Whether the Windows file service may run: its switch in "/etc/orvainfo.conf".
#include "sdk/orvawin/win_conf.h"

#include <orva/win.h>

#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"

namespace orva::win {
namespace {

constexpr int kLockSeconds = 10;
constexpr int kValueSize = 16;

} // namespace

int queryNetwork() {
    return keyfile::infoSwitchOn("runsamba", kValueSize, kLockSeconds) ? 1 : 0;
}

} // namespace orva::win

extern "C" {

ORVA_API int ORVAWinQueryNetwork(void) {
    return ORVA_C_EDGE(0, orva::win::queryNetwork());
}

} // extern "C"
