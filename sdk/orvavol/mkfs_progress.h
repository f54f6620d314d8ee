// How far the file-system tool has come, from the progress file it writes ("done/total" lines).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace orva::mdvolume {

// The percentage a progress line gives: total 0 gives 0, one step short of the end 99, else
// done/total x 100 in single precision, truncated (53/100 gives 52). No value for a line that does
// not start with two numbers "done/total" with 0 <= done <= total.
std::optional<int> progressPercent(std::string_view line);

// The pause between two attempts to read the progress file (1 s); tests shorten it.
void setProgressPause(std::chrono::milliseconds pause);

} // namespace orva::mdvolume
