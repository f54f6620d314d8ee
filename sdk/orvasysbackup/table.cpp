// The category table: the order in which categories are exported (and so the order of the records
// in a file), each category's functions, description key, id and version.
#include <cstddef>
#include <iterator>

#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace orva::sysbkp {
namespace {

// Holds the category rows twice: a constant set that keeps the defaults and a writable copy,
// categoryTable, that the record code searches and takes versions from. One function swaps the
// export and parse functions of a category in the copy, and another puts the defaults back. The
// ids are distinct single bits, so a mask can select several categories at once. Row order is not
// id order: 0x20 comes after 0x200, and 0x10000 after 0x80000, so sorting the rows would change
// the order of the records.
constexpr Category kRows[] = {
    {ORVASysbkpTimeExport, ORVASysbkpTimeImport, parseTimeBody, "time_desc", 0x1, 1},
    {ORVASysbkpHostnameExport, ORVASysbkpHostnameImport, parseHostnameBody, "hostname_desc", 0x2, 1},
    {ORVASysbkpLangExport, ORVASysbkpLangImport, parseLangBody, "language_desc", 0x8, 1},
    {ORVASysbkpMailExport, ORVASysbkpMailImport, parseMailBody, "mail_desc", 0x10, 1},
    {ORVASysbkpAppleExport, ORVASysbkpAppleImport, parseAppleBody, "apple_desc", 0x40, 1},
    {ORVASysbkpWindowsExport, ORVASysbkpWindowsImport, parseWindowsBody, "windows_desc", 0x80, 1},
    {ORVASysbkpUserExport, ORVASysbkpUserImport, parseUserBody, "user_desc", 0x100, 1},
    {ORVASysbkpGroupExport, ORVASysbkpGroupImport, parseGroupBody, "group_desc", 0x200, 1},
    {ORVASysbkpShareExport, ORVASysbkpShareImport, parseShareBody, "share_desc", 0x20, 1},
    {ORVASysbkpHDSleepTimeExport, ORVASysbkpHDSleepTimeImport, parseHDSleepTimeBody, "hddsleep_desc", 0x400,
     1},
    {ORVASysbkpRunFtpdExport, ORVASysbkpRunFtpdImport, parseRunFtpdBody, "runftpd_desc", 0x800, 1},
    {ORVASysbkpUSBBkpScheduleExport, ORVASysbkpUSBBkpScheduleImport, parseUSBBkpScheduleBody,
     "usb_bkp_schedule_desc", 0x1000, 1},
    {ORVASysbkpPPPoEExport, ORVASysbkpPPPoEImport, parsePPPoEBody, "pppoe_desc", 0x2000, 1},
    {ORVASysbkpUSBBkpShareListExport, ORVASysbkpUSBBkpShareListImport, parseUSBBkpShareListBody,
     "usb_bkp_sharelist_desc", 0x4000, 1},
    {ORVASysbkpPhotoExport, ORVASysbkpPhotoImport, parsePhotoBody, "runphoto_desc", 0x8000, 1},
    {ORVASysbkpHttpPortExport, ORVASysbkpHttpPortImport, parseHttpPortBody, "httpport_desc", 0x100000, 1},
    {ORVASysbkpMTUExport, ORVASysbkpMTUImport, parseMTUBody, "MTU_desc", 0x20000, 1},
    {ORVASysbkpRCPowerExport, ORVASysbkpRCPowerImport, parseRCPowerBody, "rcpower_desc", 0x40000, 1},
    {ORVASysbkpUSBCopySetExport, ORVASysbkpUSBCopySetImport, parseUSBCopySetBody, "usbcopyset_desc", 0x80000,
     1},
    {ORVASysbkpWebExport, ORVASysbkpWebImport, parseWebBody, "runweb_desc", 0x10000, 1},
    {ORVASysbkpDCacheExport, ORVASysbkpDCacheImport, parseDCacheBody, "dcache_desc", 0x200000, 1},
    {ORVASysbkpFetchbayExport, ORVASysbkpFetchbayImport, parseFetchbayBody, "fetchbay_desc", 0x400000, 1},
    {ORVASysbkpMySQLExport, ORVASysbkpMySQLImport, parseMySQLBody, "runmysql_desc", 0x800000, 1},
    {ORVASysbkpUserQuotaExport, ORVASysbkpUserQuotaImport, parseUserQuotaBody, "user_quota_desc", 0x1000000,
     1},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};
// The extra one is the closing row of nulls and zeros: 24 categories make 25 rows.
static_assert(std::size(kRows) == kCategoryCount + 1);

} // namespace

// The copy is spelled out row by row, and the assertion above counts only kRows, so a new category
// needs its own entry here too. Otherwise the loops up to kCategoryCount would run past the end of
// this array.
Category categoryTable[] = {
    kRows[0],  kRows[1],  kRows[2],  kRows[3],  kRows[4],  kRows[5],  kRows[6],  kRows[7],  kRows[8],
    kRows[9],  kRows[10], kRows[11], kRows[12], kRows[13], kRows[14], kRows[15], kRows[16], kRows[17],
    kRows[18], kRows[19], kRows[20], kRows[21], kRows[22], kRows[23], kRows[24],
};

// An id that matches no row changes nothing and is not reported. The import function, key and
// version of a matching row stay as they were.
void setCategoryFunctions(uint32_t id, ExportFn exportFn, ParseFn parseFn) {
    // The closing row lies outside the loop, so id 0 never matches it.
    for (int i = 0; i < kCategoryCount; ++i)
        if (categoryTable[i].id == id) {
            categoryTable[i].exportFn = exportFn;
            categoryTable[i].parseFn = parseFn;
        }
}

void resetCategoryFunctions() {
    // Whole rows are copied, so a change to any field is undone, not just the two function
    // pointers.
    for (int i = 0; i < kCategoryCount; ++i)
        categoryTable[i] = kRows[i];
}

} // namespace orva::sysbkp
