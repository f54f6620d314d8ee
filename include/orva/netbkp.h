/* Network backup: the backup tasks, the password of this appliance's rsync server, and its daemons
 * switched on and off.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_NETBKP_H
#define ORVA_NETBKP_H

#include <orva/common.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/sys.h>

ORVA_BEGIN_DECLS

/* The tasks: one section per task, named after the shared folder it backs up, with the pairs
 * "bkp_server", "bkp_ip", "server_pass", "last_bkp_time", "last_bkp_status" and "ssh". */
#define SZF_NETBKP_CONF "/etc/orvanetbkp.conf"
/* The backup program, which a task's crontab line runs as SZF_NETBKP_PROGRAM -a "<task>". */
#define SZF_NETBKP_PROGRAM "/usr/orva/bin/orvanetbkp"
/* The backup program's queues: the tasks waiting, and the queue it works, whose first line is the
 * task running now. */
#define SZF_NETBKP_QUEUE "/tmp/netbkp_create.queue"
#define SZF_NETBKP_QUEUE_TMP "/tmp/netbkp_create.queue.tmp"

/* Options of ORVANetBackupGet and ORVANetBackupSet. */
#define NETBKP_OPT_GET_SCHEDULE 1  /* the getter also reads the task's schedule */
#define NETBKP_OPT_SET_SCHEDULE 2  /* the setter also writes (or removes) the task's schedule */
#define NETBKP_OPT_SKIP_SCHEDULE 3 /* the task's section only */

/* One task, packed into the caller's buffer: the record at its start, the texts copied downward
 * from its end. A buffer needs sizeof(ORVANETBKP) plus each text's length + 1. */
typedef struct _tag_ORVANETBKP_ {
    char *name;          /* the task's (= shared folder's) name */
    char *bkp_server;    /* IPv4 address or NetBIOS name of the backup server, maybe after a '*' */
    char *bkp_ip;        /* the server's address as last resolved */
    char *server_pass;   /* the server's rsync password as ORVANetBkpCryptPass hashes it */
    char *last_bkp_time; /* the time of the last run, as the backup program writes it */
    int last_bkp_status; /* the result code of the last run */
    int ssh;             /* 1 to run rsync through ssh */
} ORVANETBKP, *PORVANETBKP;

#define SZF_RSYNCD_CONF "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS "/etc/rsyncd.secrets"
#define SZF_RSYNCD_SCRIPT "/usr/orva/etc/rc.d/S84rsyncd.sh"
#define SZF_NETBKPD_SCRIPT "/usr/orva/etc/rc.d/S85orvanetbkpd.sh"
#define SZF_SSHD_SCRIPT "/usr/orva/etc/rc.d/S95sshd.sh"

/* The rsync password as both sides of a network backup store it (traditional crypt with a fixed
 * salt), into the cleared buffer, cut to size: 0, or -1 with BAD_ARGUMENT (NULL arguments, a negative
 * size) or CONVERSION (crypt() failing; the buffer is then left as it was). */
ORVA_API int ORVANetBkpCryptPass(const char *plain, char *buffer, int size);
/* Makes plain the "root" password of this appliance's rsync server ("" turns authentication off and
 * still stores the hash of ""): stops the server, adds or removes the "auth users" and "secrets
 * file" lines of SZF_RSYNCD_CONF, sets the "root:" line of SZF_RSYNCD_SECRETS (0600; the line is
 * added when missing) and starts the server again, also when a step failed. 0, or -1 with
 * BAD_ARGUMENT (NULL), CONVERSION (the hash failed; the server is not stopped then), STAT, OPEN,
 * WRITE, SYSTEM_CALL (chmod) or a code of the line-file functions. */
ORVA_API int ORVANetBackupSetServerPasswd(const char *plain);
/* The hash after "root:" on the line of SZF_RSYNCD_SECRETS that begins with it, up to its line end,
 * into the cleared buffer, cut to size: 0, or -1 with BAD_ARGUMENT (a NULL buffer, a negative
 * size), NOT_FOUND (no such line), MALFORMED_LINE or a code of OLIBFileGetLine (OPEN for a missing
 * file, BUFFER_TOO_SMALL for a line of 128 bytes or more). */
ORVA_API int ORVANetBackupGetServerPasswd(char *buffer, int size);

