// Deleting shares: their sections leave smb.conf, their folders go, and their network-backup tasks
// with the tasks' crontab lines and their names in the USB-backup share list go too, all in one
// change under the locks of those files; the USB-copy destination follows.
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/service.h>
#include <orva/share.h>
#include <orva/usbbkp.h>
#include <orva/usbcopy.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/drafts.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvafile/section_reader.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvanetbkp/tasks.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvasys/crontab.h"
#include "sdk/orvausbbkp/backup_share_list.h"
#include "sdk/orvausbcopy/usbcopy_internal.h"

namespace orva::share {
namespace {

// Deletes shares by first collecting every new file text in memory and then committing all of
// them, with the folder removals, as one change. The upper-cased names go into a hash; the
// smb.conf filter looks each section up there and writes the section's path back as the value,
// which is how the folder step learns what to remove. Locks come first and stay held through the
// commit, so no draft rests on a file that another lock holder is rewriting. The exported
// functions at the end differ only in how they pass names and type to the same routine.
constexpr const char *kSource = "sdk/orvashare";
constexpr int kFolderNameSize = 492;

// A model default of "/etc.defaults/orvainfo.conf" ("" when it cannot be read).
std::string modelDefault(const char *key) {
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), key, 16);
    return value ? value->value : "";
}

} // namespace

