// Readers of the text that daemons and tools leave for the process and file-system helpers. The
// text is untrusted: each reader answers only for input it understands whole.
#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace orva {

// The process id in a pid file: one decimal number within an int, blanks around it allowed.
// Anything else names no process.
std::optional<pid_t> parsePidFile(std::string_view text);

// The size that "du -sk" prints first (KiB) as bytes; 0 when its first line does not start with a
// positive count that a byte count can hold.
long long parseDuBytes(std::string_view output);

} // namespace orva
