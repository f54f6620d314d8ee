/* The event log: one ring file of compact event records per log class, its configuration file
 * "/etc/orvalog.conf", and the export of a class's log as text in a chosen language.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_EVENTLOG_H
#define ORVA_EVENTLOG_H

#include <time.h>

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_ORVALOG_CONF "/etc/orvalog.conf"

/* Log classes (each a ring file; "/etc/orvalog.conf" names it and its size). */
#define ORVA_LOG_CLASS_SYSTEM 1     /* "/var/log/orvasys.log" */
#define ORVA_LOG_CLASS_MANAGEMENT 2 /* "/var/log/orvaman1.log" */
#define ORVA_LOG_CLASS_CONNECTION 3 /* "/var/log/orvaconn.log" */
#define ORVA_LOG_CLASS_BACKUP 5     /* "/var/log/orvabackup.log" */
#define ORVA_LOG_CLASS_COPY 6       /* "/var/log/orvacopy.log" */
#define ORVA_LOG_CLASS_NETBACKUP 7  /* "/var/log/orvanetbkp.log" */

/* Levels; the export names them by the language's texts (any other level: the name of "other"). */
#define ORVA_LOG_LEVEL_INFO 1
#define ORVA_LOG_LEVEL_WARNING 2
#define ORVA_LOG_LEVEL_ERROR 3

/* The events the library logs itself, with their class, level and arguments (unnamed arguments are
 * empty). An event's text is looked up by its id in the language's events file,
 * "/usr/orva/orvasdk/texts/<language>/events": in the section of the id with its low 20 bits cleared,
 * under the key of the whole id, both in upper-case hexadecimal ("[12300000]", "12300001=..."); "@1"
 * to "@4" in a text stand for the arguments. share/orva/texts/enu/events of an installed tree holds
 * English texts for all of them. */

/* A local account renamed by an update to make room for the system's FTP accounts: management,
 * information; old name, new name. */
#define ORVA_EVENT_GROUP_RENAMED 0x11800602
#define ORVA_EVENT_USER_RENAMED 0x11800E02
/* A share made, or not, by the recovery from a network-backup server; the share. */
#define ORVA_EVENT_SHARE_CREATED 0x11800D01       /* management, information */
#define ORVA_EVENT_SHARE_CREATE_FAILED 0x11800D07 /* network backup, information */

/* Services after all were stopped or started: management, information, one per service that is
 * switched on. */
#define ORVA_EVENT_FTP_STARTED 0x11B00002
#define ORVA_EVENT_FTP_START_FAILED 0x11B00000
#define ORVA_EVENT_FTP_STOPPED 0x11B00006
#define ORVA_EVENT_FTP_STOP_FAILED 0x11B00014
#define ORVA_EVENT_MYSQL_STARTED 0x11B00400
#define ORVA_EVENT_MYSQL_START_FAILED 0x11B00402
#define ORVA_EVENT_MYSQL_STOPPED 0x11B00401
#define ORVA_EVENT_MYSQL_STOP_FAILED 0x11B00403
#define ORVA_EVENT_MEDIASERVER_STARTED 0x11B00500
#define ORVA_EVENT_MEDIASERVER_START_FAILED 0x11B00503
#define ORVA_EVENT_MEDIASERVER_STOPPED 0x11B00501
#define ORVA_EVENT_MEDIASERVER_STOP_FAILED 0x11B00504
#define ORVA_EVENT_DOWNLOAD_STARTED 0x12100111
#define ORVA_EVENT_DOWNLOAD_START_FAILED 0x12100113
#define ORVA_EVENT_DOWNLOAD_STOPPED 0x12100112
#define ORVA_EVENT_DOWNLOAD_STOP_FAILED 0x12100114
#define ORVA_EVENT_NETBKP_STARTED 0x12900001
#define ORVA_EVENT_NETBKP_START_FAILED 0x12900021
#define ORVA_EVENT_NETBKP_STOPPED 0x12900002
#define ORVA_EVENT_NETBKP_STOP_FAILED 0x12900022
#define ORVA_EVENT_USERWEB_STARTED 0x11B00300
#define ORVA_EVENT_USERWEB_START_FAILED 0x11B00303
#define ORVA_EVENT_USERWEB_STOPPED 0x11B00301
#define ORVA_EVENT_USERWEB_STOP_FAILED 0x11B00304
#define ORVA_EVENT_PHOTO_STARTED 0x11B00200
#define ORVA_EVENT_PHOTO_START_FAILED 0x11B00204
#define ORVA_EVENT_PHOTO_STOPPED 0x11B00201
#define ORVA_EVENT_PHOTO_STOP_FAILED 0x11B00205

