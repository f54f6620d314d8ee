// Who belongs to a group: the local users of a group line (and the users whose primary group is
// "users"), or the members of a domain group from the domain member list.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <orva/group.h>
#include <orva/keyvalue.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "sdk/orvaaccount/model_defaults.h"
#include "sdk/orvagrp/group_internal.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::grp {

Status forEachGroup(const std::function<Status(const ORVAGROUP &)> &f) {
    account::localGrEnd();
    ScopeExit endScan([] { account::localGrEnd(); });
    Status stopped;
    int failure = 0;
    callReader(
        [&] {
            while (const ORVAGROUP *group = account::localGrEnt())
                if (stopped = f(*group); !stopped.ok()) break;
            return 0;
        },
        failure);
    return !stopped.ok() ? stopped : Status(failure);
}

Status findGroup(const char *name, const ORVAGROUP *&found) {
    int failure = 0;
    found = callReader([&] { return account::localGrName(name); }, failure);
    return failure;
}

UserCheck checkLocalUser(const char *name, std::string &asWritten, account::LocalUserFiles *users) {
    int failure = 0;
    const struct passwd *user = callReader(
        [&] { return users != nullptr ? users->find(name) : account::localSpName(name); }, failure);
    if (user != nullptr) {
        asWritten = user->pw_name;
        return UserCheck::Local;
    }
    if (failure != 0) {
        setErrorCode(failure);
        return UserCheck::Failed;
    }
    return UserCheck::NotLocal;
}

namespace {

bool isNobody(const char *name) {
    return ::strcasecmp(name, "nobody") == 0;
}

// The room of the string hash in whose order the members have always been listed.
constexpr int kMemberHashSize = 8192;

// Adds to the set every passwd entry whose primary group is gid ("guest" only with guest support).
// NoSuchFile when there is no passwd file; one that cannot be read fails the query.
template <class Add> Status addPrimaryMembers(int gid, Add &&add) {
    io::File in;
    switch (io::openExisting(hostPath(SZF_PASSWD), "r", in)) {
    case io::Opened::Missing:
        return err::NoSuchFile;
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes:
        break;
    }
    const bool withGuest = account::guestSupport() == 1;
    for (;;) {
        errno = 0;
        const struct passwd *entry = ::fgetpwent(in.get());
        if (entry == nullptr) return std::ferror(in.get()) ? Status(err::ReadFailed) : Status::Ok();
        if (static_cast<int>(entry->pw_gid) != gid) continue;
        if (!withGuest && std::strcmp(entry->pw_name, "guest") == 0) continue;
        if (!add(entry->pw_name)) return storedFailure();
    }
}

} // namespace

Result<int> groupGet(int flags, int kind, const char *name, char **buffer, int size, int *needed) {
    if ((flags != 0 && (flags & ORVA_GROUP_ENUM_LOCAL) == 0 && (flags & ORVA_GROUP_ENUM_DOMAIN) == 0) ||
        name == nullptr || kind != 1 || (buffer == nullptr && size != 0) ||
        (buffer != nullptr && size <= 0) || needed == nullptr || account::isUnfitAccountText(name, true))
        return Status(err::BadArgument);
    *needed = sizeof(char *);
    // Every failure from here on is reported as no such group, as callers have always seen it.
    LockGuard lock(kLockAccountsShared, kLockSeconds);
    if (!lock.held()) return Status(OLIB_ERR_NO_SUCH_GROUP);
    std::vector<std::string> members;

    std::string groupName;
    const ORVAGROUP *group = nullptr;
    if (!findGroup(name, group).ok()) return Status(OLIB_ERR_NO_SUCH_GROUP);
    if (group != nullptr) {
        groupName = group->szName;
        if (SDKIGetLocalGrMember(name, members, group) < 0) return Status(OLIB_ERR_NO_SUCH_GROUP);
    } else if (flags == 0 || (flags & ORVA_GROUP_ENUM_DOMAIN)) {
        groupName = name;
        if (!win::dGroupMembers(name, members).ok()) return Status(OLIB_ERR_NO_SUCH_GROUP);
    } else {
        return Status(OLIB_ERR_NO_SUCH_GROUP);
    }

    // A buffer too small keeps the names that fitted and answers 0 without a code.
    NameListPacker pack(buffer, static_cast<size_t>(size));
    pack.add(groupName);
    for (const std::string &member : members)
        pack.add(member, !isNobody(member.c_str()));
    *needed = static_cast<int>(pack.needed());
    const int result = pack.fits() ? 1 : 0;
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    return result;
}

int SDKIGetLocalGrMember(const char *name, std::vector<std::string> &members, const ORVAGROUP *group) {
    if (group == nullptr) return 0;

    // Copied first: the user lookups below must not see a record that another lookup changed.
    const int gid = group->gid;
    std::vector<std::string> lineMembers;
    for (char **member = group->pszMembers; member != nullptr && *member != nullptr; ++member)
        lineMembers.emplace_back(*member);

    // Each user is listed once, by the name as "/etc/passwd" writes it; the result counts every
    // insertion.
    std::vector<std::pair<std::string, std::string>> inserted;
    auto add = [&](const char *user) {
        inserted.emplace_back(user, "");
        return true;
    };
    if (name != nullptr && ::strcasecmp(name, "users") == 0) {
        Status s = addPrimaryMembers(gid, add);
        // Without a passwd file there is no local user at all.
        if (s.code() == err::NoSuchFile) {
            setErrorCode(err::OpenFailed);
            return 0;
        }
        if (!s.ok()) return fail(s);
    }
    for (const std::string &member : lineMembers) {
        if (isNobody(member.c_str())) continue;
        std::string asWritten;
        switch (checkLocalUser(member.c_str(), asWritten)) {
        case UserCheck::Failed:
            return -1;
        case UserCheck::NotLocal:
            continue;
        case UserCheck::Local:
            add(asWritten.c_str());
        }
    }
    if (inserted.empty()) return 0;
    // In the order a string hash of the names has always listed them.
    std::vector<std::string> ordered;
    if (Status s = strhash::enumerationOrder(inserted, kMemberHashSize, ordered); !s.ok()) return fail(s);
    members.insert(members.end(), ordered.begin(), ordered.end());
    return static_cast<int>(inserted.size());
}

} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupGet(int flags, int kind, const char *name, char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::grp::groupGet(flags, kind, name, buffer, size, needed)));
}

} // extern "C"