/* The task names, in file order, as a NULL-terminated pointer array with the names packed from the
 * buffer's end: their number, 0 for the size query (NULL, 0), or -1 with BAD_ARGUMENT (no needed,
 * a NULL buffer with a size, a size of 0 or less), OPEN (also no task file), READ or
 * BUFFER_TOO_SMALL (the buffer then as it was). needed is set whenever the file was read. */
ORVA_API int ORVANetBackupEnum(char **buffer, int size, int *needed);
/* For every section of the section file at the appliance path, puts its name and the value of the
 * key's first pair in it (one pair of enclosing double quotes removed) into *hash, which may move;
 * a later section of the same name replaces the value. The number of keys *hash then holds, or -1
 * with BAD_ARGUMENT, OPEN, READ or a code of OLIBSzHashSetValue. */
ORVA_API int ORVANetBackupEnumByKey(const char *path, const char *key, POLIBSZHASH *hash);
/* The task whose section is name (compared byte for byte) packed into buffer, a pair the section
 * lacks read as "" ("0" for the two numbers); with NETBKP_OPT_GET_SCHEDULE also its crontab line
 * read into schedule by ORVAScheduleGet (left as ORVAScheduleGet leaves it when the task has no
 * line). 1, 0 for the size query (NULL, 0), or -1 with BAD_ARGUMENT (no name, needed or schedule
 * the option asks for, a size of 0 or less, another option), NO_SUCH_SECTION (no such task, also no
 * task file), READ, BUFFER_TOO_SMALL (the buffer then as it was) or a code of ORVAScheduleGet.
 * needed is set whenever the task was read. */
ORVA_API int ORVANetBackupGet(const char *name, PORVANETBKP buffer, int size, int *needed, int option,
                              PORVASCHEDULE schedule);
/* Packs a record from "name:server:ip:password:time:status:ssh" (items after the seventh are
 * ignored; an empty server, address, password or time gives a NULL text, still counted with its
 * NUL; the last two are read as decimal numbers). *size is the buffer's size; the size query (NULL
 * buffer, *size 0) stores the size needed there. 1, 0 for the size query, or -1 with BAD_ARGUMENT
 * (NULL text or size, a NULL buffer with a size, a size of 0 or less, fewer than seven items) or
 * BUFFER_TOO_SMALL (the buffer then as it was). */
ORVA_API int ORVANetBackupSetParam(const char *param, PORVANETBKP buffer, int *size);
/* Creates the task named in the record (oldName NULL, or oldName with no section) or rewrites the
 * section named in the record from the section oldName. The name must pass BlOLIBIsShareName: the
 * task's crontab line hands it to the shell. A new task, or a changed server, starts again without
 * a last run; an unchanged task keeps the record's last run when it carries a time. With
 * NETBKP_OPT_SET_SCHEDULE the task's crontab line is written from schedule (whose command is the
 * task's, whatever it holds; the caller's record is not changed), or for a NULL schedule the line of
 * the task oldName is removed. A missing task file is made (0600: it holds the servers' passwords).
 * 1, or -1 with BAD_ARGUMENT (no record, name or server, a bad name, another option, a text that
 * cannot be written as a pair), ALREADY_PRESENT (a new task whose section exists), NO_SUCH_SECTION
 * (the section to rewrite is missing), a file code or a code of the schedule functions; when the
 * section was written and the schedule failed, the section stays. */
ORVA_API int ORVANetBackupSet(const char *oldName, PORVANETBKP record, int option, PORVASCHEDULE schedule);
/* Moves the task of a renamed shared folder, its section and its crontab line, to the new name (the
 * last run is forgotten): 0, also when the model default "netbkp" is not "yes" (any case), the names
 * are equal or there is no such task; or -1 with BAD_ARGUMENT (NULL, a new name BlOLIBIsShareName
 * refuses), ALREADY_PRESENT (a task of the new name exists: nothing is changed) or a code of the
 * getter, ORVAScheduleGet, ORVANetBackupDeleteOne or ORVANetBackupSet. Logs event 0x12900012. */
ORVA_API int ORVANetBkpRename(const char *oldName, const char *newName);
/* Deletes the tasks named (compared case-less; a name given twice counts once): cancels the backup
 * running for one of them, removes the crontab lines of the names as given and as the task file
 * spells them, then removes their sections in one rewrite. The number of sections removed (0 when
 * none matched, also without a task file), or -1 with BAD_ARGUMENT (no array, a NULL name, a
 * negative count, a name that cannot be upper-cased or is too long for a crontab key), NO_MEMORY,
 * OPEN, READ, WRITE, SYSTEM_CALL (the file could not be replaced: it is then as it was) or a code
 * of ORVACrontabSetLine. Crontab lines already removed stay removed. */
