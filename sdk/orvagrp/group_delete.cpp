// Deleting local groups: their lines leave "/etc/group" (a group mapped to an NT group turns back
// into the NT placeholder), their "@name" elements leave the user lists of smb.conf and their
// descriptions go, committed as one change under lock_gr and lock_smb.
#include "sdk/orvagrp/group_delete.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include <orva/group.h>
#include <orva/lock.h>
#include <orva/service.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/orvafile/change.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvagrp/group_internal.h"

namespace orva::grp {
namespace {

using account::AccountFile;

constexpr unsigned kLockDelete = OLIB_LOCK_GR | OLIB_LOCK_SMB | 0x6;
// Keys are the upper-cased names, which the index holds up to this length.
constexpr size_t kNameKeyMax = 128;
int lockSeconds = kLockSeconds;

constexpr std::string_view kListKeys[] = {
    "\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="};

// A field that must be a number: digits only, and small enough for an int.
std::optional<long> numberField(std::string_view field) {
    if (field.empty() || field.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<std::string_view> splitFields(std::string_view text, size_t most) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t colon = fields.size() + 1 < most ? text.find(':') : std::string_view::npos;
        fields.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return fields;
        text.remove_prefix(colon + 1);
    }
}

bool marksDeleted(const std::string *value) {
    return value != nullptr && (value->starts_with('N') || value->starts_with('L'));
}

// Tells which of a pass's two opens failed, for the log.
bool readable(account::AccountFile file) {
    return ::access(hostPath(account::accountFilePath(file)).c_str(), R_OK) == 0;
}

// The mark of a group, none when it was not asked for.
const std::string *markOf(const DeleteIndex &index, const std::string &key) {
    const auto found = index.find(key);
    return found != index.end() ? &found->second : nullptr;
}

const std::string *valueOf(const DeleteIndex &index, std::string_view name) {
    const std::optional<std::string> key = caselessKey(name);
    return key ? markOf(index, *key) : nullptr;
}

} // namespace

void setDeleteLockSeconds(int seconds) {
    lockSeconds = seconds;
}

GroupLineEdit editGroupLine(std::string_view line, const DeleteIndex &index) {
    GroupLineEdit edit;
    const std::string_view end = account::lineEnd(line);
    const std::string_view text = line.substr(0, line.size() - end.size());
    if (text.starts_with('+') || text.starts_with('#') || text.find(':') == std::string_view::npos)
        return edit;
    // name:password:gid:members, then type:NT name:rid when the group is mapped to Windows; the rid
    // takes the rest of the line.
    const std::vector<std::string_view> fields = splitFields(text, 7);
    // A malformed line is nobody's to drop: it is logged and left where it is.
    if (fields.size() < 4) {
        ORVA_SYSLOG_ERR("orvagroup: SDKIModifyGroupFile(): format error; [szBuf] == [%s]\n",
                        std::string(line).c_str());
        return edit;
    }
    const bool mapped = fields.size() > 4;
    std::optional<long> type;
    if (mapped) {
        type = numberField(fields[4]);
        if (!type || (*type & ORVA_GROUP_NT) == 0) {
            ORVA_SYSLOG_ERR("orvagroup: SDKIModifyGroupFile(): format error; [szType] == [%s]\n",
                            std::string(fields[4]).c_str());
            return edit;
        }
        if (fields.size() < 7 || fields[5].empty()) {
            ORVA_SYSLOG_ERR("orvagroup: SDKIModifyGroupFile(): format error; [szNameN] == [%s]\n",
                            std::string(line).c_str());
            return edit;
        }
    }
    const std::optional<long> gid = numberField(fields[2]);
    if (!gid) {
        ORVA_SYSLOG_ERR("orvagroup: SDKIModifyGroupFile(): format error; [szBuf] == [%s]\n",
                        std::string(line).c_str());
        return edit;
    }
    // A name that cannot be upper-cased was never asked for: every requested name could be.
    const std::optional<std::string> key = caselessKey(fields[0]);
    if (!key || markOf(index, *key) == nullptr) return edit;
    edit.key = *key;

    if (!mapped) {
        if (*gid < ORVA_GID_FIRST) {
            ORVA_SYSLOG_ERR("orvagroup: SDKIModifyGroupFile(): Can't delete domain group; [szName] == [%s]\n",
                            std::string(fields[0]).c_str());
            return edit;
        }
        edit.action = GroupLineEdit::Drop;
        edit.mark = kDeletedLocal;
        edit.counted = true;
        return edit;
    }
    if ((*type & ORVA_GROUP_LOCAL) == 0) {
        // The placeholder of an NT group stays; only its share-list elements go.
        edit.mark = kKeptPlaceholder;
        return edit;
    }
    const std::string_view ntName = fields[5];
    edit.action = GroupLineEdit::Replace;
    edit.mark = kDemotedToPlaceholder;
    edit.counted = true;
    edit.replacement = std::string(ntName) + ":x:" + std::string(fields[2]) + ":" + std::string(fields[3]) +
                       ":" + std::to_string(*type & ~ORVA_GROUP_LOCAL) + ":" + std::string(ntName) + ":" +
                       std::string(fields[6]) + std::string(end);
    return edit;
}

std::optional<std::string> editShareListLine(std::string_view line, const DeleteIndex &index) {
    std::string_view key;
    for (std::string_view candidate : kListKeys)
        if (line.starts_with(candidate)) key = candidate;
    if (key.empty()) return std::nullopt;
    // The last element is compared without the line end, so that "@staff\n" is "@staff".
    const std::string_view end = account::lineEnd(line);
    std::string_view list = line.substr(key.size(), line.size() - key.size() - end.size());
    std::string kept;
    bool removed = false;
    bool first = true;
    for (size_t comma;; list.remove_prefix(comma + 1)) {
        comma = list.find(',');
        const std::string_view element = list.substr(0, comma);
        if (element.starts_with('@') && marksDeleted(valueOf(index, element.substr(1)))) {
            removed = true;
        } else {
            if (!first) kept += ',';
            kept += element;
            first = false;
        }
        if (comma == std::string_view::npos) break;
    }
    // A list left empty would mean something else ("valid users=" admits everyone): such a line is
    // kept, as the user deletion keeps it.
    if (!removed || first) return std::nullopt;
    return std::string(key) + kept + std::string(end);
}

int SDKIModifyGroupFile(DeleteIndex &index, account::TempFiles &files) {
    ScopeExit discard([&] { files.discard(AccountFile::Group); });
    account::FilePass pass(AccountFile::Group, files);
    if (Status s = pass.open(); !s.ok()) {
        ORVA_SYSLOG_ERR(readable(AccountFile::Group)
                            ? "orvagroup: SDKIModifyGroupFile(): fopen(SZF_GROUP_TMP, \"w\") failed\n"
                            : "orvagroup: SDKIModifyGroupFile(): fopen(SZF_GROUP, \"r\") failed\n");
        return fail(s);
    }
    int count = 0;
    std::string_view line;
    while (pass.next(line)) {
        const GroupLineEdit edit = editGroupLine(line, index);
        if (edit.mark != nullptr) {
            // A placeholder read later does not undo what an earlier line of the name did.
            std::string &now = index[edit.key];
            if (edit.counted || now.empty()) now = edit.mark;
        }
        if (edit.counted) ++count;
        if (edit.action == GroupLineEdit::Drop) continue;
        const std::string_view out = edit.action == GroupLineEdit::Replace ? edit.replacement : line;
        if (Status s = pass.write(out); !s.ok()) {
            ORVA_SYSLOG_ERR("orvagroup: SDKIModifyGroupFile(): fputs(szBuf, pfStreamOut) failed; [szBuf] == "
                            "[%s]; %d\n",
                            std::string(out).c_str(), __LINE__);
            return fail(s);
        }
    }
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR(
            s.code() == err::ReadFailed
                ? "orvagroup: SDKIModifyGroupFile(): [lineLen] set by fgetln(pfStreamIn, &lineLen) "
                  "<= 0;\n"
                : "orvagroup: SDKIModifyGroupFile(): fclose(pfStreamOut) failed!\n");
        return fail(s);
    }
    if (count > 0) discard.dismiss();
    return count;
}