/* Notification mail: system. */
#define ORVA_EVENT_MAIL_TEST_SENT 0x11100805   /* information */
#define ORVA_EVENT_MAIL_SEND_FAILED 0x11100806 /* error; the recipient */
/* The SMTP client: system, error. */
#define ORVA_EVENT_SMTP_RESOLVE_FAILED 0x11100800 /* server, resolver error number, its text */
#define ORVA_EVENT_SMTP_CONNECT_FAILED 0x11100801 /* server, address */
#define ORVA_EVENT_SMTP_BAD_REPLY 0x11100802      /* the reply line */
#define ORVA_EVENT_SMTP_SOCKET_FAILED 0x11100803
#define ORVA_EVENT_SMTP_TIMEOUT 0x11100804

/* The configuration backup: system. A restore that succeeded, information: */
#define ORVA_EVENT_SYSBKP_IMPORTED 0x12100042      /* only what the appliance lacked */
#define ORVA_EVENT_SYSBKP_IMPORTED_OVER 0x12100043 /* the differing settings replaced too */
/* A category that failed, error: */
#define ORVA_EVENT_SYSBKP_TIME_EXPORT_FAILED 0x12100001
#define ORVA_EVENT_SYSBKP_TIME_IMPORT_FAILED 0x12100002
#define ORVA_EVENT_SYSBKP_HOSTNAME_EXPORT_FAILED 0x12100003
#define ORVA_EVENT_SYSBKP_HOSTNAME_IMPORT_FAILED 0x12100004
#define ORVA_EVENT_SYSBKP_LANGUAGE_EXPORT_FAILED 0x12100007
#define ORVA_EVENT_SYSBKP_LANGUAGE_IMPORT_FAILED 0x12100008
#define ORVA_EVENT_SYSBKP_MAIL_EXPORT_FAILED 0x12100009
#define ORVA_EVENT_SYSBKP_MAIL_IMPORT_FAILED 0x1210000A
#define ORVA_EVENT_SYSBKP_SHARE_EXPORT_FAILED 0x1210000B
#define ORVA_EVENT_SYSBKP_SHARE_IMPORT_FAILED 0x1210000C
#define ORVA_EVENT_SYSBKP_APPLE_EXPORT_FAILED 0x1210000D
#define ORVA_EVENT_SYSBKP_APPLE_IMPORT_FAILED 0x1210000E
#define ORVA_EVENT_SYSBKP_WINDOWS_EXPORT_FAILED 0x1210000F
#define ORVA_EVENT_SYSBKP_WINDOWS_IMPORT_FAILED 0x12100010
#define ORVA_EVENT_SYSBKP_USER_EXPORT_FAILED 0x12100011 /* also the user quotas */
#define ORVA_EVENT_SYSBKP_USER_IMPORT_FAILED 0x12100012
#define ORVA_EVENT_SYSBKP_GROUP_EXPORT_FAILED 0x12100013
#define ORVA_EVENT_SYSBKP_GROUP_IMPORT_FAILED 0x12100014
#define ORVA_EVENT_SYSBKP_HDSLEEP_EXPORT_FAILED 0x12100015
#define ORVA_EVENT_SYSBKP_HDSLEEP_IMPORT_FAILED 0x12100016
#define ORVA_EVENT_SYSBKP_FTP_EXPORT_FAILED 0x12100017
#define ORVA_EVENT_SYSBKP_FTP_IMPORT_FAILED 0x12100018
#define ORVA_EVENT_SYSBKP_USBBKP_SCHEDULE_EXPORT_FAILED 0x12100019
#define ORVA_EVENT_SYSBKP_USBBKP_SCHEDULE_IMPORT_FAILED 0x1210001A
#define ORVA_EVENT_SYSBKP_PPPOE_EXPORT_FAILED 0x1210001B
#define ORVA_EVENT_SYSBKP_PPPOE_IMPORT_FAILED 0x1210001C
#define ORVA_EVENT_SYSBKP_USBBKP_SHARELIST_EXPORT_FAILED 0x1210001D
#define ORVA_EVENT_SYSBKP_USBBKP_SHARELIST_IMPORT_FAILED 0x1210001E
#define ORVA_EVENT_SYSBKP_PHOTO_EXPORT_FAILED 0x1210001F
#define ORVA_EVENT_SYSBKP_PHOTO_IMPORT_FAILED 0x12100020
#define ORVA_EVENT_SYSBKP_WEB_EXPORT_FAILED 0x12100101
#define ORVA_EVENT_SYSBKP_WEB_IMPORT_FAILED 0x12100102
#define ORVA_EVENT_SYSBKP_MTU_EXPORT_FAILED 0x12100103
#define ORVA_EVENT_SYSBKP_MTU_IMPORT_FAILED 0x12100104
#define ORVA_EVENT_SYSBKP_RCPOWER_EXPORT_FAILED 0x12100105
#define ORVA_EVENT_SYSBKP_RCPOWER_IMPORT_FAILED 0x12100106
#define ORVA_EVENT_SYSBKP_USBCOPY_EXPORT_FAILED 0x12100107
#define ORVA_EVENT_SYSBKP_USBCOPY_IMPORT_FAILED 0x12100108
#define ORVA_EVENT_SYSBKP_HTTPPORT_EXPORT_FAILED 0x12100109
#define ORVA_EVENT_SYSBKP_HTTPPORT_IMPORT_FAILED 0x1210010A
#define ORVA_EVENT_SYSBKP_DCACHE_EXPORT_FAILED 0x1210010B
#define ORVA_EVENT_SYSBKP_DCACHE_IMPORT_FAILED 0x1210010C
#define ORVA_EVENT_SYSBKP_FETCHBAY_EXPORT_FAILED 0x1210010D
#define ORVA_EVENT_SYSBKP_FETCHBAY_IMPORT_FAILED 0x1210010E
#define ORVA_EVENT_SYSBKP_MYSQL_EXPORT_FAILED 0x1210010F
#define ORVA_EVENT_SYSBKP_MYSQL_IMPORT_FAILED 0x12100110
#define ORVA_EVENT_SYSBKP_USER_QUOTA_IMPORT_FAILED 0x12100116
/* An account or share not restored for lack of room, error; its name. */
#define ORVA_EVENT_SYSBKP_SHARE_NO_ROOM 0x12100051
#define ORVA_EVENT_SYSBKP_USER_NO_ROOM 0x12100052
#define ORVA_EVENT_SYSBKP_GROUP_NO_ROOM 0x12100053