ORVA_API int ORVANetBackupDelete(char **names, int count);
/* ORVANetBackupDelete of the one name. */
ORVA_API int ORVANetBackupDeleteOne(const char *name);
/* Sends SIGTERM to the running backup's rsync: the last "rsync -a --delete --timeout=60" line of
 * the process list. 0, or -1 with READ (the listing could not be made), NOT_FOUND (no such process)
 * or SYSTEM_CALL (the signal failed). */
ORVA_API int ORVANetBkpCancelCurrRsync(void);

/* 1 when "runnetbkp" of "/etc/orvainfo.conf" is "yes" (any case), else 0, also when lock_orvainfo
 * cannot be had within 3 seconds. */
ORVA_API int BlORVANetBkpIsEnabled(void);
/* Switches the network backup on (1) or off (0): when the switch changes, stores "runnetbkp" and
 * starts or stops the rsync server, the network-backup daemon and, where the model defaults say
 * "supportssh" is "yes", sshd. 0 (also when nothing changed), or -1 with BAD_ARGUMENT, a code of
 * ORVAInfoSetKeyValue, or COMMAND when a script could not be run (the later ones are not run). */
ORVA_API int ORVANetBkpService(int on);

/* Status, server checks, restore and recovery. */
/* Written by ORVANetBkpRecovery: the password file of every restore command. */
#define SZF_NETBKP_RESTORE_PASS "/etc/rsync_restore.pass"
/* Recovery progress: a section [share_list] (upper-cased name = name on the server) and the keys
 * "stage" ("config" or "share"), "share", "done" ("1") and "error" ("1" or "0"). */
#define SZF_NETBKP_DO_RECOVER "/tmp/do_recover.chk"

/* Network-backup error codes. */
#define NETBKP_ERR_DISK_FULL 1
#define NETBKP_ERR_DISCONNECTED 2
#define NETBKP_ERR_NO_SERVICE 3
#define NETBKP_ERR_PASSWORD 4
#define NETBKP_ERR_CANCELLED 5
#define NETBKP_ERR_NAME_TOO_LONG 6
#define NETBKP_ERR_VANISHED 7
#define NETBKP_ERR_NO_SERVICE_SSH 8

/* The task's state for the management interface: 1 idle, 2 backup server unreachable (also while
 * it runs), 3 running (first line of SZF_NETBKP_QUEUE_TMP), 4 waiting in either queue; or -1 with
 * BAD_ARGUMENT or a code of ORVANetBackupGet. */
ORVA_API int ORVANetBkpGetUiStatus(const char *name);
/* 1 when the server (an address: a TCP connection to port 873 within 10 s; else a NetBIOS name
 * that ORVANetBkpLookupIP resolves) is reachable, else 0 (also for NULL). A leading '*' is skipped. */
ORVA_API int BlORVANetBkpServerReachable(const char *server);
/* The address nmblookup gives for the NetBIOS name into the cleared buffer of at least 16 bytes: 0,
 * or -1 with BAD_ARGUMENT or NOT_FOUND (no answer line, or no host address on it). */
ORVA_API int ORVANetBkpLookupIP(const char *name, char *buffer, int size);
/* Writes the password into the password file at the appliance path (left in place) and lists the
 * server's "NetBackup" module with it (and, where the model supports ssh and useSsh asks for it,
 * through ssh): the network-backup error code, 0 when access works; or -1 with BAD_ARGUMENT or a
 * code of ORVANetBkpGenPassfile. An rsync killed by a signal gives NETBKP_ERR_CANCELLED. */
ORVA_API int ORVANetBkpTestRsyncServer(const char *server, const char *password, const char *passFile,
                                       int useSsh);
/* Checks a task's server: 0 when it takes the password and refuses a wrong one (or needs none: the
 * hash of ""), 2 unreachable, 4 it takes a wrong password too, another code of
 * ORVANetBkpTestRsyncServer, or -1 with BAD_ARGUMENT. */
ORVA_API int ORVANetBkpCheckSetting(const char *server, const char *password, const char *passFile,
                                    int useSsh);
/* The text of the key in the user-interface strings of the mail language ("maillang" of
 * "/etc/orvainfo.conf", "enu" when empty) into the cleared buffer, cut to size: 0, or -1 with
 * BAD_ARGUMENT (NULL, a negative size, a language that is no plain word) or a code of
 * OLIBFileGetKeyValue (NOT_FOUND for a missing key). */
