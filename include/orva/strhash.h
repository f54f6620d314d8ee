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
    int nSize;          /* size of the string area in bytes */
    int nFree;          /* free bytes left in the string area */
    int nBucket;        /* number of buckets */
    int nItem;          /* number of keys */
    char *szNextFree;   /* first free byte of the string area */
    OLIBSZBUCKET rgBucket[];
} OLIBSZHASH, *POLIBSZHASH;

ORVA_API POLIBSZHASH PshOLIBSzHashAlloc(int size);
ORVA_API void OLIBSzHashFree(POLIBSZHASH hash);
ORVA_API int OLIBSzHashSetValue(POLIBSZHASH *hash, const char *key, const char *value);
ORVA_API const char *SzOLIBSzHashGetValue(POLIBSZHASH hash, const char *key);
ORVA_API const char *SzOLIBSzHashRemoveKey(POLIBSZHASH hash, const char *key);
ORVA_API int OLIBSzHashEnumKey(POLIBSZHASH hash, POLIBSZLIST *list);
ORVA_API POLIBSZHASH OLIBSzHashRemoveAll(POLIBSZHASH hash);
ORVA_API int OLIBSzHashWrite(FILE *stream, const char *section, POLIBSZHASH hash, const char *format);
ORVA_API void OLIBSzHashDump(POLIBSZHASH hash);

ORVA_END_DECLS

#endif
