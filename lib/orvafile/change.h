// A change that spans files - several files, or folders and files - made whole, so that a power cut
// at any moment leaves every file of it old or every file new.
//
// The new files are staged beside their targets and synced first. Then a small record of the steps
// (each staged file and its target, each folder step) is written and synced under the locks the
// change holds, the steps are applied, and the record is removed. A later call that takes one of
// those locks exclusively and finds a record completes it before it does its own work: the staged
// files are whole, so the change goes forward; a folder step that can no longer be made is undone
// with the folder steps before it, and the staged files are dropped. Either way the system log says
// what was done.
//
// Records live in "/etc/orvachange/", one per set of locks, named after them
// ("lock_gr+lock_pw+lock_smb"); they hold appliance paths, so a copied root keeps its records.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/fileio.h"
#include "base/status.h"

namespace orva::change {

// Appliance path of the folder that holds the records.
inline constexpr char kRecordDir[] = "/etc/orvachange";

// The locks a change holds exclusively: bits of the lock table and lock files of their own
// ("/tmp/lock/lock_crontab").
struct Locks {
    unsigned bits = 0;
    std::vector<std::string> own;
};

class Change {
  public:
    explicit Change(Locks locks);
    // A change that was never committed drops its staged files and leaves everything as it was.
    ~Change();
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

    // Folder steps, applied first and in this order (host paths).
    void makeFolder(const HostPath &path);
    // The same, the new folder given exactly this mode whatever the umask of the process that makes
    // it (the killed caller's or a later one's).
    void makeFolder(const HostPath &path, mode_t mode);
    void moveFolder(const HostPath &from, const HostPath &to);
    // A copy of a folder tree that the caller makes itself, between writeRecord() and commit():
    // a record that still says "copying" is undone by recovery (the partial copy is removed), one
    // that says "copied" goes forward.
    void copyFolder(const HostPath &from, const HostPath &to);
    // A staged file (finished, not yet committed) takes its target's place. The rewrite hands over
    // its temporary copy: from now on the change owns it.
    Status replaceFile(io::SafeRewrite &staged);
    // Removed after every replacement: a file, or a folder tree.
    void removeFile(const HostPath &path);
    void removeFolder(const HostPath &path);

    // Writes the record before a long step (the copy of a folder) so that a kill during it can be
    // undone: 0x0B00 when the record cannot be written (nothing changed).
    Status writeRecord();
    // Writes the record (again, with the copy marked done), applies the steps - folders, then files,
    // then, once the new files are synced, the removals - and removes the record. 0x0B00 when the
    // record cannot be written (nothing changed; the staged files are dropped once the record is
    // surely gone); 0x2800 or 0x0B00 when a step fails: the record stays and the next holder of the
    // locks completes the change. A change without a step writes nothing.
    Status commit();
    // After a failed commit: true when a folder step failed and the change was undone whole, false
    // when it stays recorded for the next holder of the locks to complete.
    bool undone() const { return undone_; }

    // Locks taken after a long step (the copy of a folder), which the change holds from now on: the
    // record written next names them too, and keeps the file name it had.
    void addLocks(const Locks &more);

    // The folder record's name for these locks ("lock_pw+lock_smb").
    static std::string recordName(const Locks &locks);

  private:
    struct Step {
        enum Kind { MakeFolder, MoveFolder, CopyFolder, Replace, RemoveFile, RemoveFolder } kind;
        std::string from; // appliance paths
        std::string to;
        mode_t mode = 0; // of a folder made; 0: as the umask leaves it
    };
    Status write(bool copied);
    void dropStaged();
    Status removeRecord();

    Locks locks_;
    std::string name_;
    std::vector<Step> folders_;
    std::vector<Step> files_;
    std::vector<Step> removals_;
    bool recorded_ = false;
    bool done_ = false;
    bool undone_ = false;
};

// Completes the records left by changes that were killed while holding locks, for every record
// whose locks include one of the given ones; the record's other locks are taken for the while, and
// a record whose locks cannot all be had fails the call (0x0400). The records of changes that this
// process has under way are passed over. Called by the lock functions when they have taken locks
// exclusively; nothing to do costs one directory read.
Status completePending(const Locks &taken);
// How long a recovery tries to take the record's other locks (5 seconds; tests shorten it).
void setRecoveryLockSeconds(int seconds);

// Tells whoever reads a file that a recovery replaced it: a daemon that rereads its file on a
// signal gets the signal the killed call would have sent after its commit. appliancePath names the
// file; notify runs after the record is gone.
void notifyAfterRecovery(const std::string &appliancePath, void (*notify)());

} // namespace orva::change