// Works in two passes over the names: the first fills the hash and the drafts are built from it,
// the second turns the paths found into folder removals. An early return before the commit leaves
// the shares in place, because until then only drafts and the hash were altered.
Result<int> deleteShares(char **names, int count, int type) {
    if (count < 0 || type < 0 || names == nullptr) {
        ORVA_SYSLOG_ERR(
            "orvashare: ORVAIShareDelete(): Bad arguments; type = [%d], nItem = [%d], pszList = [%p]\n", type,
            count, static_cast<void *>(names));
        return Status(err::BadArgument);
    }
    for (int i = 0; i < count; ++i)
        if (names[i] == nullptr) return Status(err::BadArgument);

    // Stays empty when the model setting is "no", and the comparison in the name loop then never
    // matches. It is read before the locks, so a failure here ends the call with nothing taken.
    char destination[kFolderNameSize] = "";
    if (modelDefault("usbcopy") != "no") {
        if (const Status got = usbcopy::copyDestination(destination, sizeof destination); !got.ok()) {
            ORVA_SYSLOG_ERR("orvashare: ORVAIShareDelete(): get USBCopy destination folder fail");
            return got;
        }
    }

    LockGuard lock(kSmbExclusive, lockSeconds());
    if (!lock.held()) return lock.status();
    account::OwnedHash deleted;
    if (!deleted.allocate()) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDelete(): [pshHashDel] PshOLIBSzHashAlloc() failed\n");
        return Status(err::NoMemory);
    }
    // The sections, their folders, the USB-backup list of the settings file and the backup tasks
    // with their crontab lines go in one change, under the locks of all of them.
    ShareChangeLocks locks;
    locks.takeSettings();

    std::vector<std::string> listed;
    bool destinationDeleted = false;
    // Reserved and repeated names are skipped and the rest still go, while a name that cannot be
    // upper-cased ends the whole call. For "Docs" followed by "DOCS", both give the key "DOCS", so
    // the second is logged and only "Docs" reaches the list.
    for (int i = 0; i < count; ++i) {
        if (isReservedName(names[i])) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): can not delete private groups! pszList[%d] = [%s]\n", i,
                names[i]);
            continue;
        }
        const std::optional<std::string> upper = account::indexKey(names[i]);
        if (!upper) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): OLIBUnicodeUTF8StrUpper() failed; [pszList[%d]] = [%s]\n", i,
                names[i]);
            return Status(err::BadArgument);
        }
        if (strhash::valueOf(deleted.get(), upper->c_str()) != nullptr) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): SzOLIBSzHashGetValue(*pshHashDel, szNameUpper); \t\t\t\t   "
                "Duplicate share name; szNameUpper = [%s]\n",
                upper->c_str());
            continue;
        }
        if (strhash::setValue(deleted.address(), upper->c_str(), "") < 0) {
            const Status failure = storedFailure();
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): OLIBSzHashSetValue(pshHashDel, pszList[i], NULL) failed; "
                "\t\t\t\t   [i] == [%d], [pszList[i]] == [%s]\n",
                i, names[i]);
            return failure;
        }
        listed.emplace_back(names[i]);
        if (destination[0] != '\0' && std::strcmp(destination, names[i]) == 0) destinationDeleted = true;
    }

    change::Drafts drafts;
    // The USB-backup list is best effort: without its lock, or when the edit fails, the delete is
    // logged and goes on. The backup tasks below are not, and their failure stops the delete.
    if (!locks.settingsHeld()) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDelete(): %s() failed\n", "USBBKPGetBackupShares");
    } else if (const Result<bool> dropped = usbbkp::deleteBackupSharesIn(drafts, listed); !dropped) {
        setErrorCode(dropped.status().code());
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDelete(): %s(pszBackupShares, pszList[i]) "
                        "failed; \t\t\t\t   [i] == [%d], [pszList[i]] == [%s]\n",
                        "USBBKPDeleteBackupShare", 0, listed.empty() ? "" : listed.front().c_str());
    }

    if (Status s = SHAREIDelNetBkpSetting(drafts, locks, names, count); !s.ok()) {
        ORVA_SYSLOG_ERR(
            "orvashare: ORVAIDeleteShare(): SHAREIDelNetBkpSetting(pszList, nItem=[%d], type=[%d]) failed",
            count, type);
        return s;
    }

    change::Drafts::Draft *conf = nullptr;
    Status read = drafts.get(hostPath(SZF_SMB_CONF), conf);
    // A draft can be read without its file existing, so a missing smb.conf has to be turned into a
    // failure here.
    if (read.ok() && !conf->existed) read = err::OpenFailed;
    if (!read.ok()) {
        ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): fopen(SZF_SMBCONF, \"r\") failed\n");
        ORVA_SYSLOG_ERR("orvashare: ORVAIDeleteShare(): SDKIModifySmbConf(&pshHashDel) failed");
        return read;
    }
    // Works on the draft's own text and fills the hash values with the paths of the dropped
    // sections. The folder loop depends on both, so it must come later.
    const int dropped = SDKIModifySmbConf(deleted.address(), conf->text);
    if (dropped < 0) {
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("orvashare: ORVAIDeleteShare(): SDKIModifySmbConf(&pshHashDel) failed");
        return failure;
    }
    if (dropped > 0) conf->changed = true;

    // The folders go after the new files are in place, and only those no remaining share uses.
    SmbConf remaining;
    // Loaded from the filtered text, so a share being deleted does not count as a user of its own
    // folder. If A and B both use /volume1/docs and only A is deleted, B is still found here and
    // the folder stays.
    remaining.load(conf->text);
    // The locks are passed as they stand at this moment, so this must follow the step that may
    // take the backup tasks' locks.
    change::Change made(locks.locks());
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> upper = account::indexKey(names[i]);
        const char *path = upper ? strhash::valueOf(deleted.get(), upper->c_str()) : nullptr;
        // No entry means the name was skipped as reserved. An empty value means that no section
        // gave a path, or that an earlier spelling of the name has already used it.
        if (path == nullptr || *path == '\0') continue;
        const std::string folder(path);
        const int removal = folderRemoval(folder.c_str(), type, remaining);
        // A refused folder is only logged: the share itself is still deleted and the folder stays
        // on the volume.
        if (removal < 0)
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): SHAREIRemoveDir() failed; \t\t\t\t   szPath == [%s], "
                "type == [%d]\n",
                folder.c_str(), type);
        if (removal > 0) made.removeFolder(hostPath(folder));
        // A name given twice in other letters has the same folder, which is gone.
        (void)strhash::setValue(deleted.address(), upper->c_str(), "");
    }
    Status committed = drafts.stage(made);
    if (committed.ok()) committed = made.commit();
    if (!committed.ok()) {
        ORVA_SYSLOG_ERR("orvashare: ORVADeleteShare(): rename failed\n");
        // Callers get the general system call code in place of the rename code; other failures
        // pass through unchanged.
        return committed.code() == err::RenameFailed ? Status(err::SystemCallFailed) : committed;
    }
    // Done only after the commit, so that crond is not signalled while the old crontab is still in
    // place.
    if (drafts.changed(hostPath(SZF_CRONTAB))) sys::hangUpCrond();

    // Runs outside the change, after the commit, so a failure here is logged and stored but cannot
    // bring the share back or alter the returned count.
    if (destinationDeleted) {
        const Result<int> reset = usbcopy::resetShareFolder(destination, destination);
        if (!reset) setErrorCode(reset.status().code());
        if (!reset || *reset <= 0) ORVA_SYSLOG_ERR("orvashare: RmUSBCopyShareFolder failed");
    }

    // Released by hand so that a failure can be returned. The change is already committed by then,
    // so this error does not mean that the shares still exist.
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    // Counts dropped sections, not names given: a name with no section in smb.conf adds nothing,
    // and the result can be 0.
    return dropped;
}

