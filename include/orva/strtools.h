/* Vendor characters of Japanese text, hexadecimal, lower case and in-place string edits. */
#ifndef ORVA_STRTOOLS_H
#define ORVA_STRTOOLS_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Vendor characters: a two-byte character is held as lead byte * 256 + trail byte. A code that the
 * table does not hold is returned unchanged. */
ORVA_API unsigned OLIBCP932ToAltChar(unsigned code);
ORVA_API unsigned OLIBAltToCP932Char(unsigned code);
/* Convert a string into dst (NULL: in place); dst needs strlen(src) + 1 bytes, since every
 * character keeps its size. Return the output buffer, NULL for a NULL src. */
ORVA_API char *OLIBStrCP932ToAlt(const char *src, char *dst);
ORVA_API char *OLIBStrAltToCP932(const char *src, char *dst);

/* Upper-case hexadecimal, high nibble first. Encode returns the number of digits, decode the
 * number of bytes; both write a NUL and return -1 on failure (0x0D00 bad buffers, 0x0100 size). */
ORVA_API int OLIBStrHexEncode(const char *src, char *dst, unsigned size);
ORVA_API int OLIBStrHexDecode(const char *src, char *dst, unsigned size);

/* Lower-cases src (A to Z only) into dst and returns dst; NULL for a NULL argument. */
ORVA_API char *OLIBIStrLower(const char *src, char *dst);
/* With dst: lower-cases src into dst and returns dst; size is dst's size in bytes, 0 when not given
 * (dst then must hold strlen(src) + 1). Without dst: lower-cases src itself, which must then be
 * writable, when strlen(src) <= size, and returns src. NULL with 0x0100 or 0x0D00 on failure. */
ORVA_API char *OLIBStrLower(const char *src, int ignored, char *dst, unsigned size);

/* In-place edits: 1 changed, 0 the text to find is absent (nothing written, no code), -1 failure.
 * The result goes to out when it is not NULL, else back into buffer; size is the size of the
 * buffer that receives it, result and NUL included (0x0100 when it does not fit). */
ORVA_API int OLIBStrReplace(char *buffer, const char *old, const char *replacement, char *out, int size);
ORVA_API int OLIBStrRemove(char *buffer, const char *old, char *out, int size);
/* position points into buffer (its NUL included); returns 1. */
ORVA_API int OLIBStrInsertAt(char *buffer, char *position, const char *text, char *out, unsigned size);
ORVA_API int OLIBStrInsertBefore(char *buffer, const char *find, const char *text, char *out, int size);
ORVA_API int OLIBStrInsertAfter(char *buffer, const char *find, const char *text, char *out, int size);

ORVA_END_DECLS

#endif
