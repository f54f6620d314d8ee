/* Windows file service: whether Samba may run, and the workgroup and WINS server record.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_WIN_H
#define ORVA_WIN_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* The workgroup and WINS server, in the caller's buffer: the two slots, then the workgroup text
 * that szWorkgroup points at. */
typedef struct _tag_ORVAWINCONF_ {
    char *szWorkgroup;
    unsigned long ulWinsServer; /* the address as inet_addr() gives it, 0 for none */
} ORVAWINCONF, *PORVAWINCONF;

/* 1 when "runsamba" of "/etc/orvainfo.conf" is "yes" (any case), else 0, also when lock_orvainfo
 * cannot be had within 10 seconds or the key cannot be read. */
ORVA_API int ORVAWinQueryNetwork(void);

/* A domain join (blDomain 1, with the account allowed to join computers and its password) or a
 * change to a workgroup (blDomain 0, szDomain the workgroup). */
typedef struct _tag_ORVAWINJOIN_ {
    int blDomain;
    const char *szDomain;
    const char *szAdminUser;
    const char *szAdminPasswd;
} ORVAWINJOIN, *PORVAWINJOIN;

/* Leaves the domain named by the "security" key of the smb.conf at path: for "ads" the machine
 * account is removed with the request's user and password (given to the tool on its standard input):
 * 1 left, -1 failed. 1 also for "domain" (nothing to remove), 0 for a server that is no domain
 * member, -1 when the key cannot be read. */
ORVA_API int ORVAWinDelMachineAcc(const ORVAWINJOIN *request, const char *path);

/* Whether the domain membership works: ads non-NULL tests the ADS membership, NULL the RPC one.
 * 0 works, -1 not. */
ORVA_API int ORVAWinTestJoin(void *ads);

/* Refetches the domain's user names (which 0) or group names (1) into their private lists: 0, or
 * -1 (BAD_ARGUMENT for another value). */
ORVA_API int ORVAWinGetDomainUG(int which);

/* Whether name is a domain account: 2 when it begins with the domain's name and one backslash,
 * compared byte for byte (DOM\bob for the domain DOM); the domain's name is the workgroup of
 * smb.conf's [global], or in ADS mode the NetBIOS name of "/usr/orva/etc/private/workgroup" (empty
 * when that file cannot be read). 1 when not, or when the server is no domain member ("security"
 * neither "domain" nor "ads"). -1 with BAD_ARGUMENT (NULL), NOT_FOUND ([global] lacks "security",
 * or the "realm" or "workgroup" its mode reads) or a file code. Reads smb.conf without a lock. */
ORVA_API int IsDomainUG(const char *name);

/* Starts winbindd (on 1) or stops it (0), and puts the matching "/etc/nsswitch.conf" in place: 0,
 * or -1 when winbindd could not be started or stopped. */
ORVA_API int ORVAWinWinbindd(int on);

/* Joins the domain (blDomain 1) or sets the workgroup (0) that the request names, with a backup of
 * smb.conf's [global] section and the domain lists that is put back when a step fails; joins wait
 * for one another (lock_win). Writes "WinJoin=start" and then the result word ("success,NAME",
 * "too_many_user", "too_many_group", "wrong_password", "server_unreachable", "not_admin_user" or
 * "failure") to "/var/log/winlock.state". 0, or -2, -3, -4, -5, -6 for those words, -1 otherwise
 * (BAD_ARGUMENT, nothing changed, for a NULL request or name, a workgroup that ORVAWinSetConf
 * refuses, a domain name of anything but letters, digits, '-' and '.', or a domain join without
 * user or password). */
ORVA_API int ORVAWinJoin1(const ORVAWINJOIN *request);

/* Sets "runsamba" to "yes" when on is 1, else "no", and starts or stops Samba, under lock_orvainfo
 * and lock_rc (5 seconds): 1 when Samba's action succeeded, else -1. */
ORVA_API int OrvaWinNetwork(int on);

/* The workgroup and WINS server into buffer (level 1), under lock_smb (10 seconds): 1 filled; 0 with
 * *needed set when size is too small (a size query: NULL buffer, size 0; no code); -1 with
 * BAD_ARGUMENT (level, NULL needed, NULL buffer with a size), LOCK or a file code. needed is
 * sizeof(ORVAWINCONF) plus the workgroup's length plus 1. */
ORVA_API int ORVAWinGetConf(int level, void *buffer, int size, int *needed);

/* Applies the record's workgroup (a NetBIOS name: 1 to 15 bytes, no control character, none of
 * ; = + \ / : * ? " < > | ,) and WINS server (0: automatic, from DHCP or none). When anything
 * changed, "runsamba" becomes "yes" and Samba restarts. 1, or -1 with BAD_ARGUMENT (nothing
 * written), LOCK or a file code. */
ORVA_API int ORVAWinSetConf(int level, const ORVAWINCONF *conf);

/* Moves the WINS server from old_server to new_server (dotted text; "" automatic: DHCP's first
 * WINS server, or none) and keeps "wins" of "/etc/orvainfo.conf" ("manual", "dhcp", "none") in
 * step; Samba restarts when restart is non-zero, something changed and "runsamba" is "yes".
 * 0 nothing changed, 1 WINS switched off, 2 taken from DHCP, 3 set by hand; -1 with BAD_ARGUMENT
 * (NULL, new_server neither "" nor a dotted IPv4 address; nothing written), LOCK, UNLOCK, NOT_FOUND
 * (no "runsamba" or "wins" key) or a file code. */
ORVA_API int ORVAWinSetWINS(const char *old_server, const char *new_server, int restart);

/* ORVAWinSetWINS with smb.conf's "wins server" as both old and new server: picks up a changed DHCP
 * WINS server, or falls back to DHCP or none when no server is set. Its results. */
ORVA_API int ORVAWinRefreshWINS(int restart);

ORVA_END_DECLS

#endif
