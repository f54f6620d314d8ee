/* Shared folders: the share record, lookup, set and delete, and moving a share's data between data
 * volumes. A share is one section of SZF_SMB_CONF named after it.
 * Paths follow the rule of <orva/common.h>. */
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
#define OLIB_ERR_MKDIR 0x3C00          /* a folder of a data move or a service cannot be created */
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

/* Set and delete. Writers hold lock_smb exclusively (5 seconds) and release it on every exit (UNLOCK
 * turns any result into -1). */
/* Creates the share named in the record (oldName NULL) or changes the share oldName, renaming it when
 * the record's name differs. The whole record is checked before anything moves: a valid share name
 * that is not reserved, "." or "..", and no other share's name in any letter case (a case-only
 * rename of the share itself is one); a normalised path one folder or more below "/volume<N>"
 * ("/volumeUSB<n>" or "/volumeSATA" for USB and eSATA shares), reached through no symbolic link; no
 * control character in the comment, path or list names; a right with bit 1, 2 or 4. The lists keep
 * only local users, "@" and local groups and, on a domain member, domain accounts. A new share's
 * folder is made where its path says (mode 0777) without asking whether its volume is mounted: on a
 * volume that is not mounted it cannot be made when "/volume<N>" is missing, and the code is WRITE.
 * A new path on the same volume moves the folder, which must not exist yet; a path on another
 * volume copies the data through that volume's "@tmp", moves it into place once the section names
 * the new path (a failed move puts the section back on the old path) and then removes the old
 * folder. A rename carries the name into "defshare" of SZF_ORVAINFO (under lock_orvainfo) and the
 * removable-disk rights of SZF_SHARE_RIGHT_MAP. 1, or -1 with BAD_ARGUMENT, BAD_SHARE_NAME,
 * SHARE_EXISTS, NO_SUCH_SHARE, NO_SHARE_PATH, MOVE_FAILED, WRITE (a new share's folder cannot be
 * made), LOCK, a code of the copy (VOLUME_UNMOUNTED or VOLUME_READONLY: the target volume of a move
 * to another volume) or a file code; -1 also after a committed change whose network-backup tasks
 * could not follow the rename. level must be 1. */
ORVA_API int ORVAShareSet(int level, const char *oldName, PORVASHARE share);
/* Deletes the shares named (compared case-less; reserved names and names given twice are passed
 * over) and removes their folders, unless type has bit 0 set (removable disks keep theirs); a folder
 * is never removed when it is a volume's root, lies on a removable disk, passes through a link or
 * holds the folder of a share that remains. The number of sections removed (0 when none matched), or
 * -1 with BAD_ARGUMENT, LOCK, NO_MEMORY, OPEN, READ, WRITE or SYSTEM_CALL (smb.conf could not be
 * replaced: it is then as it was and no folder has gone). ORVAShareDelete and ORVAIShareDeleteOne use
 * type 0. */
ORVA_API int ORVAShareDelete(char **names, int count);
ORVA_API int ORVAIShareDelete(char **names, int count, int type);
ORVA_API int ORVAIShareDeleteOne(const char *name);
/* Applies one share's record again (every share's, in file order, for NULL, stopping at the first
 * failure), making its missing folder first: 1, or -1 with BAD_ARGUMENT, WRITE or a code of
 * ORVAShareSet. */
ORVA_API int ORVAShareRebuild(const char *name);
/* Splits a list of "name - NA", "name - RW" and "name - RO" items (a trailing ',' is removed in place;
 * other items are ignored) into three heap strings the caller frees, each the names in case-less
 * order and each followed by ',': 1 when a user is named twice (group members counted), else 0; -1
 * with BAD_ARGUMENT or NO_MEMORY (the outputs then untouched). */
ORVA_API int ORVAShareParseRightList(char *list, char **noAccess, char **readWrite, char **readOnly);
/* The names of list that are local users, "@" and a local group or (on a domain member) domain
 * accounts, in their order, joined with ',' into out, which holds strlen(list) + 1 bytes: 1, 0 when
 * list is NULL (out emptied), -1 with BAD_ARGUMENT or the code of an account file that cannot be read
 * (out then untouched). */
