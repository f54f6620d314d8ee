// Creating, changing and renaming shares: the record is checked whole and its section built before
// anything changes; the folder, the section, the settings that name the share, the rights file of a
// removable disk's share and the share's backup task with its crontab line then change in one change
// under their locks. A move to another volume copies the data into the target volume's "@tmp" first,
// a step the change records, so that a kill during it is undone and one after it completed.
#include <orva/check.h>
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/share.h>
#include <orva/unicode.h>
#include <orva/usbbkp.h>
#include <orva/volume.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/drafts.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvafile/text_files.h"
#include "lib/orvamisc/checks.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvanetbkp/tasks.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvasys/crontab.h"
#include "sdk/orvausbbkp/backup_share_list.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::share {
namespace {

constexpr const char *kSource = "sdk/orvashare";
// The quoted comment must fit the 1023 bytes the section's comment has.
constexpr size_t kMaxComment = 1020;

const char *text(const char *value) {
    return value != nullptr ? value : "";
}

VolumeKind volumeKindOf(std::string_view name) {
    if (isUsbName(name)) return VolumeKind::Usb;
    if (isSataName(name)) return VolumeKind::Sata;
    return VolumeKind::Data;
}

// The access lists as the section keeps them, filtered, each name once.
struct Lists {
    std::string invalidUsers;
    std::string writeList;
    std::string readList;
    std::string validUsers;
};

Status filterList(const char *list, std::string &out) {
    if (Status s = filterValidUsers(text(list), out); !s.ok()) return s;
    return removeSameUsers(out);
}

std::string framed(const std::string &list) {
    return list.empty() ? "nobody,nobody" : "nobody," + list + ",nobody";
}

std::string quoted(const char *comment) {
    return "\"" + std::string(text(comment)) + "\"";
}

Status set(account::OwnedHash &pairs, const char *key, const std::string &value) {
    return strhash::setValue(pairs.address(), key, value.c_str()) < 0 ? Status(err::NoMemory) : Status::Ok();
}

// The section of the record.
Status buildSection(const ORVASHARE &share, account::OwnedHash &pairs, Lists &lists) {
    if (Status s = filterList(share.szInvalidUsers, lists.invalidUsers); !s.ok()) return s;
    if (Status s = filterList(share.szWriteList, lists.writeList); !s.ok()) return s;
    if (Status s = filterList(share.szReadList, lists.readList); !s.ok()) return s;
    lists.validUsers = lists.writeList;
    if (!lists.readList.empty())
        lists.validUsers.append(lists.validUsers.empty() ? "" : ",").append(lists.readList);
    if (Status s = removeSameUsers(lists.validUsers); !s.ok()) return s;

    const int right = share.nUsersRight;
    const char *guest = (right & ORVA_SHARE_NA) != 0 ? "no" : "yes";
    const char *writeable = (right & ORVA_SHARE_NA) == 0 && (right & ORVA_SHARE_RW) != 0 ? "yes" : "no";
    if (!pairs.allocate()) return err::NoMemory;
    for (Status s :
         {set(pairs, "comment", quoted(share.szComment)), set(pairs, "path", share.szPath),
          set(pairs, "browseable", share.blBrowseable != 0 ? "yes" : "no"),
          set(pairs, "invalid users", framed(lists.invalidUsers)),
          set(pairs, "write list", framed(lists.writeList)), set(pairs, "read list", framed(lists.readList)),
          set(pairs, "valid users", framed(lists.validUsers)), set(pairs, "guest ok", guest),
          set(pairs, "writeable", writeable)})
        if (!s.ok()) return s;
    return Status::Ok();
}

// A new name must not be another share's in any letter case; the share itself may change case.
Status checkNameFree(const SmbConf &conf, const char *oldName, std::string_view name) {
    if (oldName != nullptr && name == oldName) return Status::Ok();
    const std::optional<std::string> wanted = account::indexKey(name);
    if (!wanted) return OLIB_ERR_BAD_SHARE_NAME;
    for (const SmbConf::Section &section : conf.sections()) {
        const bool itself = oldName != nullptr && section.name == oldName;
        if (section.name == name || (!itself && account::indexKey(section.name) == wanted)) {
            ORVA_SYSLOG_ERR("%s(%d)share %s exists", kSource, __LINE__, std::string(section.name).c_str());
            return OLIB_ERR_SHARE_EXISTS;
        }
    }
    return Status::Ok();
}

bool exists(const std::string &appliancePath) {
    struct stat st;
    return ::lstat(hostPath(appliancePath).c_str(), &st) == 0;
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat x, y;
    return ::lstat(hostPath(a).c_str(), &x) == 0 && ::lstat(hostPath(b).c_str(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// "/volume<N>/<subfolder>/<leaf>" taken apart.
struct VolumePlace {
    int volume = 0;
    std::string subfolder;
    std::string leaf;
};

VolumePlace placeOf(const std::string &path, int volume) {
    const size_t first = path.find('/', 1);
    const size_t last = path.rfind('/');
    VolumePlace place;
    place.volume = volume;
    if (last > first) place.subfolder = path.substr(first + 1, last - first - 1);
    place.leaf = path.substr(last + 1);
    return place;
}

// The volume a share's path lies on, the path taken as ORVAVolGetIDByPath takes a caller's.
int volumeOf(const std::string &path) {
    const PathArgument mapped(path.c_str());
    if (mapped.refused()) return -1;
    const Result<int> id = volume::idByPath(mapped.appliance());
    return id ? *id : fail(id.status());
}

// The folder move of a change: its steps in the change, and on another volume the copy into the
// target volume's "@tmp" that comes before them.
class FolderMove {
  public:
    enum class Kind { None, SameVolume, CaseOnly, OtherVolume };

    Status plan(const std::string &oldPath, const std::string &newPath) {
        oldPath_ = oldPath;
        newPath_ = newPath;
        if (oldPath == newPath) return Status::Ok();
        const int oldVolume = volumeOf(oldPath);
        const int newVolume = volumeOf(newPath);
        if (oldVolume < 0 || newVolume < 0) {
            ORVA_SYSLOG_ERR("%s(%d)[%X]failed to get volume ID , old path : %s , szNewPath : %s", kSource,
                            __LINE__, errorCode(), oldPath.c_str(), newPath.c_str());
            return OLIB_ERR_NO_SHARE_PATH;
        }
        // The data leaves this folder: it must be the place it names.
        if (!liesBelowVolume(oldPath, VolumeKind::Data) || passesThroughLink(oldPath))
            return err::BadArgument;
        from_ = placeOf(oldPath, oldVolume);
        to_ = placeOf(newPath, newVolume);
        // The copy and the final move rebuild both paths from their volume numbers: "/volume01/x"
        // would become "/volume1/x", another place.
        if (volumePath(from_.volume, from_.subfolder.c_str(), from_.leaf) != oldPath ||
            volumePath(to_.volume, to_.subfolder.c_str(), to_.leaf) != newPath)
            return err::BadArgument;
        if (oldVolume != newVolume) {
            kind_ = Kind::OtherVolume;
            // The copy takes long: what would stop the final move stops it now. An empty folder at
            // the new path gives way; anything else there, or no folder to hold it, does not.
            const std::string parent = newPath.substr(0, newPath.rfind('/'));
            const HostPath target = hostPath(newPath);
            if (!isRealDirectory(hostPath(parent)) ||
                (exists(newPath) && !(isRealDirectory(target) && isEmptyDirectory(target)))) {
                ORVA_SYSLOG_ERR("%s(%d)%s exists", kSource, __LINE__, newPath.c_str());
                return OLIB_ERR_MOVE_FAILED;
            }
            return Status::Ok();
        }
        kind_ =
            unicode::caseCompare(oldPath.c_str(), newPath.c_str()) == 0 ? Kind::CaseOnly : Kind::SameVolume;
        // A folder moved onto an existing one would land inside it.
        if (exists(newPath) && !(kind_ == Kind::CaseOnly && sameFile(oldPath, newPath))) {
            ORVA_SYSLOG_ERR("%s(%d)%s exists", kSource, __LINE__, newPath.c_str());
            return OLIB_ERR_MOVE_FAILED;
        }
        if (kind_ == Kind::CaseOnly && exists(oldPath + "@@")) return OLIB_ERR_MOVE_FAILED;
        return Status::Ok();
    }

    bool moves() const { return kind_ != Kind::None; }

    // Before the section names the new path: the moves on one volume become steps of the change;
    // the data for another volume is copied into its "@tmp" now, the copy recorded first.
    Status start(change::Change &change, const char *oldName, const char *newName) {
        switch (kind_) {
        case Kind::None:
            return Status::Ok();
        case Kind::SameVolume:
            change.moveFolder(hostPath(oldPath_), hostPath(newPath_));
            return Status::Ok();
        case Kind::CaseOnly:
            // Only the letter case differs: through a temporary name.
            change.moveFolder(hostPath(oldPath_), hostPath(oldPath_ + "@@"));
            change.moveFolder(hostPath(oldPath_ + "@@"), hostPath(newPath_));
            return Status::Ok();
        case Kind::OtherVolume:
            const Status failure = copyShareToTmp(from_.volume, to_.volume, from_.subfolder.c_str(),
                                                  from_.leaf.c_str(), to_.leaf.c_str(), change);
            if (failure.ok()) return Status::Ok();
            ORVA_SYSLOG_ERR(
                "%s(%d)[%X] Failed to Copy share's data to @tmp: oldvolume = %d , newvolume = %d , "
                "oldshare=%s, newshare=%s",
                kSource, __LINE__, failure.code(), from_.volume, to_.volume, oldName, newName);
            return failure;
        }
        return Status::Ok();
    }

    // With the new smb.conf known: the copy moves into place, and the old folder goes unless a
    // share that remains lies there.
    void finish(change::Change &change, const SmbConf &remaining) {
        if (kind_ != Kind::OtherVolume) return;
        change.moveFolder(hostPath(tmpFolder(to_.volume) + "/" + to_.leaf), hostPath(newPath_));
        const int removal = folderRemoval(oldPath_.c_str(), 0, remaining);
        if (removal < 0)
            ORVA_SYSLOG_ERR("%s(%d)[%X]SHAREIRemoveDir() failed, szPath == [%s], type == [0]\n", kSource,
                            __LINE__, errorCode(), oldPath_.c_str());
        if (removal > 0) change.removeFolder(hostPath(oldPath_));
    }

    // After the commit, as the move out of "@tmp" leaves a share's folder.
    void committed() const {
        if (kind_ == Kind::OtherVolume) ::chmod(hostPath(newPath_).c_str(), 0777);
    }

  private:
    Kind kind_ = Kind::None;
    std::string oldPath_;
    std::string newPath_;
    VolumePlace from_;
    VolumePlace to_;
};

// "defshare" follows a rename of the default share; a missing key becomes "public". The value is
// read as into the 32 bytes it has: a longer one is left alone.
void updateDefaultShare(change::Drafts &drafts, const char *oldName, const char *newName) {
    constexpr size_t kValueSize = 32;
    change::Drafts::Draft *info = nullptr;
    if (Status s = drafts.get(hostPath(SZF_ORVAINFO), info); !s.ok()) return;
    const std::optional<std::string> current =
        info->existed || info->changed ? textfile::keyValue(info->text, "defshare") : std::nullopt;
    if (current && current->size() >= kValueSize) return;
    const char *value = nullptr;
    if (current && *current == oldName)
        value = newName;
    else if (!current)
        value = "public";
    if (value == nullptr) return;
    if (Status s = textfile::setKeyValue(info->text, "defshare", value, "%s=\"%s\"\n"); !s.ok()) {
        ORVA_SYSLOG_ERR("(%d): OLIBFileSetKeyValue (%s=\"%s\") failed.(%X)", __LINE__, "defshare", value,
                        s.code());
        return;
    }
    info->changed = true;
}

// A removable disk's rights follow its share while the disk is away.
void updateRemovableRights(change::Drafts &drafts, const char *oldName, const ORVASHARE &share,
                           const Lists &lists) {
    if (std::strncmp(oldName, "usbshare", 8) != 0 && std::strcmp(oldName, "satashare") != 0) return;
    account::OwnedHash pairs;
    if (!pairs.allocate()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to allocate memory for hash. errno:%d", kSource, __LINE__, errno);
        return;
    }
    change::Drafts::Draft *map = nullptr;
    if (!drafts.get(hostPath(SZF_SHARE_RIGHT_MAP), map).ok() || !(map->existed || map->changed) ||
        textfile::getSection(map->text, oldName, pairs.address()) < 5) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to get section [%s] from %s", kSource, __LINE__, oldName,
                        SZF_SHARE_RIGHT_MAP);
        return;
    }
    for (Status s :
         {set(pairs, "comment", quoted(share.szComment)), set(pairs, "write list", lists.writeList),
          set(pairs, "read list", lists.readList), set(pairs, "invalid users", lists.invalidUsers)})
        if (!s.ok()) return;
    bool found = false;
    if (!textfile::setSection(map->text, oldName, oldName, pairs.get(), kPairFormat, found).ok() || !found) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to set section [%s] of %s", kSource, __LINE__, oldName,
                        SZF_SHARE_RIGHT_MAP);
        return;
    }
    map->changed = true;
}