/* Removable disks: system, information; the disk's description (and, when mounted, its share). */
#define ORVA_EVENT_DISK_MOUNTED 0x12300001
#define ORVA_EVENT_DISK_REMOVED 0x12300002
#define ORVA_EVENT_DISK_NOT_UNMOUNTED 0x12300003
/* USB copy at plug-in: copy, error. */
#define ORVA_EVENT_USBCOPY_NO_FOLDER 0x12600001
#define ORVA_EVENT_USBCOPY_SHARE_UNREADABLE 0x1260001B /* the share */
#define ORVA_EVENT_USBCOPY_NO_SPACE 0x1250001A

/* Network backup: network backup unless said. */
#define ORVA_EVENT_NETBKP_FAILED 0x12900005               /* level by error; share, server, "[code] text" */
#define ORVA_EVENT_NETBKP_TASK_RENAMED 0x12900012         /* information; old name, new name */
#define ORVA_EVENT_NETBKP_RECOVERED 0x12900014            /* information */
#define ORVA_EVENT_NETBKP_SHARE_RESTORE_FAILED 0x12900015 /* level by error; share, "[code] text" */
#define ORVA_EVENT_NETBKP_CONFIG_FETCH_FAILED 0x12900016  /* error; the backup file's name */
#define ORVA_EVENT_NETBKP_CONFIG_IMPORT_FAILED 0x11600021 /* information */

