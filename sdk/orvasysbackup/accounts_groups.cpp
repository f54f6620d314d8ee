// The group and user-quota categories of the configuration backup: local groups with their
// descriptions and members, and the users' disk quotas per volume. The import restores every group
// of a file in one change of the group files when it can; when that fails it goes back to one
// change per group, which tells the groups apart.
#include <orva/eventlog.h>
#include <orva/group.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/raidvol.h>
#include <orva/user.h>
#include <orva/volume.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/syslog.h"
#include "raid/orvaraidvol/arrays.h"
#include "raid/orvaraidvol/status.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvablock/volume_limits.h"
#include "sdk/orvagrp/group_files.h"
#include "sdk/orvagrp/group_internal.h"
#include "sdk/orvasysbackup/accounts.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvauser/quota.h"
#include "sdk/orvavol/volume_info.h"

namespace orva::sysbkp {
namespace {

// Writes and reads back two kinds of backup record: local groups, and each user's disk limit per
// volume. An export counts or lists first, writes the header values, then one record per group or
// user, and reports a failure as a category event. An import runs in two stages: a parse function
// reads the whole body and checks its values, then returns a step that owns the parsed records and
// applies them later. The order of fields written by the export functions must match the order in
// which the parse functions read them, since the reads go strictly by position.
constexpr long kGroupId = 0x200;
constexpr long kUserQuotaId = 0x1000000;
constexpr unsigned kGroupExportFailed = ORVA_EVENT_SYSBKP_GROUP_EXPORT_FAILED;
constexpr unsigned kGroupImportFailed = ORVA_EVENT_SYSBKP_GROUP_IMPORT_FAILED;
constexpr unsigned kGroupNoRoom = ORVA_EVENT_SYSBKP_GROUP_NO_ROOM;
constexpr unsigned kQuotaExportFailed = ORVA_EVENT_SYSBKP_USER_EXPORT_FAILED;
constexpr unsigned kQuotaImportFailed = ORVA_EVENT_SYSBKP_USER_QUOTA_IMPORT_FAILED;
constexpr int kLocalGroup = 1;
// Groups whose record carries this gid are passed over by both import paths. That test is the only
// use the import makes of a record's gid: the list handed to the group setter holds names only.
constexpr long kUsersGid = ORVA_GID_USERS;
constexpr int kDescriptionSize = 492;
// The data arrays are md2 to md5; the single data partition of a model without arrays is hda3.
constexpr int kFirstArray = 2;
constexpr int kMaxArrays = 4;
constexpr char kArrayBase[] = "/dev/md";
constexpr char kDiskBase[] = "/dev/hda";
constexpr int kDataPartition = 3;
// The largest limit the quota setter takes: the 32-bit count of KiB blocks, in whole MiB.
constexpr long kMaxQuotaMiB = 4194303;

// A user's quota on a device node, the node taken as ORVAUserQuotaGet and ORVAUserQuotaSet take a
// caller's path: 0, or -1 with the code set.
int getQuota(const char *name, const char *device, float *out) {
    const PathArgument node(device);
    return node.refused() ? -1 : zeroOrFail(user::quotaGet(name, node.appliance(), out));
}

int setQuota(const char *name, const char *device, float limit) {
    const PathArgument node(device);
    return node.refused() ? -1 : zeroOrFail(user::quotaSet(name, node.appliance(), &limit));
}

// The RAID answers report through their own code: the library error code and errno stay as they
// were.
bool raidSupported() {
    ErrorStateKeeper keep;
    return block::supportRaid();
}

Status listArrays(int &mask, int &first, int &count) {
    ErrorStateKeeper keep;
    return raidvol::enumerate(&mask, &first, &count);
}

// Asks twice: the first call has no buffer and only learns the bytes needed, the second fills a
// buffer of that size. None means a failed call or nothing to list, so a caller never gets an
// empty list from a size of 0.
std::optional<std::vector<std::string>> localGroupNames() {
    int needed = 0;
    if (Status s = grp::groupEnum(ORVA_GROUP_ENUM_LOCAL, nullptr, 0, &needed).status(); !s.ok()) {
        setErrorCode(s.code());
        return std::nullopt;
    }
    if (needed <= 0) return std::nullopt;
    // The buffer is made of pointers because the list starts with a pointer array, which needs
    // that alignment. The division rounds down, so one element is added: 100 bytes with 8-byte
    // pointers give 12 + 1 = 13 elements, 104 bytes.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    if (Status s = grp::groupEnum(ORVA_GROUP_ENUM_LOCAL, buffer.data(), size, &needed).status(); !s.ok()) {
        setErrorCode(s.code());
        return std::nullopt;
    }
    // The names are copied into strings here because the buffer is gone once the function returns.
    std::vector<std::string> names;
    for (char **name = buffer.data(); *name != nullptr; ++name)
        names.emplace_back(*name);
    return names;
}

// One unfit member name refuses the whole record. IMCIGroupGet calls this while the body is still
// being parsed, so such a record ends the import before any group is changed.
bool groupRecordFits(const GroupRecord &record) {
    if (!grp::isAcceptableGroupName(record.name.c_str()) ||
        !grp::isAcceptableDescription(record.name.c_str(), record.description.c_str()))
        return false;
    for (const std::string &member : record.members)
        if (grp::isUnfitMemberName(member)) return false;
    return true;
}

// The volume a device entry of the file names: array N+1 holds volume N, partition 3 of the disk
// volume 1. None for a number no volume can have.
std::optional<int> volumeOf(const QuotaEntry &entry) {
    // "/dev/md" with 2 gives volume 1 and with 5 gives volume 4, while 6 gives 5 and is refused.
    // "/dev/hda" with 3 gives volume 1. The number comes straight from the file, so it is widened
    // before the subtraction, which keeps the lowest 32-bit long from overflowing.
    const long long volume = entry.base == kArrayBase ? static_cast<long long>(entry.number) - 1
                                                      : static_cast<long long>(entry.number) - 2;
    if (volume < 1 || volume > kMaxArrays) return std::nullopt;
    return static_cast<int>(volume);
}

// Whether the file's limit goes on this appliance's volume: the device of the volume here, which
// on a model without arrays is not the array the exporting appliance named.
std::optional<std::string> deviceHere(const QuotaEntry &entry) {
    const std::optional<int> volume = volumeOf(entry);
    if (!volume) return std::nullopt;
    ORVAVOLINFO info{};
    if (const Status got = volume::infoGet(*volume, &info); !got.ok()) {
        setErrorCode(got.code());
        return std::nullopt;
    }
    // A volume in another state or not writable gives no device, just as an unknown volume does.
    // applyQuotas then skips the entry without counting it as a failure.
    if (info.state != 1 || info.svi_writeable != 1) return std::nullopt;
    return std::string(info.szDevice);
}

// A failed limit does not stop the loop: the remaining entries and users are still tried, and the
// event and the -1 come once at the end. A user who does not exist here is logged but does not
// make the import fail.
int applyQuotas(const std::vector<QuotaRecord> &records, int fOverConfig) {
    const bool supported = user::quotaSupported();
    bool ok = true;
    for (const QuotaRecord &record : records) {
        const bool exists = account::localPwName(record.name.c_str()) != nullptr;
        if (!exists)
            ORVA_SYSLOG_ERR("%s(%d)user=%s not exist", "ORVASysbkpUserQuotaImport", __LINE__,
                            record.name.c_str());
        // The lookup above comes before this test, so a missing user is logged even when nothing
        // would be set. With fOverConfig 0 no limit is touched, because every limit belongs to a
        // user who is already here.
        if (fOverConfig == 0 || !exists || !supported) continue;
        for (const QuotaEntry &entry : record.entries) {
            const std::optional<std::string> device = deviceHere(entry);
            if (!device) continue;
            // The conversion is exact: readQuotaEntry lets through at most 4194303, well below
            // 2^24, up to which a float holds every whole number.
            const float limit = static_cast<float>(entry.megabytes);
            if (setQuota(record.name.c_str(), device->c_str(), limit) != 0) {
                ORVA_SYSLOG_ERR("%s(%d): fail to set user quota, user=[%s] device=[%s]",
                                "ORVASysbkpUserQuotaImport", __LINE__, record.name.c_str(), device->c_str());
                ok = false;
            }
        }
    }
    if (ok) return 0;
    logCategoryEvent(kQuotaImportFailed);
    return -1;
}

// Reads one entry as three values in the order the export writes them: device base, number, MiB.
// Each failure has its own message, and the caller turns any of them into a refusal of the whole
// body.
std::optional<QuotaEntry> readQuotaEntry(int fd) {
    QuotaEntry entry;
    std::optional<std::string> base = readStringValue(fd);
    if (!base) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get quota device", "ORVASysbkpUserQuotaImport", __LINE__);
        return std::nullopt;
    }
    const std::optional<long> number = readLongValue(fd);
    if (!number) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get quota device number", "ORVASysbkpUserQuotaImport", __LINE__);
        return std::nullopt;
    }
    const std::optional<long> megabytes = readLongValue(fd);
    if (!megabytes) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get quota size", "ORVASysbkpUserQuotaImport", __LINE__);
        return std::nullopt;
    }
    // The base must equal one of the two known prefixes exactly, and the limit must lie in 0 to
    // 4194303. The device number is not judged here: volumeOf does that when the limit is applied,
    // and an unusable number only skips its entry.
    if ((*base != kArrayBase && *base != kDiskBase) || *megabytes < 0 || *megabytes > kMaxQuotaMiB) {
        ORVA_SYSLOG_ERR("%s(%d): quota [%s] [%ld] [%ld] cannot be set", "ORVASysbkpUserQuotaImport", __LINE__,
                        base->c_str(), *number, *megabytes);
        return std::nullopt;
    }
    return QuotaEntry{std::move(*base), *number, *megabytes};
}

} // namespace

