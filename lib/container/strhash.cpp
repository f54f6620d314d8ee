// Placeholder: every entry point fails until the module is written.
#include <orva/strhash.h>
#include "base/status.h"

extern "C" {

ORVA_API POLIBSZHASH PshOLIBSzHashAlloc(int) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API void OLIBSzHashFree(POLIBSZHASH) {}
ORVA_API int OLIBSzHashSetValue(POLIBSZHASH *, const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API const char *SzOLIBSzHashGetValue(POLIBSZHASH, const char *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API const char *SzOLIBSzHashRemoveKey(POLIBSZHASH, const char *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBSzHashEnumKey(POLIBSZHASH, POLIBSZLIST *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API POLIBSZHASH OLIBSzHashRemoveAll(POLIBSZHASH) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBSzHashWrite(FILE *, const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API void OLIBSzHashDump(POLIBSZHASH) {}

} // extern "C"