// Stages the drafts into the change and commits it. A folder step that fails undoes the change and
// is reported as the failure of the move (MOVE_FAILED), or of the folder to make (WRITE).
Status commitShareChange(change::Drafts &drafts, change::Change &change, int folderFailure) {
    Status s = drafts.stage(change);
    if (s.ok()) s = change.commit();
    if (!s.ok() && change.undone()) s = folderFailure;
    return s;
}

Status createShare(change::Drafts &drafts, change::Drafts::Draft &conf, const ORVASHARE &share,
                   account::OwnedHash &pairs) {
    const int isDir = ORVAIsDir(share.szPath);
    if (isDir < 0) return storedFailure();
    const HostPath host = hostPath(share.szPath);
    if (isDir == 0 && exists(share.szPath)) (void)runTool("/bin/rm", {"-Rf"}, {share.szPath});
    bool added = false;
    if (Status s = textfile::addSection(conf.text, share.szName, pairs.get(), kPairFormat, added); !s.ok())
        return s;
    if (!added) return OLIB_ERR_SHARE_EXISTS;
    conf.changed = true;
    // The folder and the section come together: neither is there without the other.
    change::Change made({OLIB_LOCK_SMB, {}});
    if (isDir == 0) made.makeFolder(host, 0777);
    if (Status s = commitShareChange(drafts, made, err::WriteFailed); !s.ok()) {
        if (!isRealDirectory(host))
            ORVA_SYSLOG_ERR("%s(%d)Failed to mkdir , path=%s, errno=%s", kSource, __LINE__, share.szPath,
                            std::strerror(errno));
        return s;
    }
    ::chmod(host.c_str(), 0777);
    return Status::Ok();
}

