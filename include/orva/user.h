/* Local user accounts: the account files and their readers, user queries, the user change and the
 * Windows password hashes.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_USER_H
#define ORVA_USER_H

#include <pwd.h>

#include <orva/common.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

#define SZF_PASSWD "/etc/passwd"
#define SZF_SHADOW "/etc/shadow"
#define SZF_GROUP "/etc/group"
#define SZF_GROUP_DESC "/etc/group_desc"
#define SZF_CURUID "/etc/curUID.conf"
#define SZF_SMBPASSWD "/usr/orva/etc/private/smbpasswd"
#define SZF_HTPASSWD "/usr/orva/etc/.htpasswd"
#define SZF_AFPD_CONF "/usr/orva/etc/afpd.conf"
#define SZF_DOMAIN_USER "/usr/orva/etc/private/domain_user"
#define SZF_DOMAIN_GROUP "/usr/orva/etc/private/domain_group"
#define SZF_DOMAIN_GROUP_MEMBER "/usr/orva/etc/private/domain_group_member"

/* Codes of the user functions. */
#define OLIB_ERR_BAD_USER_NAME 0x1A00     /* not a valid user name, or one name given twice */
#define OLIB_ERR_USER_EXISTS 0x1C00       /* the new name belongs to another user */
#define OLIB_ERR_NO_SUCH_USER 0x1D00      /* no local user of that name */
#define OLIB_ERR_NO_ROOM_FOR_USERS 0x1F00 /* the model's user limit, or the user ids, ran out */
#define OLIB_ERR_NAME_COLLISION 0x2F00    /* a renamed user takes the name of a user created with it */
/* Codes of the quota functions. */
#define OLIB_ERR_QUOTA_OFF 0x9100     /* quota is not on for that device */
#define OLIB_ERR_QUOTA_REQUEST 0x9101 /* the kernel refused the quota request */
#define OLIB_ERR_QUOTA_REMOUNT 0x9102 /* the volume could not be remounted with quota options */
#define OLIB_ERR_QUOTA_CHECK 0x9103   /* quotacheck failed */
#define OLIB_ERR_QUOTA_ON 0x9104      /* quotaon failed */
#define OLIB_ERR_QUOTA_SHELL 0x9300   /* the shell could not be run */
#define OLIB_ERR_VOLUME_QUERY 0x9400  /* the mounted volumes could not be listed */

/* Local uids run from 1024 to 2048; 1025 is the guest account. */
#define ORVA_UID_FIRST 1024
#define ORVA_UID_LAST 2048
#define ORVA_UID_GUEST 1025
#define ORVA_GID_USERS 100

/* One user as a user query answers it, packed into the caller's buffer: the record, then the
 * strings it points to. */
typedef struct _tag_ORVAUSERINFO_ {
    char *szName;   /* as "/etc/passwd" writes it */
    char *szPasswd; /* the hash of his "/etc/shadow" line */
    char *szDesc;   /* the description, colon-decoded */
    int expireDay;  /* days since 1970-01-01 after which the account expires; 0: never */
} ORVAUSERINFO, *PORVAUSERINFO;

/* One user change: create (szOldName NULL) or change a local user. */
typedef struct _tag_ORVAUSER_ {
    int type;               /* the kind of account; only reported in messages */
    const char *szOldName;  /* NULL to create; else the local user to change */
    const char *szNewName;  /* the name after the change; NULL or "" ignores the request */
    const char *szPasswd;   /* the plain password, or the user's current hash to keep it */
    const char *szFullName; /* the description (NULL: empty) */
    int expireDay;          /* days since 1970-01-01; 0 or less: no expiry */
} ORVAUSER, *PORVAUSER;

/* Account-file readers. The records are process-wide and overwritten by the next call. */
/* The user's passwd entry, the name as the file writes it: NULL with BAD_ARGUMENT, NO_SUCH_USER,
 * MALFORMED_LINE (not 7 fields) or NO_MEMORY; a name of more than 64 characters stores no code. */
ORVA_API struct passwd *PpwdOLIBGetLocalPwName(const char *name);
/* The same entry with the hash of his shadow line as password: NULL with BAD_ARGUMENT,
 * NO_SUCH_USER or MALFORMED_LINE (not 9 fields). */
