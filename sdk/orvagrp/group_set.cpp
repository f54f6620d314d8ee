// Creating a local group, or giving one a new name and new members, under the account locks; and
// the "name:member,member" text that the tools hand to it.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <orva/check.h>
#include <orva/group.h>
#include <orva/linefile.h>
#include <orva/service.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvagrp/group_internal.h"
#include "sdk/orvauser/name_index.h"

namespace orva::grp {
namespace {

// "name:x:gid:nobody,members,nobody": the frame of "nobody" that the list rewriters rely on.
std::string groupLine(const std::string &name, int gid, const std::string &memberText) {
    std::string line = name + ":x:" + std::to_string(gid) + ":nobody,";
    if (!memberText.empty()) line += memberText + ",";
    return line + "nobody";
}

std::string windowsTail(int type, const std::string &ntName, unsigned long rid) {
    return ":" + std::to_string(type) + ":" + ntName + ":" + std::to_string(rid);
}

// The requested members that are local users, joined by ','. They are written as "/etc/passwd"
// spells them: a member the file's readers cannot find is no member at all.
Status joinMembers(char **members, std::string &text) {
    if (members[1] == nullptr || members[1][0] == '\0') return Status::Ok();
    for (char **member = members + 1; *member != nullptr; ++member) {
        std::string asWritten;
        switch (checkLocalUser(*member, asWritten)) {
        case UserCheck::Failed:
            return OLIBErrGet();
        case UserCheck::NotLocal:
            continue;
        case UserCheck::Local:
            if (!text.empty()) text += ",";
            text += asWritten;
        }
    }
    return Status::Ok();
}

int createGroup(const std::string &newName, const std::string &memberText) {
    int gid = GROUPIGetFreeGid();
    if (gid < 0) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): GROUPIGetFreeGid() failed");
        return fail(OLIB_ERR_NO_FREE_GID);
    }
    const std::string line = groupLine(newName, gid, memberText);
    if (OLIBFileAddLine(hostPath(SZF_GROUP).c_str(), nullptr, line.c_str(), OLIB_LINE_AFTER) != 1) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): OLIBFileAddLine() failed \t\t\t\t   szFullStr=%s",
                        line.c_str());
        return fail(err::WriteFailed);
    }
    return 1;
}

// What a change needs of the group as it stands; the reader's record is overwritten by the next
// lookup (a gid for the NT placeholder, say).
struct ExistingGroup {
    std::string name; // as "/etc/group" writes it
    int gid;
    int type;
    std::string ntName;
    unsigned long rid;
};