ORVA_API int NetBkpGetErrSting(const char *key, char *buffer, int size);
/* Replaces what stands at the appliance path (a file; never a directory) with a new 0600 file
 * holding the password and a newline: 0, or -1 with BAD_ARGUMENT (NULL, a line end in the
 * password), OPEN or WRITE (no file is left then). */
ORVA_API int ORVANetBkpGenPassfile(const char *password, const char *path);
/* Pushes onto *list the names of the folders in the folder path of the server's "NetBackup" module,
 * listed with the password file SZF_NETBKP_RESTORE_PASS: 0, or -1 with BAD_ARGUMENT or a code of
 * ORVANetBkpParseListFile. */
ORVA_API int ORVANetBkpListDir(const char *server, const char *folder, POLIBSZLIST *list);
/* Pushes onto *list the directory names of an "rsync --list-only" listing at the appliance path:
 * "\ooo" escapes are decoded; ".", "..", "@eaDir", malformed lines and names that cannot be a
 * share (empty, holding '/', ':' or NUL, refused by BlOLIBIsShareName) are logged and left out. 0,
 * or -1 with BAD_ARGUMENT, OPEN, READ or NO_MEMORY. */
ORVA_API int ORVANetBkpParseListFile(const char *path, POLIBSZLIST *list);
/* Puts the backed-up shares of the folder on the server into *hash (upper-cased name = name on the
 * server), without those this appliance has (in any letter case) unless overwriteData is set, and
 * adds them as the section [share_list] to SZF_NETBKP_DO_RECOVER, which must exist without it: 0,
 * or -1 with BAD_ARGUMENT (NULL, a folder too long), ALREADY_PRESENT (the section is there) or a
 * code of the listing, the share list or the section writer. */
ORVA_API int ORVANetBkpGetRestoreShare(const char *server, const char *folder, POLIBSZHASH *hash,
                                       int overwriteData);
/* Copies each share of the hash (values: names on the server, in case-less key order) from the
 * folder on the server into "/volume1", making missing shares first, recording each in "share" of
 * SZF_NETBKP_DO_RECOVER, then reloads the file services: 0 when every share was copied, or -1 with
 * BAD_ARGUMENT or COMMAND (a share failed; the others were still copied). */
ORVA_API int ORVANetBkpRestoreData(const char *server, const char *folder, POLIBSZHASH hash);

/* Logs a failed backup of the share (event 0x12900005 at the code's level, with "[code] text") and,
 * for a level-3 code, hands the mail "NetBkpError" to SendEventMail with the placeholders
 * %HOSTNAME%, %BKP_SHARE%, %BKP_SERVER%, %BKP_TIME%, %ERR_STRING% and %ERR_CODE%: 0, or -1 with
 * BAD_ARGUMENT or a code of the host-name or string readers. */
ORVA_API int ORVANetBkpMailandLog(const char *share, const char *server, const char *time, int code);
/* Hands the recovery mail of the tag to SendEventMail with %HOSTNAME%, %SRC_FOLDER% and
 * %SRC_SERVER% (its result is not looked at): 0, or -1 with BAD_ARGUMENT or a host-name code. */
ORVA_API int ORVANetRecoveryMail(const char *folder, const char *server, const char *tag);
/* Fetches the folder's "configbackup.qbk" from the server and imports its users, groups, shares and
 * user quotas with ORVASysbkpImport (overwrite as its fOverConfig); the fetched file is removed in
 * every case. 0, or -1 with BAD_ARGUMENT, COMMAND (the fetch failed) or the import's failure. */
ORVA_API int ORVANetBkpRestoreConfig(const char *server, const char *folder, int overwrite);
/* The whole recovery from the folder on the server, recorded in a fresh SZF_NETBKP_DO_RECOVER:
 * the password file, the shares to restore, the configuration when restoreConfig is set, the data;
 * the first failing step ends them. Then, however it went, AppleTalk is restarted, "done" = "1" and
 * "error" are written and the mail "NetRecoverFinished" or "NetRecoverError" is sent. 0, or -1
 * with the failing step's code. */
ORVA_API int ORVANetBkpRecovery(const char *server, const char *password, const char *folder,
                                int overwriteData, int restoreConfig, int overwriteConfig);

ORVA_END_DECLS

#endif