Status changeShare(change::Drafts &drafts, change::Drafts::Draft &conf, const SmbConf &parsed,
                   const char *oldName, const ORVASHARE &share, account::OwnedHash &pairs,
                   const Lists &lists) {
    const SmbConf::Section *old = parsed.find(oldName);
    if (old == nullptr || old->pairs.empty()) return OLIB_ERR_NO_SUCH_SHARE;
    const std::optional<std::string_view> oldPath = old->value("path");
    if (!oldPath) return OLIB_ERR_NO_SHARE_PATH;

    FolderMove folder;
    if (Status s = folder.plan(std::string(*oldPath), share.szPath); !s.ok()) return s;
    change::Change made({OLIB_LOCK_SMB, {}});
    if (Status s = folder.start(made, oldName, share.szName); !s.ok()) return s;

    // The settings that name the share and its backup task change with it, under their locks,
    // which are taken after the copy: it may take long.
    const bool renamed = std::strcmp(oldName, share.szName) != 0;
    ShareChangeLocks locks;
    locks.takeSettings();
    // A task that cannot follow fails the call, as it always has, after the share's change.
    Status taskFailure;
    if (renamed && netbkp::modelHasNetBackup()) taskFailure = locks.takeTasks("ORVAShareSet");
    made.addLocks(locks.locks());

    bool found = false;
    const Status written =
        textfile::setSection(conf.text, oldName, share.szName, pairs.get(), kPairFormat, found);
    if (!written.ok() || !found) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to set smb.conf with name=%s ,new name=%s", kSource, __LINE__, oldName,
                        share.szName);
        return written.ok() ? Status(OLIB_ERR_NO_SUCH_SHARE) : written;
    }
    conf.changed = true;

    if (!locks.settingsHeld()) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareSet(): %s() failed\n", "USBBKPGetBackupShares");
        ORVA_SYSLOG_ERR("(%d): lock orvainfo failed.(%X)", __LINE__, errorCode());
    } else {
        if (const Result<bool> renamed = usbbkp::renameBackupShareIn(drafts, oldName, share.szName);
            !renamed) {
            setErrorCode(renamed.status().code());
            ORVA_SYSLOG_ERR("orvashare: ORVAShareSet(): %s() failed; \t\t\t\t   while "
                            "Set %s to %s \n",
                            "USBBKPRenameBackupShare", oldName, share.szName);
        }
        updateDefaultShare(drafts, oldName, share.szName);
    }
    Result<bool> taskRenamed = false;
    if (taskFailure.ok() && locks.tasksHeld())
        taskRenamed = netbkp::renameTaskIn(drafts, oldName, share.szName);
    if (!taskRenamed) taskFailure = taskRenamed.status();
    if (!taskFailure.ok())
        ORVA_SYSLOG_ERR("orvashare: ORVAShareSet(): %s() failed; \t\t\t\t   while Set %s to %s \n",
                        "ORVANetBkpRename", oldName, share.szName);
    updateRemovableRights(drafts, oldName, share, lists);

    SmbConf remaining;
    remaining.load(conf.text);
    folder.finish(made, remaining);
    if (Status s = commitShareChange(drafts, made, OLIB_ERR_MOVE_FAILED); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to set smb.conf with name=%s ,new name=%s", kSource, __LINE__, oldName,
                        share.szName);
        return s;
    }
    folder.committed();
    if (drafts.changed(hostPath(SZF_CRONTAB))) sys::hangUpCrond();
    if (taskRenamed.ok() && *taskRenamed) netbkp::logRename(oldName, share.szName);
    return taskFailure;
}

} // namespace

