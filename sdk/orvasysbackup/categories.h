// The categories' export and import functions, one pair per row of the category table.
#pragma once

namespace orva::sysbkp {

#define ORVA_SYSBKP_CATEGORY(exportName, importName)                                                         \
    int exportName(int fd);                                                                                  \
    int importName(int fd, int version, int fOverConfig);

ORVA_SYSBKP_CATEGORY(ORVASysbkpTimeExport, ORVASysbkpTimeImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpHostnameExport, ORVASysbkpHostnameImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpLangExport, ORVASysbkpLangImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpMailExport, ORVASysbkpMailImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpAppleExport, ORVASysbkpAppleImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpWindowsExport, ORVASysbkpWindowsImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUserExport, ORVASysbkpUserImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpGroupExport, ORVASysbkpGroupImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpShareExport, ORVASysbkpShareImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpHDSleepTimeExport, ORVASysbkpHDSleepTimeImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpRunFtpdExport, ORVASysbkpRunFtpdImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUSBBkpScheduleExport, ORVASysbkpUSBBkpScheduleImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpPPPoEExport, ORVASysbkpPPPoEImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUSBBkpShareListExport, ORVASysbkpUSBBkpShareListImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpPhotoExport, ORVASysbkpPhotoImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpHttpPortExport, ORVASysbkpHttpPortImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpMTUExport, ORVASysbkpMTUImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpRCPowerExport, ORVASysbkpRCPowerImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUSBCopySetExport, ORVASysbkpUSBCopySetImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpWebExport, ORVASysbkpWebImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpDCacheExport, ORVASysbkpDCacheImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpFetchbayExport, ORVASysbkpFetchbayImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpMySQLExport, ORVASysbkpMySQLImport)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUserQuotaExport, ORVASysbkpUserQuotaImport)

#undef ORVA_SYSBKP_CATEGORY

} // namespace orva::sysbkp
