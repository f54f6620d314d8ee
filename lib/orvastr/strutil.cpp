// Placeholder: every entry point fails until the module is written.
#include <orva/strutil.h>
#include "base/status.h"

extern "C" {

ORVA_API int OLIBStrTrimSpace(char *, char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API char *OLIBIStrTok(char **, const char *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API int OLIBStrSep(const char *, const char *, POLIBSZLIST *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBStrTok(const char *, const char *, POLIBSZLIST *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBStrEncodeColon(const char *, char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBStrDecodeColon(const char *, char *, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API char *fgetln(FILE *, size_t *) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }
ORVA_API void *reallocf(void *, size_t) { OLIBErrSet(orva::err::ConversionFailed); return nullptr; }

} // extern "C"