/* Appends one event to the log of the class; 0 or -1. Never changes the library error code. */
ORVA_API int ORVALogSet(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
                        const char *szArg3, const char *szArg4);
/* Drops the oldest records of the class's log until the file is at most size bytes: 0 (also for a
 * class without a log), or -1 with BAD_ARGUMENT (a size below the smallest log, a file that is no
 * event log), LOCK, OPEN, STAT, READ, CREATE, WRITE or RENAME. */
ORVA_API int ORVALogChangeSize(int size, int logClass);
/* write() that reports a failure to the system log; returns what write() returns (no code), or -1
 * with BAD_ARGUMENT for a negative count or a NULL buffer. */
ORVA_API int ORVALogWriteByte(int fd, const void *buffer, int count);

/* Writes the default "/etc/orvalog.conf": 0, or -1 with OPEN, WRITE or RENAME. */
ORVA_API int ORVALogCreateConf(void);
/* Stores the class's size in "/etc/orvalog.conf" and trims its log to it: 0, or -1 with BAD_ARGUMENT
 * (no such class, class 7, a size too small) or a code of ORVALogCreateConf, OLIBFileSetKeyValue or
 * ORVALogChangeSize. */
ORVA_API int ORVALogSetSize(int size, int logClass);
/* Writes the class's log as text lines into output (NULL: "./output") in the language (NULL:
 * "enu"), one line per record, oldest first: "<level>\t<level name>\t<local time>\t<program>\t<user>\t
 * <text>\n". A record whose event has no text in the language gets "event <id> [<arg 1>] [<arg 2>]
 * [<arg 3>] [<arg 4>]" (the id in upper-case hexadecimal) for its text, and a line in the system log.
 * 0, or -1 with BAD_ARGUMENT (the language), NO_SUCH_FILE (no log), OPEN, LOCK, READ (also a log
 * without records, whose output is then empty), WRITE or RENAME. */
ORVA_API int ORVALogExport(int logClass, const char *output, const char *language);
/* The event's text with its arguments put in, in a heap string the caller frees; NULL when the
 * event has no text (OPEN or READ when the language's texts cannot be read), or with BAD_ARGUMENT
 * for a bad language. */
ORVA_API char *ORVALogEventText(unsigned int eventId, const char *language, const char *szArg1,
                                const char *szArg2, const char *szArg3, const char *szArg4);
/* The level's name in a process-wide buffer, valid until the next call; "Unknown" when the texts
 * have none (OPEN or READ when they cannot be read). */
ORVA_API const char *ORVALogLevelName(int level, const char *language);
/* The time as "%Y/%m/%d %H:%M:%S" in local time, in a process-wide buffer. */
ORVA_API const char *ORVALogTimeText(time_t when);
/* Appends the value as a line to the file "wasting" in the current directory: 0, or -1 with OPEN or
 * WRITE. */
ORVA_API int ORVALogDebugWrite(long value);

ORVA_END_DECLS

#endif
