// Network-backup recovery and restore: the exported functions that give the network-backup code
// the configuration import and the share setter.
#include "sdk/orvacross/netbkp_reactions.h"

#include <orva/netbkp.h>
#include <orva/share.h>
#include <orva/strhash.h>

#include "base/root.h"
#include "platform/c_edge.h"
#include "sdk/orvanetbkp/status.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace orva::cross {

namespace {

// The step's status; an exception is answered as at the C edge of the exported function the step
// stands for, and its failure carries the code the edge stored.
template <class Step> Status edgeStatus(const char *function, int line, Step &&step) {
    Status status;
    if (cEdgeAt(function, line, false, [&] {
            status = step();
            return true;
        }))
        return status;
    return storedFailure();
}

} // namespace

Status importConfig(const char *path, int mask, int overwrite) {
    return edgeStatus(__func__, __LINE__, [&]() -> Status {
        const PathArgument file(path);
        if (file.refused()) return err::BadArgument;
        return sysbkp::importFile(file.appliance(), mask, overwrite);
    });
}

Status setShare(int level, const char *oldName, PORVASHARE share) {
    return edgeStatus(__func__, __LINE__, [&] { return share::setShare(level, oldName, share); });
}

} // namespace orva::cross

extern "C" {

ORVA_API int ORVANetBkpRestoreConfig(const char *server, const char *folder, int overwrite) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netbkp::restoreConfig(server, folder, overwrite,
                                                                        orva::cross::importConfig)));
}

ORVA_API int ORVANetBkpRestoreData(const char *server, const char *folder, POLIBSZHASH hash) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(orva::netbkp::restoreData(server, folder, hash, orva::cross::setShare)));
}

ORVA_API int ORVANetBkpRecovery(const char *server, const char *password, const char *folder,
                                int overwriteData, int restoreConfig, int overwriteConfig) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netbkp::recovery(
                               server, password, folder, overwriteData, restoreConfig, overwriteConfig,
                               orva::cross::importConfig, orva::cross::setShare)));
}

} // extern "C"
