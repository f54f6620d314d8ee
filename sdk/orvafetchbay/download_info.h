// The download manager's settings inside the library: the lock wait that tests shorten.
#pragma once

#include <orva/download.h>

namespace orva::fetchbay {

// The body of ORVADownloadInfoGet: the download settings of "/etc/orvainfo.conf" into info (set to
// zero first): 0, or -1 with BAD_ARGUMENT or the reader's code.
int infoGet(PORVADOWNLOADINFO info);

// Whether ORVADownloadInfoSet can store the record's time window: terminated inside its field and
// free of '"' and control characters, so that it reads back as written.
bool isStorableWindow(const ORVADOWNLOADINFO &info);

// What ORVADownloadInfoGet and ORVADownloadInfoSet do, for the modules above: 0, or -1 with the
// library error code.
int infoGet(PORVADOWNLOADINFO info);
int infoSet(const ORVADOWNLOADINFO *info);

// How long ORVADownloadInfoSet tries to take lock_orvainfo (5 seconds on the appliance).
void setLockSeconds(int seconds);

// The download settings (ORVADownloadInfoGet, ORVADownloadInfoSet): 0, or -1 with the code set.
int infoGet(PORVADOWNLOADINFO info);
int infoSet(const ORVADOWNLOADINFO *info);

} // namespace orva::fetchbay
