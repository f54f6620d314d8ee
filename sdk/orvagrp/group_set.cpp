// Creating a local group, or giving one a new name and new members, under the account locks as one
// change of the group file, the descriptions and smb.conf; and the "name:member,member" text that
// the tools hand to it.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvagrp/group_files.h"
#include "sdk/orvagrp/group_internal.h"

namespace orva::grp {
Status groupSet(int flags, int kind, const char *name, char **members) {
    if (!groupSetArgumentsFit(flags, kind, name, members)) return Status(err::BadArgument);
    LockGuard lock(kLockAccountsExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): ErrOLIBFileLock() failed");
        return Status(err::LockFailed);
    }
    Status result;
    {
        // The group line, the description and the share lists move as one change.
        removeLeftovers(OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB);
        GroupFiles files;
        if (Status s = files.set(name, members); !s.ok()) {
            result = s;
        } else if (Status s = files.commit(OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB); !s.ok()) {
            ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): committing the group files failed (%X)",
                            static_cast<unsigned>(s.code()));
            result = err::WriteFailed;
        }
    }
    if (!lock.release().ok()) {
        ORVA_SYSLOG_ERR("orvagrp: ORVAGroupSet(): OLIBErrOLIBFileUnlock() failed!!");
        return Status(err::UnlockFailed);
    }
    return result;
}

namespace {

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
        setErrorCode(err::BufferTooSmall);
    }
    return -static_cast<int>(packer.needed());
}

} // namespace

bool groupSetArgumentsFit(int flags, int kind, const char *name, char **members) {
    if ((flags & ~0x3) != 0 || kind != 1 || members == nullptr || members[0] == nullptr) return false;
    // The new name is BlOLIBIsGroupName's to judge (BAD_GROUP_NAME), which refuses ':' and control
    // characters too; the names of the existing group and the members only look lines up.
    if (name != nullptr && account::isUnfitAccountText(name, true)) return false;
    for (char **member = members + 1; *member != nullptr; ++member)
        if (isUnfitMemberName(*member)) return false;
    return true;
}

bool isAcceptableGroupName(const char *name) {
    return name != nullptr && !account::isUnfitAccountText(name, true) && orva::isGroupName(name);
}

std::optional<std::string> caselessKey(std::string_view name) {
    return account::indexKey(name);
}

} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupSet(int flags, int kind, const char *name, char **members) {
    return ORVA_C_EDGE(-1, orva::oneOrFail(orva::grp::groupSet(flags, kind, name, members)));
}

ORVA_API int GROUPParseCreateParam(const char *text, void *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::grp::parseCreateParam(text, buffer, size));
}

} // extern "C"