Status setShare(int level, const char *oldName, PORVASHARE share) {
    if (share == nullptr || level != 1 || share->szName == nullptr || share->szPath == nullptr)
        return err::BadArgument;
    if (Status s = checkShareRecord(*share); !s.ok()) return s;
    if (oldName != nullptr && isReservedName(oldName)) return OLIB_ERR_NO_SUCH_SHARE;

    LockGuard lock(kSmbExclusive, lockSeconds());
    if (!lock.held()) return lock.status();
    Status result;
    {
        change::Drafts drafts;
        change::Drafts::Draft *conf = nullptr;
        Status read = drafts.get(hostPath(SZF_SMB_CONF), conf);
        if (read.ok() && !conf->existed) read = err::OpenFailed;
        if (!read.ok()) return read;
        SmbConf parsed;
        parsed.load(conf->text);
        account::OwnedHash pairs;
        Lists lists;
        if (Status s = checkNameFree(parsed, oldName, share->szName); !s.ok()) return s;
        if (Status s = buildSection(*share, pairs, lists); !s.ok()) return s;
        result = oldName == nullptr ? createShare(drafts, *conf, *share, pairs)
                                    : changeShare(drafts, *conf, parsed, oldName, *share, pairs, lists);
    }
    if (!lock.release().ok()) return err::UnlockFailed;
    return result;
}

