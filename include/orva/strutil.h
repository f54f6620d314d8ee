/* Trimming, token splitting, colon encoding and the line reader. */
#ifndef ORVA_STRUTIL_H
#define ORVA_STRUTIL_H

#include <stddef.h>
#include <stdio.h>

#include <orva/common.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

ORVA_API int OLIBStrTrimSpace(char *str, char *out);
ORVA_API char *OLIBIStrTok(char **cursor, const char *delimiters);
ORVA_API int OLIBStrSep(const char *str, const char *delimiters, POLIBSZLIST *list);
ORVA_API int OLIBStrTok(const char *str, const char *delimiters, POLIBSZLIST *list);
ORVA_API int OLIBStrEncodeColon(const char *src, char *dst, int size);
ORVA_API int OLIBStrDecodeColon(const char *src, char *dst, int size);

/* The next line of the stream in one process-wide buffer, '\n' included in *length, not
 * NUL-terminated; NULL at end of file, on a read error or when memory runs out. */
ORVA_API char *fgetln(FILE *stream, size_t *length);
/* realloc() that frees the block when it fails. */
ORVA_API void *reallocf(void *block, size_t size);

ORVA_END_DECLS

#endif
