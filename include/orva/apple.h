/* AppleTalk and AFP file service: the protocols and zone of the AFP server line, the AppleTalk zones,
 * and whether the daemons run. */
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

/* The protocols that are on in the AFP server line of SZF_AFPD_CONF (its first line holding
 * "-nouservol" that is no comment line; its second word "-tcp", its third "-ddp"): 0 to 3, or -1
 * with LOCK, OPEN, READ, NOT_FOUND (no server line), MALFORMED_LINE (fewer than three words) or
 * UNLOCK. */
ORVA_API int ORVAAppleQueryNetwork(void);
/* 1 when atalkd and afpd both run (the processes their pid files name exist), else 0. */
ORVA_API int BlORVAAppleIsRunning(void);
/* Sets the protocols named in mask (ORVA_APPLE_TCP, ORVA_APPLE_DDP) to their values in bits on the
 * AFP server line (the line holding "-nouservol"), which then is the whole file, written through a
 * temporary copy under lock_apple and lock_orvainfo. With restart non-zero, afpd is then stopped
 * when both protocols are off, else reloaded (started when it does not run), and the result is that
 * action's. 0, or -1 with LOCK, OPEN, READ, NOT_FOUND (no server line), MALFORMED_LINE (fewer than
 * five words: no module list), WRITE, RENAME, UNLOCK or a code of the daemon action. */
ORVA_API int ORVAAppleNetwork(int bits, int mask, int restart);
/* ORVAAppleNetwork(bits, mask, 1). */
ORVA_API int ORVAAppleSetNetwork(int bits, int mask);
/* Checks the zones that atalkd.conf gives the AppleTalk interface ("AppleTalk" of
 * "/etc/orvainfo.conf") against those "getzones -l" reports (saved in "/tmp/applezone"): 1 when they
 * are the same; otherwise the AFP zone becomes "*", atalkd and afpd (found by their pid files) are
 * ended and "/usr/orva/etc/rc.atalk" started: 0. getzones is waited for at most 5 s. -1 with LOCK,
 * COMMAND (getzones failed or did not end in time), NOT_FOUND (it reported no zone, no AppleTalk
 * interface or no line for it), MALFORMED_LINE, OPEN, READ, WRITE, RENAME or UNLOCK; nothing is
 * changed then. */
ORVA_API int ORVAAppleCheckZones(void);

ORVA_END_DECLS

#endif