// Writes type, name, gid, description, member count and then the members, the sequence
// IMCIGroupGet expects. The lookup and the description are finished before the first write, so a
// group that is not found leaves nothing in the file.
int IMSIWriteGroup(int fd, int type, const char *name) {
    if (type != kLocalGroup || name == nullptr) return 0;
    const ORVAGROUP *group = account::localGrName(name);
    if (group == nullptr) return 0;
    // The reader's record is overwritten by the next lookup: keep what is written.
    const std::string groupName = group->szName;
    const long gid = group->gid;
    std::vector<std::string> entries;
    for (char **member = group->pszMembers; member != nullptr && *member != nullptr; ++member)
        entries.emplace_back(*member);
    // The member field is framed by the placeholder: "nobody,alice,bob,nobody" has two members.
    std::vector<std::string> members;
    // Fewer than three entries means there is nothing between the two placeholders, so
    // "nobody,nobody" gives no members. The size test also keeps the two iterators from crossing
    // on an empty list.
    if (entries.size() >= 3) members.assign(entries.begin() + 1, entries.end() - 1);

    char description[kDescriptionSize] = "";
    int needed = 0;
    const Result<int> got = grp::getDesc(groupName.c_str(), description, sizeof description, &needed);
    if (!got.ok()) setErrorCode(got.status().code());
    // A description that cannot be read does not stop the export. The buffer is emptied, in case
    // something was put in it, and the group is written with an empty description.
    if (!got.ok() || got.value() != 1) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAGroupGetDesc failed for [%s].(%X)", __func__, __LINE__,
                        groupName.c_str(), static_cast<unsigned>(errorCode()));
        description[0] = '\0';
    }
    if (ORVASysbkpIWriteLong(fd, kLocalGroup) != 0 || ORVASysbkpIWriteString(fd, groupName.c_str()) != 0 ||
        ORVASysbkpIWriteLong(fd, gid) != 0 || ORVASysbkpIWriteString(fd, description) != 0 ||
        ORVASysbkpIWriteLong(fd, static_cast<long>(members.size())) != 0)
        return -1;
    for (const std::string &member : members)
        if (ORVASysbkpIWriteString(fd, member.c_str()) != 0) return -1;
    return 1;
}

