// The crontab line of a schedule record, both ways, for the schedule functions and their fuzz
// target and benchmark.
#pragma once

#include <orva/sys.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "lib/orvafile/drafts.h"

namespace orva::sys {

// The lock file of the crontab's writers, beside the lock files of the other shared resources.
inline constexpr char kCrontabLock[] = "/tmp/lock/lock_crontab";

// The line writer on the crontab's draft in a change, for callers that change other files with it;
// the caller holds kCrontabLock. key finds the job's line, which line replaces or, NULL, removes;
// a job without a line gets it at the end. true changed, false nothing to change, or the failure's
// code after the syslog line (the draft as it was). what, when given, names the edit for a later
// failure's message ("add line", "set line" or "remove line").
Result<bool> setCrontabLineIn(change::Drafts &drafts, const char *key, const char *line,
                              const char **what = nullptr);
// Removes the first line that holds each key, as removing them one after the other would, in one
// pass over the draft: the number of lines removed, or the failure after the syslog line.
Result<int> removeCrontabLinesIn(change::Drafts &drafts, const std::vector<std::string> &keys);
// ORVAScheduleSet and ORVAScheduleRemove on the crontab's draft, for the same callers: the failure
// after their syslog lines. ORVAScheduleGet on the draft: true read, false when no line holds the
// command (ORVAScheduleGet's 0 with NOT_FOUND).
Status scheduleSetIn(change::Drafts &drafts, const ORVASCHEDULE &schedule);
Status scheduleRemoveIn(change::Drafts &drafts, const char *command);
Result<bool> scheduleGetIn(change::Drafts &drafts, const char *command, ORVASCHEDULE &schedule);
// The body of ORVAScheduleGet: the schedule of the crontab line that holds the command into
// schedule: true, false when no line holds it, BAD_ARGUMENT, the reader's code or MALFORMED_LINE.
Result<bool> scheduleGet(const char *command, PORVASCHEDULE schedule);
// ORVAScheduleGet's answer for such a result: 1, 0 with NOT_FOUND stored, or -1 with the code.
int scheduleGetResult(const Result<bool> &found);
// Tells the cron daemon to reread the crontab, after a change of it is committed; a failure is
// logged only.
void hangUpCrond();

// The line that runs the record's command as it says, without its '\n'; none when the record is
// refused (no weekday among bits 0-6, an hour, interval or minute out of range, an hour range
// backwards, a command that is empty, unterminated inside its field or holds a line end, or a line
// longer than 1023 characters).
std::optional<std::string> scheduleLine(const ORVASCHEDULE &schedule);

// Reads a crontab line (without its '\n') into schedule: 1, or -1 after a syslog line naming what
// was wrong (the schedule functions report it as MALFORMED_LINE). The command is the first word of
// the command column. schedule is written only on success.
int readScheduleLine(std::string_view line, ORVASCHEDULE &schedule);

// A crontab schedule of a command (ORVAScheduleSet, ORVAScheduleGet, ORVAScheduleRemove), with the
// same codes.
Status scheduleSet(const ORVASCHEDULE *schedule);
Result<bool> scheduleGet(const char *command, PORVASCHEDULE schedule);
Status scheduleRemove(const char *command);

} // namespace orva::sys
