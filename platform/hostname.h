// The kernel's host name. On the appliance these are gethostname() and sethostname(). In a
// simulated appliance the name lives in "<root>/.platform/hostname" (missing: the empty name a
// kernel starts with), so no test ever renames the machine; each call is recorded in the trace
// ("hostname get NAME = 0", "hostname set NAME = 0") and fails when a test armed the fault point
// "gethostname" or "sethostname".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva::platform {

// The host name as gethostname() gives it into a buffer of size bytes: false with errno when the
// call fails (ENAMETOOLONG when the name and its NUL do not fit).
bool getHostName(std::string &name, size_t size);

// Sets the host name: false with errno (EINVAL for a name longer than the kernel's 64 bytes).
bool setHostName(std::string_view name);

} // namespace orva::platform