int IMSIGroupRead(int fd, int type) {
    const std::optional<std::vector<std::string>> names = localGroupNames();
    if (!names) {
        ORVA_SYSLOG_ERR("%s(%d): get no group?  cbAlloc is 0", __func__, __LINE__);
        return -1;
    }
    int written = 0;
    for (const std::string &name : *names) {
        // A 0 counts as a failure here too: a type other than 1, or a group deleted between the
        // listing and this lookup, ends the export with -1 instead of leaving a gap in the
        // records.
        if (IMSIWriteGroup(fd, type, name.c_str()) != 1) {
            ORVA_SYSLOG_ERR("%s(%d): call IMSIWriteGroup return non 0", __func__, __LINE__);
            return -1;
        }
        ++written;
    }
    return written;
}

int IMCIGroupGetLimit() {
    const Result<int> total = grp::groupTotalNum(ORVA_GROUP_ENUM_LOCAL);
    if (!total) return fail(total.status());
    const int groups = total.value();
    const auto max = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "maxgroups", 32);
    // Without a usable "maxgroups" there is no room for new groups, but this is not an error:
    // groups that exist can still be changed.
    if (!max || max->value.empty()) return 0;
    const long room = std::strtol(max->value.c_str(), nullptr, 10) - groups;
    // With a limit of 256 and 250 groups the room is 6; with 260 groups it would be -4 and becomes
    // 0. The floor matters because IMCIGroupMerge takes -1 as a failed reading.
    return room < 0 ? 0 : static_cast<int>(room);
}

