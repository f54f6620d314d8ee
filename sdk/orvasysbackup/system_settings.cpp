// PENDING: the configuration-backup categories of time, host name, code page, mail, PPPoE, MTU and the HTTP
// port. Until they are written each one fails by name: -1 and a system-log line, so that nothing is reported
// saved or restored that was not.
#include "platform/syslog.h"
#include "sdk/orvasysbackup/categories.h"

namespace orva::sysbkp {

#define ORVA_SYSBKP_PENDING(name, descKey)                                                                   \
    int ORVASysbkp##name##Export(int) {                                                                      \
        ORVA_SYSLOG_ERR("%s: the %s category cannot be exported yet", __func__, descKey);                    \
        return -1;                                                                                           \
    }                                                                                                        \
    ApplyStep parse##name##Body(int, int) {                                                                  \
        ORVA_SYSLOG_ERR("%s: the %s category cannot be restored yet", __func__, descKey);                    \
        return {};                                                                                           \
    }                                                                                                        \
    int ORVASysbkp##name##Import(int fd, int version, int fOverConfig) {                                     \
        return importWith(parse##name##Body, fd, version, fOverConfig);                                      \
    }

ORVA_SYSBKP_PENDING(Time, "time_desc")
ORVA_SYSBKP_PENDING(Hostname, "hostname_desc")
ORVA_SYSBKP_PENDING(Lang, "language_desc")
ORVA_SYSBKP_PENDING(Mail, "mail_desc")
ORVA_SYSBKP_PENDING(PPPoE, "pppoe_desc")
ORVA_SYSBKP_PENDING(HttpPort, "httpport_desc")
ORVA_SYSBKP_PENDING(MTU, "MTU_desc")

#undef ORVA_SYSBKP_PENDING

} // namespace orva::sysbkp
