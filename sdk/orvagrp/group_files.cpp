#include "sdk/orvagrp/group_files.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include <orva/check.h>
#include <orva/group.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/service.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/change.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/linematch.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvastr/colon.h"
#include "lib/unicode/utf8_text.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/rewriters.h"

namespace orva::grp {
namespace {

constexpr std::string_view kIndexKey = "_@GID__INDEX@_";
constexpr std::string_view kListKeys[] = {
    "\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="};

// "name:x:gid:nobody,members,nobody": the frame of "nobody" that the list rewriters rely on.
std::string groupLineText(const std::string &name, int gid, const std::string &memberText) {
    std::string line = name + ":x:" + std::to_string(gid) + ":nobody,";
    if (!memberText.empty()) line += memberText + ",";
    return line + "nobody";
}

std::string windowsTail(int type, const std::string &ntName, unsigned long rid) {
    return ":" + std::to_string(type) + ":" + ntName + ":" + std::to_string(rid);
}

// The value of the gid index line, when the line is one: it holds '#', and its first token between
// '#' and '$' separators is the key; the next token up to '$' is the value.
std::optional<long> indexValueOf(std::string_view line) {
    if (line.find('#') == std::string_view::npos) return std::nullopt;
    const size_t keyBegin = line.find_first_not_of("#$");
    if (keyBegin == std::string_view::npos) return std::nullopt;
    const size_t keyEnd = line.find_first_of("#$", keyBegin);
    if (line.substr(keyBegin, keyEnd - keyBegin) != kIndexKey) return std::nullopt;
    std::string_view rest = keyEnd == std::string_view::npos ? "" : line.substr(keyEnd);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('$')));
    return std::strtol(std::string(rest.substr(0, rest.find('$'))).c_str(), nullptr, 10);
}

int following(int gid) {
    return gid == ORVA_GID_LAST ? ORVA_GID_FIRST : gid + 1;
}

bool isListLine(std::string_view line) {
    for (std::string_view key : kListKeys)
        if (line.starts_with(key)) return true;
    return false;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

} // namespace

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

Status renameInShareLists(std::vector<std::string> &lines, const std::string &oldName,
                          const std::string &newName, bool &changed) {
    const std::optional<std::string> wanted = caselessKey(oldName);
    if (!wanted) return err::ConversionFailed;
    const std::string replacement = "@" + newName;
    std::string edited;
    for (std::string &line : lines) {
        if (!isListLine(line)) continue;
        // Whole elements only, the last one without its line end: "@devops" and a path that
        // holds "@dev" are no element "@dev".
        const bool ended = line.back() == '\n';
        // A list line starts with its key and '='.
        const auto cut = keyfile::cutAtEquals(std::string_view(line.data(), line.size() - (ended ? 1 : 0)));
        edited.assign(cut->before).push_back('=');
        std::string_view list = cut->after;
        bool lineChanged = false;
        for (size_t comma;; list.remove_prefix(comma + 1)) {
            comma = list.find(',');
            std::string_view element = list.substr(0, comma);
            std::optional<std::string> upper;
            if (element.starts_with('@')) upper = caselessKey(element.substr(1));
            if (upper && *upper == *wanted && element != replacement) {
                edited += replacement;
                lineChanged = true;
            } else {
                edited += element;
            }
            if (comma == std::string_view::npos) break;
            edited += ',';
        }
        if (!lineChanged) continue;
        if (ended) edited += '\n';
        line = edited;
        changed = true;
    }
    return Status::Ok();
}

