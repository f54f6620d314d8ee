// The USB-backup share list as the share writers reach it. Placeholder until USB backup is built:
// these answer as a model without USB backup does, with no backup shares, and change nothing.
#pragma once

namespace orva::usbbkp {

// The backup shares packed into buffer (pointer array, names from the end): their number, 0 here.
int USBBKPGetBackupShares(char **buffer, int size, int *needed);
// Removes name from the list: 0, no share of the list matched (none here).
int USBBKPDeleteBackupShare(char **names, const char *name, int count);
// Renames oldName in the list: 0, no share of the list matched (none here).
int USBBKPRenameBackupShare(char **names, const char *oldName, const char *newName, int count);

} // namespace orva::usbbkp
