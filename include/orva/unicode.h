/* UTF-8 case mapping, case-less comparison and code-page conversion. */
#ifndef ORVA_UNICODE_H
#define ORVA_UNICODE_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* OLIBUnicodeGetCPIndex selectors. */
#define OLIB_CP_SMB 1
#define OLIB_CP_APPLE 4
#define OLIB_CP_MEDIASERVICE 32

/* The code-page index that the selector's setting in "/etc/orvainfo.conf" names: 1, or -1 with
 * BAD_ARGUMENT, NOT_FOUND (no setting, an unknown value) or a code of OLIBFileGetKeyValue. */
ORVA_API int OLIBUnicodeGetCPIndex(int selector, int *index);
/* The conversions and the upper case return the result's length; the result and its NUL are written
 * when the length is below size, else dst gets "" (when size >= 1). */
/* Between UTF-8 and the code page of index (0 copies the text): -1 with BAD_ARGUMENT, OPEN (no
 * converter) or CONVERSION. */
ORVA_API int OLIBUnicodeStrUTF8ToCP(int index, const char *src, char *dst, int size);
ORVA_API int OLIBUnicodeStrCPToUTF8(int index, const char *src, char *dst, int size);
/* Upper case: -1 with BAD_ARGUMENT or CONVERSION. */
ORVA_API int OLIBUnicodeUTF8StrUpper(const char *src, char *dst, int size);
/* -1, 0 or 1 as the upper-case texts collate; -2 with BAD_ARGUMENT, CONVERSION or OPEN (no collator). */
ORVA_API int OLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b);
/* The number of characters: -1 with BAD_ARGUMENT or CONVERSION (not UTF-8). */
ORVA_API int OLIBUnicodeUTF8StrLen(const char *src);
/* The text after count characters, or its end; NULL with BAD_ARGUMENT for NULL or count < 1. */
ORVA_API const char *OLIBUnicodeUTF8StrOffset(const char *src, int count);
/* Open and Close do nothing (the collator opens on first use), Free closes it; all answer 1. */
ORVA_API int OLIBUnicodeOpenCollator(void);
ORVA_API int OLIBUnicodeCloseCollator(void);
ORVA_API int OLIBUnicodeFreeCollator(void);

ORVA_END_DECLS

#endif
