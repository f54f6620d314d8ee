// Placeholder of the eSATA volume record (see esata.h).
#include "sdk/orvadisk/esata.h"

namespace orva::disk {

int ORVASATAGetVolInfo(const char *, PORVADISKVOLINFO) {
    return -1;
}

} // namespace orva::disk
