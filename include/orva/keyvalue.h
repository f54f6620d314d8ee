/* Key=value files. Paths follow the rule of <orva/common.h>. */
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

/* Files of key=value lines. A change goes through a temporary copy renamed over the file, or appends
 * in place; a step that fails leaves the file as it was and stores a file code: OPEN, READ, WRITE or
 * RENAME. format holds two "%s", for key and value (NULL: "%s=%s\n"). A format that puts the value
 * between double quotes ("%s=\"%s\"\n") writes a backslash before each '$', '`', '"' and '\\' of
 * the value, as a shell sourcing the file expects; the readers take those backslashes off a value
 * that stands between double quotes. */

/* The value of the key's first line (the last with OLIB_KV_LAST), blanks and enclosing quotes
 * removed, into buffer unless it is NULL: the bytes it needs with its NUL, 0 with NOT_FOUND, or -1
 * with BAD_ARGUMENT, OPEN, READ or BUFFER_TOO_SMALL. */
ORVA_API int OLIBFileGetKeyValue(const char *path, const char *key, char *buffer, int size, int flags);
/* Set and SetOrAdd (the same) replace the key's first line, drop its later ones, or append one; a
 * missing file is made. 1, or -1 with BAD_ARGUMENT (a key or value the file cannot hold) or a
 * file code. */
ORVA_API int OLIBFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
ORVA_API int OLIBFileSetOrAddKeyValue(const char *path, const char *key, const char *value,
                                      const char *format);
/* Appends the key unless the file has it (a missing file is made): 1, 0 with ALREADY_PRESENT, or -1
 * with BAD_ARGUMENT or a file code. */
ORVA_API int OLIBFileAddKeyValue(const char *path, const char *key, const char *value, const char *format);
/* Removes every line of the key: their number (0 with NOT_FOUND), or -1 with BAD_ARGUMENT or a
 * file code. */
ORVA_API int OLIBFileRemoveKey(const char *path, const char *key);
/* Adds every pair of the file to *hash (which may move): the hash's key count, or -1 with
 * BAD_ARGUMENT, OPEN, READ or NO_MEMORY. */
ORVA_API int OLIBFileGetKeys(const char *path, POLIBSZHASH *hash);
/* Replaces the line of each key of the hash and appends the keys the file lacks; the keys that
 * replaced a line leave the hash. The number of keys written (0: nothing changed), or -1 with
 * BAD_ARGUMENT or a file code. */
ORVA_API int OLIBFileSetKeys(const char *path, POLIBSZHASH hash, const char *format);
/* Writes the pair of the line's key from the hash to out and removes the key from the hash: 1, 0
 * when the hash lacks the key, or -1 with BAD_ARGUMENT, WRITE or CONVERSION. */
ORVA_API int OLIBILineKeyMoveHash2File(FILE *out, const char *line, POLIBSZHASH hash, const char *format);
/* Sets every pair of the hash as OLIBFileSetKeyValue does, all checked first: 0, or -1 with COMMAND
 * for an empty hash, BAD_ARGUMENT or a file code. */
ORVA_API int OLIBFileSetKeyValues(const char *path, POLIBSZHASH hash, const char *format);
/* Replaces the whole file by the hash's pairs (format as for OLIBSzHashWrite): 0, or -1 with
 * BAD_ARGUMENT or a file code. */
ORVA_API int OLIBFileWriteKeys(const char *path, POLIBSZHASH hash, const char *format);
/* Sets key="value" in "/etc/orvainfo.conf" under lock_orvainfo: 0, or -1 with BAD_ARGUMENT (a key
 * that is no shell variable name, a value with a line end), a code of ErrOLIBFileLock, UNLOCK or a
 * file code. */
ORVA_API int ORVAInfoSetKeyValue(const char *key, const char *value);

ORVA_END_DECLS

#endif
