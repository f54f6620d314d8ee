// Time synchronisation settings: the switch and servers in "/etc/orvainfo.conf" and the ntpdate job
// in "/etc/crontab".
#pragma once

#include <orva/sys.h>

#include <optional>
#include <string>

#include "base/status.h"

namespace orva::sys {

// The crontab line of the settings (synchronisation on), without its '\n'; none when a server is
// not a host name or dotted IPv4 address (the backup may be empty) or the line would pass 127
// characters.
std::optional<std::string> ntpLine(const ORVANTPCONF &conf);

// Whether ORVANTPConfSet takes the settings; false where it would refuse them as a bad argument.
bool isSettableNtpConf(const ORVANTPCONF &conf);

// How long the settings' readers and writers try for lock_orvainfo (5 seconds); tests shorten it.
void setNtpLockSeconds(int seconds);

// The time-server settings as ORVANTPConfGet reads them, with its codes.
Status ntpConfGet(ORVANTPCONF &conf);
// ORVANTPConfSet: its failure's code, and in failureResult what ORVANTPConfSet gives for it (-1;
// -3 when the job could not be taken out of the crontab; -4 without lock_orvainfo).
Status ntpConfSet(const ORVANTPCONF *given, int *failureResult = nullptr);

} // namespace orva::sys
