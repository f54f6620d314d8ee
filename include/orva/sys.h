/* System settings: the schedules of the appliance's periodic jobs in the system crontab. */
#ifndef ORVA_SYS_H
#define ORVA_SYS_H

#include <orva/common.h>

#include <time.h>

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

/* A local date and time; the day-number functions use only nYear, nMonth and nDay. */
typedef struct _tag_ORVADATETIME_ {
    int nYear;  /* four digits */
    int nMonth; /* 1-12 */
    int nDay;   /* 1-31 */
    int nHour;  /* 0-23 */
    int nMin;   /* 0-59 */
    int nSec;   /* 0-59 */
} ORVADATETIME, *PORVADATETIME;

/* A day number counts whole days since 1 January 1970 in the local zone's standard time (account
 * expiry days are kept in it). */

/* Fills the record with the current local date and time: 0, or -1 with BAD_ARGUMENT (NULL) or
 * SYSTEM_CALL (the clock or the local zone cannot be read). */
ORVA_API int ORVATimeGet(PORVADATETIME dateTime);
/* Fills nYear, nMonth and nDay with the date of day number days: 0, or -1 with BAD_ARGUMENT (days 0
 * or less, NULL) or SYSTEM_CALL. The time fields are not written. */
ORVA_API int ORVATimeDaysToDate(int days, PORVADATETIME dateTime);
/* Stores the day number of the record's date (time fields ignored) in *days: 0, or -1 with
 * BAD_ARGUMENT (a NULL pointer, or a date the calendar cannot hold). A date on which the zone keeps
 * daylight-saving time counts as any other day. */
ORVA_API int ORVATimeDateToDays(int *days, PORVADATETIME dateTime);
/* Sets the system time from a local date and time (daylight-saving time as the zone has it on that
 * date), then copies it into the real-time clock: 0, or -1 with BAD_ARGUMENT (NULL, a year outside
 * 2000-9999, a day the month lacks, an hour, minute or second out of range) or COMMAND (the time
 * cannot be converted or set). The real-time clock's own result is not reported. */
ORVA_API int ORVATimeSet(PORVADATETIME dateTime);
/* Writes a time (seconds since 1970, 0 for now) to the board's real-time clock in UTC through the
 * hardware driver "/dev/orvabios": 0, also when the board has no driver (nothing is written then) or
 * the driver refuses the request; -1 when the time cannot be converted. */
ORVA_API int ORVARTCSetTime(time_t seconds);

/* Time synchronisation: ntpdate run daily, weekly or monthly from "/etc/crontab" against one or two
 * time servers. */
typedef struct _tag_ORVANTPCONF_ {
    int blRun;               /* 1 on, 0 off */
    char szPeriod[10];       /* "daily", "weekly" or "monthly" */
    char szServer[64];       /* a host name or dotted IPv4 address */
    char szServerBackup[64]; /* the same, or empty */
} ORVANTPCONF, *PORVANTPCONF;

/* Reads "run_ntpdate" ("yes" in any case is on), "ntpdate_period", "ntpdate_server" and
 * "ntpdate_server_backup" of "/etc/orvainfo.conf" under lock_orvainfo (absent keys are off or
 * empty): 1, or -1 with BAD_ARGUMENT (NULL), LOCK, UNLOCK or the reader's code (a value too long for
 * its field included). The record is written only for 1. */
ORVA_API int ORVANTPConfGet(PORVANTPCONF conf);
/* Applies and stores the settings under lock_orvainfo (NULL: off, empty texts). On: the crontab
 * line "<schedule>\troot\t/usr/sbin/ntpdate -b <server> <backup>" replaces or joins the job's line
 * (schedule: Sundays at 00:00 for "weekly", the first of the month for "monthly", else daily at
 * 00:00); off: the job's line is removed. The four keys are written either way. 1; -1 with
 * BAD_ARGUMENT (a text unterminated in its field, a period of other than letters and digits, a
 * server that is not a host name or dotted IPv4 address, no server while on, a line longer than
 * 127 characters; nothing is changed) or when the line cannot be written; -3 when it cannot be
 * removed; -4 with LOCK. */
ORVA_API int ORVANTPConfSet(PORVANTPCONF conf);

/* The board controller. Event codes with a fixed use: 0x4003 is sent before every power off and
 * reboot; 0x5500 and 0x5600 switch power recovery (starting again when power returns) on and off. */
/* Sends a control request to the board controller: through the hardware driver "/dev/orvabios"
 * (the code, the argument and at most the smaller of argument and 127 characters of text), or on
 * junior models as the microcontroller's one command byte for the code on "/dev/ttyS1" (9600 8N1,
 * raw; argument and text are not sent). A negative argument sends nothing and gives 0. -1 for a NULL
 * text with a non-zero argument or a device that cannot be opened or written (serial failures are
 * logged); else the driver's result, 0 when sent. */
ORVA_API int ORVAHWExternalControl(int code, int argument, const char *text);
/* Waits up to seconds (negative: without limit; 0: looks once) for a hardware event: 0 with *code
 * set, 1 when none came or the driver's event request failed, -1 when the driver cannot be opened
 * or code is NULL (BAD_ARGUMENT). */
ORVA_API int ORVAHWGetEvent(int *code, int seconds);
/* Powers off (mode 0) or reboots (mode 1): tells the controller, on a reboot of a board whose flash
 * is not a DiskOnChip marks the vendor partition for the boot code (a failure leaves OPEN, SEEK or
 * WRITE and the shutdown goes on), reads flash partitions 4 and 5 through, then runs
 * "/sbin/poweroff" or "/sbin/reboot" and returns its wait status when it returns at all. Any other
 * mode: -1 with BAD_ARGUMENT, nothing done. */
ORVA_API int ORVASysShutdown(int mode);
/* Creates "/.noroot": 0, or -1 with CREATE. */
ORVA_API int ORVASysMarkNoRoot(void);

ORVA_END_DECLS

#endif
