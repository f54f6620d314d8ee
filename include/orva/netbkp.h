/* Network backup: the password of this appliance's rsync server. */
#ifndef ORVA_NETBKP_H
#define ORVA_NETBKP_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_RSYNCD_CONF "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS "/etc/rsyncd.secrets"
#define SZF_RSYNCD_SCRIPT "/usr/orva/etc/rc.d/S84rsyncd.sh"

/* The rsync password as both sides of a network backup store it (traditional crypt with a fixed
 * salt), into the cleared buffer, cut to size: 0, or -1 (NULL arguments, a negative size, crypt()
 * failing). */
ORVA_API int ORVANetBkpCryptPass(const char *plain, char *buffer, int size);
/* Makes plain the "root" password of this appliance's rsync server ("" turns authentication off),
 * restarting the server: 0 or -1. */
ORVA_API int ORVANetBackupSetServerPasswd(const char *plain);

ORVA_END_DECLS

#endif