int IMCIGroupGet(int fd, GroupRecord &record) {
    // Each read happens only when the one before it succeeded, and a failure passes down the chain
    // as an empty value. Testing the count alone therefore proves that all five values are there
    // before they are dereferenced below.
    const std::optional<long> type = readLongValue(fd);
    std::optional<std::string> name = type ? readStringValue(fd) : std::nullopt;
    const std::optional<long> gid = name ? readLongValue(fd) : std::nullopt;
    std::optional<std::string> description = gid ? readStringValue(fd) : std::nullopt;
    const std::optional<long> count = description ? readLongValue(fd) : std::nullopt;
    if (!count || *count < 0) return -1;
    GroupRecord read{std::move(*name), *gid, std::move(*description), {}};
    // The list grows with the members really read, so a huge count in the file reserves no memory
    // and ends at the first read that fails.
    for (long i = 0; i < *count; ++i) {
        std::optional<std::string> member = readStringValue(fd);
        if (!member) return -1;
        read.members.push_back(std::move(*member));
    }
    if (!groupRecordFits(read)) {
        ORVA_SYSLOG_ERR("%s(%d): group [%s] cannot be restored as it stands", __func__, __LINE__,
                        read.name.c_str());
        return -1;
    }
    // The caller's record is assigned only after every check, so on -1 it still holds what it held
    // before.
    record = std::move(read);
    return 0;
}

