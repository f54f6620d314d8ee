/* Network services: starting, stopping, restarting and reloading the appliance's daemons under one
 * set of lock files; the services' switches and small settings, the FTP and PPPoE settings and the
 * Samba connections of a user. */
#ifndef ORVA_NETSERV_H
#define ORVA_NETSERV_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Actions of an ORVANETSERVICE field; any other value is no action. */
#define ORVA_NETSERV_NONE 0
#define ORVA_NETSERV_STOP 1
#define ORVA_NETSERV_START 2
#define ORVA_NETSERV_RESTART 3
#define ORVA_NETSERV_RELOAD 4

/* Bits of ORVANetService's answer: the services whose action succeeded. */
#define ORVA_NETSERV_BIT_APPLETALK 0x1
#define ORVA_NETSERV_BIT_SAMBA 0x4
#define ORVA_NETSERV_BIT_FTP 0x8
#define ORVA_NETSERV_BIT_MYSQL 0x10
#define ORVA_NETSERV_BIT_PGSQL 0x20
#define ORVA_NETSERV_BIT_DOWNLOAD 0x40
#define ORVA_NETSERV_BIT_NETBKP 0x80
#define ORVA_NETSERV_BIT_MEDIASERVER 0x100
#define ORVA_NETSERV_BIT_USERWEB 0x200
#define ORVA_NETSERV_BIT_PRINTER 0x800

/* One action per service; a caller zeroes the record and sets the fields it needs. */
typedef struct _tag_ORVANETSERVICE_ {
    int iAppleTalk;   /* afpd and atalkd, and the AppleTalk printer daemon papd */
    int iMediaServer; /* the media server's start script */
    int iSamba;       /* smbd and nmbd ("runsamba" of "/etc/orvainfo.conf" must be "yes" to start) */
    int iFTP;         /* ftpd ("runftpd" must be "yes" to start or reload) */
    int iDatabase;    /* PostgreSQL, MySQL and the media server and download manager on them */
    int iUserWeb;     /* the users' web server */
    int iNetBackup;   /* the network-backup daemons, when "runnetbkp" is "yes" */
    int iDownload;    /* the download manager */
    int iPrinter;     /* the printer daemon */
} ORVANETSERVICE, *PORVANETSERVICE;

/* Applies the record's actions in the order AppleTalk, Samba, FTP, databases, media server,
 * network backup, user web server, download manager, printer, under lock_apple, lock_orvainfo and
 * lock_smb. kind must be 1. The bits of the services whose action succeeded (a failed service only
 * leaves its bit clear), or -1 with BAD_ARGUMENT (kind, NULL record) or LOCK. */
ORVA_API int ORVANetService(int kind, const ORVANETSERVICE *services);
/* Reloads AppleTalk, Samba and FTP after a change of shares, users, disks or volumes: the answer of
 * ORVANetService. */
ORVA_API int ErrServiceHup(void);
/* Reloads FTP when bit 0x4 of mask is set and AppleTalk when bit 0x10 is: the answer of
 * ORVANetService, or -1 with BAD_ARGUMENT for a negative mask. */
ORVA_API int ErrServiceHupByMask(int mask);
/* Stops every service (the download manager through the databases) and logs one management event
 * per service that is switched on, telling whether it stopped: 0, or -1 when ORVANetService failed
 * (no event is logged then). */
ORVA_API int ErrNetServiceStop(void);
/* Starts every service (the media server and the download manager through the databases) and logs
 * the events as ErrNetServiceStop does: 0, or -1 when ORVANetService failed. */
ORVA_API int ErrNetServiceStart(void);

/* The FTP server's settings in "/etc/orvainfo.conf". */
typedef struct _tag_ORVAFTPCONF_ {
    char szPort[8];       /* "ftpport"; "21" when empty or absent */
    int blFlowControl;    /* "ftpflowcontrol": 1 when exactly "yes" */
    int nMaxUploadRate;   /* "ftpmaxuploadrate", decimal; 0 when absent */
    int nMaxDownloadRate; /* "ftpmaxdownloadrate", decimal; 0 when absent */
    int blAnonymousLogin; /* "ftpanonymouslogin": 1 when exactly "yes" */
} ORVAFTPCONF, *PORVAFTPCONF;

/* The PPPoE dial-up user and password ("/etc/ppp/pppoe.conf" and "/etc/ppp/pap-secrets"). */
typedef struct _tag_ORVAPPPOECONF_ {
    char szUser[256];
    char szPass[32];
} ORVAPPPOECONF, *PORVAPPPOECONF;

/* Switch setters: on must be 0 (stored as "no") or 1 ("yes"); the key of "/etc/orvainfo.conf" is
 * written through ORVAInfoSetKeyValue. 0, or -1 with BAD_ARGUMENT (on) or a code of
 * ORVAInfoSetKeyValue. */
/* "runmediaservice", then the media server's start script with "start" or "stop" through the shell:
 * -1 also when the shell could not be run (the switch is then already stored). */
ORVA_API int ORVAMediaService(int on);
/* "runtelnet", then SIGHUP to the inetd that "/var/run/inetd.pid" names (whether it was sent is not
 * looked at). Another value of on gives -1 without a code. */
