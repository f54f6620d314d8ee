// The network-backup tasks inside the library: the crontab command of a task, the section copy of
// a delete, the process lookup of a cancel, and the pause a delete makes after a cancel, which tests
// shorten.
#pragma once

#include <orva/strhash.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/status.h"

namespace orva::netbkp {

// The command of the task's crontab line, by which the line is also found: SZF_NETBKP_PROGRAM -a
// "<name>". None when it would not fit the crontab functions' 1023 characters.
std::optional<std::string> taskCommand(std::string_view name);

// The section names of the task file in file order; none, with missing set, when there is no file.
// NO_MEMORY or a code of OLIBFileEnumSection.
Status taskNames(std::vector<std::string> &names, bool &missing);

// Copies the task file into out without the sections whose upper-cased names are keys of *hash
// (section lines recognised as the section reader recognises them): how many sections it left out,
// 0 with the copy discarded when none, or -1 with BAD_ARGUMENT (NULL), OPEN, READ or WRITE. A
// missing task file holds no task (0). The caller commits a copy that left sections out.
int NetBackupIModifyConf(POLIBSZHASH *hash, io::SafeRewrite &out);

// The process id on the last line of "ps -awx | grep rsync" that holds "  rsync -a --delete
// --timeout=60", or -1 with READ (no listing) or NOT_FOUND.
int NetBkpIGetRsyncPid();

// How long ORVANetBackupDelete waits after it has cancelled the running backup (2 s).
void setCancelPause(std::chrono::milliseconds pause);

} // namespace orva::netbkp
