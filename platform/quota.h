// Disk quotas through the kernel's quotactl. On the appliance the call goes to the kernel on the
// real block device. In a simulated appliance a state file per device under
// "<root>/.platform/quota<device>" stands in for the kernel's quota files (platform/sim/README.md):
// a device without one answers ENOENT, a device whose quota is off ESRCH.
#pragma once

#include <string>
#include <sys/quota.h>

namespace orva::platform {

// quotactl(command, device, id, record): 0, or -1 with errno. command is the kernel's QCMD word;
// record points to a struct if_dqblk (struct dqblk of <sys/quota.h>) for Q_GETQUOTA and Q_SETQUOTA,
// to a 32-bit word for Q_GETFMT, and is unused otherwise. device is an appliance path.
int quotaControl(int command, const std::string &applianceDevice, int id, void *record);

} // namespace orva::platform
