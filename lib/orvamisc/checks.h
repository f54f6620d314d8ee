// Name and address checks, connection tests and file-system sizes for the modules: each does what
// the exported function named beside it does, with the same result and library error code. Paths
// are host paths.
#pragma once

#include "base/root.h"

namespace orva {

// BlOLIBNetIsHostIP
int isHostAddressText(char *text);
// BlOLIBNetIsNetmask
int isNetmaskText(char *text);
// BlOLIBIsUserName
int isUserName(const char *name);
// BlOLIBIsGroupName
int isGroupName(const char *name);
// BlOLIBIsShareName
int isShareName(const char *name);
// BlOLIBNetCanConnect
int canConnect(const char *address, int port, int seconds);
// OLIBFsGetFreeSize
long long freeSize(const HostPath &path);
// OLIBFsGetDirSize
long long dirSize(const HostPath &path);
// OLIBFileGetNumber
int fileNumber(const HostPath &path);

} // namespace orva