int changeGroup(const char *name, const std::string &newName, bool sameName, const std::string &memberText) {
    const ORVAGROUP *found = nullptr;
    if (Status s = findGroup(name, found); !s.ok()) return fail(s);
    if (found == nullptr) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): no such group!!");
        return fail(OLIB_ERR_NO_SUCH_GROUP);
    }
    const ExistingGroup old{found->szName, found->gid, found->type, found->szNTName ? found->szNTName : "",
                            found->ulRid};
    // "users" holds every user; it is never renamed or given members here.
    if (old.gid == ORVA_GID_USERS) return 1;

    const bool mapped = (old.type & ORVA_GROUP_NT) != 0;
    std::string line = groupLine(newName, old.gid, memberText);
    if (mapped && sameName) line += windowsTail(old.type | ORVA_GROUP_LOCAL, old.ntName, old.rid);
    // The key begins the line: "xstaff:x:<gid>:" must not stand for "staff".
    const std::string key = old.name + ":x:" + std::to_string(old.gid) + ":";
    if (OLIBFileSetLine(hostPath(SZF_GROUP).c_str(), key.c_str(), line.c_str(),
                        OLIB_LINE_CASELESS | OLIB_LINE_BEGIN) <= 0) {
        ORVA_SYSLOG_ERR(
            "orvagrp: ORVAGroupSet(): OLIBFileSetLine() failed!! \t\t\t\t\t   szKeyword=%s, szFullStr=%s",
            key.c_str(), line.c_str());
        return fail(err::WriteFailed);
    }

    if (old.name != newName) {
        if (Status s = renameDescription(old.name, newName); !s.ok()) {
            ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): moving the description of %s to %s failed (%X)",
                            old.name.c_str(), newName.c_str(), static_cast<unsigned>(s.code()));
            return fail(s);
        }
    }

    if (mapped && !sameName) {
        // The NT mapping lives on as a placeholder group of its own.
        int gid = GROUPIGetFreeGid();
        if (gid < 0) {
            ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): GROUPIGetFreeGid() failed");
            return fail(OLIB_ERR_NO_FREE_GID);
        }
        const std::string placeholder =
            groupLine(old.ntName, gid, "") + windowsTail(old.type & ~ORVA_GROUP_LOCAL, old.ntName, old.rid);
        if (OLIBFileAddLine(hostPath(SZF_GROUP).c_str(), nullptr, placeholder.c_str(), OLIB_LINE_AFTER) !=
            1) {
            ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): OLIBFileAddLine() failed!! \t\t\t\t\t   szFullStr=%s",
                            placeholder.c_str());
            return fail(err::WriteFailed);
        }
    }

    if (old.name == newName) return 1;
    if (Status s = renameInShareLists(old.name, newName); !s.ok()) {
        ORVA_SYSLOG_ERR(
            "orvagrp: ORVAGroupSet(): OLIBFileReplaceSubStr() failed!! \t\t\t\t\t   szOldGroup=%s, "
            "szNewGroup=%s",
            old.name.c_str(), newName.c_str());
        return fail(s);
    }
    return 1;
}

// Everything after the locks are taken.
int applyGroupSet(const char *name, char **members) {
    const std::string newName = members[0];
    if (!BlOLIBIsGroupName(newName.c_str())) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): BlOLIBIsGroupName(szNewName) failed\t\t\t   szNewName=%s",
                        newName.c_str());
        return fail(OLIB_ERR_BAD_GROUP_NAME);
    }
    bool sameName = false;
    if (name != nullptr) {
        int order = OLIBUnicodeUTF8StrCaseCmp(name, newName.c_str());
        if (order == -2) {
            ORVA_SYSLOG_ERR(
                "orvagrp: ORVAGroupSet(): OLIBUnicodeUTF8StrCaseCmp(szName, szNewName) failed\t\t\t    "
                "szName=%s, szNewName=%s",
                name, newName.c_str());
            return -1;
        }
        sameName = order == 0;
    }
    const ORVAGROUP *existing = nullptr;
    if (!sameName) {
        if (Status s = findGroup(newName.c_str(), existing); !s.ok()) return fail(s);
    }
    if (existing != nullptr) {
        ORVA_SYSLOG_ERR(
            "orvagrp: ORVAGroupSet(): group exists!! or\t\t\t    PgrpOLIBGetLocalGrName(szName) failed, "
            "szName=%s",
            newName.c_str());
        return fail(OLIB_ERR_GROUP_EXISTS);
    }
    std::string memberText;
    if (Status s = joinMembers(members, memberText); !s.ok()) return fail(s);
    return name == nullptr ? createGroup(newName, memberText)
                           : changeGroup(name, newName, sameName, memberText);
}

int groupSet(int flags, int kind, const char *name, char **members) {
    if ((flags & ~0x3) != 0 || kind != 1 || members == nullptr || members[0] == nullptr)
        return fail(err::BadArgument);
    // Nothing a caller passes may end a line or split a field of the group file. The new name is
    // BlOLIBIsGroupName's to judge (BAD_GROUP_NAME), which refuses ':' and control
    // characters too; the names of the existing group and the members only look lines up.
    if (name != nullptr && user::isUnfitAccountText(name, true)) return fail(err::BadArgument);
    for (char **member = members + 1; *member != nullptr; ++member)
        if (isUnfitMemberName(*member)) return fail(err::BadArgument);

    LockGuard lock(kLockAccountsExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): ErrOLIBFileLock() failed");
        return fail(err::LockFailed);
    }
    int result = applyGroupSet(name, members);
    if (!lock.release()) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): OLIBErrOLIBFileUnlock() failed!!");
        return fail(err::UnlockFailed);
    }
    return result;
}