namespace {

// The group's ORVAGROUPMEMBERS list: its name, its members and the end mark.
std::vector<char *> memberList(const GroupRecord &record) {
    std::vector<char *> list;
    list.push_back(const_cast<char *>(record.name.c_str()));
    for (const std::string &member : record.members)
        list.push_back(const_cast<char *>(member.c_str()));
    list.push_back(nullptr);
    return list;
}

void refuseForRoom(const GroupRecord &record, int room) {
    ORVA_SYSLOG_ERR("while group[%s] importing, count exceed [%d]", record.name.c_str(), room);
    logCategoryEvent(kGroupNoRoom, record.name.c_str());
}

// Every group of the file restored by the calls that one group at a time would make - ORVAGroupSet
// and ORVAGroupSetDesc - on the group files read once, and committed as one change: a restore of
// a few hundred groups rewrites the files once rather than a few times per group, and what they
// hold at the end is what one change per group gives. Nothing, with nothing changed, when a group
// could not be applied or the files could not be read or committed: one change per group then
// tells the groups apart.
std::optional<bool> applyGroupsTogether(const std::vector<GroupRecord> &groups, int fOverConfig, int room) {
    // The lock is taken before the group files are read and kept until after the commit, so the
    // copy being edited matches what is replaced. Leftovers are removed only once the lock is
    // held.
    LockGuard lock(grp::kLockAccountsExclusive, grp::kLockSeconds);
    if (!lock.held()) return std::nullopt;
    grp::removeLeftovers(OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB);
    grp::GroupFiles files;
    // Refusals are collected and not reported at once. If a later group makes this function give
    // up, the one-by-one path runs through all groups again and reports them itself, so reporting
    // here would log them twice. The pointers stay valid because the caller's vector does not
    // change.
    std::vector<std::pair<const GroupRecord *, int>> refused;
    for (const GroupRecord &record : groups) {
        if (record.gid == kUsersGid) continue;
        std::optional<grp::FoundGroup> found;
        if (!files.find(record.name.c_str(), found).ok()) return std::nullopt;
        // A group that exists is left alone when overwriting is off, and this is no failure. The
        // test comes before the room check, so only groups that would be created can be refused
        // for room.
        if (found && fOverConfig == 0) continue;
        if (!found && room < 1) {
            refused.emplace_back(&record, room);
            continue;
        }
        std::vector<char *> list = memberList(record);
        // A null name asks for a new group; otherwise the group is addressed by the name found in
        // the files. The description is set last, when a new group is already in the edited files.
        // Any failure in the chain returns before the commit, so the files on disk are untouched.
        const char *existing = found ? found->name.c_str() : nullptr;
        if (!grp::groupSetArgumentsFit(1, 1, existing, list.data()) ||
            zeroOrFail(files.set(existing, list.data())) != 0 ||
            !grp::isAcceptableDescription(record.name.c_str(), record.description.c_str()) ||
            zeroOrFail(files.setDescription(record.name.c_str(), record.description.c_str())) != 0)
            return std::nullopt;
        // Only a created group uses up room: with room 2 and three new groups, the third is
        // refused. The count is this function's own copy, so the one-by-one path starts again from
        // the full number.
        if (!found) --room;
    }
    if (Status s = files.commit(OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB); !s.ok()) return std::nullopt;
    for (const auto &[record, left] : refused)
        refuseForRoom(*record, left);
    // From here on the answer must not be empty, because the changes are committed and an empty
    // answer would make IMCIGroupMerge apply them all again. A refused group or a failed lock
    // release gives false, which fails the category without a second pass.
    return refused.empty() && lock.release().ok();
}

} // namespace

int IMCIGroupSet(const GroupRecord &record, int &room, int fOverConfig) {
    const ORVAGROUP *found = nullptr;
    if (!grp::findGroup(record.name.c_str(), found).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to look group [%s] up", __func__, __LINE__, record.name.c_str());
        return -1;
    }
    if (found != nullptr && fOverConfig == 0) return 0;
    // The name is copied so that the calls below do not depend on the looked-up record staying as
    // it is.
    const std::optional<std::string> existing =
        found != nullptr ? std::optional<std::string>(found->szName) : std::nullopt;
    std::vector<char *> list = memberList(record);
    if (existing) {
        if (Status s = grp::groupSet(1, 1, existing->c_str(), list.data()); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): fail from ORVAGroupSet, setting [%s]", __func__, __LINE__,
                            record.name.c_str());
            return -1;
        }
    } else {
        if (room < 1) {
            refuseForRoom(record, room);
            return -1;
        }
        if (Status s = grp::groupSet(1, 1, nullptr, list.data()); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): fail from ORVAGroupSet, adding [%s]", __func__, __LINE__,
                            record.name.c_str());
            return -1;
        }
        // Counted before the description is set: the group exists from here on and takes up a
        // place even if the next step fails.
        --room;
    }
    // A failure here returns -1 although the group itself has already been created or changed;
    // nothing is rolled back.
    if (Status s = grp::setDesc(record.name.c_str(), record.description.c_str()); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): fail from ORVAGroupSetDesc, setting [%s]", __func__, __LINE__,
                        record.description.c_str());
        return -1;
    }
    return 1;
}

int IMCIGroupMerge(const std::vector<GroupRecord> &groups, int fOverConfig) {
    int room = IMCIGroupGetLimit();
    if (room == -1) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get limit", __func__, __LINE__);
        logCategoryEvent(kGroupImportFailed);
        return -1;
    }
    // Three answers are possible: true is done, false is applied but with a failure, and empty
    // means nothing was changed. Only the empty one leads to the loop below, which goes on after a
    // failed group so that the others are still restored.
    std::optional<bool> ok = applyGroupsTogether(groups, fOverConfig, room);
    if (!ok) {
        ok = true;
        for (const GroupRecord &group : groups) {
            if (group.gid == kUsersGid) continue;
            if (IMCIGroupSet(group, room, fOverConfig) < 0) {
                ORVA_SYSLOG_ERR("%s(%d): fail from IMCIGroupSet", __func__, __LINE__);
                ok = false;
            }
        }
    }
    if (*ok) return 0;
    logCategoryEvent(kGroupImportFailed);
    return -1;
}

