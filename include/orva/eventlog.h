/* The event log: one ring file of compact event records per log class, its configuration file
 * "/etc/orvalog.conf", and the export of a class's log as text in a chosen language.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_EVENTLOG_H
#define ORVA_EVENTLOG_H

#include <time.h>

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_ORVALOG_CONF "/etc/orvalog.conf"

/* Appends one event to the log of the class; 0 or -1. Never changes the library error code. */
ORVA_API int ORVALogSet(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
                        const char *szArg3, const char *szArg4);
/* Drops the oldest records of the class's log until the file is at most size bytes: 0 (also for a
 * class without a log), or -1 with BAD_ARGUMENT (a size below the smallest log, a file that is no
 * event log), LOCK, OPEN, STAT, READ, CREATE, WRITE or RENAME. */
ORVA_API int ORVALogChangeSize(int size, int logClass);
/* write() that reports a failure to the system log; returns what write() returns (no code), or -1
 * with BAD_ARGUMENT for a negative count or a NULL buffer. */
ORVA_API int ORVALogWriteByte(int fd, const void *buffer, int count);

/* Writes the default "/etc/orvalog.conf": 0, or -1 with OPEN, WRITE or RENAME. */
ORVA_API int ORVALogCreateConf(void);
/* Stores the class's size in "/etc/orvalog.conf" and trims its log to it: 0, or -1 with BAD_ARGUMENT
 * (no such class, class 7, a size too small) or a code of ORVALogCreateConf, OLIBFileSetKeyValue or
 * ORVALogChangeSize. */
ORVA_API int ORVALogSetSize(int size, int logClass);
/* Writes the class's log as text lines into output (NULL: "./output") in the language (NULL:
 * "enu"): 0, or -1 with BAD_ARGUMENT (the language), NO_SUCH_FILE (no log), OPEN, LOCK, READ (also a
 * log without records, whose output is then empty), WRITE or RENAME. */
ORVA_API int ORVALogExport(int logClass, const char *output, const char *language);
/* The event's text with its arguments put in, in a heap string the caller frees; NULL when the
 * event has no text (OPEN or READ when the language's texts cannot be read), or with BAD_ARGUMENT
 * for a bad language. */
ORVA_API char *ORVALogEventText(unsigned int eventId, const char *language, const char *szArg1,
                                const char *szArg2, const char *szArg3, const char *szArg4);
/* The level's name in a process-wide buffer, valid until the next call; "Unknown" when the texts
 * have none (OPEN or READ when they cannot be read). */
ORVA_API const char *ORVALogLevelName(int level, const char *language);
/* The time as "%Y/%m/%d %H:%M:%S" in local time, in a process-wide buffer. */
ORVA_API const char *ORVALogTimeText(time_t when);
/* Appends the value as a line to the file "wasting" in the current directory: 0, or -1 with OPEN or
 * WRITE. */
ORVA_API int ORVALogDebugWrite(long value);

ORVA_END_DECLS

#endif
