// Listing and counting groups: the local groups the system made (and "users"), the domain's groups,
// each name once however it is spelled.
#include <cstring>
#include <optional>
#include <string>

#include <orva/group.h>
#include <orva/strhash.h>
#include <orva/user.h>

#include "base/scope.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "sdk/orvagrp/group_internal.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::grp {
namespace {

constexpr int kEnumAll = ORVA_GROUP_ENUM_LOCAL | ORVA_GROUP_ENUM_DOMAIN;

// A failure that a called library function has already stored.
Status storedFailure() {
    int code = errorCode();
    return code != 0 ? Status(code) : Status(err::ConversionFailed);
}

// System groups are not listed: only the ids the system hands out, and "users".
bool isListed(const ORVAGROUP &group) {
    return group.gid >= ORVA_GID_FIRST || std::strcmp(group.szName, "users") == 0;
}

// Fills hash with upper-cased name -> name as written.
Status collectGroups(int flags, POLIBSZHASH &hash) {
    if (flags & ORVA_GROUP_ENUM_LOCAL) {
        Status s = forEachGroup([&](const ORVAGROUP &group) {
            if (!isListed(group)) return Status::Ok();
            const std::optional<std::string> upper = caselessKey(group.szName);
            if (!upper) return Status(errorCode() == err::NoMemory ? err::NoMemory : err::ConversionFailed);
            return OLIBSzHashSetValue(&hash, upper->c_str(), group.szName) < 0 ? storedFailure()
                                                                               : Status::Ok();
        });
        if (!s.ok()) return s;
    }
    if ((flags & ORVA_GROUP_ENUM_DOMAIN) && win::pushDGroup(&hash) < 0) return storedFailure();
    return Status::Ok();
}

// Runs f(hash) on the groups the flags select, under lock_pw and lock_gr shared.
template <class F> int withGroups(int flags, F &&f) {
    LockGuard lock(kLockAccountsShared, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    POLIBSZHASH hash = PshOLIBSzHashAlloc(1024);
    if (hash == nullptr) return -1;
    ScopeExit freeHash([&] { OLIBSzHashFree(hash); });
    if (Status s = collectGroups(flags, hash); !s.ok()) return fail(s);
    int result = f(hash);
    if (result < 0) return -1;
    if (!lock.release()) return fail(err::UnlockFailed);
    return result;
}

} // namespace

int groupEnum(int flags, char **buffer, int size, int *needed) {
    if (flags < 0 || flags > kEnumAll || (buffer == nullptr && size != 0) ||
        (buffer != nullptr && size <= 0) || needed == nullptr)
        return fail(err::BadArgument);
    return withGroups(flags, [&](POLIBSZHASH hash) {
        // Counted first, so that a buffer too small is left as the caller gave it.
        NameListPacker count(nullptr, 0);
        keyfile::forEachPair(hash, [&](std::string_view, std::string_view name) { count.add(name); });
        *needed = static_cast<int>(count.needed());
        if (buffer == nullptr) return 0;
        if (count.needed() > static_cast<size_t>(size)) return fail(err::BufferTooSmall);
        NameListPacker pack(buffer, static_cast<size_t>(size));
        keyfile::forEachPair(hash, [&](std::string_view, std::string_view name) { pack.add(name); });
        return static_cast<int>(pack.count());
    });
}

int groupTotalNum(int flags) {
    if (flags < 0 || flags > kEnumAll) return fail(err::BadArgument);
    return withGroups(flags, [](POLIBSZHASH hash) { return hash->nItem; });
}

} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupEnum(int flags, int reserved, char **buffer, int size, int *needed) {
    (void)reserved;
    return ORVA_C_EDGE(-1, orva::grp::groupEnum(flags, buffer, size, needed));
}

ORVA_API int ORVAGroupTotalNum(int flags) {
    return ORVA_C_EDGE(-1, orva::grp::groupTotalNum(flags));
}

} // extern "C"