Status renameDescription(std::vector<std::string> &lines, const std::string &oldName,
                         const std::string &newName, bool &changed) {
    const std::optional<std::string> oldUpper = caselessKey(oldName);
    const std::optional<std::string> newUpper = caselessKey(newName);
    if (!oldUpper || !newUpper) return err::ConversionFailed;
    std::vector<std::string> kept;
    bool moved = false;
    for (std::string &line : lines) {
        const std::optional<std::string> upper = upperNameOf(line);
        if (!upper || (*upper != *oldUpper && *upper != *newUpper)) {
            kept.push_back(std::move(line));
            continue;
        }
        changed = true;
        // The line the old name was read from goes on under the new name; any other line of either
        // name would be read for a group that has no description of its own.
        if (moved || *upper != *oldUpper) continue;
        moved = true;
        kept.push_back(newName + line.substr(line.find(':')));
    }
    lines = std::move(kept);
    return Status::Ok();
}

void removeLeftovers(unsigned locks) {
    constexpr unsigned kAccountLocks = OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB;
    // A change killed after its record left them for the recovery, which ran when the locks were
    // taken: what is still there belongs to no change.
    if ((locks & kAccountLocks) == kAccountLocks) (void)zeroOrFail(account::SDKIRemoveTmpFiles());
    // The records of changes under any of these locks, the other group and account changes' too.
    for (unsigned some = locks; some != 0; some = (some - 1) & locks)
        io::removeDeadCopies(
            hostPath(std::string(change::kRecordDir) + "/" + change::Change::recordName({some, {}})));
}

GroupFiles::GroupFiles() {
    descriptions_.path = SZF_GROUP_DESC;
    smbConf_.path = SZF_SMB_CONF;
    for (const char *path : {SZF_GROUP, SZF_GROUP_DESC, SZF_SMB_CONF})
        io::removeDeadCopies(hostPath(path));
}

GroupFiles::GroupLine GroupFiles::groupLine(std::string text) {
    GroupLine line;
    // Like the C strings the readers see, a line ends at its first NUL byte.
    std::string cut = text.substr(0, text.find('\0'));
    line.text = std::move(text);
    // What a case-less line pattern "name:..." can match: the text before the first ':'.
    const size_t colon = cut.find(':');
    if (colon != std::string::npos && !cut.starts_with(';') && !cut.starts_with('#'))
        line.prefix = account::caselessForm(std::string_view(cut).substr(0, colon));
    ORVAGROUP record{};
    std::vector<char *> members;
    if (account::parseGroupLine(cut, record, members)) {
        line.entry = true;
        line.group = FoundGroup{record.szName, record.gid, record.type,
                                record.szNTName != nullptr ? record.szNTName : "", record.ulRid};
        line.key = account::caselessForm(record.szName);
    }
    return line;
}

Status GroupFiles::readGroup() {
    if (groupRead_) return groupStatus_;
    groupRead_ = true;
    io::File in(io::openStream(hostPath(SZF_GROUP), "r"));
    if (!in) return groupStatus_ = err::OpenFailed;
    io::LineReader reader(in.get());
    std::string_view text;
    while (reader.read(text))
        group_.push_back(groupLine(std::string(text)));
    if (reader.failed()) groupStatus_ = err::ReadFailed;
    return groupStatus_;
}

Status GroupFiles::readText(TextFile &file) {
    if (file.read) return file.status;
    file.read = true;
    const HostPath path = hostPath(file.path);
    if (io::isDirectory(path)) return file.status = err::BadArgument;
    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Missing:
        return file.status;
    case io::Opened::Failed:
        return file.status = err::OpenFailed;
    case io::Opened::Yes:
        break;
    }
    file.exists = true;
    io::LineReader reader(in.get());
    std::string_view text;
    while (reader.read(text))
        file.lines.emplace_back(text);
    if (reader.failed()) file.status = err::ReadFailed;
    return file.status;
}

Status GroupFiles::find(const char *name, std::optional<FoundGroup> &found) {
    found.reset();
    if (Status s = readGroup(); !s.ok()) return s;
    const std::optional<std::string> key = account::caselessForm(name);
    if (!key) return Status::Ok();
    for (const GroupLine &line : group_) {
        if (line.text.size() >= account::kMaxGroupLine) break;
        if (line.entry && line.key == key) {
            found = line.group;
            break;
        }
    }
    return Status::Ok();
}

