/* Every public header of the library. */
#ifndef ORVA_ORVA_H
#define ORVA_ORVA_H

#include <orva/apple.h>
#include <orva/check.h>
#include <orva/disk.h>
#include <orva/download.h>
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/group.h>
#include <orva/keyvalue.h>
#include <orva/linefield.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/mail.h>
#include <orva/manutil.h>
#include <orva/misc.h>
#include <orva/mtd.h>
#include <orva/mtd_requests.h>
#include <orva/net.h>
#include <orva/netbkp.h>
#include <orva/netif.h>
#include <orva/netserv.h>
#include <orva/print.h>
#include <orva/process.h>
#include <orva/raiddisk.h>
#include <orva/raidvol.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/share.h>
#include <orva/smtp.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/strtools.h>
#include <orva/strutil.h>
#include <orva/sys.h>
#include <orva/sysbackup.h>
#include <orva/unicode.h>
#include <orva/usbbkp.h>
#include <orva/usbcopy.h>
#include <orva/user.h>
#include <orva/volservice.h>
#include <orva/volume.h>
#include <orva/win.h>
#include <orva/zone.h>

#endif
