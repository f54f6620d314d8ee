/* Line files edited by fields and substrings, and lines commented out with ';' or brought back. */
#ifndef ORVA_LINEFIELD_H
#define ORVA_LINEFIELD_H

#include <orva/common.h>
#include <orva/linefile.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

/* Flag of ErrOLIBFileComment: comment the line out (else bring it back). With it, OLIB_LINE_LAST
 * picks the last matching line; OLIB_LINE_BEGIN makes the pattern begin the line, blanks and tabs
 * skipped on both sides. */
#define OLIB_LINE_COMMENT 0x100

/* A field list holds the wanted field values in order, "" matching any value. A line is cut at
 * every delimiter byte, empty pieces skipped; lines beginning with '#' or ';' match only a NULL or
 * empty list. A value written must not hold a line end, except one '\n' at its end. */
ORVA_API int OLIBFileReplaceSubStr(const char *path, const char *old, const char *replacement);
ORVA_API int OLIBFileReplaceLineByFields(const char *path, POLIBSZLIST fields, const char *newLine,
                                         const char *delimiters);
/* flags: OLIB_LINE_AFTER inserts after the matching line. */
ORVA_API int OLIBFileInsertLineByFields(const char *path, POLIBSZLIST fields, const char *text, int flags,
                                        const char *delimiters);
ORVA_API int OLIBFileGetLinesByFields(const char *path, POLIBSZLIST fields, POLIBSZLIST *lines,
                                      const char *delimiters);
ORVA_API int ErrOLIBFileComment(const char *path, const char *pattern, int flags);

ORVA_END_DECLS

#endif
