// The management events logged after all services were stopped or started: one per service that is
// switched on, telling whether its action succeeded.
#include <orva/download.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/netserv.h>

#include <cstring>
#include <strings.h>

#include "base/root.h"
#include "lib/orvafile/keyfile.h"
#include "sdk/orvanetserv/net_service.h"

namespace orva::netserv {
namespace {

constexpr int kManagementClass = 2;
constexpr int kLevel = 1;
// A switch is read as a 5-byte buffer holds it: "yes", "no" and nothing longer.
constexpr int kSwitchSize = 5;

enum class Switch { RunKey, Download, NetBackup };

struct ServiceEvents {
    Switch kind;
    const char *key;
    int bits; // all of them set: the service counts as stopped or started
    unsigned stopOk, stopFailed, startOk, startFailed;
};

// The media server, the download manager and the photo service stand on PostgreSQL; the photo
// service has no action of its own and goes with the users' web server.
constexpr ServiceEvents kServices[] = {
    {Switch::RunKey, "runftpd", ORVA_NETSERV_BIT_FTP, 0x11B00006, 0x11B00014, 0x11B00002, 0x11B00000},
    {Switch::RunKey, "runmysql", ORVA_NETSERV_BIT_MYSQL, 0x11B00401, 0x11B00403, 0x11B00400, 0x11B00402},
    {Switch::RunKey, "runmediaservice", ORVA_NETSERV_BIT_MEDIASERVER | ORVA_NETSERV_BIT_PGSQL, 0x11B00501,
     0x11B00504, 0x11B00500, 0x11B00503},
    {Switch::Download, nullptr, ORVA_NETSERV_BIT_DOWNLOAD | ORVA_NETSERV_BIT_PGSQL, 0x12100112, 0x12100114,
     0x12100111, 0x12100113},
    {Switch::NetBackup, nullptr, ORVA_NETSERV_BIT_NETBKP, 0x12900002, 0x12900022, 0x12900001, 0x12900021},
    {Switch::RunKey, "runweb", ORVA_NETSERV_BIT_USERWEB, 0x11B00301, 0x11B00304, 0x11B00300, 0x11B00303},
    {Switch::RunKey, "runphoto", ORVA_NETSERV_BIT_USERWEB | ORVA_NETSERV_BIT_PGSQL, 0x11B00201, 0x11B00205,
     0x11B00200, 0x11B00204},
};

bool switchedOn(const ServiceEvents &service) {
    switch (service.kind) {
    case Switch::RunKey:
        return NetServIGetRunKey(service.key) == 1;
    case Switch::Download: {
        // Settings that cannot be read give no download event.
        ORVADOWNLOADINFO info;
        return ORVADownloadInfoGet(&info) == 0 && info.DLEnabled != 0;
    }
    case Switch::NetBackup:
        return BlORVANetBkpIsEnabled() == 1;
    }
    return false;
}

} // namespace

int NetServIGetRunKey(const char *key) {
    if (key == nullptr || std::strncmp(key, "run", 3) != 0) return -1;
    auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), key, kSwitchSize);
    if (!value || !value->found) return -1;
    if (::strcasecmp(value->value.c_str(), "yes") == 0) return 1;
    if (::strcasecmp(value->value.c_str(), "no") == 0) return 0;
    return -1;
}

int NetServILogServices(int kind, int mask) {
    if (kind != 1 && kind != 2) return -1;
    for (const ServiceEvents &service : kServices) {
        if (!switchedOn(service)) continue;
        const bool ok = (mask & service.bits) == service.bits;
        const unsigned id = kind == 1 ? (ok ? service.stopOk : service.stopFailed)
                                      : (ok ? service.startOk : service.startFailed);
        (void)ORVALogSet(kManagementClass, kLevel, id, "", "", "", "");
    }
    return 0;
}

} // namespace orva::netserv