int parseCreateParam(const char *text, void *buffer, int size) {
    if (text == nullptr || std::strchr(text, ':') == nullptr || size < 0 || (buffer == nullptr && size != 0))
        return fail(err::BadArgument);
    const std::string_view whole(text);
    const size_t colon = whole.find(':');
    NameListPacker packer(static_cast<char **>(buffer), static_cast<size_t>(size));
    packer.add(whole.substr(0, colon));
    // Empty names stay: "g:a,,b" has the three members "a", "" and "b".
    std::string_view rest = whole.substr(colon + 1);
    for (size_t comma;; rest.remove_prefix(comma + 1)) {
        comma = rest.find(',');
        packer.add(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
    }
    if (packer.fits()) return 1;
    if (size > 0) {
        ORVA_SYSLOG_ERR("orvagrp: GROUPParseCreateParam(): not enough memory!");
        OLIBErrSet(err::BufferTooSmall);
    }
    return -static_cast<int>(packer.needed());
}

constexpr std::string_view kListKeys[] = {
    "\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="};

bool isListLine(std::string_view line) {
    for (std::string_view key : kListKeys)
        if (line.starts_with(key)) return true;
    return false;
}

} // namespace

bool isAcceptableGroupName(const char *name) {
    return name != nullptr && !user::isUnfitAccountText(name, true) && BlOLIBIsGroupName(name);
}

std::optional<std::string> caselessKey(std::string_view name) {
    return user::indexKey(name);
}

Status renameInShareLists(const std::string &oldName, const std::string &newName) {
    const std::optional<std::string> wanted = caselessKey(oldName);
    if (!wanted) return err::ConversionFailed;
    const std::string path = hostPath(SZF_SMB_CONF);
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return s;

    const std::string replacement = "@" + newName;
    io::LineReader reader(in.get());
    std::string_view line;
    std::string edited;
    bool changed = false;
    while (reader.read(line)) {
        if (!isListLine(line)) {
            if (Status s = out.write(line); !s.ok()) return s;
            continue;
        }
        // Whole elements only, the last one without its line end: "@devops" and a path that
        // holds "@dev" are no element "@dev".
        const bool ended = line.back() == '\n';
        std::string_view list = line.substr(0, line.size() - (ended ? 1 : 0));
        const size_t equals = list.find('=');
        edited.assign(list.substr(0, equals + 1));
        list.remove_prefix(equals + 1);
        for (size_t comma;; list.remove_prefix(comma + 1)) {
            comma = list.find(',');
            std::string_view element = list.substr(0, comma);
            std::optional<std::string> upper;
            if (element.starts_with('@')) upper = caselessKey(element.substr(1));
            if (upper && *upper == *wanted && element != replacement) {
                edited += replacement;
                changed = true;
            } else {
                edited += element;
            }
            if (comma == std::string_view::npos) break;
            edited += ',';
        }
        if (ended) edited += '\n';
        if (Status s = out.write(edited); !s.ok()) return s;
    }
    if (reader.failed()) return err::ReadFailed;
    if (!changed) {
        out.discard();
        return Status::Ok();
    }
    return out.commit();
}

} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupSet(int flags, int kind, const char *name, char **members) {
    return ORVA_C_EDGE(-1, orva::grp::groupSet(flags, kind, name, members));
}

ORVA_API int GROUPParseCreateParam(const char *text, void *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::grp::parseCreateParam(text, buffer, size));
}

} // extern "C"
