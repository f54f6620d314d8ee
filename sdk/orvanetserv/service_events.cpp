// The management events logged after all services were stopped or started: one per service that is
// switched on, telling whether its action succeeded.
#include <orva/download.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/netserv.h>

#include <cstring>
#include <strings.h>

#include "base/root.h"
#include "lib/orvafile/keyfile.h"
#include "sdk/orvafetchbay/download_info.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvanetserv/netbkp_daemons.h"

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
    {Switch::RunKey, "runftpd", ORVA_NETSERV_BIT_FTP, ORVA_EVENT_FTP_STOPPED, ORVA_EVENT_FTP_STOP_FAILED,
     ORVA_EVENT_FTP_STARTED, ORVA_EVENT_FTP_START_FAILED},
    {Switch::RunKey, "runmysql", ORVA_NETSERV_BIT_MYSQL, ORVA_EVENT_MYSQL_STOPPED,
     ORVA_EVENT_MYSQL_STOP_FAILED, ORVA_EVENT_MYSQL_STARTED, ORVA_EVENT_MYSQL_START_FAILED},
    {Switch::RunKey, "runmediaservice", ORVA_NETSERV_BIT_MEDIASERVER | ORVA_NETSERV_BIT_PGSQL,
     ORVA_EVENT_MEDIASERVER_STOPPED, ORVA_EVENT_MEDIASERVER_STOP_FAILED, ORVA_EVENT_MEDIASERVER_STARTED,
     ORVA_EVENT_MEDIASERVER_START_FAILED},
    {Switch::Download, nullptr, ORVA_NETSERV_BIT_DOWNLOAD | ORVA_NETSERV_BIT_PGSQL,
     ORVA_EVENT_DOWNLOAD_STOPPED, ORVA_EVENT_DOWNLOAD_STOP_FAILED, ORVA_EVENT_DOWNLOAD_STARTED,
     ORVA_EVENT_DOWNLOAD_START_FAILED},
    {Switch::NetBackup, nullptr, ORVA_NETSERV_BIT_NETBKP, ORVA_EVENT_NETBKP_STOPPED,
     ORVA_EVENT_NETBKP_STOP_FAILED, ORVA_EVENT_NETBKP_STARTED, ORVA_EVENT_NETBKP_START_FAILED},
    {Switch::RunKey, "runweb", ORVA_NETSERV_BIT_USERWEB, ORVA_EVENT_USERWEB_STOPPED,
     ORVA_EVENT_USERWEB_STOP_FAILED, ORVA_EVENT_USERWEB_STARTED, ORVA_EVENT_USERWEB_START_FAILED},
    {Switch::RunKey, "runphoto", ORVA_NETSERV_BIT_USERWEB | ORVA_NETSERV_BIT_PGSQL, ORVA_EVENT_PHOTO_STOPPED,
     ORVA_EVENT_PHOTO_STOP_FAILED, ORVA_EVENT_PHOTO_STARTED, ORVA_EVENT_PHOTO_START_FAILED},
};

bool switchedOn(const ServiceEvents &service) {
    switch (service.kind) {
    case Switch::RunKey:
        return NetServIGetRunKey(service.key) == 1;
    case Switch::Download: {
        // Settings that cannot be read give no download event.
        ORVADOWNLOADINFO info;
        const Status got = fetchbay::infoGet(&info);
        if (!got.ok()) setErrorCode(got.code());
        return got.ok() && info.DLEnabled != 0;
    }
    case Switch::NetBackup:
        return netbkp::isEnabled() == 1;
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
        (void)eventlog::logSet(kManagementClass, kLevel, id, "", "", "", "");
    }
    return 0;
}

} // namespace orva::netserv
