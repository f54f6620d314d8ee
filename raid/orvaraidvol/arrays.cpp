// The array module's own error code: set by every failure, never reset by a success.
#include "raid/orvaraidvol/arrays.h"

namespace orva::raidvol {
namespace {
int lastError = 0;
} // namespace

int fail(int code) {
    lastError = code;
    return 1;
}

int zeroOrOne(Status status) {
    return status.ok() ? 0 : fail(status.code());
}

int moduleError() {
    return lastError;
}

} // namespace orva::raidvol
