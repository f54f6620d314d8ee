// Placeholder of the domain-account check (see domain_placeholders.h).
#include "sdk/orvawin/domain_placeholders.h"

namespace orva::win {

int IsDomainUG(const char *) {
    return 1;
}

} // namespace orva::win
