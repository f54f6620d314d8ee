// The service switches inside the library: the two that start and stop their service, for the
// configuration import, and the lock wait of the settings functions, which tests shorten.
#pragma once

#include <orva/netserv.h>

#include <string_view>

#include "base/status.h"
#include "sdk/orvanetserv/netserv_result.h"

namespace orva::netserv {

// Stores "runftpd" ("yes" for 1, "no" for 0) and runs the FTP server's start script with "start" or
// "stop": 0, or -1 with BAD_ARGUMENT (on not 0 or 1), a code of ORVAInfoSetKeyValue, or COMMAND when
// the script could not be run (the switch is then already stored): the code as a status.
Status ORVAFTPIService(int on);
// The same for "runmysql" and the MySQL start script.
Status ORVAMySQLIService(int on);

// A TCP port as the servers take it: 1 to 5 decimal digits of a number from 1 to 65535.
bool isPortText(std::string_view text);

// How long the switch readers, the FTP settings writer and the PPPoE status query try to take
// lock_orvainfo (5 seconds on the appliance).
void setSettingsLockSeconds(int seconds);
int settingsLockSeconds();

// A plain switch of the settings file stored as "yes" or "no" (ORVAPhotoService: "runphoto",
// ORVAAlbumDefRightSet: "albumdefpublic", ORVAWebService: "runweb"), or the failure's code.
Status setSwitch(const char *key, int on);
// The web server's extra port switch and its port (ORVAHttpConfigSet, ORVAHttpPortSet).
Status httpConfigSet(int on);
Status httpPortSet(const char *port);
// Whether the FTP server is on and running (ORVAFTPStatusGet): 1 or 0, or the failure's code.
Result<int> ftpStatus();
// The FTP settings (ORVAFTPConfGet, ORVAFTPConfSet), or the failure's code.
Status ftpConfGet(PORVAFTPCONF conf);
Status ftpConfSet(const ORVAFTPCONF &conf);

} // namespace orva::netserv
