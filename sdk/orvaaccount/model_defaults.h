// The model's defaults that decide which accounts the appliance has: read from the defaults file
// that comes with the firmware.
#pragma once

#include <string>

namespace orva::account {

// A model default read into a buffer of the given size: false when it cannot be read.
bool modelDefault(const char *key, int size, std::string &value);

// Whether the model has the guest account (BlORVAGuestSupport): 1 unless "guestsupport" is "no", 0
// then. The library error code and errno stay as they were.
int guestSupport() noexcept;

} // namespace orva::account