int SDKIDelGrpInSmbConf(const DeleteIndex &index, account::TempFiles &files) {
    ScopeExit discard([&] { files.discard(AccountFile::SmbConf); });
    account::FilePass pass(AccountFile::SmbConf, files);
    if (Status s = pass.open(); !s.ok()) {
        ORVA_SYSLOG_ERR(readable(AccountFile::SmbConf)
                            ? "orvagroup: SDKIDelGrpInSmbConf(): fopen(SZF_SMBCONF_TMP, \"w\") failed\n"
                            : "orvagroup: SDKIDelGrpInSmbConf(): fopen(SZF_SMBCONF, \"r\") failed\n");
        return fail(s);
    }
    bool changed = false;
    std::string_view line;
    while (pass.next(line)) {
        const std::optional<std::string> edited = editShareListLine(line, index);
        changed = changed || edited.has_value();
        const std::string_view out = edited ? std::string_view(*edited) : line;
        if (Status s = pass.write(out); !s.ok()) {
            ORVA_SYSLOG_ERR("orvagroup: SDKIDelGrpInSmbConf(): fputs(szBuf, pfStreamOut) failed; [szBuf] == "
                            "[%s]\n",
                            std::string(out).c_str());
            return fail(s);
        }
    }
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR(
            s.code() == err::ReadFailed
                ? "orvagroup: SDKIDelGrpInSmbConf(): [lineLen] set by fgetln(pfStreamIn, &lineLen) "
                  "<= 0;\n"
                : "orvagroup: SDKIDelGrpInSmbConf(): fclose(pfStreamOut) failed!\n");
        return fail(s);
    }
    if (!changed) return 0;
    discard.dismiss();
    return 1;
}

