/* Line files edited by fields and substrings, and lines commented out with ';' or brought back.
 * Paths follow the rule of <orva/common.h>. */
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
 * empty list. A value written must not hold a line end, except one '\n' at its end. A change goes
 * through a temporary copy that replaces the file only when something changed; the first three
 * functions fail with BAD_ARGUMENT, OPEN (a missing file too), READ, WRITE or RENAME. */

/* Replaces every occurrence of old: the number replaced, or -1. */
ORVA_API int OLIBFileReplaceSubStr(const char *path, const char *old, const char *replacement);
/* Replaces every matching line by newLine (NULL or "": removes them): the number of lines matched, or
 * -1. */
ORVA_API int OLIBFileReplaceLineByFields(const char *path, POLIBSZLIST fields, const char *newLine,
                                         const char *delimiters);
/* Inserts text before the first matching line (flags OLIB_LINE_AFTER: after it): 1, 0 when no line
 * matches (no code), or -1. An empty field list with flags set appends text (a missing file is made)
 * and returns 0; a NULL text changes nothing and returns 1. */
ORVA_API int OLIBFileInsertLineByFields(const char *path, POLIBSZLIST fields, const char *text, int flags,
                                        const char *delimiters);
/* Pushes the matching lines, '\n' included, onto *lines: the list's item count, or -1 with
 * BAD_ARGUMENT, OPEN, READ or NO_MEMORY, the list then as it was. */
ORVA_API int OLIBFileGetLinesByFields(const char *path, POLIBSZLIST fields, POLIBSZLIST *lines,
                                      const char *delimiters);
/* Comments the matching line out (OLIB_LINE_COMMENT) or brings one commented with ';' back: 1, 0 with
 * NOT_FOUND, or -1 with BAD_ARGUMENT, READ (also a missing file, and OLIB_LINE_LAST without
 * OLIB_LINE_COMMENT), CREATE (no temporary copy), WRITE or RENAME. */
ORVA_API int ErrOLIBFileComment(const char *path, const char *pattern, int flags);

ORVA_END_DECLS

#endif
