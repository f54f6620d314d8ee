// The eSATA disk's volume as the USB unmount reaches it. Placeholder until the eSATA disk is built.
#pragma once

#include <orva/disk.h>

namespace orva::disk {

// The eSATA disk's volume record: -1 here, as no eSATA volume can be read yet.
int ORVASATAGetVolInfo(const char *device, PORVADISKVOLINFO info);

} // namespace orva::disk
