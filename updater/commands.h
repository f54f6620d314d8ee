// The shell commands the RedBoot and DiskOnChip paths run, and the one place that runs them
// (UPDTExecute). Every path on a command line goes through shellQuote.
#pragma once

#include <string>

#include "base/root.h"
#include "updater/updater.h"

namespace orva::updater {

// A tool named by its appliance path, as it stands on a command line.
std::string tool(const char *appliancePath);
// "/bin/dd if=<from> of=<to>", with "bs=16384" when blocks is set.
std::string ddCommand(const HostPath &from, const HostPath &to, bool blocks);
// "/bin/rm -rf <path>".
std::string removeTreeCommand(const HostPath &path);
// "/bin/mv -f <from> <to>".
std::string moveCommand(const HostPath &from, const HostPath &to);

// Runs a command through the shell; 0 when it exited with status 0, else -1 (logged).
int execute(const char *command);

// The records of a patch table in use: up to count and UPDT_MAX_PATCH, never past the terminating
// record.
int patchRecords(const PATCHINFO *table, int count);

} // namespace orva::updater