int ORVASysbkpGroupExport(int fd) {
    if (fd < 0) return -1;
    const bool written = writeRecord(fd, kGroupId, [fd] {
        const Result<int> counted = grp::groupTotalNum(ORVA_GROUP_ENUM_LOCAL);
        if (!counted) setErrorCode(counted.status().code());
        const int total = counted ? counted.value() : -1;
        // A total of 0 is refused like a failed count, so the export needs at least one local
        // group.
        if (total <= 0) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAGroupTotalNum return err, errno =%d", "ORVASysbkpGroupExport",
                            __LINE__, errno);
            return false;
        }
        if (ORVASysbkpIWriteLong(fd, total) != 0) return false;
        const int records = IMSIGroupRead(fd, kLocalGroup);
        // The count written first must be the number of records that follow it.
        return records == total;
    });
    if (written) return 0;
    logCategoryEvent(kGroupExportFailed);
    return -1;
}

// Reads the whole body before anything is applied. An empty ApplyStep stands for a malformed body,
// and the event has been logged by then. The version is not used: every version is read by the
// same layout.
ApplyStep parseGroupBody(int fd, int) {
    auto malformed = [](const char *what) {
        ORVA_SYSLOG_ERR("%s(%d): %s", "ORVASysbkpGroupImport", __LINE__, what);
        logCategoryEvent(kGroupImportFailed);
        return ApplyStep{};
    };
    const std::optional<long> count = readLongValue(fd);
    if (!count) return malformed("fail to read number of group");
    std::vector<GroupRecord> groups;
    for (long i = 0; i < *count; ++i) {
        GroupRecord group;
        if (IMCIGroupGet(fd, group) != 0) return malformed("fail to read group");
        groups.push_back(std::move(group));
    }
    // Leftover values mean that the count and the records disagree, so the body is refused even
    // though each group was read well.
    if (!atBodyEnd(fd)) return malformed("values left after the last group");
    // The step takes the records with it, because it runs after this function has returned.
    return [groups = std::move(groups)](int fOverConfig) { return IMCIGroupMerge(groups, fOverConfig); };
}

int ORVASysbkpGroupImport(int fd, int version, int fOverConfig) {
    return importWith(parseGroupBody, fd, version, fOverConfig);
}

// Writes the name, then one entry per device. Without RAID support that is "/dev/hda" and 3, and
// the array arguments are ignored. With it, bit i of the mask stands for array i + 2: mask 5 with
// two arrays writes md2 and md4.
int ORVASysbkpIWriteUserQuota(const char *name, int fd, int blSupportRaid, int iRaidDevNum, int arrayMask) {
    if (ORVASysbkpIWriteString(fd, name) != 0) return -1;
    auto writeEntry = [&](const char *base, int number) {
        char device[32];
        std::snprintf(device, sizeof device, "%s%d", base, number);
        float quota[2] = {0, 0};
        // The range is checked before the cast below, since converting a NaN or a float too large
        // for a long is undefined. The cast drops the fraction, so 1536.7 MiB is written as 1536.
        if (getQuota(name, device, quota) != 0 || !std::isfinite(quota[0]) || quota[0] < 0 ||
            quota[0] > static_cast<float>(kMaxQuotaMiB + 1)) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get user quota,user=[%s]", "ORVASysbkpIWriteUserQuota", __LINE__,
                            name);
            return false;
        }
        return ORVASysbkpIWriteString(fd, base) == 0 && ORVASysbkpIWriteLong(fd, number) == 0 &&
               ORVASysbkpIWriteLong(fd, static_cast<long>(quota[0])) == 0;
    };
    if (blSupportRaid == 0) return writeEntry(kDiskBase, kDataPartition) ? 0 : -1;
    int written = 0;
    for (int i = 0; i < kMaxArrays && written < iRaidDevNum; ++i) {
        if ((arrayMask & (1 << i)) == 0) continue;
        if (!writeEntry(kArrayBase, i + kFirstArray)) return -1;
        ++written;
    }
    // The file's header promises the same number of entries for every user. A mask with fewer bits
    // than iRaidDevNum is therefore a failure: the reader would take the next user's name for a
    // device.
    return written == iRaidDevNum ? 0 : -1;
}

