/*
 * Reads a model setting by key from the defaults file and derives from one such setting whether
 * the guest account exists.
 */
#include "sdk/orvaaccount/model_defaults.h"

#include <orva/keyvalue.h>
#include <orva/user.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "platform/c_edge.h"

namespace orva::account {

bool modelDefault(const char *key, int size, std::string &value) {
    std::string buffer(static_cast<size_t>(size), '\0');
    if (orva::getKeyValue(hostPath(SZF_ORVAINFO_DEFAULTS), key, buffer.data(), size, 0) < 0) return false;
    value.assign(buffer.c_str());
    return true;
}

int guestSupport() noexcept {
    return cEdgeAt("BlORVAGuestSupport", __LINE__, 0, [] {
        ErrorStateKeeper keep;
        std::string value;
        // Just the exact text "no" gives 0; "No", an empty value or a failed read gives 1.
        return modelDefault("guestsupport", 32, value) && value == "no" ? 0 : 1;
    });
}

} // namespace orva::account
