/* Shared folders: the share record, lookup, set and delete, and moving a share's data between data
 * volumes. A share is one section of SZF_SMB_CONF named after it. */
#ifndef ORVA_SHARE_H
#define ORVA_SHARE_H

#include <orva/common.h>
#include <orva/service.h>

ORVA_BEGIN_DECLS

#define SZF_SHARE_RIGHT_MAP "/usr/orva/etc/share_right.map"

/* Codes of the share functions. */
#define OLIB_ERR_BAD_SHARE_NAME 0x1200 /* not a valid share name */
#define OLIB_ERR_SHARE_EXISTS 0x1300   /* a share of the new name exists */
#define OLIB_ERR_NO_SUCH_SHARE 0x1400  /* no share of that name */
#define OLIB_ERR_NO_SHARE_PATH 0x0600  /* no path, or no volume for a path; source directory missing */
#define OLIB_ERR_MOVE_FAILED 0x3A00    /* the move on one volume, or the final move, failed */
#define OLIB_ERR_COPY_FAILED 0x3B00    /* the copy to another volume failed */
#define OLIB_ERR_RMDIR 0x3900          /* a directory cannot be removed */
#define OLIB_ERR_MKDIR 0x3C00          /* a directory cannot be created */
#define OLIB_ERR_VOLUME_UNMOUNTED 0x8300
#define OLIB_ERR_VOLUME_READONLY 0x8400

/* Rights of the group "users" and of guests (nUsersRight). */
#define ORVA_SHARE_RO 1
#define ORVA_SHARE_RW 2
#define ORVA_SHARE_NA 4

/* Kinds of share for ORVAShareEnum1's mask. */
#define ORVA_SHARE_KIND_ORDINARY 1
#define ORVA_SHARE_KIND_USB 2
#define ORVA_SHARE_KIND_SATA 4

/* One share, packed into the caller's buffer: the record at its start, the texts copied downward
 * from its end. A key the share's section lacks reads as "". */
typedef struct _tag_ORVASHARE_ {
    char *szName;
    char *szComment;
    char *szPath;         /* appliance path, normally "/volumeN/<name>" */
    char *szInvalidUsers; /* comma lists of users and "@groups", without "nobody" */
    char *szWriteList;
    char *szReadList;
    int nUsersRight;  /* ORVA_SHARE_RO, _RW or _NA */
    int blBrowseable; /* 1 listed to browsing clients */
} ORVASHARE, *PORVASHARE;

/* Lookup. The readers take the smb lock shared for up to 5 seconds. Kinds of section names: "global",
 * "homes", "home" and "printers" in any case are never shares; USB shares are "usbshare" in any case
 * followed by nothing but digits, and "usbbackup"; eSATA shares are "satashare" and "satabackup";
 * every other non-empty name is an ordinary share. */
/* The share whose section is name (compared byte for byte) packed into buffer: 1, 0 for the size
 * query (NULL, 0), or -1 with BAD_ARGUMENT (level other than 1), NO_SUCH_SECTION (no such section,
 * one without pairs, a reserved or empty name), CONVERSION (neither "@users" in a list nor the
 * "guest ok" and "writeable" keys give the right of "users"), LOCK, UNLOCK, OPEN, READ or
 * BUFFER_TOO_SMALL (the buffer then as it was). needed is set whenever the share was read. The
 * first list holding the element "@users" (invalid users, write list, read list) gives nUsersRight;
 * blBrowseable is 0 only for "browseable" "no". */
ORVA_API int ORVAShareGet(int level, const char *name, PORVASHARE buffer, int size, int *needed);
/* ORVAShareEnum1 of every kind. */
ORVA_API int ORVAShareEnum(char **buffer, int size, int *needed);
/* The names of the shares whose kind is in mask (ORVA_SHARE_KIND_...), in file order, as a
 * NULL-terminated pointer array with the names packed from the buffer's end: their number, 0 for
 * the size query, or -1 with BAD_ARGUMENT, LOCK, UNLOCK, OPEN, READ or BUFFER_TOO_SMALL (the buffer
 * then as it was). */
