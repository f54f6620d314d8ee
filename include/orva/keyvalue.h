/* Key=value files. */
#ifndef ORVA_KEYVALUE_H
#define ORVA_KEYVALUE_H

#include <stdio.h>

#include <orva/common.h>
#include <orva/strhash.h>

ORVA_BEGIN_DECLS

#define SZF_ORVAINFO "/etc/orvainfo.conf"
#define SZF_ORVAINFO_DEFAULTS "/etc.defaults/orvainfo.conf"

/* OLIBFileGetKeyValue flags: the last matching line decides. */
#define OLIB_KV_LAST 0x1

ORVA_API int OLIBFileGetKeyValue(const char *path, const char *key, char *buffer, int size, int flags);
ORVA_API int OLIBFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
ORVA_API int OLIBFileSetOrAddKeyValue(const char *path, const char *key, const char *value,
                                      const char *format);
ORVA_API int OLIBFileAddKeyValue(const char *path, const char *key, const char *value, const char *format);
ORVA_API int OLIBFileRemoveKey(const char *path, const char *key);
ORVA_API int OLIBFileGetKeys(const char *path, POLIBSZHASH *hash);
ORVA_API int OLIBFileSetKeys(const char *path, POLIBSZHASH hash, const char *format);
ORVA_API int OLIBILineKeyMoveHash2File(FILE *out, const char *line, POLIBSZHASH hash, const char *format);
ORVA_API int OLIBFileSetKeyValues(const char *path, POLIBSZHASH hash, const char *format);
ORVA_API int OLIBFileWriteKeys(const char *path, POLIBSZHASH hash, const char *format);
/* Sets one key of "/etc/orvainfo.conf" under lock_orvainfo. */
ORVA_API int ORVAInfoSetKeyValue(const char *key, const char *value);

ORVA_END_DECLS

#endif
