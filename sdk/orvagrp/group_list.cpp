// Listing and counting groups: the local groups the system made (and "users"), the domain's groups,
// each name once however it is spelled.
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orva/group.h>
#include <orva/user.h>

#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "sdk/orvagrp/group_internal.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::grp {
namespace {

constexpr int kEnumAll = ORVA_GROUP_ENUM_LOCAL | ORVA_GROUP_ENUM_DOMAIN;

// System groups are not listed: only the ids the system hands out, and "users".
bool isListed(const ORVAGROUP &group) {
    return group.gid >= ORVA_GID_FIRST || std::strcmp(group.szName, "users") == 0;
}

// The groups by upper-cased name: a name set again under the same key keeps the last spelling.
// The names are handed out in the order a string hash given the same pairs enumerates its keys, the
// order in which they have always been listed.
class Groups {
  public:
    void set(std::string upper, std::string name) {
        byKey_[upper] = name;
        sets_.emplace_back(std::move(upper), std::move(name));
    }
    size_t size() const { return byKey_.size(); }
    Status names(std::vector<std::string> &out) const {
        std::vector<std::string> keys;
        if (Status s = strhash::enumerationOrder(sets_, kHashSize, keys); !s.ok()) return s;
        for (const std::string &key : keys)
            out.push_back(byKey_.at(key));
        return Status::Ok();
    }

  private:
    static constexpr int kHashSize = 1024;
    std::unordered_map<std::string, std::string> byKey_;
    std::vector<std::pair<std::string, std::string>> sets_;
};

Status collectGroups(int flags, Groups &groups) {
    if (flags & ORVA_GROUP_ENUM_LOCAL) {
        Status s = forEachGroup([&](const ORVAGROUP &group) {
            if (!isListed(group)) return Status::Ok();
            const std::optional<std::string> upper = caselessKey(group.szName);
            if (!upper) return Status(errorCode() == err::NoMemory ? err::NoMemory : err::ConversionFailed);
            groups.set(*upper, group.szName);
            return Status::Ok();
        });
        if (!s.ok()) return s;
    }
    if (flags & ORVA_GROUP_ENUM_DOMAIN) {
        std::vector<std::pair<std::string, std::string>> domain;
        if (Status s = win::domainGroups(domain).status(); !s.ok()) return s;
        for (auto &[upper, name] : domain)
            groups.set(std::move(upper), std::move(name));
    }
    return Status::Ok();
}

// Runs f(groups) on the groups the flags select, under lock_pw and lock_gr shared.
template <class F> Result<int> withGroups(int flags, F &&f) {
    LockGuard lock(kLockAccountsShared, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);
    Groups groups;
    if (Status s = collectGroups(flags, groups); !s.ok()) return s;
    Result<int> result = f(groups);
    if (!result) return result;
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    return result;
}

} // namespace

Result<int> groupEnum(int flags, char **buffer, int size, int *needed) {
    if (flags < 0 || flags > kEnumAll || (buffer == nullptr && size != 0) ||
        (buffer != nullptr && size <= 0) || needed == nullptr)
        return Status(err::BadArgument);
    return withGroups(flags, [&](const Groups &groups) -> Result<int> {
        std::vector<std::string> names;
        if (Status s = groups.names(names); !s.ok()) return s;
        // Counted first, so that a buffer too small is left as the caller gave it.
        NameListPacker count(nullptr, 0);
        for (const std::string &name : names)
            count.add(name);
        *needed = static_cast<int>(count.needed());
        if (buffer == nullptr) return 0;
        if (count.needed() > static_cast<size_t>(size)) return Status(err::BufferTooSmall);
        NameListPacker pack(buffer, static_cast<size_t>(size));
        for (const std::string &name : names)
            pack.add(name);
        return static_cast<int>(pack.count());
    });
}

Result<int> groupTotalNum(int flags) {
    if (flags < 0 || flags > kEnumAll) return Status(err::BadArgument);
    return withGroups(flags,
                      [](const Groups &groups) -> Result<int> { return static_cast<int>(groups.size()); });
}

} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupEnum(int flags, int reserved, char **buffer, int size, int *needed) {
    (void)reserved;
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::grp::groupEnum(flags, buffer, size, needed)));
}

ORVA_API int ORVAGroupTotalNum(int flags) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::grp::groupTotalNum(flags)));
}

} // extern "C"
