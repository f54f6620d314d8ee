// Inside the share module: the locks and formats of a share change, the checks that keep a share's
// path on a data volume and out of symbolic links, the one-pass readers of smb.conf, the list
// filters and the directory helpers that set, delete and move share in common.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orva/share.h>
#include <orva/strhash.h>

#include "base/fileio.h"
#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/drafts.h"
#include "lib/orvafile/lock_guard.h"
#include "sdk/orvanetbkp/tasks.h"

namespace orva::share {

// lock_orvainfo exclusive and non-blocking, for "defshare".
inline constexpr unsigned kLockOrvainfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
// The pair format of the share sections of smb.conf and of share_right.map.
inline constexpr const char *kPairFormat = "\t%s=%s\n";

// True when the text holds a byte below 32 or 127, which no smb.conf value may hold.
bool hasControlCharacter(std::string_view text);

// The components of an absolute path, split at '/'.
std::vector<std::string_view> pathComponents(std::string_view path);

// An absolute path in the form a share stores it: no empty, "." or ".." component and no trailing
// '/', so that a text compare of two paths is a compare of the places they name.
bool isNormalisedPath(std::string_view path);

// Where a share's folder may lie: one component or more below "/volume<N>" (Data), below
// "/volumeUSB<n>" (Usb) or below "/volumeSATA" (Sata). The path must be normalised.
enum class VolumeKind { Data, Usb, Sata };
bool liesBelowVolume(std::string_view path, VolumeKind kind);

// True when one of the path's components that exist under the root, from the first below "/" on,
// is a symbolic link: a share's folder, and every folder above it, must be the place it names.
bool passesThroughLink(std::string_view appliancePath);

// True when the host path names a directory itself, not a link to one.
bool isRealDirectory(const HostPath &hostPath);

// A name of one folder: not empty, no '/', not "." or "..".
bool isFolderName(const char *name);
// An optional subfolder below a volume: NULL, "" or a relative path of folder names.
bool isSubfolder(const char *subfolder);
// "/volume<N>", the subfolder when there is one, and the name.
std::string volumePath(int volume, const char *subfolder, const std::string &name);
// The folder through which shares move onto a volume: "/volume<N>/@tmp".
std::string tmpFolder(int volume);
// True when the host path is a directory with no entry.
bool isEmptyDirectory(const HostPath &hostPath);
// Removes a folder that a move made in "@tmp", keeping the failure already reported.
void removeTmpEntry(const std::string &path);

// Runs a tool of the appliance ("/bin/rm") on appliance paths, each turned into a host path;
// options stay as they are. True when it exited with status 0.
[[nodiscard]] bool runTool(const char *tool, const std::vector<std::string> &options,
                           const std::vector<std::string> &paths);

// Sets the process umask for a scope and puts the caller's back when the scope ends.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask);
    ~UmaskScope();
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

  private:
    mode_t saved_;
};

// The body of ORVAShareSet: creates (oldName NULL) or changes a share; its error codes.
Status setShare(int level, const char *oldName, PORVASHARE share);

// Everything of a share record that can be checked without smb.conf (name, path, texts, right):
// what ORVAShareSet refuses before it changes anything. Callers that must know beforehand whether a
// record would be taken ask here.
Status checkShareRecord(const ORVASHARE &share);

// Whether the server is a domain member: [global] "security" of smb.conf is "domain" or "ads".
Status serverIsDomainMember(bool &member);

// The list filter of every share write: the tokens of list that are local users, "@" and a local
// group, or (on a domain member) domain accounts, joined with ','. A read failure of the account
// files fails (its code) instead of dropping every name.
Status filterValidUsers(std::string_view list, std::string &out);

// The tokens of a comma list, each non-empty one once, in the order the string hash enumerates them.
Status removeSameUsers(std::string &list);

// The locks a share change takes after lock_smb, in this order: lock_orvainfo for the settings
// that name shares ("defshare", the USB-backup share list), which a change goes without when another
// process holds it, then the backup tasks' (task file and crontab). Held while the object lives.
class ShareChangeLocks {
  public:
    void takeSettings();
    bool settingsHeld() const { return settings_.has_value(); }
    // LOCK, logged with the caller's name.
    Status takeTasks(const char *caller);
    bool tasksHeld() const { return tasksHeld_; }
    // lock_smb and the locks taken here, for the change's record.
    change::Locks locks() const;

  private:
    std::optional<LockGuard> settings_;
    netbkp::TaskLocks tasks_;
    bool tasksHeld_ = false;
};

// Whether SHAREIRemoveDir would remove the folder, the shares of conf remaining: 1 remove, 0 keep
// (type bit 0 set, no path below "/volume", a remaining share lies there, no folder), -1 with
// BAD_ARGUMENT for NULL, a negative type or a path that is not normalised, not below "/volume<N>"
// or passes through a link.
int folderRemoval(const char *path, int type, const SmbConf &conf);

// Removes a share's folder (type bit 0 clear) with "/bin/rm -Rf" unless it is no place a share's
// folder can be or a remaining share still uses it: 1, or -1 with BAD_ARGUMENT (also for a path
// that is not normalised, not below "/volume<N>" or passes through a link) or WRITE (rm failed).
int SHAREIRemoveDir(const char *path, int type);

// Leaves out of smb.conf's text the sections whose upper-case names are keys of *hash, storing each
// dropped section's "path" as its value: the number of sections dropped (the text unchanged when
// none), or -1 with BAD_ARGUMENT.
int SDKIModifySmbConf(POLIBSZHASH *hash, std::string &text);

// Deletes the network-backup tasks of the deleted shares in the change's drafts when the model has
// network backup, under the tasks' locks it takes: the failure's code (LOCK or the task writer's).
Status SHAREIDelNetBkpSetting(change::Drafts &drafts, ShareChangeLocks &locks, char **names, int count);

// The copy of ORVAShareCopy2Tmp inside a change: the change records the copy ("copying") before it
// begins, so that a kill during it is undone by the next holder of lock_smb.
Status copyShareToTmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                      const char *targetName, change::Change &change);

// What ORVAIsDir (for an appliance path), ORVAShareCopy2Tmp (change nullptr), ORVAShareTmp2New,
// ORVAShareGetCaseLess (the record freed with std::free), ORVAShareSet and ORVAShareSetDestFolder
// (for an appliance path) do, for the modules above, with the library error code on a failure.
Result<bool> isDir(const char *path);
Status copyToTmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                 const char *targetName, change::Change *change);
Status tmpToNew(int volume, const char *subfolder, const char *name);
Result<PORVASHARE> getCaseLess(const char *name);
Status setDestFolder(const char *path, int keep, int mode);

// What SHAREIGetValidUserList does: the names of list that are valid accounts into out (an empty
// string for a NULL list), or the failure's code (BAD_ARGUMENT for a NULL out, the account
// readers' code).
Status getValidUserList(const char *list, char *out);

// What ORVAIShareDelete does (type 0 as ORVAShareDelete, 1 keeping the folders), for the modules
// above: the number of shares dropped, or the failure's code.
Result<int> deleteShares(char **names, int count, int type);

} // namespace orva::share