Status SDKIDelRenameTmpFile(account::TempFiles &files, io::SafeRewrite *descriptions) {
    change::Change change({OLIB_LOCK_GR | OLIB_LOCK_SMB, {}});
    for (AccountFile file : {AccountFile::Group, AccountFile::SmbConf}) {
        if (!files.written(file)) continue;
        if (Status s = change.replaceFile(files.at(file)); !s.ok()) return s;
    }
    if (descriptions != nullptr && descriptions->pending()) {
        if (Status s = change.replaceFile(*descriptions); !s.ok()) return s;
    }
    if (Status s = change.commit(); !s.ok()) {
        ORVA_SYSLOG_ERR("orvagroup: SDKIDelRenameTmpFile(): committing %s and %s failed\n", SZF_GROUP,
                        SZF_SMB_CONF);
        return s.code() == err::RenameFailed ? Status(err::SystemCallFailed) : s;
    }
    return Status::Ok();
}

Status SDKIRemoveTmpFiles() {
    // Descriptions are rewritten through copies of their own names.
    io::removeDeadCopies(hostPath(SZF_GROUP_DESC));
    bool failed = false;
    for (AccountFile file : {AccountFile::Group, AccountFile::SmbConf}) {
        io::removeDeadCopies(hostPath(account::accountFilePath(file)));
        const HostPath temporary = hostPath(account::accountTempPath(file));
        struct stat st;
        if (::lstat(temporary.c_str(), &st) != 0) continue;
        if (std::remove(temporary.c_str()) != 0) {
            ORVA_SYSLOG_ERR(file == AccountFile::Group
                                ? "orvagroup: SDKIRemoveTempFiles(): remove(SZF_GROUP_TMP) failed\n"
                                : "orvagroup: SDKIRemoveTmpFiles(): remove(SZF_SMBCONF_TMP) failed\n");
            failed = true;
        }
    }
    return failed ? Status(err::WriteFailed) : Status::Ok();
}

namespace {

// Everything the deletion does under its locks.
int deleteLocked(char **names, int n) {
    // Temporary files left by a deletion or user change that did not end are never ours to commit.
    // One that could not be removed leaves its code stored, and the deletion goes on.
    (void)zeroOrFail(SDKIRemoveTmpFiles());

    DeleteIndex index;
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
        const std::optional<std::string> key = caselessKey(names[i]);
        if (!key || key->size() > kNameKeyMax) {
            ORVA_SYSLOG_ERR("orvagroup: SDKIGroupDelete(): OLIBUnicodeUTF8StrUpper() failed; [pszList[%d]] = "
                            "[%s]\n",
                            i, names[i]);
            return fail(err::BadArgument);
        }
        if (!index.emplace(*key, "").second) {
            ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): SzOLIBSzHashGetValue(*pslhashDel, szNameUpper); "
                            "\t\t\t\t   Duplicate group names; szNameUpper = [%s]\n",
                            key->c_str());
            continue;
        }
        keys.push_back(*key);
    }
    syslogf(LOG_INFO, "orvagroup: iNumDel = [%d]\n", static_cast<int>(keys.size()));

    account::TempFiles files;
    const int count = SDKIModifyGroupFile(index, files);
    if (count < 0) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): SDKIModifyGroupFile() returned -1!\n");
        return -1;
    }
    // A kept NT placeholder changes no line, yet its elements leave the share lists all the same.
    std::vector<std::string> gone;
    bool anyMarked = false;
    for (const std::string &key : keys) {
        const std::string *value = markOf(index, key);
        anyMarked = anyMarked || marksDeleted(value);
        if (value != nullptr && (*value == kDeletedLocal || *value == kDemotedToPlaceholder))
            gone.push_back(key);
    }
    if (anyMarked && SDKIDelGrpInSmbConf(index, files) < 0) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): SDKIDelGrpInSmbConf() returned -1!\n");
        return -1;
    }
    // A description left behind would be read for the next group of the name.
    io::SafeRewrite descriptions;
    if (Status s = dropDescriptions(gone, descriptions); !s.ok()) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): removing the descriptions failed (%X)\n",
                        static_cast<unsigned>(s.code()));
        return fail(s);
    }
    if (Status s = SDKIDelRenameTmpFile(files, &descriptions); !s.ok()) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): SDKIDelRenameTmpFile() failed!\n");
        return fail(s);
    }
    return count;
}

int groupDelete(char **names, int n) {
    bool bad = names == nullptr || n <= 0;
    for (int i = 0; !bad && i < n; ++i)
        bad = names[i] == nullptr;
    if (bad) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): Bad arguments; nItem = [%d], pszList = [%p]\n", n,
                        static_cast<void *>(names));
        return fail(err::BadArgument);
    }
    LockGuard lock(kLockDelete, lockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): ErrOLIBFileLock() failed\n");
        return fail(err::LockFailed);
    }
    // The temporary files of a pass that failed go with the pass; those of a commit that failed
    // after its record stay for the next holder of the locks, which completes it.
    int result = deleteLocked(names, n);
    if (!lock.release().ok()) {
        ORVA_SYSLOG_ERR("orvagroup: ORVAGroupDelete(): OLIBErrOLIBFileUnlock() failed\n");
        return fail(err::UnlockFailed);
    }
    return result;
}

} // namespace
} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupDelete(char **names, int n) {
    return ORVA_C_EDGE(-1, orva::grp::groupDelete(names, n));
}

} // extern "C"
