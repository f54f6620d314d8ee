// The crash scan of the data arrays with its reactions on services and shares.
#include "sdk/orvacross/volume_reactions.h"

#include <orva/error.h>
#include <orva/volume.h>

#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaservice/service_internal.h"
#include "sdk/orvashare/share_internal.h"

namespace orva::cross {
namespace {

constexpr const char *kSource = mdvolume::kCrashScanSource;
// Shares dropped with their array keep their folders: the data may come back with the disks.
constexpr int kKeepFolders = 1;

void dropShares(int volume) {
    int needed = 0;
    if (ORVA_C_EDGE(-1, valueOrFail(share::enumByVolume(volume, nullptr, 0, &needed))) < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to enum shares on volume%d.", kSource, __LINE__, volume);
        return;
    }
    if (needed <= 0) return;
    std::vector<char *> names(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int count =
        ORVA_C_EDGE(-1, valueOrFail(share::enumByVolume(volume, names.data(), needed, &needed)));
    if (count < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to enum shares on volume%d.", kSource, __LINE__, volume);
        return;
    }
    if (count > 0 && ORVA_C_EDGE(-1, valueOrFail(share::deleteShares(names.data(), count, kKeepFolders))) < 0)
        ORVA_SYSLOG_ERR("%s(%d): Failed to delete %d shares in volume %d (%x)", kSource, __LINE__, count,
                        volume, errorCode());
}

} // namespace

// Each reaction is an edge of its own, as the exported functions it stands for were: a failure in
// one leaves the scan going.
mdvolume::CrashReactions crashReactions() {
    return {
        .actOnAllServices = [](int kind) { (void)ORVA_C_EDGE(-1, zeroOrFail(service::actAll(kind))); },
        .disableServicesOn =
            [](int volume) { return ORVA_C_EDGE(-1, zeroOrFail(service::disableByVolume(volume))); },
        .dropSharesOn = dropShares,
    };
}

} // namespace orva::cross

extern "C" ORVA_API int ORVARemountCrashRaidRo(const char *device) {
    // The md functions report through their own code only.
    orva::ErrorStateKeeper keep;
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument node(device);
        return node.refused()
                   ? -1
                   : orva::mdvolume::remountReadOnly(node.appliance(), orva::cross::crashReactions());
    }());
}

extern "C" ORVA_API int ORVAVolMdScanCrash(void) {
    orva::ErrorStateKeeper keep;
    return ORVA_C_EDGE(0, orva::mdvolume::scanCrash(orva::cross::crashReactions()));
}
