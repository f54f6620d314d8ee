// The domain user and group lists, as an appliance that is not a domain member answers them.
// Placeholder until domain membership exists: no domain tool runs and every list is empty.
#include <orva/user.h>

extern "C" ORVA_API int ORVAPushDUser(POLIBSZLIST *) {
    return 0;
}

extern "C" ORVA_API int ORVAPushDUserUsed(POLIBSZLIST *) {
    return 0;
}

extern "C" ORVA_API int ORVAPushDGroup(POLIBSZHASH *) {
    return 0;
}
