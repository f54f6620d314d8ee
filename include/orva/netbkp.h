/* Network backup: the password of this appliance's rsync server, and its daemons switched on and off. */
#ifndef ORVA_NETBKP_H
#define ORVA_NETBKP_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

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

/* 1 when "runnetbkp" of "/etc/orvainfo.conf" is "yes" (any case), else 0, also when lock_orvainfo
 * cannot be had within 3 seconds. */
ORVA_API int BlORVANetBkpIsEnabled(void);
/* Switches the network backup on (1) or off (0): when the switch changes, stores "runnetbkp" and
 * starts or stops the rsync server, the network-backup daemon and, where the model defaults say
 * "supportssh" is "yes", sshd. 0 (also when nothing changed), or -1 with BAD_ARGUMENT, a code of
 * ORVAInfoSetKeyValue, or COMMAND when a script could not be run (the later ones are not run). */
ORVA_API int ORVANetBkpService(int on);

ORVA_END_DECLS

#endif
