// Placeholder: every entry point fails until the module is written.
#include <orva/linefile.h>
#include "base/status.h"

extern "C" {

ORVA_API int OLIBFileGetLine(const char *, const char *, char *, int, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileSetLine(const char *, const char *, const char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileAddLine(const char *, const char *, const char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileAppendLine(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileTruncate(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileGetLines(const char *, POLIBSZLIST *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileFindLine(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileReverseLines(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileGetTempName(const char *, char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBDirEnumSubDirs(const char *, const char *, POLIBSZLIST *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSysRename(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSysUnlink(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSysRemove(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBSysRmdir(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API FILE *OLIBSysFOpen(const char *, const char *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API FILE *OLIBSysFDOpen(int, const char *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API FILE *OLIBSysFReopen(const char *, const char *, FILE *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBSysSystem(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ORVASchedulerHup(void) { return orva::fail(orva::err::ConversionFailed); }

} // extern "C"
