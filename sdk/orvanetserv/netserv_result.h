// How the network-service functions hand their results to the exported functions.
#pragma once

#include "base/status.h"

namespace orva::netserv {

// A failure that a called library function has already stored as the library error code.
inline Status storedFailure() {
    const int code = errorCode();
    return code != 0 ? Status(code) : Status(err::ConversionFailed);
}

// The exported functions' result: the value, or -1 with the failure's code stored.
inline int valueOrFail(const Result<int> &result) {
    return result.ok() ? result.value() : fail(result.status());
}

} // namespace orva::netserv
