// The array module's own error code: set by every failure, never reset by a success.
#include "raid/orvaraidvol/arrays.h"

#include "raid/orvaraiddisk/raid_disk.h"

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

Status diskStep(Status status) {
    (void)raiddisk::zeroOrOne(status);
    return status;
}

int moduleError() {
    return lastError;
}

} // namespace orva::raidvol
