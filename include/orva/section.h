/* [section] files. */
#ifndef ORVA_SECTION_H
#define ORVA_SECTION_H

#include <orva/common.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

ORVA_API int OLIBFileGetSection(const char *path, const char *section, POLIBSZHASH *hash);
ORVA_API int OLIBFileEnumSection(const char *path, POLIBSZLIST *list);
ORVA_API int ErrOLIBFileAddSection(const char *path, const char *section, POLIBSZHASH hash, const char *format);
ORVA_API int ErrOLIBIFileModifySection(const char *path, const char *section, const char *new_name,
                                       POLIBSZHASH hash, int flags, const char *format);
ORVA_API int ErrOLIBFileRemoveSection(const char *path, const char *section);
ORVA_API int ErrOLIBFileSetSection(const char *path, const char *section, const char *new_name, POLIBSZHASH hash,
                                   const char *format);

ORVA_END_DECLS

#endif
