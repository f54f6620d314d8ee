/* OLIBSZLIST: an ordered list of strings kept in one heap block. */
#ifndef ORVA_STRLIST_H
#define ORVA_STRLIST_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Sort modes (fMode). */
#define OLIB_SZLIST_UNSORTED 0x0
#define OLIB_SZLIST_SORT_BYTES 0x1
#define OLIB_SZLIST_SORT_CASELESS 0x10
/* Flag of the set operations: build the result in a new list. */
#define OLIB_SZLIST_NEW_RESULT 0x1000

/* The block: this header, the item pointers growing upward, the free space and the strings packed
 * downward from the block's end, whose last byte is the shared empty string. */
typedef struct _tag_OLIBSZLIST_ {
    int nSize;        /* block size in bytes */
    int nItem;        /* number of items */
    int nFree;        /* free bytes between the pointer array and the strings */
    int fMode;        /* sort mode */
    char *EndofFree;  /* lowest string byte */
    char *szEmpty;    /* the block's last byte, always 0 */
    char *pszItem[];  /* nItem string pointers */
} OLIBSZLIST, *POLIBSZLIST;

ORVA_API POLIBSZLIST PslOLIBSzListAlloc(int size);
ORVA_API void OLIBSzListFree(POLIBSZLIST list);
ORVA_API int OLIBSzListRemoveAll(POLIBSZLIST list);
ORVA_API const char *SzOLIBSzListGet(POLIBSZLIST list, int index);
ORVA_API int OLIBSzListGetSortMode(POLIBSZLIST list);
ORVA_API int OLIBSzListGetMode(POLIBSZLIST list);
ORVA_API int OLIBSzListMode(POLIBSZLIST list);
ORVA_API void OLIBSzListDump(POLIBSZLIST list);

ORVA_API int OLIBSzListInsert(POLIBSZLIST *list, int index, const char *string);
ORVA_API int OLIBSzListPush(POLIBSZLIST *list, const char *string);
ORVA_API int OLIBSzListUnshift(POLIBSZLIST *list, const char *string);
ORVA_API int OLIBSzListSet(POLIBSZLIST *list, int index, const char *string);

ORVA_API const char *SzOLIBSzListRemove(POLIBSZLIST list, int index);
ORVA_API const char *SzOLIBSzListPop(POLIBSZLIST list);
ORVA_API const char *SzOLIBSzListShift(POLIBSZLIST list);
ORVA_API int OLIBSzListCompact(POLIBSZLIST list);

ORVA_API int OLIBSzListFind(POLIBSZLIST list, const char *string);
ORVA_API int OLIBSzListFindCaseLess(POLIBSZLIST list, const char *string);
ORVA_API void OLIBSzListSort(POLIBSZLIST list, int mode);

ORVA_API POLIBSZLIST OLIBSzListMerge(POLIBSZLIST *first, POLIBSZLIST second, int flags);
ORVA_API POLIBSZLIST OLIBSzListIntersect(POLIBSZLIST first, POLIBSZLIST second, int flags);
ORVA_API POLIBSZLIST OLIBSzListSubtract(POLIBSZLIST first, POLIBSZLIST second, int flags);

ORVA_END_DECLS

#endif