namespace {

int rebuildOne(const char *name) {
    int needed = 0;
    if (valueOrFail(get(1, name, nullptr, 0, &needed)) != 0 || needed <= 0) return fail(err::BadArgument);
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const auto share = reinterpret_cast<PORVASHARE>(buffer.data());
    if (valueOrFail(get(1, name, share, static_cast<int>(buffer.size() * sizeof(char *)), &needed)) != 1)
        return -1;
    if (share->szPath != nullptr && *share->szPath != '\0' && ORVAIsDir(share->szPath) == 0) {
        const HostPath host = hostPath(share->szPath);
        if (::mkdir(host.c_str(), 0777) != 0) return fail(err::WriteFailed);
        ::chmod(host.c_str(), 0777);
    }
    return ORVAShareSet(1, name, share) == 1 ? 1 : -1;
}

int rebuild(const char *name) {
    if (name != nullptr) return rebuildOne(name);
    int needed = 0;
    if (const Result<int> sized = enumerate(nullptr, 0, &needed, kEveryKind); !sized)
        return fail(sized.status());
    std::vector<char *> names(static_cast<size_t>(needed) / sizeof(char *) + 1);
    if (const Result<int> listed =
            enumerate(names.data(), static_cast<int>(names.size() * sizeof(char *)), &needed, kEveryKind);
        !listed)
        return fail(listed.status());
    std::vector<std::string> copies;
    for (char **at = names.data(); *at != nullptr; ++at)
        copies.emplace_back(*at);
    for (const std::string &share : copies)
        if (rebuildOne(share.c_str()) != 1) return -1;
    return 1;
}

} // namespace

