/* The event log: one ring file of compact event records per log class, its configuration file
 * "/etc/orvalog.conf", and the export of a class's log as text in a chosen language. */
#ifndef ORVA_EVENTLOG_H
#define ORVA_EVENTLOG_H

#include <time.h>

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_ORVALOG_CONF "/etc/orvalog.conf"

/* Appends one event to the log of the class; 0 or -1. Never changes the library error code. */
ORVA_API int ORVALogSet(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
                        const char *szArg3, const char *szArg4);
/* Drops the oldest records of the class's log until the file is at most size bytes; 0 or -1. */
ORVA_API int ORVALogChangeSize(int size, int logClass);
/* write() that reports a failure to the system log; returns what write() returns. */
ORVA_API int ORVALogWriteByte(int fd, const void *buffer, int count);

/* Writes the default "/etc/orvalog.conf"; 0 or -1. */
ORVA_API int ORVALogCreateConf(void);
/* Stores the class's size in "/etc/orvalog.conf" and trims its log to it; 0 or -1. */
ORVA_API int ORVALogSetSize(int size, int logClass);
/* Writes the class's log as text lines into output (NULL: "./output") in the language (NULL:
 * "enu"); 0 or -1. */
ORVA_API int ORVALogExport(int logClass, const char *output, const char *language);
/* The event's text with its arguments put in, in a heap string the caller frees; NULL when the
 * event has no text. */
ORVA_API char *ORVALogEventText(unsigned int eventId, const char *language, const char *szArg1,
                                const char *szArg2, const char *szArg3, const char *szArg4);
/* The level's name in a process-wide buffer, valid until the next call. */
ORVA_API const char *ORVALogLevelName(int level, const char *language);
/* The time as "%Y/%m/%d %H:%M:%S" in local time, in a process-wide buffer. */
ORVA_API const char *ORVALogTimeText(time_t when);
/* Appends the value as a line to the file "wasting" in the current directory; 0 or -1. */
ORVA_API int ORVALogDebugWrite(long value);

ORVA_END_DECLS

#endif
