/* Line files and file-system wrappers. Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_LINEFILE_H
#define ORVA_LINEFILE_H

#include <stdio.h>

#include <orva/common.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

/* Pattern flags. */
#define OLIB_LINE_LAST 0x1
#define OLIB_LINE_BEGIN 0x2
#define OLIB_LINE_END 0x4
#define OLIB_LINE_SUBDIRS 0x40
#define OLIB_LINE_FILES 0x80
#define OLIB_LINE_AFTER 0x200
#define OLIB_LINE_CASELESS 0x400

/* A pattern selects the lines that hold it (OLIB_LINE_BEGIN: begin with it, OLIB_LINE_END: end with
 * it, OLIB_LINE_CASELESS: compared case-less); comment lines ('#', ';') never match. The first
 * matching line decides, the last with OLIB_LINE_LAST. A change rewrites the file through a temporary
 * copy or appends in place; a step that fails leaves the file as it was. */

/* Copies the deciding line, without its '\n', into buffer: its length + 1, 0 with NOT_FOUND, or -1
 * with BAD_ARGUMENT, OPEN, READ or BUFFER_TOO_SMALL. */
ORVA_API int OLIBFileGetLine(const char *path, const char *pattern, char *buffer, int size, int flags);
/* Replaces the deciding line by line, or deletes it for a NULL line; a missing file is made of the
 * line. 1, 0 with NOT_FOUND, or -1 with BAD_ARGUMENT (also when a missing file cannot be made),
 * OPEN, READ, WRITE or RENAME. */
ORVA_API int OLIBFileSetLine(const char *path, const char *pattern, const char *line, int flags);
/* Inserts line before the deciding line, after it with OLIB_LINE_AFTER; a NULL pattern inserts at
 * the top, or at the end with OLIB_LINE_AFTER. A missing file is made. Returns as OLIBFileSetLine. */
ORVA_API int OLIBFileAddLine(const char *path, const char *pattern, const char *line, int flags);
/* Appends text as a line, making the file when missing: 0, or -1 with BAD_ARGUMENT, OPEN or WRITE. */
ORVA_API int OLIBFileAppendLine(const char *path, const char *text);
/* Empties the file, making it when missing: 0 (also for NULL or a file that cannot be opened), or -1
 * when writing fails; stores no code. */
ORVA_API int OLIBFileTruncate(const char *path);
/* Pushes every line, its '\n' included, onto *list: 0, or -1 with BAD_ARGUMENT, OPEN, READ or
 * NO_MEMORY. */
ORVA_API int OLIBFileGetLines(const char *path, POLIBSZLIST *list);
/* The number, from 1, of the first line equal to text: 0 with NOT_FOUND, or -1 with BAD_ARGUMENT, OPEN
 * or READ. */
ORVA_API int OLIBFileFindLine(const char *path, const char *text);
/* Reverses the order of the lines: 0, or -1 with no code for a NULL or missing path, else with OPEN,
 * READ, WRITE or RENAME. */
ORVA_API int OLIBFileReverseLines(const char *path);
/* Writes path, the process id, '-' and a counter into buffer: 0, or -1 with no code (NULL, a buffer
 * too small). */
ORVA_API int OLIBFileGetTempName(const char *path, char *buffer, int size);
/* Pushes the names of the directory's sub-directories that pattern selects (NULL: all) onto *list:
 * the list's item count, or -1 with BAD_ARGUMENT, OPEN, READ or NO_MEMORY. */
ORVA_API int OLIBDirEnumSubDirs(const char *directory, const char *pattern, POLIBSZLIST *list, int flags);

/* rename, unlink, remove, rmdir, fopen, fdopen, freopen and system: each returns what the call
 * returns and sets errno only (a NULL path fails with EFAULT; a NULL command answers 0). */
ORVA_API int OLIBSysRename(const char *from, const char *to);
ORVA_API int OLIBSysUnlink(const char *path);
ORVA_API int OLIBSysRemove(const char *path);
ORVA_API int OLIBSysRmdir(const char *path);
ORVA_API FILE *OLIBSysFOpen(const char *path, const char *mode);
ORVA_API FILE *OLIBSysFDOpen(int descriptor, const char *mode);
ORVA_API FILE *OLIBSysFReopen(const char *path, const char *mode, FILE *stream);
ORVA_API int OLIBSysSystem(const char *command);

ORVA_END_DECLS

#endif