int ORVASysbkpUserQuotaExport(int fd) {
    if (fd < 0) return -1;
    // Without quota support the export succeeds and writes no record at all.
    if (!user::quotaSupported()) return 0;
    const std::optional<std::vector<std::string>> names = localUserNames();
    if (!names) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get user enum size", __func__, __LINE__);
        return -1;
    }
    const int raid = raidSupported() ? 1 : 0;
    const bool written = writeRecord(fd, kUserQuotaId, [&] {
        if (ORVASysbkpIWriteLong(fd, static_cast<long>(names->size())) != 0 ||
            ORVASysbkpIWriteLong(fd, raid) != 0)
            return false;
        int mask = 0, count = 0;
        if (raid == 1) {
            int first = 0;
            if (const Status listed = listArrays(mask, first, count); !listed.ok()) {
                // This code means that there are no arrays, not that the listing failed. Mask and
                // count become 0, and each user's record is then just the name.
                if (listed.code() != ORVA_RAIDVOL_ERR_NOT_LISTED) {
                    ORVA_SYSLOG_ERR("(%s)%s(%d)(%d):Failed to Enum Raid volume", "accounts",
                                    "ORVASysbkpUserQuotaExport", __LINE__, listed.code());
                    return false;
                }
                ORVA_SYSLOG_ERR("(%s)%s(%d)(%d):No Raid volume need to be backup", "accounts",
                                "ORVASysbkpUserQuotaExport", __LINE__, listed.code());
                mask = count = 0;
            }
            // The array count is written only after a RAID flag of 1, and then even when it is 0,
            // because the parse step decides by the flag whether to read it.
            if (ORVASysbkpIWriteLong(fd, count) != 0) return false;
        }
        for (const std::string &name : *names)
            if (ORVASysbkpIWriteUserQuota(name.c_str(), fd, raid, count, mask) != 0) return false;
        return true;
    });
    if (written) return 0;
    logCategoryEvent(kQuotaExportFailed);
    return -1;
}

ApplyStep parseUserQuotaBody(int fd, int) {
    auto malformed = [](const char *what) {
        ORVA_SYSLOG_ERR("%s(%d): %s", "ORVASysbkpUserQuotaImport", __LINE__, what);
        logCategoryEvent(kQuotaImportFailed);
        return ApplyStep{};
    };
    const std::optional<long> count = readLongValue(fd);
    const std::optional<long> raid = count ? readLongValue(fd) : std::nullopt;
    // The flag is read only after the count succeeded, so this one test also covers the count used
    // in the loop below.
    if (!raid || (*raid != 0 && *raid != 1)) return malformed("fail to read the quota header");
    // One device per user is the layout without RAID. With the flag at 1 the array count replaces
    // it, and a count of 0 gives users without entries.
    long devices = 1;
    if (*raid == 1) {
        const std::optional<long> arrays = readLongValue(fd);
        if (!arrays || *arrays < 0 || *arrays > kMaxArrays) return malformed("fail to read the array count");
        devices = *arrays;
    }
    std::vector<QuotaRecord> records;
    for (long i = 0; i < *count; ++i) {
        std::optional<std::string> name = readStringValue(fd);
        if (!name || name->empty() || account::isUnfitAccountText(*name, true))
            return malformed("fail to read user name");
        QuotaRecord record{std::move(*name), {}};
        for (long d = 0; d < devices; ++d) {
            std::optional<QuotaEntry> entry = readQuotaEntry(fd);
            if (!entry) return malformed("fail to read a quota device");
            record.entries.push_back(std::move(*entry));
        }
        records.push_back(std::move(record));
    }
    if (!atBodyEnd(fd)) return malformed("values left after the last user");
    return [records = std::move(records)](int fOverConfig) { return applyQuotas(records, fOverConfig); };
}

int ORVASysbkpUserQuotaImport(int fd, int version, int fOverConfig) {
    return importWith(parseUserQuotaBody, fd, version, fOverConfig);
}

} // namespace orva::sysbkp