Status checkShareRecord(const ORVASHARE &share) {
    if (orva::isShareName(share.szName) != 1 || isReservedName(share.szName)) {
        ORVA_SYSLOG_ERR(
            "orvashare: ORVAShareSet(): BlOLIBIsShareName() failed\t\t\t   pshareNewShare->szName=%s",
            share.szName);
        return OLIB_ERR_BAD_SHARE_NAME;
    }
    const std::string_view path(share.szPath);
    if (!liesBelowVolume(path, volumeKindOf(share.szName)) || passesThroughLink(path)) {
        ORVA_SYSLOG_ERR("%s(%d)bad share path : %s", kSource, __LINE__, share.szPath);
        return err::BadArgument;
    }
    for (const char *value :
         {share.szComment, share.szPath, share.szInvalidUsers, share.szWriteList, share.szReadList})
        if (hasControlCharacter(text(value))) return err::BadArgument;
    if (std::strlen(text(share.szComment)) > kMaxComment) return err::BadArgument;
    if ((share.nUsersRight & (ORVA_SHARE_RO | ORVA_SHARE_RW | ORVA_SHARE_NA)) == 0) return err::BadArgument;
    return Status::Ok();
}

} // namespace orva::share

using namespace orva::share;

extern "C" {

ORVA_API int ORVAShareSet(int level, const char *oldName, PORVASHARE share) {
    return ORVA_C_EDGE(-1, oneOrFail(setShare(level, oldName, share)));
}

ORVA_API int ORVAShareRebuild(const char *name) {
    return ORVA_C_EDGE(-1, rebuild(name));
}

} // extern "C"
