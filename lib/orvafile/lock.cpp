// Placeholder: every entry point fails until the module is written.
#include <orva/lock.h>
#include "base/status.h"

extern "C" {

ORVA_API int ErrOLIBFileLock(unsigned int, int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBErrOLIBFileUnlock(unsigned int) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int ErrOLIBFileLockInit(void) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileLockCloseAll(void) { return orva::fail(orva::err::ConversionFailed); }
ORVA_API int OLIBFileLockCloseOthers(unsigned int) { return orva::fail(orva::err::ConversionFailed); }

} // extern "C"
