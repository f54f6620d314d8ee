// Network settings whose change restarts the file-sharing services: the Windows settings, the domain
// change and the restart by mask. Their exported functions live in this tier, above both the
// settings and the service control, and hand the service control to the settings' code.
#include <orva/net.h>
#include <orva/netserv.h>
#include <orva/win.h>

#include "platform/c_edge.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvawin/domain_join.h"
#include "sdk/orvawin/win_conf.h"

extern "C" {

ORVA_API int ORVANetRestartServiceByMask(int mask) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::restartServiceByMask(mask)) == 0 ? 1 : -1);
}

ORVA_API int OrvaWinNetwork(int on) {
    return ORVA_C_EDGE(-1, orva::oneOrFail(orva::win::winNetwork(on, orva::netserv::runServices)));
}

ORVA_API int ORVAWinSetConf(int level, const ORVAWINCONF *conf) {
    return ORVA_C_EDGE(-1, orva::oneOrFail(orva::win::setConf(level, conf, orva::netserv::runServices)));
}

ORVA_API int ORVAWinSetWINS(const char *oldServer, const char *newServer, int restart) {
    return ORVA_C_EDGE(
        -1, orva::valueOrFail(orva::win::setWins(oldServer, newServer, restart, orva::netserv::runServices)));
}

ORVA_API int ORVAWinRefreshWINS(int restart) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::win::refreshWins(restart, orva::netserv::runServices)));
}

ORVA_API int ORVAWinJoin1(const ORVAWINJOIN *request) {
    return ORVA_C_EDGE(-1, [&] {
        int failureResult = -1;
        const orva::Status joined = orva::win::join(request, orva::netserv::runServices, &failureResult);
        // A join that succeeded clears the code.
        orva::setErrorCode(joined.code());
        return joined.ok() ? 0 : failureResult;
    }());
}

} // extern "C"
