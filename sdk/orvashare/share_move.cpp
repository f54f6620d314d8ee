// Moving a share's data to another volume in two steps: a copy into the target volume's "@tmp"
// folder first and a move into place after, so that a failed copy never touches the old data.
#include <orva/share.h>
#include <orva/volume.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvavol/volume_id.h"
#include "sdk/orvavol/volume_info.h"

namespace orva::share {
namespace {

constexpr const char *kSource = "sdk/orvashare";
// The one health value copyToTmp goes on with. 0 is reported as an unmounted volume, any other
// value as a read-only one.
constexpr int kHealthWritable = 2;

} // namespace

// The copy into "@tmp"; with a change, the change records it before the copy begins.
Status copyToTmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                 const char *targetName, change::Change *change) {
    // Both names become single path parts below, so a '/' or ".." in targetName would let the
    // removal and the copy reach outside "@tmp".
    if (!volume::isValid(sourceVolume) || !volume::isValid(targetVolume) || !isFolderName(name) ||
        !isFolderName(targetName) || !isSubfolder(subfolder))
        return err::BadArgument;
    const std::string source = volumePath(sourceVolume, subfolder, name);
    // isRealDirectory looks at the last part only, so passesThroughLink has to check the parts
    // above it. Otherwise a link higher up could make the copy read another place.
    if (!isRealDirectory(hostPath(source)) || passesThroughLink(source)) return OLIB_ERR_NO_SHARE_PATH;

    int health = 0;
    if (const Status checked = volume::healthCheck(targetVolume, &health); !checked.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to check volume health, volID = %d", kSource, __LINE__,
                        checked.code(), targetVolume);
        return checked;
    }
    if (health != kHealthWritable) {
        ORVA_SYSLOG_ERR("%s(%d)illegal volume health, volID = %d, VolHealth=%d", kSource, __LINE__,
                        targetVolume, health);
        ORVA_SYSLOG_ERR("%s(%d)volume health has problem, volID = %d, VolHealth=%d", kSource, __LINE__,
                        targetVolume, health);
        return health == 0 ? OLIB_ERR_VOLUME_UNMOUNTED : OLIB_ERR_VOLUME_READONLY;
    }
    const std::string tmp = tmpFolder(targetVolume);
    if (ORVAShareSetDestFolder(tmp.c_str(), 0, 0777) < 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to mkdir = %s", kSource, __LINE__, errorCode(), tmp.c_str());
        return OLIB_ERR_COPY_FAILED;
    }
    // The subfolder is left out here: share "a/photo" bound for volume 2 waits as
    // "/volume2/@tmp/photo". tmpToNew puts the subfolder back.
    const std::string target = tmp + "/" + targetName;
    // The record has to be written before the removal and the copy below, since a kill during
    // either needs it to be undone. Without a change, nothing is recorded.
    if (change != nullptr) {
        change->copyFolder(hostPath(source), hostPath(target));
        if (Status s = change->writeRecord(); !s.ok()) return s;
    }
    // The mask belongs to the whole process; the scope's destructor puts the old one back on each
    // return below.
    UmaskScope umask(0);
    ORVA_SYSLOG_ERR("%s(%d)path %s --> tmp %s ", kSource, __LINE__, source.c_str(), target.c_str());
    // An old entry of this name has to go first: cp puts the source inside a directory that
    // already exists, which would give "@tmp/photo/photo".
    if (SHAREIRemoveDir(target.c_str(), 0) < 0)
        ORVA_SYSLOG_ERR("%s(%d)[%X]failed to clean share at path : %s", kSource, __LINE__, errorCode(),
                        target.c_str());
    if (runTool("/bin/cp", {"-af"}, {source, target})) return Status::Ok();
    // The partial copy goes, while the source folder has only been read.
    removeTmpEntry(target);
    ORVA_SYSLOG_ERR("%s(%d)[%X]failed to copy share to other volume : %s , szDestPath : %s", kSource,
                    __LINE__, OLIB_ERR_COPY_FAILED, source.c_str(), target.c_str());
    return OLIB_ERR_COPY_FAILED;
}

// Second step: takes the entry copyToTmp left under its targetName, so name here must be that same
// name. volume is the target volume, where both "@tmp" and the final path lie.
Status tmpToNew(int volume, const char *subfolder, const char *name) {
    if (!volume::isValid(volume) || !isFolderName(name) || !isSubfolder(subfolder)) return err::BadArgument;
    const std::string moving = tmpFolder(volume) + "/" + name;
    // Without a finished first step the call ends here, before anything at the final path is
    // touched.
    if (!isRealDirectory(hostPath(moving))) return OLIB_ERR_NO_SHARE_PATH;
    const std::string target = volumePath(volume, subfolder, name);
    const HostPath host = hostPath(target);
    // Parts that don't exist yet count as no link, so a new final path passes. A refusal here
    // leaves the copy in "@tmp".
    if (passesThroughLink(target)) return err::BadArgument;

    // What stands at the final path is never wiped: an empty folder gives way, anything else stops
    // the move (mv would put the share inside a folder, or replace a file).
    struct stat st;
    // When lstat fails, nothing is taken to stand at the target and the move goes ahead.
    if (::lstat(host.c_str(), &st) == 0) {
        const bool empty = S_ISDIR(st.st_mode) && isEmptyDirectory(host);
        // rmdir itself refuses a folder with entries, so a file that appears after the emptiness
        // check is still not lost.
        if (!empty || ::rmdir(host.c_str()) != 0) {
            ORVA_SYSLOG_ERR("%s(%d)[%X]failed to clean share at path : %s", kSource, __LINE__, errorCode(),
                            target.c_str());
            removeTmpEntry(moving);
            // An empty folder that rmdir could not remove gives OLIB_ERR_RMDIR; a file, a link or
            // a filled folder gives OLIB_ERR_MOVE_FAILED.
            return empty ? OLIB_ERR_RMDIR : OLIB_ERR_MOVE_FAILED;
        }
    }
    // On success the share's top folder is opened to 0777, whatever mode the copy brought along;
    // the entries inside keep theirs.
    if (runTool("/bin/mv", {"-f"}, {moving, target})) {
        ::chmod(host.c_str(), 0777);
        return Status::Ok();
    }
    removeTmpEntry(moving);
    ORVA_SYSLOG_ERR("%s(%d)[%X]failed to change share to other volume : %s , szDestPath : %s", kSource,
                    __LINE__, OLIB_ERR_MOVE_FAILED, moving.c_str(), target.c_str());
    return OLIB_ERR_MOVE_FAILED;
}

// Takes the change by reference, so this way into copyToTmp always writes the record first.
Status copyShareToTmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                      const char *targetName, change::Change &change) {
    return copyToTmp(sourceVolume, targetVolume, subfolder, name, targetName, &change);
}

} // namespace orva::share

using namespace orva::share;

extern "C" {

// Passes no change, so a kill during this copy leaves no record to undo it by. ORVAShareTmp2New
// finishes the move when given the same targetName.
ORVA_API int ORVAShareCopy2Tmp(int sourceVolume, int targetVolume, const char *subfolder, const char *name,
                               const char *targetName) {
    return ORVA_C_EDGE(
        -1, orva::zeroOrFail(copyToTmp(sourceVolume, targetVolume, subfolder, name, targetName, nullptr)));
}

ORVA_API int ORVAShareTmp2New(int volume, const char *subfolder, const char *name) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(tmpToNew(volume, subfolder, name)));
}

} // extern "C"
