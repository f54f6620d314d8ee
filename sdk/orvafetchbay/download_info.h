// The download manager's settings inside the library: the lock wait that tests shorten.
#pragma once

#include <orva/download.h>

#include "base/status.h"

namespace orva::fetchbay {

// The body of ORVADownloadInfoGet: the download settings of "/etc/orvainfo.conf" into info (set to
// zero first); a failure gives BAD_ARGUMENT or the reader's code.
Status infoGet(PORVADOWNLOADINFO info);

// Whether ORVADownloadInfoSet can store the record's time window: terminated inside its field and
// free of '"' and control characters, so that it reads back as written.
bool isStorableWindow(const ORVADOWNLOADINFO &info);

// What ORVADownloadInfoSet does, for the modules above; a failure gives BAD_ARGUMENT or the code of
// the lock, the writer or the release that failed.
Status infoSet(const ORVADOWNLOADINFO *info);

// How long ORVADownloadInfoSet tries to take lock_orvainfo (5 seconds on the appliance).
void setLockSeconds(int seconds);

} // namespace orva::fetchbay