int GroupFiles::freeGid() {
    if (!readGroup().ok()) return -1;
    size_t indexAt = group_.size();
    long value = ORVA_GID_FIRST;
    for (size_t i = 0; i < group_.size() && indexAt == group_.size(); ++i) {
        if (std::optional<long> stored = indexValueOf(group_[i].text)) {
            indexAt = i;
            value = *stored;
        }
    }
    // A value outside the range (a damaged line) would hand out a system group's id.
    const int start =
        value < ORVA_GID_FIRST || value > ORVA_GID_LAST ? ORVA_GID_FIRST : static_cast<int>(value);
    if (!usedGids_) {
        // Kept for the calls that follow (a restore hands out a gid per group): appended entries
        // join it, and any other edit of an entry drops it.
        usedGids_.emplace();
        for (const GroupLine &line : group_) {
            if (line.text.size() >= account::kMaxGroupLine) {
                // The scan stops at such a line: what follows it is not seen, and not kept either.
                usedGids_.reset();
                break;
            }
            if (line.entry) usedGids_->insert(line.group.gid);
        }
    }
    std::unordered_set<int> scanned;
    if (!usedGids_) {
        for (const GroupLine &line : group_) {
            if (line.text.size() >= account::kMaxGroupLine) break;
            if (line.entry) scanned.insert(line.group.gid);
        }
    }
    const std::unordered_set<int> &used = usedGids_ ? *usedGids_ : scanned;
    int gid = start;
    while (used.contains(gid)) {
        gid = following(gid);
        if (gid == start) return -1;
    }

    std::string text = "#$" + std::string(kIndexKey) + "$" + std::to_string(following(gid)) + "$";
    if (indexAt == group_.size()) {
        group_.insert(group_.begin(), groupLine(text + "\n"));
        groupChanged_ = true;
        return gid;
    }
    // The old line's text is replaced wherever a line holds it, as a substring edit of the file
    // replaces it (up to a NUL byte, which ends the text it is given).
    if (group_[indexAt].text.back() == '\n') text.push_back('\n');
    const std::string old(group_[indexAt].text.c_str());
    if (old.empty()) return -1;
    for (GroupLine &line : group_) {
        if (line.text.find(old) == std::string::npos) continue;
        std::string edited;
        size_t from = 0;
        for (size_t at; (at = line.text.find(old, from)) != std::string::npos; from = at + old.size())
            edited.append(line.text, from, at - from).append(text);
        edited.append(line.text, from);
        if (line.entry) usedGids_.reset();
        line = groupLine(std::move(edited));
        if (line.entry) usedGids_.reset();
    }
    groupChanged_ = true;
    return gid;
}

// An append to the file: after a '\n' when its last line has none, so that the two do not join.
void GroupFiles::appendGroupLine(const std::string &line) {
    if (!group_.empty() && group_.back().text.back() != '\n') {
        group_.back() = groupLine(group_.back().text + "\n");
        usedGids_.reset();
    }
    group_.push_back(groupLine(line + "\n"));
    if (usedGids_) {
        if (group_.back().text.size() >= account::kMaxGroupLine)
            usedGids_.reset();
        else if (group_.back().entry)
            usedGids_->insert(group_.back().group.gid);
    }
    groupChanged_ = true;
}

// The requested members that are local users, joined by ','. They are written as "/etc/passwd"
// spells them: a member the file's readers cannot find is no member at all.
Status GroupFiles::joinMembers(char **members, std::string &text) {
    if (members[1] == nullptr || members[1][0] == '\0') return Status::Ok();
    for (char **member = members + 1; *member != nullptr; ++member) {
        std::string asWritten;
        switch (checkLocalUser(*member, asWritten, &users_)) {
        case UserCheck::Failed:
            return storedFailure();
        case UserCheck::NotLocal:
            continue;
        case UserCheck::Local:
            if (!text.empty()) text += ",";
            text += asWritten;
        }
    }
    return Status::Ok();
}

