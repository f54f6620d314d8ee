// The start scripts that the services on volumes are stopped and started with around volume changes.
#include <orva/error.h>
#include <orva/netserv.h>
#include <orva/process.h>
#include <orva/volservice.h>

#include <cerrno>
#include <cstring>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvaservice/service_internal.h"

namespace orva::service {
namespace {

// Maps service codes to start scripts and runs them to stop or start a service, either one at a
// time or as a fixed group. A single request looks up the script and runs it with the word "stop"
// or "start". The group request goes through the network services first and then uses the same
// single step for two of the four scripts. Failures travel as -1 plus a stored error code, which
// the group turns back into a Status. A separate entry restarts through the network service call
// and runs no script.
const char *script(int code) {
    switch (code) {
    case ORVA_SERVICE_RC_CROND:
        return "/usr/orva/etc/rc.d/S04crond.sh";
    case ORVA_SERVICE_RC_INDEXD:
        return "/usr/orva/etc/rc.d/S66orvaindexd.sh";
    case ORVA_SERVICE_RC_MKTHUMBD:
        return "/usr/orva/etc/rc.d/S77orvamkthumbd.sh";
    case ORVA_SERVICE_RC_PGSQL:
        return "/usr/orva/etc/rc.d/S20pgsql.sh";
    default:
        return nullptr;
    }
}

// An unknown code and an unknown kind are both refused before anything runs.
int rcAct(int code, int kind) {
    const char *path = script(code);
    if (path == nullptr || (kind != ORVA_SERVICE_ACT_STOP && kind != ORVA_SERVICE_ACT_START))
        return fail(err::BadArgument);
    const bool stop = kind == ORVA_SERVICE_ACT_STOP;
    // The script's own exit status is its business: it counts as done once it ran.
    if (orva::tool::execWait(hostPath(path), {stop ? "stop" : "start"}) == -1) {
        // errno is saved first because the logging below may overwrite it.
        const int saved = errno;
        if (stop)
            ORVA_SYSLOG_ERR("%s(%d)Failed to stop service %d , error=%d ,strerr=%s", kSource, __LINE__, code,
                            errorCode(), std::strerror(saved));
        else
            ORVA_SYSLOG_ERR("%s(%d)Failed to start service %d , error=%d ,strerr=%s", kSource, __LINE__, code,
                            errorCode(), std::strerror(saved));
        return -1;
    }
    return 0;
}

} // namespace

// The first failure ends the call: later services are left untouched and earlier ones are not put
// back.
Status actAll(int kind) {
    int net = 0;
    // For a kind that is neither stop nor start, net stays 0 and the first rcAct() below refuses
    // it, so no script runs.
    if (kind == ORVA_SERVICE_ACT_STOP) net = zeroOrFail(netserv::allServices("ErrNetServiceStop", 1));
    if (kind == ORVA_SERVICE_ACT_START) net = zeroOrFail(netserv::allServices("ErrNetServiceStart", 2));
    if (net == -1) {
        const int saved = errno;
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s(%d)Failed to stop net  error=%d ,strerr=%s", kSource, __LINE__, failure.code(),
                        std::strerror(saved));
        return failure;
    }
    // Stopping and starting use the same order. The crond and pgsql scripts are reachable only
    // through a single request.
    for (int code : {ORVA_SERVICE_RC_INDEXD, ORVA_SERVICE_RC_MKTHUMBD}) {
        if (rcAct(code, kind) != 0) {
            const int saved = errno;
            const Status failure = storedFailure();
            ORVA_SYSLOG_ERR("%s(%d)Failed to act service %d , error=%d ,strerr=%s", kSource, __LINE__, code,
                            failure.code(), std::strerror(saved));
            return failure;
        }
    }
    return Status::Ok();
}

namespace {

int restartFromVolumeNone(int code) {
    if (code != 3) return -1;
    // The braces clear the other fields, so iPrinter is the only action passed on.
    ORVANETSERVICE actions{};
    actions.iPrinter = 3;
    if (valueOrFail(netserv::netService(1, &actions)) == -1) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetService return -1", "ORVAServiceRestartfromVolumeNone", __LINE__);
        return -1;
    }
    return 0;
}

} // namespace
} // namespace orva::service

extern "C" ORVA_API int ORVAServiceRcAct(int code, int kind) {
    return ORVA_C_EDGE(-1, orva::service::rcAct(code, kind));
}

extern "C" ORVA_API int ORVAServiceActAll(int kind) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::service::actAll(kind)));
}

extern "C" ORVA_API int ORVAServiceRestartfromVolumeNone(int code) {
    return ORVA_C_EDGE(-1, orva::service::restartFromVolumeNone(code));
}