ORVA_API int SHAREIGetValidUserList(const char *list, char *out);
/* Keeps each non-empty name of the comma list once, in place: 1, 0 for an empty list, -1 with
 * BAD_ARGUMENT or NO_MEMORY. */
ORVA_API int RemoveSameUsers(char *list);
/* Sets one key of an existing section of a [section] file; lineFormat NULL is "\t%s=%s\n". The
 * caller holds the file's lock. 0, or -1 with BAD_ARGUMENT, NO_SUCH_SECTION or a file code (the file
 * then as it was). */
ORVA_API int ModifySmbLikeConf(const char *file, const char *section, const char *key, const char *value,
                               const char *lineFormat);
/* 1 when the appliance path names a directory (a link to one too), 0 when not; -1 with BAD_ARGUMENT
 * for NULL, a path shorter than 2 characters or one not starting with '/'. */
ORVA_API int ORVAIsDir(const char *path);

/* Moving a share's data between volumes. Paths are appliance paths; names are one folder name (no
 * '/', not "." or ".."), a subfolder is NULL, "" or a relative path of folder names. */
/* Copies the folder name of the source volume (inside subfolder) with "cp -af" to targetName inside
 * the target volume's "@tmp", which is made anew: 0, or -1 with BAD_ARGUMENT, NO_SHARE_PATH (no such
 * folder, or one reached through a link), VOLUME_UNMOUNTED, VOLUME_READONLY, a code of the volume
 * health check or COPY_FAILED (the partial copy removed). The umask is the caller's again afterwards. */
ORVA_API int ORVAShareCopy2Tmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                               const char *targetName);
/* Moves the entry name of the volume's "@tmp" to the folder name of the volume (inside subfolder) and
 * gives it mode 0777. An empty folder at the final path gives way; anything else there is kept and the
 * move refused. 0, or -1 with BAD_ARGUMENT, NO_SHARE_PATH (no such entry), RMDIR or MOVE_FAILED (the
 * "@tmp" entry then removed). */
ORVA_API int ORVAShareTmp2New(int volume, const char *subfolder, const char *name);
/* Copies the folder sourceName of the source volume with ShareDirCopy to targetName inside the target
 * volume's "@tmp" and writes that path into out (zero-filled): 0, or -1 with BAD_ARGUMENT (also equal
 * or invalid volumes), BUFFER_TOO_SMALL or a code of ShareDirCopy (the partial copy removed). */
ORVA_API int DirCp2NewVolTmp(int targetVolume, int sourceVolume, const char *sourceName,
                             const char *targetName, char *out, int outSize, const char *progressFile);
/* Copies the tree of the folder source into target, which is made anew (neither may hold the other):
 * folders and files (mode 0777) and links as links, never followed; other entries are left out. The
 * running byte count goes to the key "COPY_FILE_SIZE" of progressFile. An entry that fails is passed
 * over and the copy ends with -1 and COPY_FAILED once the rest is copied; a full disk stops it at once
 * (NO_SPACE). 0, or -1 with BAD_ARGUMENT, NO_SHARE_PATH (source is no folder) or a code of
 * ORVAShareSetDestFolder. */
ORVA_API int ShareDirCopy(const char *source, const char *target, const char *progressFile);
/* Copies one file, replacing the target's content but never writing through a link at the target, and
 * adds its size to the key of progressFile (written every 10 MiB and at the end; that file only
 * informs, so its failures are logged and the copy goes on). 0, or -1 with BAD_ARGUMENT (also a
 * target that is the source file itself), OPEN, READ, WRITE, NO_SPACE or SYSTEM_CALL; a failed copy
 * leaves no target. */
ORVA_API int CpFileWithCount(const char *source, const char *target, const char *progressFile,
                             const char *key);
/* Makes the folder path with mode: an existing folder is kept when keep is non-zero, else removed
 * first (never a volume's root, a path that is not normalised or one reached through a link:
 * BAD_ARGUMENT). 0, or -1 with BAD_ARGUMENT, RMDIR, NO_SPACE or MKDIR. */
ORVA_API int ORVAShareSetDestFolder(const char *path, int keep, int mode);

ORVA_END_DECLS

#endif