namespace {

// Wraps the name in a one-element array and uses type 0, so the folder goes with the share.
int deleteOne(const char *name) {
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDeleteOne(): Bad arguments; szName is NULL\n");
        return fail(err::BadArgument);
    }
    char *names[] = {const_cast<char *>(name)};
    return valueOrFail(deleteShares(names, 1, 0));
}

} // namespace

// An unheld guard is discarded at once, so that the presence of the optional alone tells whether
// the lock is held.
void ShareChangeLocks::takeSettings() {
    settings_.emplace(kLockOrvainfoExclusive, lockSeconds());
    if (!settings_->held()) settings_.reset();
}

Status ShareChangeLocks::takeTasks(const char *caller) {
    if (Status s = tasks_.take(true, caller); !s.ok()) return s;
    tasksHeld_ = true;
    return Status::Ok();
}

// Reports lock_smb without checking it, so the caller must already hold it. The other locks appear
// only if they were taken before this call.
change::Locks ShareChangeLocks::locks() const {
    change::Locks locks{OLIB_LOCK_SMB, {}};
    if (settings_) locks.bits |= OLIB_LOCK_ORVAINFO;
    if (tasksHeld_) locks.own = tasks_.locks().own;
    return locks;
}

// The task locks go into the caller's object and not into a local one, because they must outlast
// this function until the drafts are committed.
Status SHAREIDelNetBkpSetting(change::Drafts &drafts, ShareChangeLocks &locks, char **names, int count) {
    if (modelDefault("netbkp") != "yes") return Status::Ok();
    Status s = locks.takeTasks("ORVAIShareDelete");
    if (s.ok()) {
        const Result<int> deleted = netbkp::deleteTasksIn(drafts, names, count);
        if (!deleted) s = deleted.status();
    }
    if (!s.ok())
        ORVA_SYSLOG_ERR("%s(%d): %s(pszList, nItem=[%d]) fail", kSource, __LINE__, "ORVANetBackupDelete",
                        count);
    return s;
}

// Walks the text once, with "dropping" holding the key of the section being left out. With the key
// DOCS in the hash, the header [Docs] sets it, the lines below are skipped while their path is
// stored under DOCS, and a following [Pics] clears it and is kept. The result is then 1.
int SDKIModifySmbConf(POLIBSZHASH *hash, std::string &text) {
    if (hash == nullptr || *hash == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): Bad arguments: [ppshHashDel] == [NULL]\n");
        return fail(err::BadArgument);
    }
    int dropped = 0;
    std::optional<std::string> dropping;
    std::string kept;
    keyfile::TextLines lines(text);
    // Read as the file server reads it: every section it would take for a deleted share goes.
    sections::Reader reader(lines, sections::Dialect::Server);
    sections::Line line;
    while (reader.next(line)) {
        if (line.kind == sections::Line::Kind::Section) {
            // A name that has no upper-case form is no name a caller can delete.
            dropping = account::indexKey(line.name);
            if (dropping && strhash::valueOf(*hash, dropping->c_str()) != nullptr) {
                ++dropped;
                ORVA_SYSLOG_ERR("orvashare: delete share %s ......\n", dropping->c_str());
                continue;
            }
            dropping.reset();
        }
        if (dropping) {
            // Should a dropped section give its path more than once, the last one is stored.
            if (line.kind == sections::Line::Kind::Pair && line.key == "path" &&
                strhash::setValue(hash, dropping->c_str(), std::string(line.value).c_str()) < 0) {
                ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): path format error");
                return -1;
            }
            continue;
        }
        // Lines ahead of the first section also land here, since nothing is being dropped yet.
        kept.append(line.raw);
    }
    if (dropped > 0) text = std::move(kept);
    return dropped;
}

