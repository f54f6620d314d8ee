// Placeholder: every entry point fails until the module is written.
#include <orva/strlist.h>
#include "base/status.h"

extern "C" {

ORVA_API POLIBSZLIST PslOLIBSzListAlloc(int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API void OLIBSzListFree(POLIBSZLIST) {}
ORVA_API int OLIBSzListRemoveAll(POLIBSZLIST) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API const char *SzOLIBSzListGet(POLIBSZLIST, int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBSzListGetSortMode(POLIBSZLIST) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListGetMode(POLIBSZLIST) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListMode(POLIBSZLIST) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API void OLIBSzListDump(POLIBSZLIST) {}
ORVA_API int OLIBSzListInsert(POLIBSZLIST *, int, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListPush(POLIBSZLIST *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListUnshift(POLIBSZLIST *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListSet(POLIBSZLIST *, int, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API const char *SzOLIBSzListRemove(POLIBSZLIST, int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API const char *SzOLIBSzListPop(POLIBSZLIST) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API const char *SzOLIBSzListShift(POLIBSZLIST) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBSzListCompact(POLIBSZLIST) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListFind(POLIBSZLIST, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSzListFindCaseLess(POLIBSZLIST, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API void OLIBSzListSort(POLIBSZLIST, int) {}
ORVA_API POLIBSZLIST OLIBSzListMerge(POLIBSZLIST *, POLIBSZLIST, int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API POLIBSZLIST OLIBSzListIntersect(POLIBSZLIST, POLIBSZLIST, int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API POLIBSZLIST OLIBSzListSubtract(POLIBSZLIST, POLIBSZLIST, int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }

} // extern "C"
