// The crontab line of a schedule record, both ways, for the schedule functions and their fuzz
// target and benchmark.
#pragma once

#include <orva/sys.h>

#include <optional>
#include <string>
#include <string_view>

namespace orva::sys {

// The line that runs the record's command as it says, without its '\n'; none when the record is
// refused (no weekday among bits 0-6, an hour, interval or minute out of range, an hour range
// backwards, a command that is empty, unterminated inside its field or holds a line end, or a line
// longer than 1023 characters).
std::optional<std::string> scheduleLine(const ORVASCHEDULE &schedule);

// Reads a crontab line (without its '\n') into schedule: 1, or -1 after a syslog line naming what
// was wrong. The command is the first word of the command column. schedule is written only on
// success.
int readScheduleLine(std::string_view line, ORVASCHEDULE &schedule);

} // namespace orva::sys
