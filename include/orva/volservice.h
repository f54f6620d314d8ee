/* Services that keep their data on a data volume: the web, photo, network-backup, download, video,
 * music, database and printer-spool places, each reached through its link under "/var/services",
 * their on/off switches, the start scripts around volume changes and the web server's PHP switch.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_VOLSERVICE_H
#define ORVA_VOLSERVICE_H

#include <orva/common.h>
#include <orva/share.h>

ORVA_BEGIN_DECLS

#define SZD_ORVA_SERVICES "/var/services"
#define SZF_ORVA_PHP_CONF "/usr/orva/etc/php.ini"

/* Service ids. */
#define ORVA_SERVICE_WEB 1
#define ORVA_SERVICE_PHOTO 2
#define ORVA_SERVICE_NETBKP 3
#define ORVA_SERVICE_DOWNLOAD 4
#define ORVA_SERVICE_VIDEO 5
#define ORVA_SERVICE_MUSIC 6
#define ORVA_SERVICE_MYSQL 7
#define ORVA_SERVICE_SPOOL 8

/* Kinds of place (iShareType) on volume N: "/volumeN/@<name>", the share "/volumeN/<name>",
 * "/volumeN/@database/<name>". */
#define ORVA_SERVICE_PLACE_DIR 0
#define ORVA_SERVICE_PLACE_SHARE 1
#define ORVA_SERVICE_PLACE_DATABASE 2

/* ORVAServiceGetAll's selectors. */
#define ORVA_SERVICE_SELECT_ENABLED 0
#define ORVA_SERVICE_SELECT_ALL 1

/* ORVAServiceRcAct's start scripts: the scheduler, the media indexer, the thumbnail maker and the
 * database server. Kinds of ORVAServiceRcAct and ORVAServiceActAll: */
#define ORVA_SERVICE_RC_CROND 20
#define ORVA_SERVICE_RC_INDEXD 21
#define ORVA_SERVICE_RC_MKTHUMBD 22
#define ORVA_SERVICE_RC_PGSQL 23
#define ORVA_SERVICE_ACT_STOP 1
#define ORVA_SERVICE_ACT_START 2

/* Codes of the service functions, besides the share codes of <orva/share.h> (RMDIR, MKDIR,
 * COPY_FAILED) that they share. */
#define OLIB_ERR_DIR_MISSING 0x9801   /* a directory that is missing or no directory */
#define OLIB_ERR_NOT_ON_VOLUME 0x6000 /* a share path that lies on no data volume */

/* One service as ORVAServiceGet fills it; pass it zero-filled. */
typedef struct _tag_ORVASERVICE_ {
    int id;               /* 1..8 */
    int iVolID;           /* the data volume its link points into, 0 when none */
    char szName[52];      /* the share or directory name */
    char szLinkPath[52];  /* "/var/services/<word>" */
    char szEnableKey[52]; /* its switch in "/etc/orvainfo.conf", "" for the spool */
    char szTarget[52];    /* the link's text, only when that is an existing directory */
    int iShareType;       /* ORVA_SERVICE_PLACE_... */
    int blHasSwitch;      /* 0 for the spool */
} ORVASERVICE, *PORVASERVICE;

/* The service's table entry and its place: 1 placed (iVolID and szTarget filled), 0 not placed
 * (a missing or dangling link, or one outside the data volumes), -1 with BAD_ARGUMENT (no record, an
 * id outside 1..8) or a code of ORVAServiceLinkGetVolume (the table entry is filled all the same). */
ORVA_API int ORVAServiceGet(int id, PORVASERVICE service);
/* The volume number the link (an appliance path) points into: 0 when there is no link or it points
 * at no place on a data volume, -1 with BAD_ARGUMENT or CONVERSION (the link cannot be read). */
ORVA_API int ORVAServiceLinkGetVolume(const char *linkPath);
/* 1 when the service is switched on ("yes" in any case; the download manager by its own settings),
 * else 0; the spool is never on. */
ORVA_API int BlORVAServiceIsEnabled(int id);
/* Lists ids 1..8: every one (ORVA_SERVICE_SELECT_ALL) or those switched on (_ENABLED; the photo
 * place also when only the video service is on). *count is the array's capacity on entry and the
 * number listed on return; a NULL array with *count 0 only counts. 0, or -1 with BAD_ARGUMENT or
 * when more ids are listed than fit (*count unchanged). */
ORVA_API int ORVAServiceGetAll(int *ids, int *count, int selector);
/* Switches the service off ("no" under lock_orvainfo; the download manager through its settings;
 * the spool has no switch and answers 0). 0, or -1 with BAD_ARGUMENT, LOCK or a file code. */
