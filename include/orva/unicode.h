/* UTF-8 case mapping, case-less comparison and code-page conversion. */
#ifndef ORVA_UNICODE_H
#define ORVA_UNICODE_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* OLIBUnicodeGetCPIndex selectors. */
#define OLIB_CP_SMB 1
#define OLIB_CP_APPLE 4
#define OLIB_CP_MEDIASERVICE 32

ORVA_API int OLIBUnicodeGetCPIndex(int selector, int *index);
ORVA_API int OLIBUnicodeStrUTF8ToCP(int index, const char *src, char *dst, int size);
ORVA_API int OLIBUnicodeStrCPToUTF8(int index, const char *src, char *dst, int size);
ORVA_API int OLIBUnicodeUTF8StrUpper(const char *src, char *dst, int size);
ORVA_API int OLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b);
ORVA_API int OLIBUnicodeUTF8StrLen(const char *src);
ORVA_API const char *OLIBUnicodeUTF8StrOffset(const char *src, int count);
ORVA_API int OLIBUnicodeOpenCollator(void);
ORVA_API int OLIBUnicodeCloseCollator(void);
ORVA_API int OLIBUnicodeFreeCollator(void);

ORVA_END_DECLS

#endif
