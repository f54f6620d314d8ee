/* Network backup: the password of this appliance's rsync server. */
#ifndef ORVA_NETBKP_H
#define ORVA_NETBKP_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_RSYNCD_CONF "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS "/etc/rsyncd.secrets"
#define SZF_RSYNCD_SCRIPT "/usr/orva/etc/rc.d/S84rsyncd.sh"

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

ORVA_END_DECLS

#endif
