// PLACEHOLDERS for the categories' export and import functions, which are not built yet. Each one
// fails loudly: -1 and a system-log line that names the category, so that neither an export nor an
// import ever reports a category as saved or restored when nothing was done. The functions that
// read and write the settings replace these, one pair at a time.
#include "platform/syslog.h"
#include "sdk/orvasysbackup/categories.h"

namespace orva::sysbkp {

// Generates an export and an import for each category that do nothing but log and return -1. The
// parameters are unnamed because nothing is read from or written to the descriptor, and no setting
// is touched. The function's own name is turned into text for the log line, and the description
// key tells which category was asked for. No parse function is generated, so those declared in
// categories.h must be defined elsewhere if they are used. Including that header puts the
// declarations and these definitions side by side, so a differing return type would not compile.
#define ORVA_SYSBKP_PLACEHOLDER(exportName, importName, descKey)                                             \
    int exportName(int) {                                                                                    \
        ORVA_SYSLOG_ERR("%s: the %s category cannot be exported yet", #exportName, descKey);                 \
        return -1;                                                                                           \
    }                                                                                                        \
    int importName(int, int, int) {                                                                          \
        ORVA_SYSLOG_ERR("%s: the %s category cannot be restored yet", #importName, descKey);                 \
        return -1;                                                                                           \
    }

// Each line defines two external functions, and a program may hold only one definition of each.
// When a category gets its working functions, its line here has to go in the same change, or the
// linker finds the names twice. The key serves only as text in the log message; nothing is looked
// up with it here.
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpTimeExport, ORVASysbkpTimeImport, "time_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpHostnameExport, ORVASysbkpHostnameImport, "hostname_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpLangExport, ORVASysbkpLangImport, "language_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpMailExport, ORVASysbkpMailImport, "mail_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpAppleExport, ORVASysbkpAppleImport, "apple_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpWindowsExport, ORVASysbkpWindowsImport, "windows_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpUserExport, ORVASysbkpUserImport, "user_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpGroupExport, ORVASysbkpGroupImport, "group_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpShareExport, ORVASysbkpShareImport, "share_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpHDSleepTimeExport, ORVASysbkpHDSleepTimeImport, "hddsleep_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpRunFtpdExport, ORVASysbkpRunFtpdImport, "runftpd_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpUSBBkpScheduleExport, ORVASysbkpUSBBkpScheduleImport,
                        "usb_bkp_schedule_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpPPPoEExport, ORVASysbkpPPPoEImport, "pppoe_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpUSBBkpShareListExport, ORVASysbkpUSBBkpShareListImport,
                        "usb_bkp_sharelist_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpPhotoExport, ORVASysbkpPhotoImport, "runphoto_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpHttpPortExport, ORVASysbkpHttpPortImport, "httpport_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpMTUExport, ORVASysbkpMTUImport, "MTU_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpRCPowerExport, ORVASysbkpRCPowerImport, "rcpower_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpUSBCopySetExport, ORVASysbkpUSBCopySetImport, "usbcopyset_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpWebExport, ORVASysbkpWebImport, "runweb_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpDCacheExport, ORVASysbkpDCacheImport, "dcache_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpFetchbayExport, ORVASysbkpFetchbayImport, "fetchbay_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpMySQLExport, ORVASysbkpMySQLImport, "runmysql_desc")
ORVA_SYSBKP_PLACEHOLDER(ORVASysbkpUserQuotaExport, ORVASysbkpUserQuotaImport, "user_quota_desc")

} // namespace orva::sysbkp