ORVA_API int ORVATelnetSet(int on);
/* "httpredirect". */
ORVA_API int ORVAHttpRedirectSet(int on);
/* "runphoto". */
ORVA_API int ORVAPhotoService(int on);
/* "albumdefpublic". */
ORVA_API int ORVAAlbumDefRightSet(int on);
/* "runweb". */
ORVA_API int ORVAWebService(int on);
/* "addport": any non-zero on stores "yes", 0 "no"; no value is refused. */
ORVA_API int ORVAHttpConfigSet(int on);

/* Text setters of "httpport" (1 to 5 digits of a port from 1 to 65535), "codepage_mediaservice" (a
 * value or converter name of the code-page table) and "language_mediaservice" (three ASCII letters):
 * 0, or -1 with BAD_ARGUMENT (NULL, or text of another form) or a code of ORVAInfoSetKeyValue. */
ORVA_API int ORVAHttpPortSet(const char *port);
ORVA_API int ORVAMediaCodepageSet(const char *codepage);
ORVA_API int ORVAMediaLanguageSet(const char *language);

/* Switch readers, under lock_orvainfo held shared: 1 when the key is "yes" in any case, 0 when not
 * (also when it is absent or cannot be read), -1 with LOCK or UNLOCK. "runtelnet" and
 * "httpredirect". */
ORVA_API int ORVATelnetGet(void);
ORVA_API int ORVAHttpRedirectGet(void);
/* With "runftpd" on as above: 1 when an ftpd process runs, 0 when none does, -1 when the process
 * listing failed; 0 when the switch is off, -1 with LOCK or UNLOCK. */
ORVA_API int ORVAFTPStatusGet(void);

/* Fills the cleared record from "/etc/orvainfo.conf" without a lock: 0, or -1 with BAD_ARGUMENT
 * (NULL) or the key reader's code (a port of 8 characters or more, an unreadable file); the fields
 * read before a failure stay filled. */
ORVA_API int ORVAFTPConfGet(PORVAFTPCONF conf);
/* Writes the five keys under lock_orvainfo (an empty port as "21"); starts and stops nothing. 0, or -1
 * with BAD_ARGUMENT (a port without its NUL in the field, or other than 1 to 5 digits of a port from
 * 1 to 65535; nothing written), LOCK, UNLOCK or a file code (the keys written before the failing one
 * stay written). */
ORVA_API int ORVAFTPConfSet(ORVAFTPCONF conf);

/* The user and password of the first line of "/etc/ppp/pap-secrets" that is no comment ('#') and
 * holds a '*', trimmed of blanks and enclosing quotes and cut to their fields; an empty record when
 * no line does. 0, or -1 with BAD_ARGUMENT (NULL), OPEN or READ. */
ORVA_API int ORVAPPPoEConfGet(PORVAPPPOECONF conf);
/* Sets "USER" in "/etc/ppp/pppoe.conf", then replaces "/etc/ppp/pap-secrets" by the one line
 * "user<TAB>*<TAB>password" through a copy that is 0600 from its creation. 0, or -1 with BAD_ARGUMENT
 * (a field without its NUL; a user holding a control character, a blank, '*', a double quote or one
 * of '`$\;&|<>()[]{}?~!#; a password holding a control character: nothing is written), a code of the
 * key writer, OPEN, WRITE or RENAME (the old secrets file is kept; "USER" stays written). */
ORVA_API int ORVAPPPoEConfSet(ORVAPPPOECONF conf);
/* Whether the connection is up, under lock_orvainfo held exclusively: 0 when "pppoe_enable" is absent;
 * when it is not "yes" (any case), 0, after adsl-stop when an adsl-connect process runs; when it is
 * "yes", 1 when an adsl-connect process runs, else 0 after "pppoe_enable" has been set to "no". -1
 * with LOCK, UNLOCK, the key reader's code, the listing's code or the key writer's code. */
ORVA_API int ORVAPPPoEStatusGet(void);
/* 1 runs adsl-start: its raw wait status (19 << 8) when it exits with 19, the switch left as it was;
 * -1 with COMMAND for any other failure; else "pppoe_enable" is set to "yes" (-1 with the writer's code
 * when that fails) and 0. 0 sets "pppoe_enable" to "no" (-1 with the writer's code when that fails)
 * and runs adsl-stop: 0. Another value: -1 with BAD_ARGUMENT. */
ORVA_API int ORVAPPPoEService(int on);

/* The process ids of the Samba connections of a user (mode 0: "smbstatus -u name", the user in the
 * third column) or of a share (mode 1: "smbstatus -S name", the name in the fifth), joined by
 * commas into the cleared buffer; ids that do not fit whole are left out, and at most 1023
 * characters are written. 0 (also with an empty answer when smbstatus cannot be run), or -1 with
 * BAD_ARGUMENT (NULL or empty name, NULL buffer, size below 1, mode not 0 or 1). */
ORVA_API int ORVAGetUserConnOfSmb(const char *name, int mode, char *buffer, int size);
/* Sends SIGTERM to every item of the comma-separated list that is a decimal number naming another
 * single process (above 1, not this process or its parent); other items are passed over. The number
 * of items (an empty list is one item), or -1 with BAD_ARGUMENT (NULL). */
ORVA_API int ORVAKillUserConnOfSmb(const char *list);

ORVA_END_DECLS

#endif
