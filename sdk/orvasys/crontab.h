// The crontab line of a schedule record, both ways, for the schedule functions and their fuzz
// target and benchmark.
#pragma once

#include <orva/sys.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/orvafile/drafts.h"

namespace orva::sys {

// The lock file of the crontab's writers, beside the lock files of the other shared resources.
inline constexpr char kCrontabLock[] = "/tmp/lock/lock_crontab";

// The line writer on the crontab's draft in a change, for callers that change other files with it;
// the caller holds kCrontabLock. key finds the job's line, which line replaces or, NULL, removes;
// a job without a line gets it at the end. 1 changed, 0 nothing to change, -1 after the syslog line
// (the draft as it was). what, when given, names the edit for a later failure's message ("add
// line", "set line" or "remove line").
int setCrontabLineIn(change::Drafts &drafts, const char *key, const char *line, const char **what = nullptr);
// Removes the first line that holds each key, as removing them one after the other would, in one
// pass over the draft: the number of lines removed, or -1 after the syslog line.
int removeCrontabLinesIn(change::Drafts &drafts, const std::vector<std::string> &keys);
// ORVAScheduleSet and ORVAScheduleRemove on the crontab's draft, for the same callers: 0, or -1
// after their syslog lines. ORVAScheduleGet on the draft: 1, 0 when no line holds the command
// (NOT_FOUND), -1.
int scheduleSetIn(change::Drafts &drafts, const ORVASCHEDULE &schedule);
int scheduleRemoveIn(change::Drafts &drafts, const char *command);
int scheduleGetIn(change::Drafts &drafts, const char *command, ORVASCHEDULE &schedule);
// The body of ORVAScheduleGet: the schedule of the crontab line that holds the command into
// schedule: 1, 0 when no line holds it (NOT_FOUND), -1 with BAD_ARGUMENT or the reader's code.
int scheduleGet(const char *command, PORVASCHEDULE schedule);
// Tells the cron daemon to reread the crontab, after a change of it is committed; a failure is
// logged only.
void hangUpCrond();

// The line that runs the record's command as it says, without its '\n'; none when the record is
// refused (no weekday among bits 0-6, an hour, interval or minute out of range, an hour range
// backwards, a command that is empty, unterminated inside its field or holds a line end, or a line
// longer than 1023 characters).
std::optional<std::string> scheduleLine(const ORVASCHEDULE &schedule);

// Reads a crontab line (without its '\n') into schedule: 1, or -1 after a syslog line naming what
// was wrong. The command is the first word of the command column. schedule is written only on
// success.
int readScheduleLine(std::string_view line, ORVASCHEDULE &schedule);

// A crontab schedule of a command (ORVAScheduleSet, ORVAScheduleGet, ORVAScheduleRemove), with the
// same results and codes.
int scheduleSet(const ORVASCHEDULE *schedule);
int scheduleGet(const char *command, PORVASCHEDULE schedule);
int scheduleRemove(const char *command);

} // namespace orva::sys
