/* AppleTalk and AFP file service: the protocols of the AFP server line and whether its daemons run. */
#ifndef ORVA_APPLE_H
#define ORVA_APPLE_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_AFPD_CONF "/usr/orva/etc/afpd.conf"
#define SZF_ATALKD_PID "/var/run/atalkd.pid"
#define SZF_AFPD_PID "/var/run/afpd.pid"

/* Protocol bits of the AFP server line. */
#define ORVA_APPLE_TCP 0x1
#define ORVA_APPLE_DDP 0x2

/* The protocols that are on in the first line of SZF_AFPD_CONF (its second word "-tcp", its third
 * "-ddp"): 0 to 3, or -1 with LOCK, OPEN, READ, MALFORMED_LINE (fewer than three words) or UNLOCK. */
ORVA_API int ORVAAppleQueryNetwork(void);
/* 1 when atalkd and afpd both run (the processes their pid files name exist), else 0. */
ORVA_API int BlORVAAppleIsRunning(void);

ORVA_END_DECLS

#endif
