// The network-backup tasks as the share writers reach them. Placeholder until the tasks are built:
// these answer as a model without network-backup tasks does, with nothing to rename or delete.
#pragma once

namespace orva::netbkp {

// Moves the task of a renamed share to its new name: 0 (no task here).
int ORVANetBkpRename(const char *oldName, const char *newName);
// Deletes the tasks of deleted shares: the number of task sections removed, 0 here.
int ORVANetBackupDelete(char **names, int count);

} // namespace orva::netbkp
