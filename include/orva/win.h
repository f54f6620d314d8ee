/* Windows file service: whether Samba may run, and the workgroup and WINS server record. */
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
    char *szDomain;
    char *szAdminUser;
    char *szAdminPasswd;
} ORVAWINJOIN, *PORVAWINJOIN;

/* Leaves the domain named by the "security" key of the smb.conf at path (a host path): for "ads" the
 * machine account is removed with the request's user and password (given to the tool on its
 * standard input): 1 left, -1 failed. 1 also for "domain" (nothing to remove), 0 for a server that
 * is no domain member, -1 when the key cannot be read. */
ORVA_API int ORVAWinDelMachineAcc(const ORVAWINJOIN *request, const char *path);

/* Whether the domain membership works: ads non-NULL tests the ADS membership, NULL the RPC one.
 * 0 works, -1 not. */
ORVA_API int ORVAWinTestJoin(void *ads);

/* Refetches the domain's user names (which 0) or group names (1) into their private lists: 0, or
 * -1 (BAD_ARGUMENT for another value). */
ORVA_API int ORVAWinGetDomainUG(int which);

/* Starts winbindd (on 1) or stops it (0), and puts the matching "/etc/nsswitch.conf" in place: 0,
 * or -1 when winbindd could not be started or stopped. */
ORVA_API int ORVAWinWinbindd(int on);

ORVA_END_DECLS

#endif
