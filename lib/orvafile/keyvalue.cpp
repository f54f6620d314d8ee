// Placeholder: every entry point fails until the module is written.
#include <orva/keyvalue.h>
#include "base/status.h"

extern "C" {

ORVA_API int OLIBFileGetKeyValue(const char *, const char *, char *, int, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileSetKeyValue(const char *, const char *, const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileSetOrAddKeyValue(const char *, const char *, const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileAddKeyValue(const char *, const char *, const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileRemoveKey(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileGetKeys(const char *, POLIBSZHASH *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileSetKeys(const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBILineKeyMoveHash2File(FILE *, const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileSetKeyValues(const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileWriteKeys(const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ORVAInfoSetKeyValue(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }

} // extern "C"
