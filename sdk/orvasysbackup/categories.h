// The categories' functions, one set per row of the category table: the export, the import as the
// table names it, and the import's parse step that the driver calls before applying anything.
#pragma once

#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace orva::sysbkp {

// Declares three functions for each settings category: an export that writes to a descriptor, an
// import that reads from one, and a parse function that returns the step applying what it read.
// Splitting the parse from the apply lets a caller reject a bad file while the appliance is still
// unchanged. The macro gives all categories identical signatures, so their functions can be stored
// in one table and called through the same pointer types. It is undefined at the end of the
// header, so including files do not see it.
#define ORVA_SYSBKP_CATEGORY(exportName, importName, parseName)                                              \
    int exportName(int fd);                                                                                  \
    int importName(int fd, int version, int fOverConfig);                                                    \
    ApplyStep parseName(int fd, int version);

// A new category needs a line here and definitions with exactly these parameter types. A
// definition with other parameters would compile as a separate overload, and the declared function
// would then show up as undefined only at link time.
ORVA_SYSBKP_CATEGORY(ORVASysbkpTimeExport, ORVASysbkpTimeImport, parseTimeBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpHostnameExport, ORVASysbkpHostnameImport, parseHostnameBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpLangExport, ORVASysbkpLangImport, parseLangBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpMailExport, ORVASysbkpMailImport, parseMailBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpAppleExport, ORVASysbkpAppleImport, parseAppleBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpWindowsExport, ORVASysbkpWindowsImport, parseWindowsBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUserExport, ORVASysbkpUserImport, parseUserBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpGroupExport, ORVASysbkpGroupImport, parseGroupBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpShareExport, ORVASysbkpShareImport, parseShareBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpHDSleepTimeExport, ORVASysbkpHDSleepTimeImport, parseHDSleepTimeBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpRunFtpdExport, ORVASysbkpRunFtpdImport, parseRunFtpdBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUSBBkpScheduleExport, ORVASysbkpUSBBkpScheduleImport, parseUSBBkpScheduleBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpPPPoEExport, ORVASysbkpPPPoEImport, parsePPPoEBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUSBBkpShareListExport, ORVASysbkpUSBBkpShareListImport,
                     parseUSBBkpShareListBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpPhotoExport, ORVASysbkpPhotoImport, parsePhotoBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpHttpPortExport, ORVASysbkpHttpPortImport, parseHttpPortBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpMTUExport, ORVASysbkpMTUImport, parseMTUBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpRCPowerExport, ORVASysbkpRCPowerImport, parseRCPowerBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUSBCopySetExport, ORVASysbkpUSBCopySetImport, parseUSBCopySetBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpWebExport, ORVASysbkpWebImport, parseWebBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpDCacheExport, ORVASysbkpDCacheImport, parseDCacheBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpFetchbayExport, ORVASysbkpFetchbayImport, parseFetchbayBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpMySQLExport, ORVASysbkpMySQLImport, parseMySQLBody)
ORVA_SYSBKP_CATEGORY(ORVASysbkpUserQuotaExport, ORVASysbkpUserQuotaImport, parseUserQuotaBody)

#undef ORVA_SYSBKP_CATEGORY

} // namespace orva::sysbkp