ORVA_API struct passwd *PpwdOLIBGetLocalSpName(const char *name);

/* User queries. */
/* Packs the user into buffer: 1, 0 for the size query (NULL, 0), or -1 with BAD_ARGUMENT, LOCK,
 * NO_SUCH_USER, MALFORMED_LINE or BUFFER_TOO_SMALL. reserved is not examined; kind must be 1. */
ORVA_API int ORVAUserGet(int reserved, int kind, const char *name, PORVAUSERINFO buffer, int size,
                         int *needed);
/* 1 when the account has expired, 0 when not or when it never expires, -1 on failure. */
ORVA_API int ORVAUserCheckExpired(const char *name);
/* Enumeration flags: 0 is ORVA_USER_LOCAL | ORVA_USER_DOMAIN. */
#define ORVA_USER_LOCAL 0x1
#define ORVA_USER_DOMAIN 0x10
#define ORVA_USER_DOMAIN_USED 0x20
/* The names, as a NULL-terminated pointer array with the names packed from the buffer's end: their
 * number, 0 for the size query, or -1 with BAD_ARGUMENT, LOCK, OPEN, SYSTEM_CALL (a passwd file
 * without local users) or BUFFER_TOO_SMALL. */
ORVA_API int ORVAUserEnum(int flags, char **buffer, int size, int *needed);
/* The number of users the flags select, or -1. */
ORVA_API int ORVAUserTotalNum(int flags);
/* The model switches: 1 on, 0 off. */
ORVA_API int BlORVAAllowAnonymous(void);
ORVA_API int BlORVAGuestSupport(void);

/* The user change: applies count requests in one transaction. count on success (ignored and
 * refused requests included), -1 with the code of the failure (BAD_USER_NAME, USER_EXISTS,
 * NO_SUCH_USER, NAME_COLLISION, NO_ROOM_FOR_USERS, LOCK, ...). kind must be 1. The account files and
 * the web administrator's password file are committed as one change: a kill at any moment leaves
 * all of them old or all new, and the next call that takes their locks completes a change that was
 * killed half-way. -1 also comes after a committed change whose AFP guest setting could not follow
 * it (with that step's code); the account files then hold the change. */
ORVA_API int ORVAUserSet(int kind, PORVAUSER requests, int count);

/* The user deletion: removes the named users (NULL entries skipped) in one transaction from
 * "/etc/passwd", "/etc/shadow", the smbpasswd file, the member lists of "/etc/group" and the access
 * lists of smb.conf, clears their disk quotas when the model has quota, and after the commit ends
 * their Samba connections. "root", "admin", "nobody", accounts with a uid below 1024 and, while guest
 * support is on, "guest" are never deleted. A name that is no local user is accepted and only leaves
 * the lists. The number of accepted names (a name given twice counts twice); 0 with BAD_USER_NAME when
 * none was accepted; -1 with BAD_ARGUMENT (NULL names, count below 1), LOCK or the code of the failed
 * step, the files unchanged; -2 when the commit failed after it was recorded (the next call that
 * takes the account locks completes it). */
ORVA_API int ORVAUserDelete(char **names, int count);

/* Disk quotas: block limits per user on a volume's block device ("/dev/md2".."/dev/md5" on RAID
 * models, "/dev/hda3" otherwise), in MiB; 0 is no limit. Local users and users of the server's
 * domain. */
/* The limit (out[0]) and the space used (out[1]) of the user: 0, or -1 with BAD_ARGUMENT (NULL or
 * empty name or device, NULL out), NO_SUCH_USER, SYSTEM_CALL (the name is neither local nor of the
 * domain, or the request failed) or QUOTA_OFF. out is written on success only. */
ORVA_API int ORVAUserQuotaGet(const char *name, const char *device, float out[2]);
/* Sets hard and soft block limit to *limit MiB: 0, or -1 with BAD_ARGUMENT (NULL or empty name or
 * device, NULL limit, a limit that is NaN, infinite, negative or above 4194303.999 MiB, the 32-bit
 * count of 1 KiB blocks), NO_SUCH_USER, NO_SUCH_FILE (no such device), QUOTA_OFF, QUOTA_REQUEST or
 * SYSTEM_CALL. */
