// What the volume information tells the other modules.
#pragma once

namespace orva::volume {

// The body of ORVAVolHealthCheck: *health 0 (not mounted), 1 (read-only) or 2 (writable); 0, or -1
// with BAD_ARGUMENT or the volume information's code.
int healthCheck(int volume, int *health);

} // namespace orva::volume
