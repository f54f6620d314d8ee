// Placeholder: every entry point fails until the module is written.
#include <orva/unicode.h>
#include "base/status.h"

extern "C" {

ORVA_API int OLIBUnicodeGetCPIndex(int, int *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeStrUTF8ToCP(int, const char *, char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeStrCPToUTF8(int, const char *, char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeUTF8StrUpper(const char *, char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeUTF8StrCaseCmp(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeUTF8StrLen(const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API const char *OLIBUnicodeUTF8StrOffset(const char *, int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBUnicodeOpenCollator(void) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeCloseCollator(void) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBUnicodeFreeCollator(void) { return orva::fail(orva::err::ConversionFailed); }

} // extern "C"
