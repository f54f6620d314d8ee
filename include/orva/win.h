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

ORVA_END_DECLS

#endif
