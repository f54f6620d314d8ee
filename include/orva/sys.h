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

ORVA_API int ORVAScheduleSet(PORVASCHEDULE schedule);
ORVA_API int ORVAScheduleGet(const char *command, PORVASCHEDULE schedule);
ORVA_API int ORVAScheduleRemove(const char *command);
ORVA_API int ORVACrontabSetLine(const char *key, const char *line);

ORVA_END_DECLS

#endif
