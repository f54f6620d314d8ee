/* Trimming, token splitting, colon encoding and the line reader. */
#ifndef ORVA_STRUTIL_H
#define ORVA_STRUTIL_H

#include <stddef.h>
#include <stdio.h>

#include <orva/common.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

/* Removes blanks at both ends, then one pair of enclosing double quotes, into out (NULL: in place):
 * the new length, or -1 with BAD_ARGUMENT for a NULL str. */
ORVA_API int OLIBStrTrimSpace(char *str, char *out);
/* The next non-empty token at *cursor, which strsep() advances; NULL at the end or for NULL. */
ORVA_API char *OLIBIStrTok(char **cursor, const char *delimiters);
/* Push the tokens of str onto *list, Sep the empty ones too: their number, or -1 with BAD_ARGUMENT or
 * NO_MEMORY, the list then as it was. */
ORVA_API int OLIBStrSep(const char *str, const char *delimiters, POLIBSZLIST *list);
ORVA_API int OLIBStrTok(const char *str, const char *delimiters, POLIBSZLIST *list);
/* ':' becomes ";," and ';' becomes ";;", and back (a ';' before any other byte ends the decoded
 * text): the result's length, or -1 with BAD_ARGUMENT (NULL, dst == src) or BUFFER_TOO_SMALL. */
ORVA_API int OLIBStrEncodeColon(const char *src, char *dst, int size);
ORVA_API int OLIBStrDecodeColon(const char *src, char *dst, int size);

/* The next line of the stream in one process-wide buffer, '\n' included in *length, not
 * NUL-terminated; NULL at end of file, or with READ, NO_MEMORY or BAD_ARGUMENT (NULL). */
ORVA_API char *fgetln(FILE *stream, size_t *length);
/* realloc() that frees the block when it fails. */
ORVA_API void *reallocf(void *block, size_t size);

ORVA_END_DECLS

#endif
