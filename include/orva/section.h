/* [section] files. Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_SECTION_H
#define ORVA_SECTION_H

#include <orva/common.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

/* A "[name]" line opens a section; its key=value lines follow until the next one. format as for
 * OLIBSzHashWrite (NULL: "%s=%s\n"). A rewrite goes through a temporary copy renamed over the file. */

/* Adds the section's pairs to *hash (which may move): the hash's key count (the section may be
 * missing), or -1 with BAD_ARGUMENT, OPEN, READ or NO_MEMORY. */
ORVA_API int OLIBFileGetSection(const char *path, const char *section, POLIBSZHASH *hash);
/* Pushes every section name onto *list: the list's item count, or -1 with BAD_ARGUMENT, OPEN, READ
 * or NO_MEMORY. */
ORVA_API int OLIBFileEnumSection(const char *path, POLIBSZLIST *list);
/* Appends the section with the hash's pairs unless the file has it: 1, 0 when it has (no code), or -1
 * with BAD_ARGUMENT, OPEN (a missing file too), READ or WRITE. */
ORVA_API int ErrOLIBFileAddSection(const char *path, const char *section, POLIBSZHASH hash,
                                   const char *format);
/* Modify removes the section, or with flags 1 writes it anew from the hash under new_name (NULL:
 * its own name); Remove removes it, Set writes it anew. The section's comment lines stay. 1, 0 when
 * the file lacks the section (no code), or -1 with BAD_ARGUMENT, OPEN, READ, WRITE or RENAME. */
ORVA_API int ErrOLIBIFileModifySection(const char *path, const char *section, const char *new_name,
                                       POLIBSZHASH hash, int flags, const char *format);
ORVA_API int ErrOLIBFileRemoveSection(const char *path, const char *section);
ORVA_API int ErrOLIBFileSetSection(const char *path, const char *section, const char *new_name,
                                   POLIBSZHASH hash, const char *format);
/* Sets key to value in a section, appending the section when it is missing: what
 * ErrOLIBFileSetSection answers (1), or -1 with BAD_ARGUMENT, NO_MEMORY or a file code. Takes no
 * lock; the file's lock is the caller's. */
ORVA_API int ErrOLIBFileSetSectionKey(const char *path, const char *section, const char *key,
                                      const char *value, const char *format);

ORVA_END_DECLS

#endif
