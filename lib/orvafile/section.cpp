// Placeholder: every entry point fails until the module is written.
#include <orva/section.h>
#include "base/status.h"

extern "C" {

ORVA_API int OLIBFileGetSection(const char *, const char *, POLIBSZHASH *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileEnumSection(const char *, POLIBSZLIST *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ErrOLIBFileAddSection(const char *, const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ErrOLIBIFileModifySection(const char *, const char *, const char *, POLIBSZHASH, int, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ErrOLIBFileRemoveSection(const char *, const char *) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ErrOLIBFileSetSection(const char *, const char *, const char *, POLIBSZHASH, const char *) { return orva::fail(orva::err::ConversionFailed); }

} // extern "C"
