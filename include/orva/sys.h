/* System settings: the schedules of the appliance's periodic jobs in the system crontab. */
#ifndef ORVA_SYS_H
#define ORVA_SYS_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_CRONTAB "/etc/crontab"

/* When a job of "/etc/crontab" runs; the job is found by its command text. */
typedef struct _tag_ORVASCHEDULE_ {
    int nWeekdays;   /* bit n for day n, Sunday = 0; 0x7F every day */
    int nFirstHour;  /* 0-23 */
    int nInterval;   /* hours between runs, 0-23; 0 once a day at nFirstHour */
    int nLastHour;   /* 0-23, not before nFirstHour */
    int nMinute;     /* 0-59 */
    int nRunsPerDay; /* filled by ORVAScheduleGet */
    char szCommand[1024];
} ORVASCHEDULE, *PORVASCHEDULE;

/* A job's line is "minute<TAB>hours<TAB>*<TAB>*<TAB>weekdays<TAB>root<TAB>command": hours is
 * nFirstHour alone, or "first-last/interval" when the interval is not 0 and the hours differ;
 * weekdays is "*" for exactly 0x7F, else the days' numbers in ascending order joined by ",". A job is
 * found by the first line (comment lines skipped) that contains its command text, so one job's
 * command must not be contained in another job's line. Every change takes the crontab writers' lock
 * file "/tmp/lock/lock_crontab" and then signals the cron daemon named by "/var/run/crond.pid" to
 * reread the file (a failed signal is logged, not reported). */

/* Writes the record's line in place of the job's line, or at the end: 0, or -1 with BAD_ARGUMENT
 * (NULL; no weekday among bits 0-6 (higher bits are ignored); an hour, interval or minute out of
 * range; nLastHour before nFirstHour; an empty command, one without its NUL inside szCommand or one
 * holding a line end; a line longer than 1023 characters) or the code of ORVACrontabSetLine.
 * nRunsPerDay is not read. */
ORVA_API int ORVAScheduleSet(PORVASCHEDULE schedule);
/* Reads the line of the job whose command is given into the record (szCommand receives the command
 * column's first word): 1, 0 with NOT_FOUND when no line holds the text, or -1 with BAD_ARGUMENT
 * (NULL or an empty command), OPEN, READ, BUFFER_TOO_SMALL (a line of 1024 characters or more) or
 * MALFORMED_LINE (a line that is not in the format above). The record is written only for 1. */
ORVA_API int ORVAScheduleGet(const char *command, PORVASCHEDULE schedule);
/* Removes the job's line; no such line is success. 0, or -1 with BAD_ARGUMENT (NULL or empty) or the
 * code of ORVACrontabSetLine. */
ORVA_API int ORVAScheduleRemove(const char *command);
/* Replaces the first line containing key by line, appends line when none does, or with a NULL line
 * removes the first line containing key (none is success): 0, or -1 with BAD_ARGUMENT (a NULL or
 * empty key, a key or line holding a line end), LOCK, OPEN (also a missing crontab when adding),
 * READ, WRITE, RENAME, or BUFFER_TOO_SMALL when the line to replace is longer than 127
 * characters. */
ORVA_API int ORVACrontabSetLine(const char *key, const char *line);

ORVA_END_DECLS

#endif
