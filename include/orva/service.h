/* Small shared queries: file-system space, TCP reachability, file-sharing settings and connection
 * counts, the domain controller, the model family and two file queries.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_SERVICE_H
#define ORVA_SERVICE_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_SMB_CONF "/usr/orva/etc/smb.conf"
#define SZF_PDC_IP "/usr/orva/etc/private/pdc_ip"

/* Free bytes for unprivileged users of the file system holding path; 0 on failure, with no code. */
ORVA_API long long OLIBFsGetFreeSize(const char *path);
/* Bytes used under path as "du -sk" counts them; 0 on failure, with no code. */
ORVA_API long long OLIBFsGetDirSize(const char *path);

/* 1 when a TCP connection to the IPv4 address and port (host order) completes within seconds, else
 * 0. */
ORVA_API int BlOLIBNetCanConnect(const char *address, int port, int seconds);

/* 1 when the file-sharing client code page is a double-byte one (932, 936, 949, 950). */
ORVA_API int BlOLIBIsDBCSCodePage(void);
/* Copies the domain controller's address into buffer (at least 16 bytes): 1, or -1 with
 * BAD_ARGUMENT, OPEN, READ or ADDRESS_TOO_LONG. */
ORVA_API int OLIBGetPdcAddr(char *buffer);
/* 1 when the domain controller accepts the user's password; 0 otherwise, with PASSWORD_REFUSED,
 * NOT_FOUND (no controller address) or BAD_ARGUMENT. */
ORVA_API int BlOLIBCheckDomainPasswd(const char *user, const char *password);

/* Stores the number of open file-sharing connections (SMB, AFP, FTP): 0, or -1 with BAD_ARGUMENT or
 * READ (the process lookup failed). */
ORVA_API int OLIBGetServiceConnCount(int *count);
/* The connection count checked against the service limit under lock_connect; with newConnection
 * set, one more connection must fit. -1 with LOCK, READ or COMMAND (over the limit); a failed
 * release stores UNLOCK whatever the result. */
ORVA_API int OLIBCheckMaxServices(int seconds, int newConnection);

/* Counters of the connection service that this model does not keep: both answer 0. */
ORVA_API int OLIBServiceGetLoginCount(void);
ORVA_API int OLIBServiceGetRejectCount(void);
/* Logins and rejections per 600 seconds in 64-bit arithmetic; -1 while no login is counted. */
ORVA_API long long OLIBServiceGetConnRate(void);
/* Whether the connection service throttles new connections: never on this model (0). */
ORVA_API int BlOLIBServiceIsThrottled(void);

/* 1 when the model family is a PowerPC one ("unique" holds "junior", "powerpc" or "ppc824x"). */
ORVA_API int BlOLIBIsPowerPCModel(void);
/* 1 when path names a regular file (symlinks followed). */
ORVA_API int BlOLIBFileIsRegular(const char *path);
/* The first unsigned number in the file (a pid file); 0 when it holds none; -1 when the file cannot
 * be opened or path is NULL. */
ORVA_API int OLIBFileGetNumber(const char *path);

ORVA_END_DECLS

#endif