int GroupFiles::createGroup(const std::string &newName, const std::string &memberText) {
    const int gid = freeGid();
    if (gid < 0) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): GROUPIGetFreeGid() failed");
        return fail(OLIB_ERR_NO_FREE_GID);
    }
    appendGroupLine(groupLineText(newName, gid, memberText));
    return 1;
}

int GroupFiles::changeGroup(const char *name, const std::string &newName, bool sameName,
                            const std::string &memberText) {
    std::optional<FoundGroup> found;
    if (Status s = find(name, found); !s.ok()) return fail(s);
    if (!found) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): no such group!!");
        return fail(OLIB_ERR_NO_SUCH_GROUP);
    }
    const FoundGroup old = *found;
    // "users" holds every user; it is never renamed or given members here.
    if (old.gid == ORVA_GID_USERS) return 1;

    const bool mapped = (old.type & ORVA_GROUP_NT) != 0;
    std::string line = groupLineText(newName, old.gid, memberText);
    if (mapped && sameName) line += windowsTail(old.type | ORVA_GROUP_LOCAL, old.ntName, old.rid);
    // The first line that begins with the key, compared case-less, is the group's: "xstaff:x:<gid>:"
    // must not stand for "staff". Such a line holds the name before its first ':'.
    const std::string key = old.name + ":x:" + std::to_string(old.gid) + ":";
    const LineMatcher matcher(key.c_str(), OLIB_LINE_CASELESS | OLIB_LINE_BEGIN);
    const std::optional<std::string> prefix = account::caselessForm(old.name);
    auto target = std::find_if(group_.begin(), group_.end(), [&](const GroupLine &candidate) {
        return candidate.prefix && candidate.prefix == prefix && matcher.matches(candidate.text);
    });
    if (target == group_.end()) {
        ORVA_SYSLOG_ERR(
            "orvagrp: ORVAGroupSet(): OLIBFileSetLine() failed!! \t\t\t\t\t   szKeyword=%s, szFullStr=%s",
            key.c_str(), line.c_str());
        return fail(err::WriteFailed);
    }
    *target = groupLine(line + "\n");
    usedGids_.reset();
    groupChanged_ = true;

    if (old.name != newName) {
        Status s = readText(descriptions_);
        if (s.ok()) s = renameDescription(descriptions_.lines, old.name, newName, descriptions_.changed);
        if (!s.ok()) {
            ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): moving the description of %s to %s failed (%X)",
                            old.name.c_str(), newName.c_str(), static_cast<unsigned>(s.code()));
            return fail(s);
        }
    }

    if (mapped && !sameName) {
        // The NT mapping lives on as a placeholder group of its own.
        const int gid = freeGid();
        if (gid < 0) {
            ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): GROUPIGetFreeGid() failed");
            return fail(OLIB_ERR_NO_FREE_GID);
        }
        appendGroupLine(groupLineText(old.ntName, gid, "") +
                        windowsTail(old.type & ~ORVA_GROUP_LOCAL, old.ntName, old.rid));
    }

    if (old.name == newName) return 1;
    // Without smb.conf no share lists name the group: the rename has nothing to carry there.
    Status s = readText(smbConf_);
    if (s.ok()) s = renameInShareLists(smbConf_.lines, old.name, newName, smbConf_.changed);
    if (!s.ok()) {
        ORVA_SYSLOG_ERR(
            "orvagrp: ORVAGroupSet(): OLIBFileReplaceSubStr() failed!! \t\t\t\t\t   szOldGroup=%s, "
            "szNewGroup=%s",
            old.name.c_str(), newName.c_str());
        return fail(s);
    }
    return 1;
}