ORVA_API int ORVAShareEnum1(char **buffer, int size, int *needed, int mask);
/* The names of the ordinary shares whose path lies on the volume, in file order, as a pointer array
 * without a NULL terminator, the names packed from the buffer's end: their number, also for the
 * size query (NULL, 0, needed), which sets needed. A buffer that cannot hold every name gets those
 * that fit, and their number is the result. -1 with BAD_ARGUMENT (no such volume, no buffer outside
 * the size query), LOCK, UNLOCK, OPEN or READ. Shares that cannot be read are left out. */
ORVA_API int ORVAShareEnumByVolume(int volume, char **buffer, int size, int *needed);
/* The share whose name equals name ignoring case (the first in file order), read under the name as
 * the file spells it, as one heap block to release with ORVAShareFree: NULL with BAD_ARGUMENT (NULL
 * or empty), NO_SUCH_SECTION (no such share), NO_MEMORY or a code of ORVAShareGet. */
ORVA_API PORVASHARE ORVAShareGetCaseLess(const char *name);
/* Releases a record of ORVAShareGetCaseLess; NULL is allowed. */
ORVA_API void ORVAShareFree(PORVASHARE share);
/* Fills a record from "name:comment:path:invalid users:write list:read list:right:browseable"
 * (fields after the eighth are ignored): an empty text field reads as ""; a right token ending in
 * "_RW" or "_RO" (in any case) gives ORVA_SHARE_RW or ORVA_SHARE_RO, any other ORVA_SHARE_NA;
 * browseable is read as a decimal number. 1, or -1 without a code for NULL, a size below 1 or a text
 * without ':', -1 with BAD_ARGUMENT (fewer than eight fields) or BUFFER_TOO_SMALL (the buffer then
 * as it was). */
ORVA_API int ParseShareParam(const char *text, PORVASHARE buffer, int size);
/* Whether the user may use the path (an appliance path, its links followed within the appliance)
 * through a share: 1 or 0, -1 with BAD_ARGUMENT (NULL), CONVERSION (smb.conf or a share in it
 * cannot be read), UNLOCK or NO_MEMORY. "root" may use every home folder, another user the one
 * named after him ("/volume1/homes/<user>/..."); a path of a snapshot
 * ("/volume1/.snapshot/<10 characters>/<share>/...") is tested as "/volume1/<share>.snap/<10
 * characters>/". Elsewhere the first share in file order whose path is the path or one of its
 * folders decides: 0 when its invalid users name the user, 1 when its write or read list does, else
 * 0 ("@users" names the users whose primary group is 0 or 100, "@group" the members of a local
 * group). A path that cannot be resolved, or that no share covers, gives 0. */
ORVA_API int ORVAShareIsUnderValidPath(const char *user, const char *path);
/* 1 when the name is a USB, or an eSATA, share's name; else 0 (also for NULL). */
ORVA_API int BlORVAShareIsUSBName(const char *name);
ORVA_API int BlORVAShareIsSATAName(const char *name);

/* Set and delete. */
ORVA_API int ORVAShareSet(int level, const char *oldName, PORVASHARE share);
ORVA_API int ORVAShareDelete(char **names, int count);
ORVA_API int ORVAIShareDelete(char **names, int count, int type);
ORVA_API int ORVAIShareDeleteOne(const char *name);
ORVA_API int ORVAShareRebuild(const char *name);
ORVA_API int ORVAShareParseRightList(char *list, char **noAccess, char **readWrite, char **readOnly);
ORVA_API int SHAREIGetValidUserList(const char *list, char *out);
ORVA_API int RemoveSameUsers(char *list);
ORVA_API int ModifySmbLikeConf(const char *file, const char *section, const char *key, const char *value,
                               const char *lineFormat);
ORVA_API int ORVAIsDir(const char *path);

/* Moving a share's data between volumes. */
ORVA_API int ORVAShareCopy2Tmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                               const char *targetName);
ORVA_API int ORVAShareTmp2New(int volume, const char *subfolder, const char *name);
ORVA_API int DirCp2NewVolTmp(int targetVolume, int sourceVolume, const char *sourceName,
                             const char *targetName, char *out, int outSize, const char *progressFile);
ORVA_API int ShareDirCopy(const char *source, const char *target, const char *progressFile);
ORVA_API int CpFileWithCount(const char *source, const char *target, const char *progressFile,
                             const char *key);
ORVA_API int ORVAShareSetDestFolder(const char *path, int keep, int mode);

ORVA_END_DECLS

#endif
