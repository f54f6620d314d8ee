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

/* Upper-case hexadecimal, high nibble first; decoding skips an 'x' before a pair and stops at the
 * first pair that is not two upper-case digits. Both end dst with a NUL and return the number of
 * digits (encode) or bytes (decode); -1 with BAD_ARGUMENT (NULL, dst == src) or BUFFER_TOO_SMALL. */
ORVA_API int OLIBStrHexEncode(const char *src, char *dst, unsigned size);
ORVA_API int OLIBStrHexDecode(const char *src, char *dst, unsigned size);

/* Lower-cases src (A to Z only) into dst and returns dst; NULL with BAD_ARGUMENT for a NULL argument. */
ORVA_API char *OLIBIStrLower(const char *src, char *dst);
/* With dst: lower-cases src into dst and returns dst; size is dst's size in bytes, 0 when not given
 * (dst then must hold strlen(src) + 1). Without dst: lower-cases src itself, which must then be
 * writable, when strlen(src) <= size, and returns src. NULL with BUFFER_TOO_SMALL, or BAD_ARGUMENT
 * for a NULL src. */
ORVA_API char *OLIBStrLower(const char *src, int ignored, char *dst, unsigned size);

/* In-place edits: 1 changed, 0 the text to find is absent (nothing written, no code), -1 with
 * BAD_ARGUMENT (NULL) or BUFFER_TOO_SMALL. The result goes to out when it is not NULL, else back into
 * buffer; size is the size of the buffer that receives it, result and NUL included (Replace and
 * Remove check it before they search). */
ORVA_API int OLIBStrReplace(char *buffer, const char *old, const char *replacement, char *out, int size);
ORVA_API int OLIBStrRemove(char *buffer, const char *old, char *out, int size);
/* position points into buffer (its NUL included; elsewhere BAD_ARGUMENT); returns 1 or -1. */
ORVA_API int OLIBStrInsertAt(char *buffer, char *position, const char *text, char *out, unsigned size);
ORVA_API int OLIBStrInsertBefore(char *buffer, const char *find, const char *text, char *out, int size);
ORVA_API int OLIBStrInsertAfter(char *buffer, const char *find, const char *text, char *out, int size);

ORVA_END_DECLS

#endif
