/* Starting tools, finding running processes by name and ending them.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_PROCESS_H
#define ORVA_PROCESS_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#if defined(__GNUC__)
#define ORVA_SENTINEL __attribute__((sentinel))
#else
#define ORVA_SENTINEL
#endif

/* Runs the program at path with up to four argument texts; the list ends at the first NULL, which
 * must always be passed. The child's standard streams are /dev/null.
 * Returns the exit status (0 to 255), or -1 with COMMAND when the program could not be run to a
 * normal end (fork or wait failed, no such program, ended by a signal), BAD_ARGUMENT for a NULL path. */
ORVA_API int OLIBProcExecWait(const char *path, ...) ORVA_SENTINEL;
/* Starts the program as above and returns its process id at once (-1 with COMMAND or BAD_ARGUMENT).
 * The caller reaps it. */
ORVA_API int OLIBProcExecNoWait(const char *path, ...) ORVA_SENTINEL;

/* The number of processes whose "ps -awx" line contains name; the first capacity ids are stored in
 * ids. -1 with BAD_ARGUMENT for a NULL or empty name or a bad array, READ when the listing fails. */
ORVA_API int OLIBProcGetPidsByName(const char *name, int *ids, int capacity);
/* Ends the processes found by name: SIGKILL at once when immediate is set, else SIGTERM and, 100 ms
 * later, SIGKILL to those still listed. Returns the first lookup's count (at most 256), or -1 with
 * the lookup's code. */
ORVA_API int OLIBProcKillByName(const char *name, int immediate);
/* 1 when a process matching name runs, else 0 (with the lookup's code when it failed). */
ORVA_API int BlOLIBProcIsRunning(const char *name);
/* 1 when the first line of "/bin/ps | /bin/grep name | /bin/grep -v grep" contains name, else 0
 * (BAD_ARGUMENT for a NULL or empty name). */
ORVA_API int BlOLIBProcIsListed(const char *name);
/* 1 when the process exists (also when it belongs to another user); pid 0, 1 and negative ids
 * never count as alive. */
ORVA_API int BlOLIBProcIsAlive(int pid);

/* Sends SIGHUP to the scheduler named in "/var/run/scheduler.pid": 0, or -1 with no code. */
ORVA_API int ORVASchedulerHup(void);

ORVA_END_DECLS

#endif
