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
    int nSize;       /* block size in bytes */
    int nItem;       /* number of items */
    int nFree;       /* free bytes between the pointer array and the strings */
    int fMode;       /* sort mode */
    char *EndofFree; /* lowest string byte */
    char *szEmpty;   /* the block's last byte, always 0 */
    char *pszItem[]; /* nItem string pointers */
} OLIBSZLIST, *POLIBSZLIST;

/* A new empty unsorted list in a block of size bytes (at least 512); NULL with NO_MEMORY. */
ORVA_API POLIBSZLIST PslOLIBSzListAlloc(int size);
/* Frees the list; NULL is ignored. */
ORVA_API void OLIBSzListFree(POLIBSZLIST list);
/* Empties the list and keeps its block: 0, or -1 with BAD_ARGUMENT for NULL. */
ORVA_API int OLIBSzListRemoveAll(POLIBSZLIST list);
/* The item at index ("" for a hole); NULL with BAD_ARGUMENT for a NULL list or no such index. */
ORVA_API const char *SzOLIBSzListGet(POLIBSZLIST list, int index);
/* The sort mode; for a NULL list -1, GetSortMode and GetMode with BAD_ARGUMENT, Mode with no code. */
ORVA_API int OLIBSzListGetSortMode(POLIBSZLIST list);
ORVA_API int OLIBSzListGetMode(POLIBSZLIST list);
ORVA_API int OLIBSzListMode(POLIBSZLIST list);
/* Prints the block and its items to standard output. */
ORVA_API void OLIBSzListDump(POLIBSZLIST list);

/* Add a copy of string at index (an index past the end leaves holes before it), at the end or at the
 * front; a sorted list puts it in its place instead. The list may move to a bigger block, hence
 * *list. The index where it stands, or -1 with BAD_ARGUMENT (NULL, negative index) or NO_MEMORY. */
ORVA_API int OLIBSzListInsert(POLIBSZLIST *list, int index, const char *string);
ORVA_API int OLIBSzListPush(POLIBSZLIST *list, const char *string);
ORVA_API int OLIBSzListUnshift(POLIBSZLIST *list, const char *string);
/* Replaces the item at index (a sorted list is sorted again): the item's new index, or -1 with
 * BAD_ARGUMENT (NULL, no such index) or NO_MEMORY. */
ORVA_API int OLIBSzListSet(POLIBSZLIST *list, int index, const char *string);

/* Take the item at index, the last or the first out of the list: its string, readable until the list
 * next changes; NULL with BAD_ARGUMENT for a NULL list or no such item. */
ORVA_API const char *SzOLIBSzListRemove(POLIBSZLIST list, int index);
ORVA_API const char *SzOLIBSzListPop(POLIBSZLIST list);
ORVA_API const char *SzOLIBSzListShift(POLIBSZLIST list);
/* Drops the holes: the number of items left, or -1 with BAD_ARGUMENT for NULL. */
ORVA_API int OLIBSzListCompact(POLIBSZLIST list);

/* The index of the string, byte for byte or case-less (UTF-8): -1 with NOT_FOUND, or with
 * BAD_ARGUMENT for NULL or a list sorted in the other order. */
ORVA_API int OLIBSzListFind(POLIBSZLIST list, const char *string);
ORVA_API int OLIBSzListFindCaseLess(POLIBSZLIST list, const char *string);
/* Gives the list the sort mode, sorting it (holes dropped) when it is not in that order yet. */
ORVA_API void OLIBSzListSort(POLIBSZLIST list, int mode);

/* Set operations, case-less when either list is sorted so: Merge adds the second list's items that
 * the first lacks, Intersect keeps the first's items that the second holds, Subtract those it lacks.
 * The result is the first list (Merge may move it, hence *first) or, with OLIB_SZLIST_NEW_RESULT, a
 * new list; NULL with BAD_ARGUMENT (NULL, lists sorted in different orders) or NO_MEMORY. */
ORVA_API POLIBSZLIST OLIBSzListMerge(POLIBSZLIST *first, POLIBSZLIST second, int flags);
ORVA_API POLIBSZLIST OLIBSzListIntersect(POLIBSZLIST first, POLIBSZLIST second, int flags);
ORVA_API POLIBSZLIST OLIBSzListSubtract(POLIBSZLIST first, POLIBSZLIST second, int flags);

ORVA_END_DECLS

#endif
