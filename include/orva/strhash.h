/* OLIBSZHASH: a string-to-string map kept in one heap block. */
#ifndef ORVA_STRHASH_H
#define ORVA_STRHASH_H

#include <stdio.h>

#include <orva/common.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

/* One bucket: empty (both NULL), used (both set) or removed (key NULL, value set). */
typedef struct _tag_OLIBSZBUCKET_ {
    char *szKey;
    char *szValue;
} OLIBSZBUCKET;

/* The block: this header, nBucket buckets, then a string area of nSize bytes. */
typedef struct _tag_OLIBSZHASH_ {
    int nSize;        /* size of the string area in bytes */
    int nFree;        /* free bytes left in the string area */
    int nBucket;      /* number of buckets */
    int nItem;        /* number of keys */
    char *szNextFree; /* first free byte of the string area */
    OLIBSZBUCKET rgBucket[];
} OLIBSZHASH, *POLIBSZHASH;

/* A new empty hash whose string area holds size bytes (at least 512); NULL with NO_MEMORY. */
ORVA_API POLIBSZHASH PshOLIBSzHashAlloc(int size);
/* Frees the hash; NULL is ignored. */
ORVA_API void OLIBSzHashFree(POLIBSZHASH hash);
/* Sets a copy of the key and value; the hash may move to a bigger block, hence *hash. The key's
 * bucket, or -1: no code for NULL; BAD_ARGUMENT (a string too long), NO_MEMORY, CONVERSION (no bucket). */
ORVA_API int OLIBSzHashSetValue(POLIBSZHASH *hash, const char *key, const char *value);
/* The key's value, or NULL (also for NULL). */
ORVA_API const char *SzOLIBSzHashGetValue(POLIBSZHASH hash, const char *key);
/* Removes the key: its value, readable until the hash next changes, or NULL when it is absent. */
ORVA_API const char *SzOLIBSzHashRemoveKey(POLIBSZHASH hash, const char *key);
/* Pushes every key onto *list: their number (with list NULL only counted; 0 for an empty hash), or
 * -1 with BAD_ARGUMENT or NO_MEMORY. */
ORVA_API int OLIBSzHashEnumKey(POLIBSZHASH hash, POLIBSZLIST *list);
/* Removes every key: the hash, NULL for NULL. */
ORVA_API POLIBSZHASH OLIBSzHashRemoveAll(POLIBSZHASH hash);
/* Writes "[section]" (unless NULL) and one line per pair by format (NULL: "%s=%s\n"; "%s", '=',
 * "%s" and '\n' in this order): 0, or -1 with BAD_ARGUMENT (NULL, bad format, a line end in a name
 * or value) or WRITE. */
ORVA_API int OLIBSzHashWrite(FILE *stream, const char *section, POLIBSZHASH hash, const char *format);
/* Prints every pair to standard output. */
ORVA_API void OLIBSzHashDump(POLIBSZHASH hash);

ORVA_END_DECLS

#endif
