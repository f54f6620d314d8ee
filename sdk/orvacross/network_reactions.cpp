// Network settings whose change restarts the file-sharing services.
#include "sdk/orvacross/network_reactions.h"

#include <orva/net.h>
#include <orva/netserv.h>
#include <orva/win.h>

#include "platform/c_edge.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvawin/domain_join.h"
#include "sdk/orvawin/win_conf.h"

namespace orva::cross {

int runNetServices(int kind, const ORVANETSERVICE *services) {
    return ORVA_C_EDGE(-1, netserv::netService(kind, services));
}

} // namespace orva::cross

extern "C" {

ORVA_API int ORVANetRestartServiceByMask(int mask) {
    return ORVA_C_EDGE(-1, orva::netserv::restartServiceByMask(mask));
}

ORVA_API int OrvaWinNetwork(int on) {
    return ORVA_C_EDGE(-1, orva::win::winNetwork(on, orva::cross::runNetServices));
}

ORVA_API int ORVAWinSetConf(int level, const ORVAWINCONF *conf) {
    return ORVA_C_EDGE(-1, orva::win::setConf(level, conf, orva::cross::runNetServices));
}

ORVA_API int ORVAWinSetWINS(const char *oldServer, const char *newServer, int restart) {
    return ORVA_C_EDGE(-1, orva::win::setWins(oldServer, newServer, restart, orva::cross::runNetServices));
}

ORVA_API int ORVAWinRefreshWINS(int restart) {
    return ORVA_C_EDGE(-1, orva::win::refreshWins(restart, orva::cross::runNetServices));
}

ORVA_API int ORVAWinJoin1(const ORVAWINJOIN *request) {
    return ORVA_C_EDGE(-1, orva::win::join(request, orva::cross::runNetServices));
}

} // extern "C"
