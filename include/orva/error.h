/* The process-wide library error code. */
#ifndef ORVA_ERROR_H
#define ORVA_ERROR_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Stores the code in errno and in the library error code. */
ORVA_API void OLIBErrSet(int code);
/* The code last stored, 0 when none has been stored. */
ORVA_API int OLIBErrGet(void);

ORVA_END_DECLS

#endif
