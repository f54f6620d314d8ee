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

#ifndef ORVA_STRICT_HOST_PATHS
// While the code moves to HostPath: the same on a path string that is already a host path; NULL as
// the exported functions answer it.
long long freeSize(const char *path);
long long dirSize(const char *path);
int fileNumber(const char *path);
#endif

} // namespace orva
