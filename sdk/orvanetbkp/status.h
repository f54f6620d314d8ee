// Network-backup status and restore inside the library: rsync's exit statuses as network-backup
// error codes, their string keys and event levels, the listing reader, the password-file writer and
// the test hooks.
#pragma once

#include <orva/share.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/status.h"

namespace orva::netbkp {

// What the status, restore and recovery files share: the source name of their messages, the rsync
// commands they start from, the server's module and the event-log class of network backup.
inline constexpr char kSource[] = "sdk/orvanetbkp";
inline constexpr char kListCommand[] = "rsync --list-only --timeout=60";
inline constexpr char kCopyCommand[] = "rsync -a --timeout=60";
inline constexpr char kModule[] = "NetBackup";
inline constexpr int kNetBackupClass = 7;

// The reactions a recovery calls in the modules above it, handed down by the exported functions:
// the configuration import (ORVASysbkpImport's arguments and codes) and the share setter that makes
// a restored folder's missing share (ORVAShareSet's).
using ConfigImporter = Status (*)(const char *path, int mask, int overwrite);
using ShareSetter = Status (*)(int level, const char *oldName, PORVASHARE share);

// The bodies of ORVANetBkpRestoreConfig, ORVANetBkpRestoreData and ORVANetBkpRecovery: their error
// codes, events and mails, with the import and the share setter they are given.
Status restoreConfig(const char *server, const char *folder, int overwrite, ConfigImporter importConfig);
Status restoreData(const char *server, const char *folder, POLIBSZHASH hash, ShareSetter setShare);
Status recovery(const char *server, const char *password, const char *folder, int overwriteData,
                int restoreConfigFlag, int overwriteConfig, ConfigImporter importConfig,
                ShareSetter setShare);

// The command that copies "<folder>/<name>" of the server's module into the host directory
// destination with the restore's password file; every value quoted.
std::string restoreCopyCommand(const char *server, const char *folder, std::string_view name,
                               const HostPath &destination);

// The network-backup error code of a wait status of system(): 0 for 0, -1 for -1, an rsync killed
// by a signal 5 (cancelled, as rsync's own status 20), else the code of the exit status.
int NetBkpIRsyncExitToErr(int waitStatus);
// The user-interface string key of an error code ("netbkp_e_unknown" outside 1-8).
const char *NetBkpIErrKey(int code);
// The event level of an error code: 1 for 0, 2 for vanished source files (7), else 3.
int NetBkpIErrLevel(int code);

// Writes the password and a newline into a fresh file at the host path, 0600: 0, or -1 with
// BAD_ARGUMENT (a line end in the password), OPEN (a directory or anything that is not removable
// stands there) or WRITE.
int writePasswordFile(std::string_view password, const HostPath &hostFile);

// The directory names of an rsync listing, in its order. Names that cannot be a share folder are
// logged and left out.
std::vector<std::string> parseListing(std::string_view listing);
// The share name a listing line names, or "" when the line is no directory, is malformed or names
// nothing restorable (the caller then skips it).
std::string listingName(std::string_view line);

// Decodes a NetBIOS lookup answer: the address on the first line that holds name followed by '#',
// or "" when there is none or it is no host address.
std::string lookupAnswer(std::string_view output, std::string_view name);

// The probe the server-password check sends when the password under test is the stored probe.
std::string runtimeProbe();

} // namespace orva::netbkp
