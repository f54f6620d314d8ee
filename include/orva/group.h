/* Local groups: the group file's readers, group creation, change, listing, descriptions and the
 * membership query. */
#ifndef ORVA_GROUP_H
#define ORVA_GROUP_H

#include <orva/common.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/user.h>

ORVA_BEGIN_DECLS

/* Codes of the group functions. */
#define OLIB_ERR_BAD_GROUP_NAME 0x1600 /* not a valid group name */
#define OLIB_ERR_GROUP_EXISTS 0x1700   /* a group of the new name exists */
#define OLIB_ERR_NO_SUCH_GROUP 0x1800  /* no group of that name */
#define OLIB_ERR_NO_FREE_GID 0x1900    /* every group id is in use */

/* Groups the system creates get gids from 65536 to 196607. */
#define ORVA_GID_FIRST 0x10000
#define ORVA_GID_LAST 0x2FFFF

/* Windows tail types: bit 0 a group of local users, bit 1 mapped to an NT group. */
#define ORVA_GROUP_LOCAL 0x1
#define ORVA_GROUP_NT 0x2

/* One "/etc/group" entry as the readers give it. */
typedef struct _tag_ORVAGROUP_ {
    char *szName;
    char *szPasswd;
    int gid;
    char **pszMembers;   /* NULL-terminated, empty elements left out, "nobody" kept */
    int type;            /* 0 to 3 */
    char *szNTName;      /* NULL without the Windows tail */
    unsigned long ulRid; /* 0 without the Windows tail */
} ORVAGROUP, *PORVAGROUP;

/* Group readers. The record is process-wide and overwritten by the next call. */
ORVA_API PORVAGROUP PgrpOLIBGetLocalGrName(const char *name);
ORVA_API PORVAGROUP PgrpOLIBGetLocalGrGid(int gid);
/* The next entry in file order, NULL at the end; OLIBLocalGrEnd closes the scan. */
ORVA_API PORVAGROUP PgrpOLIBGetLocalGrEnt(void);
ORVA_API void OLIBLocalGrEnd(void);
/* The group packed into buffer (name, password, gid, member array, then the texts): the member
 * count, 0 for the size query (NULL, 0), or -1 with BAD_ARGUMENT, NO_SUCH_USER (no such line),
 * MALFORMED_LINE or BUFFER_TOO_SMALL. */
ORVA_API int OLIBGetLocalGrInfo(const char *name, void *buffer, int size, int *needed);

/* Group change. flags may hold the bits 0x1 and 0x2 and no other; they change nothing (callers pass
 * 1). kind must be 1. members is a NULL-terminated array: the group's (new) name, then the member
 * names. name is NULL to create, else the existing group. The members written are the names that are
 * local users, spelled as "/etc/passwd" spells them; others are dropped. A rename moves the group's
 * "@name" elements in the share lists of smb.conf and its description along; the group "users" is
 * never changed. 1, or -1 with BAD_ARGUMENT (flags with another bit, kind other than 1, members NULL
 * or without the name; also an existing group's name or a member holding a control character or ':',
 * or a member holding ','), BAD_GROUP_NAME (a new name that BlOLIBIsGroupName refuses, ':' and
 * control characters included), GROUP_EXISTS, NO_SUCH_GROUP, NO_FREE_GID, LOCK, UNLOCK, OPEN, READ
 * or WRITE. */
ORVA_API int ORVAGroupSet(int flags, int kind, const char *name, char **members);
/* Parses "name:member,member" (empty members kept) into a packed members array: 1, minus the size
 * needed when buffer is too small (BUFFER_TOO_SMALL unless size is 0), or -1 with BAD_ARGUMENT (no
 * ':', a NULL buffer with a size, a negative size). */
ORVA_API int GROUPParseCreateParam(const char *text, void *buffer, int size);
/* Listing flags. */
#define ORVA_GROUP_ENUM_LOCAL 0x1
#define ORVA_GROUP_ENUM_DOMAIN 0x2
/* The groups the flags select (local: those with a gid from ORVA_GID_FIRST, and "users"), each name
 * once however it is spelled, as a NULL-terminated pointer array with the names packed from the end:
 * their number, 0 for the size query, -1 with BAD_ARGUMENT, LOCK, UNLOCK, OPEN, READ or
 * BUFFER_TOO_SMALL (the buffer then as it was). */
ORVA_API int ORVAGroupEnum(int flags, int reserved, char **buffer, int size, int *needed);
/* The number of groups ORVAGroupEnum would list, or -1 with the same codes. */
ORVA_API int ORVAGroupTotalNum(int flags);
/* The group's description (the name compared case-less): 1, 0 for the size query, -1 with
 * BAD_ARGUMENT, LOCK, NOT_FOUND (none), MALFORMED_LINE, BUFFER_TOO_SMALL or a read code. */
ORVA_API int ORVAGroupGetDesc(const char *name, char *buffer, int size, int *needed);
/* Sets the description, or deletes it for NULL: 0, or -1 with BAD_ARGUMENT (an empty name, a
 * control character in either or ':' in the name, a description longer than the file's line),
 * LOCK, NOT_FOUND (nothing to delete) or a file code. */
ORVA_API int ORVAGroupSetDesc(const char *name, const char *description);

/* Deletes the n groups named (compared case-less, a name given twice counted once) in one change of
 * "/etc/group" and smb.conf: a group the system created loses its line, its "@name" elements in
 * the four user lists of smb.conf and its description; a local group mapped to an NT group turns
 * back into the NT placeholder; the placeholder of an NT group keeps its line but leaves the share
 * lists; the system's groups (gid below ORVA_GID_FIRST without a Windows tail, "users" among them)
 * stay. The number of group lines deleted or turned into placeholders (0 or more), or -1 with
 * BAD_ARGUMENT (names NULL or holding NULL, n of 0 or less, a name that cannot be upper-cased or
 * longer than 128 bytes upper-cased), LOCK, UNLOCK, NO_MEMORY, OPEN, READ, WRITE or SYSTEM_CALL (a
 * rename). Lines of "/etc/group" that cannot be read as group lines are logged and kept. */
ORVA_API int ORVAGroupDelete(char **names, int n);

/* Membership: the group's name (as the file writes it) and its members, packed as a NULL-terminated
 * array. 1, 0 for the size query or a buffer too small (no code), -1 with BAD_ARGUMENT, or with
 * NO_SUCH_GROUP for every other failure (a busy lock, a file that cannot be read). flags:
 * ORVA_GROUP_ENUM_LOCAL, ORVA_GROUP_ENUM_DOMAIN, 0 for both; kind must be 1. */
ORVA_API int ORVAGroupGet(int flags, int kind, const char *name, char **buffer, int size, int *needed);
/* The members of a domain group from the domain member list, machine accounts left out: appended
 * to *list when given, skipping names already in *seen (and adding the others) when both are given.
 * Their number, or -1 with BAD_ARGUMENT (also no member list file), NO_SUCH_GROUP or a file code. */
ORVA_API int ORVAPushDGroupMember(const char *name, POLIBSZLIST *list, POLIBSZHASH *seen);

ORVA_END_DECLS

#endif
