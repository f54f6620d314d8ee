// A second opinion on crontab lines: Debian's python3-croniter computes when a system-crontab line
// runs, to be compared with what the schedule record it was written from says.
#pragma once

#include <orva/sys.h>

#include <string>
#include <vector>

namespace orva::test {

// When one line runs, or why croniter (or the line's shape) refused it.
struct CronRuns {
    std::vector<long long> times; // seconds since the epoch, UTC
    std::string command;          // the command column, as cron hands it to the shell
    std::string error;            // empty when croniter read the line
};

// The next count run times after start (seconds since the epoch, UTC) of each line of the system
// crontab ("min hour mday month wday user command", blanks or tabs between), as croniter reads its
// five time fields; a line whose user column is not "root" or that has no command is refused. All
// lines go to one run of /usr/bin/python3.
std::vector<CronRuns> croniterRuns(const std::vector<std::string> &lines, long long start, int count);

// The next count run times after start that the record means, found minute by minute in UTC: the
// weekdays of its bits 0-6, the hours nFirstHour, nFirstHour + nInterval, ... up to nLastHour (only
// nFirstHour when nInterval is 0), at nMinute.
std::vector<long long> recordRuns(const ORVASCHEDULE &schedule, long long start, int count);

} // namespace orva::test
