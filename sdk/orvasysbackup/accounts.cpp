// PENDING: the configuration-backup categories of users, groups and the users' quotas. Until they are written
// each one fails by name: -1 and a system-log line, so that nothing is reported saved or restored that was
// not.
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

ORVA_SYSBKP_PENDING(User, "user_desc")
ORVA_SYSBKP_PENDING(Group, "group_desc")
ORVA_SYSBKP_PENDING(UserQuota, "user_quota_desc")

#undef ORVA_SYSBKP_PENDING

} // namespace orva::sysbkp