// Only decides and removes nothing, so that the change can record the removal and the direct call
// can run it under the same rules.
int folderRemoval(const char *path, int type, const SmbConf &conf) {
    if (path == nullptr || type < 0) {
        ORVA_SYSLOG_ERR("orvashare: SHAREIRemoveDir(): Bad arguments; type = [%d], szPath = [%s]\n", type,
                        path != nullptr ? path : "(null)");
        return fail(err::BadArgument);
    }
    const std::string_view folder(path);
    // Bit 0 alone decides: types 1 and 3 keep the folder, 0 and 2 go on. A path such as /var/data
    // ends quietly with 0, while /volumeUSB1/photos passes this prefix test and is refused as an
    // error below.
    if ((type & 1) != 0 || !folder.starts_with("/volume")) return 0;
    // "rm -Rf" runs on this path: it must name a folder on a data volume, itself and not through a
    // link, and never a volume's root or a removable disk's folder.
    if (!liesBelowVolume(folder, VolumeKind::Data) || passesThroughLink(folder)) {
        ORVA_SYSLOG_ERR("%s(%d)refusing to remove %s", kSource, __LINE__, path);
        return fail(err::BadArgument);
    }
    for (const SmbConf::Section &section : conf.sections()) {
        std::string_view other = section.value("path").value_or("");
        // Trailing slashes are cut so that "/volume1/docs/" equals "/volume1/docs"; a lone "/" is
        // left whole.
        while (other.size() > 1 && other.ends_with('/'))
            other.remove_suffix(1);
        // The slash test stops a mere name prefix from matching: for /volume1/docs, a share at
        // /volume1/docs/old keeps the folder but one at /volume1/docs2 does not. Indexing is in
        // range because equal texts were matched first, so the other path is longer here.
        if (other == folder || (other.starts_with(folder) && other[folder.size()] == '/')) {
            ORVA_SYSLOG_ERR("%s(%d)%s kept: share [%.*s] lies there", kSource, __LINE__, path,
                            static_cast<int>(section.name.size()), section.name.data());
            return 0;
        }
    }
    // A failed directory query counts as no folder, so there is nothing to remove.
    return ORVAIsDir(path) == 1 ? 1 : 0;
}

int SHAREIRemoveDir(const char *path, int type) {
    // The remaining shares are read only for a path that could be removed at all.
    SmbConf conf;
    // When this test fails, conf stays empty, which does no harm: the decision below returns on
    // the same conditions before it looks at the shares.
    if (path != nullptr && type >= 0 && (type & 1) == 0 && liesBelowVolume(path, VolumeKind::Data) &&
        !passesThroughLink(path)) {
        if (Status s = conf.read(); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d)Failed to remove %s", kSource, __LINE__, path);
            return fail(s);
        }
    }
    const int removal = folderRemoval(path, type, conf);
    // A folder that is kept or absent is a success for the caller, so 0 becomes 1 and only a
    // refusal gives -1.
    if (removal <= 0) return removal < 0 ? -1 : 1;
    if (!runTool("/bin/rm", {"-Rf"}, {path})) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to remove %s", kSource, __LINE__, path);
        return fail(err::WriteFailed);
    }
    return 1;
}

} // namespace orva::share

using namespace orva::share;

extern "C" {

// Type 0, so the folders are removed along with the shares.
ORVA_API int ORVAShareDelete(char **names, int count) {
    return ORVA_C_EDGE(-1, valueOrFail(deleteShares(names, count, 0)));
}

// The caller chooses the type, and an odd one keeps the folders.
ORVA_API int ORVAIShareDelete(char **names, int count, int type) {
    return ORVA_C_EDGE(-1, valueOrFail(deleteShares(names, count, type)));
}

ORVA_API int ORVAIShareDeleteOne(const char *name) {
    return ORVA_C_EDGE(-1, deleteOne(name));
}

} // extern "C"
