/* Line files and file-system wrappers. */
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

ORVA_API int OLIBFileGetLine(const char *path, const char *pattern, char *buffer, int size, int flags);
ORVA_API int OLIBFileSetLine(const char *path, const char *pattern, const char *line, int flags);
ORVA_API int OLIBFileAddLine(const char *path, const char *pattern, const char *line, int flags);
ORVA_API int OLIBFileAppendLine(const char *path, const char *text);
ORVA_API int OLIBFileTruncate(const char *path);
ORVA_API int OLIBFileGetLines(const char *path, POLIBSZLIST *list);
ORVA_API int OLIBFileFindLine(const char *path, const char *text);
ORVA_API int OLIBFileReverseLines(const char *path);
ORVA_API int OLIBFileGetTempName(const char *path, char *buffer, int size);
ORVA_API int OLIBDirEnumSubDirs(const char *directory, const char *pattern, POLIBSZLIST *list, int flags);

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
