// The network-backup tasks inside the library: the crontab command of a task, the task file's lock
// and the writers of tasks inside a change that spans files, the section copy of a delete, the
// process lookup of a cancel, and the pause a delete makes after a cancel, which tests shorten.
#pragma once

#include <orva/netbkp.h>
#include <orva/strhash.h>
#include <orva/sys.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "lib/orvafile/drafts.h"
#include "lib/orvafile/lock_guard.h"

namespace orva::netbkp {

// The command of the task's crontab line, by which the line is also found: SZF_NETBKP_PROGRAM -a
// "<name>". None when it would not fit the crontab functions' 1023 characters.
std::optional<std::string> taskCommand(std::string_view name);

// The section names of the task file in file order; none, with missing set, when there is no file.
// NO_MEMORY or a code of OLIBFileEnumSection.
Status taskNames(std::vector<std::string> &names, bool &missing);

// The lock file of the task file's writers, taken as the crontab's is: every writer of
// "/etc/orvanetbkp.conf" holds it.
inline constexpr char kTaskLock[] = "/tmp/lock/lock_netbkp";

// The locks of a change of tasks, held while the object lives: the task file's, and the crontab's
// for a change that touches schedules, taken in this order (after lock_smb and lock_orvainfo when a
// share change takes them too).
class TaskLocks {
  public:
    // LOCK when a lock cannot be had (logged with the caller's name; the code is not stored).
    Status take(bool crontab, const char *caller);
    change::Locks locks() const;

  private:
    OwnLockFile tasks_;
    OwnLockFile crontab_;
    bool withCrontab_ = false;
};

// Whether the model keeps network-backup tasks: "netbkp" of the model defaults, without case.
bool modelHasNetBackup();

// The writers of tasks on the change's drafts of the task file and the crontab, for callers that
// change other files with them; the caller holds TaskLocks (with the crontab's for a schedule).
// Each answers as the C function of the same purpose does, logs as it does, and leaves the drafts
// as they were when it fails, except that a schedule refused after the section was written leaves
// the section written, as ORVANetBackupSet always has.
int setTaskIn(change::Drafts &drafts, const char *oldName, PORVANETBKP record, int option,
              PORVASCHEDULE schedule);
// ORVANetBkpRename: true renamed (the caller logs the rename once the change is committed), false
// nothing to rename (no network backup, the same name, or no such task), or the failure's code.
Result<bool> renameTaskIn(change::Drafts &drafts, const char *oldName, const char *newName);
// ORVANetBackupDelete in one pass over each file: the number of sections removed, or the failure.
Result<int> deleteTasksIn(change::Drafts &drafts, char **names, int count);
// The task's rename in the event log, after the change is committed.
void logRename(const char *oldName, const char *newName);

// Leaves out of the task file's text the sections whose upper-cased names are among keys (section
// lines recognised as the section reader recognises them): how many sections it left out (the text
// unchanged when none).
int NetBackupIModifyConf(const std::unordered_set<std::string> &keys, std::string &text);

// The process id on the last line of "ps -awx | grep rsync" that holds "  rsync -a --delete
// --timeout=60", or -1 with READ (no listing) or NOT_FOUND.
int NetBkpIGetRsyncPid();

// How long ORVANetBackupDelete waits after it has cancelled the running backup (2 s).
void setCancelPause(std::chrono::milliseconds pause);

} // namespace orva::netbkp
