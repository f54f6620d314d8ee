// User disk quotas inside the library: the pieces the user deletion shares with the quota
// functions.
#pragma once

#include <sys/types.h>

#include <vector>

#include "base/status.h"

namespace orva::user {

// Sets the block limit of one uid on one block device (an appliance path), or the code of the
// failure (0x0700, 0x9100, 0x9101, 0x8100).
Status setUidQuota(uid_t uid, const char *device, float limitMiB);

// Clears the block limits of the uids on every data volume's device: on a RAID model the device of
// each mounted volume, else "/dev/hda3". 0, or -1 with the code of the last failure (0x9400 when the
// mounted volumes cannot be listed); a failure does not stop the others.
int clearQuotasOfUids(const std::vector<uid_t> &uids);

// Whether the model supports user quotas (BlORVASupportQuota).
bool quotaSupported();
// One user's quota on an appliance device node (ORVAUserQuotaGet, ORVAUserQuotaSet, after their path
// argument is mapped), or the code they store on failure.
Status quotaGet(const char *name, const char *device, float *out);
Status quotaSet(const char *name, const char *device, const float *limit);

} // namespace orva::user