Status GroupFiles::set(const char *name, char **members) {
    const std::string newName = members[0];
    if (!orva::isGroupName(newName.c_str())) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): BlOLIBIsGroupName(szNewName) failed\t\t\t   szNewName=%s",
                        newName.c_str());
        return OLIB_ERR_BAD_GROUP_NAME;
    }
    bool sameName = false;
    if (name != nullptr) {
        const int order = unicode::caseCompare(name, newName.c_str());
        if (order == -2) {
            ORVA_SYSLOG_ERR(
                "orvagrp: ORVAGroupSet(): OLIBUnicodeUTF8StrCaseCmp(szName, szNewName) failed\t\t\t    "
                "szName=%s, szNewName=%s",
                name, newName.c_str());
            return storedFailure();
        }
        sameName = order == 0;
    }
    std::optional<FoundGroup> existing;
    if (!sameName) {
        if (Status s = find(newName.c_str(), existing); !s.ok()) return s;
    }
    if (existing) {
        ORVA_SYSLOG_ERR(
            "orvagrp: ORVAGroupSet(): group exists!! or\t\t\t    PgrpOLIBGetLocalGrName(szName) failed, "
            "szName=%s",
            newName.c_str());
        return OLIB_ERR_GROUP_EXISTS;
    }
    std::string memberText;
    if (Status s = joinMembers(members, memberText); !s.ok()) return s;
    const int done =
        name == nullptr ? createGroup(newName, memberText) : changeGroup(name, newName, sameName, memberText);
    return done == 1 ? Status::Ok() : storedFailure();
}

Status GroupFiles::setDescription(const char *name, const char *description) {
    const std::string key = std::string(name) + ":";
    const LineMatcher matcher(key.c_str(), OLIB_LINE_BEGIN);
    Status s = readText(descriptions_);
    std::vector<std::string> &lines = descriptions_.lines;
    auto found = lines.end();
    if (s.ok())
        found = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string &line) { return matcher.matches(line); });
    if (description == nullptr) {
        if (s.ok() && found == lines.end()) s = err::NotFound;
        if (!s.ok()) {
            ORVA_SYSLOG_ERR("%d: %s can not delete line (szNameKey=%s) (%X)", 1997, SZF_GROUP_DESC,
                            key.c_str(), static_cast<unsigned>(s.code()));
            return s;
        }
        lines.erase(found);
        descriptions_.changed = true;
        return Status::Ok();
    }
    const std::string line = key + colon::encode(description);
    if (!s.ok()) {
        ORVA_SYSLOG_ERR("%d: %s can not add line (szLine=%s)(%X)", 1988, SZF_GROUP_DESC, line.c_str(),
                        static_cast<unsigned>(s.code()));
        return s;
    }
    // The line of the name is replaced where it stands; a new one goes first.
    if (found != lines.end())
        *found = line + "\n";
    else
        lines.insert(lines.begin(), line + "\n");
    descriptions_.exists = true;
    descriptions_.changed = true;
    return Status::Ok();
}

Status GroupFiles::commit(unsigned locks) {
    std::vector<std::pair<const char *, std::string>> texts;
    if (groupChanged_) {
        std::string text;
        for (const GroupLine &line : group_)
            text += line.text;
        texts.emplace_back(SZF_GROUP, std::move(text));
    }
    for (const TextFile *file : {&descriptions_, &smbConf_})
        if (file->changed) texts.emplace_back(file->path, joined(file->lines));
    if (texts.empty()) return Status::Ok();
    change::Change change({locks, {}});
    for (const auto &[path, text] : texts) {
        io::SafeRewrite out;
        if (Status s = out.open(hostPath(path)); !s.ok()) return s;
        if (Status s = out.write(text); !s.ok()) return s;
        if (Status s = change.replaceFile(out); !s.ok()) return s;
    }
    return change.commit();
}

int GROUPIGetFreeGid() {
    GroupFiles files;
    const int gid = files.freeGid();
    if (gid < 0 || !files.commit(OLIB_LOCK_GR).ok()) return -1;
    return gid;
}

} // namespace orva::grp