ORVA_API int ORVAUserQuotaSet(const char *name, const char *device, const float *limit);
/* Switches user and group quota on for "/volume<volume>": remount with quota options, quotacheck,
 * quotaon (format vfsv0). 0, or -1 with BAD_ARGUMENT (the volume is not mounted: nothing is run),
 * QUOTA_REMOUNT, QUOTA_CHECK, QUOTA_ON or QUOTA_SHELL. */
ORVA_API int ORVAQuotaEnable(int volume);
/* Sets the limit of every non-NULL name of the list to 0 on the device, going on past failures: 0,
 * or -1 with BAD_ARGUMENT or the code of the last failure. */
ORVA_API int ORVAQuotaClearUsers(POLIBSZLIST names, const char *device);
/* Switches user quota off for the device; the outcome is not examined: 0. */
ORVA_API int ORVAQuotaOff(const char *device);
/* The device's quota format word (2 for vfsv0), or 0 with NO_SUCH_FILE, QUOTA_OFF, QUOTA_REQUEST,
 * SYSTEM_CALL or BAD_ARGUMENT (NULL). */
ORVA_API int ORVAQuotaGetFormat(const char *device);
/* 1 when "supportquota" of "/etc.defaults/orvainfo.conf" is "yes" in any case, else 0. */
ORVA_API int BlORVASupportQuota(void);

/* The Windows password hashes of a plain password, 16 bytes into out: 0, or -1 (BAD_ARGUMENT,
 * BUFFER_TOO_SMALL; the LM hash also when no Windows code page is configured (NOT_FOUND) or the text
 * cannot be upper-cased or converted to it within 128 bytes (CONVERSION)). The NT hash is MD4 over
 * the first 128 UTF-16 units of the password, little-endian; text that is not UTF-8 counts one unit
 * per byte. The LM hash takes the first 14 bytes of the upper-cased text in the code page. */
ORVA_API int PwdNTHash(const char *plain, unsigned char *out, int outSize);
ORVA_API int PwdLMHash(const char *plain, unsigned char *out, int outSize);

/* The domain lists, read from SZF_DOMAIN_USER and SZF_DOMAIN_GROUP ("wbinfo -u" and "-g" output,
 * one name per line); a missing file is fetched with wbinfo first, and one that cannot be fetched
 * (no domain member, domain unreachable) fails the call with -1 (COMMAND, OPEN or READ). Names holding
 * '$' (machine accounts) are left out. */
/* The number of domain users, each appended to *list (when list is given) unless already in it. */
ORVA_API int ORVAPushDUser(POLIBSZLIST *list);
/* The number of domain users named in the shares' write lists, directly or through a domain group
 * (a group "...\domain users" stands for every domain user and ends the search); with a list each
 * is appended once, without one every mention counts. Writes SZF_DOMAIN_GROUP_MEMBER when missing. */
ORVA_API int ORVAPushDUserUsed(POLIBSZLIST *list);
/* The number of domain groups, each entered in *hash (when given) as upper-cased name -> name. */
ORVA_API int ORVAPushDGroup(POLIBSZHASH *hash);
/* Writes SZF_DOMAIN_GROUP_MEMBER anew through a temporary copy: one line 'group = "m1,m2"' per group
 * of the system's group database. 0, or -1 with OPEN or WRITE. */
ORVA_API int ORVASaveDGroupMember(void);
/* The SID of a domain user "DOMAIN\account" ("wbinfo -n" with the account part) into sid: 0, or -1
 * with BAD_ARGUMENT (NULL, no backslash), COMMAND, NOT_FOUND (no answer) or BUFFER_TOO_SMALL. */
ORVA_API int ORVAGetDUserSid(const char *name, char *sid, int size);
/* The uid of a domain user ("wbinfo -S" with its SID), under lock_duseruid and lock_dusergid
 * (5 seconds): the uid (above 0), or -1 with BAD_ARGUMENT, LOCK, COMMAND or NOT_FOUND. */
ORVA_API int ORVAGetDUserUid(const char *name);

ORVA_END_DECLS

#endif
