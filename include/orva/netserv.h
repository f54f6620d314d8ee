/* Network services: starting, stopping, restarting and reloading the appliance's daemons under one
 * set of lock files. */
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

ORVA_END_DECLS

#endif