ORVA_API int ORVAServiceDisable(int id);
/* 1 when the service's place lies on the volume, 0 when not, -1 with BAD_ARGUMENT or a lookup code. */
ORVA_API int BlORVAServiceIsOnVolume(int id, int volume);
/* The ids of the services placed on the volume, as ORVAServiceGetAll returns them: 0, or -1 with
 * BAD_ARGUMENT or when more match than fit. */
ORVA_API int ORVAServiceEnumByVolume(int *ids, int *count, int volume);
/* Switches every service off, in id order, and removes their links: 0, or -1 at the first service
 * that cannot be switched off (later ones untouched). A link that cannot be removed is logged. */
ORVA_API int ORVAServiceDisableAll(void);
/* Switches off the services placed on the volume and removes their links: 0 when every link was
 * removed, else -1 (also for a link that was already missing). */
ORVA_API int ORVAServiceDisableByVolume(int volume);
/* Removes the service's link: 0, or -1 with NO_SUCH_FILE (no link) or BAD_ARGUMENT. */
ORVA_API int ORVAServiceLinkRemove(int id);
/* Points the service's link at its place named place on the volume (the place need not exist yet;
 * "/var/services" is made a directory when it is none). 0, or -1 with BAD_ARGUMENT (an invalid
 * volume, an empty place or one holding '/', a control character, "." or "..", or a link text longer
 * than szTarget holds), NO_SPACE or MKDIR. */
ORVA_API int ORVAServiceLinkSet(int id, const char *place, int volume);
/* The volume of the share's path (the name compared case-less), or -1 with BAD_ARGUMENT,
 * NOT_ON_VOLUME or the share lookup's code. */
ORVA_API int ORVAServiceVolumeGetbyShare(const char *shareName);
/* The service whose share the name is (web 1, photo 2, NetBackup 3, video 5, music 6; case-less), 0
 * for any other name (BAD_ARGUMENT when NULL or empty). */
ORVA_API int ORVAServiceGetIDByShare(const char *shareName);
/* The first writable volume that holds the service's data (its directory, or its share's volume),
 * 0 when none, -1 with BAD_ARGUMENT or the lookup's code. */
ORVA_API int ORVAServiceVolumeScan(PORVASERVICE service);
/* As ORVAServiceVolumeScan, but 0 becomes the first writable volume (0 when there is none). */
ORVA_API int ORVAServiceVolumeSuggest(PORVASERVICE service);
/* Prepares the service's place on the volume: the share (with "admin" in its write list), an empty
 * directory, or nothing for the database. 0, or -1 with BAD_ARGUMENT or the share or folder code. */
ORVA_API int ORVAServiceVolumeSet(PORVASERVICE service, int volume);
/* Places the service on the volume: points its link there, prepares the place when there was none,
 * and moves directory data from the volume that held it (a share moves with the share functions).
 * 0, or -1 with BAD_ARGUMENT, the lookup's code (nothing changed), COPY_FAILED or RENAME (the link
 * then points to the new volume and the old data stays). */
ORVA_API int ORVAServiceVolumeMove(int id, int volume);
/* 1 when the directory (an appliance path) holds no entry, and also when it cannot be opened
 * (DIR_MISSING when missing or no directory, CONVERSION otherwise); 0 when it holds one,
 * or with BAD_ARGUMENT for a NULL or empty path. */
ORVA_API int BlORVAServiceDirIsEmpty(const char *path);
/* Removes the service's place: deletes the share, or removes the directory. 0, or -1 with
 * BAD_ARGUMENT, NO_SUCH_SECTION (no share), RMDIR or the share deletion's code. */
ORVA_API int ORVAServiceShareRemove(PORVASERVICE service);
/* Removes the service's place and link when the place is a directory that was read and found empty:
 * 1 removed, 0 nothing to do (no place, or entries in it), -1 with the code of the step that failed
 * (also when the place cannot be read: it is then left alone). */
ORVA_API int ORVAServiceRemoveIfEmpty(int id);
/* Runs start script code (ORVA_SERVICE_RC_...) with "stop" (kind 1) or "start" (2): 0 when it ran,
 * whatever its exit status; -1 with BAD_ARGUMENT or COMMAND. */
ORVA_API int ORVAServiceRcAct(int code, int kind);
/* Stops (1) or starts (2) the network services, then the media indexer and the thumbnail maker: 0,
 * or -1 at the first step that fails. */
ORVA_API int ORVAServiceActAll(int kind);
/* With code 3, restarts the printer daemon: 0, or -1 when the service control failed; any other
 * code: -1 and nothing done, no code stored. */
ORVA_API int ORVAServiceRestartfromVolumeNone(int code);
/* Sets "phpregisterglobal" and the register_globals line of php.ini on (non-zero) or off, dropping
 * php.ini's comment and empty lines, under lock_orvainfo. 0, or -1 with LOCK or a file code (php.ini
 * then as it was). */
ORVA_API int ORVASetPHPConf(int on);

ORVA_END_DECLS

#endif
