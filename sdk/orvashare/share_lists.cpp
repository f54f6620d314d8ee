// The access lists of a share write: the filter that keeps only names the server knows, the
// de-duplication, the right-list parser with its conflict check, and two small file helpers.
#include <orva/group.h>
#include <orva/section.h>
#include <orva/share.h>
#include <orva/strlist.h>
#include <orva/user.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvagrp/group_internal.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvawin/domain_accounts.h"

namespace orva::share {
namespace {

template <class F> void forEachToken(std::string_view list, F &&f) {
    for (size_t comma;; list.remove_prefix(comma + 1)) {
        comma = list.find(',');
        f(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
    }
}

// The room of the string hash in whose order the names of a list have always been kept.
constexpr int kSeenHashSize = 1024;

enum Right { NoAccess, ReadWrite, ReadOnly, kRights };
constexpr const char *kRightNames[kRights] = {"na", "rw", "ro"};
constexpr std::string_view kSuffixes[kRights] = {" - NA", " - RW", " - RO"};

// Enters a name: a name entered already is a conflict.
void enter(std::unordered_set<std::string> &named, const std::string &name, bool &conflict) {
    if (!named.insert(name).second) conflict = true;
}

// The members of a local or domain group as the membership query gives them; nothing when the
// group cannot be read.
std::optional<std::vector<std::string>> groupMembers(const char *group) {
    int needed = 0;
    // A failed query leaves its code stored, as the membership query does.
    const Result<int> sized = grp::groupGet(0, 1, group, nullptr, 0, &needed);
    if (!sized) setErrorCode(sized.status().code());
    if (!sized || sized.value() != 0 || needed <= 0) return std::nullopt;
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    const Result<int> got = grp::groupGet(0, 1, group, buffer.data(), size, &needed);
    if (!got) setErrorCode(got.status().code());
    if (!got || got.value() != 1) return std::nullopt;
    // The first entry is the group's own name.
    std::vector<std::string> members;
    for (size_t i = 1; buffer[i] != nullptr; ++i)
        members.emplace_back(buffer[i]);
    return members;
}

// Whether a user is named twice across the three lists, groups counted by their members, in the
// order no-access, read-write, read-only and, within each, groups before plain names.
bool SHAREICheckRightConflict(const std::vector<std::string> (&lists)[kRights]) {
    std::unordered_set<std::string> named;
    bool conflict = false;
    for (const std::vector<std::string> &list : lists) {
        for (bool groups : {true, false}) {
            for (const std::string &item : list) {
                if (item.starts_with('@') != groups) continue;
                if (!groups) {
                    enter(named, item, conflict);
                    continue;
                }
                const std::optional<std::vector<std::string>> members = groupMembers(item.c_str() + 1);
                if (!members) continue;
                for (const std::string &member : *members)
                    enter(named, member, conflict);
            }
        }
    }
    return conflict;
}

char *heapCopy(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int parseRightList(char *list, char **noAccess, char **readWrite, char **readOnly) {
    if (list == nullptr || noAccess == nullptr || readWrite == nullptr || readOnly == nullptr)
        return fail(err::BadArgument);
    const size_t length = std::strlen(list);
    if (length > 0 && list[length - 1] == ',') list[length - 1] = '\0';

    // Each list in case-less order, as a sorted string list has always kept it.
    std::vector<std::string> given[kRights];
    forEachToken(list, [&](std::string_view item) {
        if (item.size() < 5) return;
        for (int right = 0; right < kRights; ++right)
            if (item.ends_with(kSuffixes[right])) given[right].emplace_back(item.substr(0, item.size() - 5));
    });
    std::vector<std::string> lists[kRights];
    for (int right = 0; right < kRights; ++right)
        if (!strlist::inListOrder(given[right], OLIB_SZLIST_SORT_CASELESS, lists[right]).ok())
            return fail(err::NoMemory);
    const bool conflict = SHAREICheckRightConflict(lists);

    char *out[kRights] = {};
    for (int right = 0; right < kRights; ++right) {
        std::string joined;
        for (const std::string &item : lists[right])
            joined.append(item).append(",");
        out[right] = heapCopy(joined);
        if (out[right] == nullptr) {
            for (char *made : out)
                std::free(made);
            return fail(err::NoMemory);
        }
    }
    *noAccess = out[NoAccess];
    *readWrite = out[ReadWrite];
    *readOnly = out[ReadOnly];
    return conflict ? 1 : 0;
}

int modifySmbLikeConf(const HostPath *file, const char *section, const char *key, const char *value,
                      const char *format) {
    if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d) return -1", "sdk/orvashare", __LINE__);
        return fail(err::BadArgument);
    }
    account::OwnedHash hash;
    if (!hash.allocate()) {
        ORVA_SYSLOG_ERR("%s(%d):  PshOLIBSzHashAlloc failed", "sdk/orvashare", __LINE__);
        return fail(err::NoMemory);
    }
    if (orva::getSection(*file, section, hash.address()) < 0) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileGetSection error,section=%s", "sdk/orvashare", __LINE__, section);
        return -1;
    }
    if (strhash::setValue(hash.address(), key, value) < 0) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBSzHashSetValue error!", "sdk/orvashare", __LINE__);
        if (errorCode() == 0) setErrorCode(err::BadArgument);
        return -1;
    }
    const int result =
        orva::modifySection(*file, section, nullptr, hash.get(), 1, format != nullptr ? format : kPairFormat);
    if (result == 1) return 0;
    ORVA_SYSLOG_ERR("%s(%d) ErrOLIBIFileModifySection error", "sdk/orvashare", __LINE__);
    // A section that is not there has no key to set: that is no success.
    if (result == 0) setErrorCode(err::NoSuchSection);
    return -1;
}

} // namespace

Result<bool> isDir(const char *path) {
    if (path == nullptr || std::strlen(path) < 2 || path[0] != '/') return Status(err::BadArgument);
    struct stat st;
    return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status getValidUserList(const char *list, char *out) {
    if (out == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: SHAREIGetValidUserList(): Bad arguments: [szUserValid] == [NULL]\n");
        return err::BadArgument;
    }
    if (list == nullptr) {
        out[0] = '\0';
        return Status::Ok();
    }
    std::string filtered;
    if (Status s = filterValidUsers(list, filtered); !s.ok()) return s;
    std::memcpy(out, filtered.c_str(), filtered.size() + 1);
    return Status::Ok();
}

namespace {

// ORVAIsDir's result for isDir's: 1 a directory, 0 not, -1 with the code stored.
int isDirResult(const Result<bool> &directory) {
    if (!directory) return fail(directory.status());
    return *directory ? 1 : 0;
}

// SHAREIGetValidUserList's result for getValidUserList's: 1, 0 for a NULL list, or -1 with the
// code stored.
int validUserListResult(const char *list, Status status) {
    if (!status.ok()) return fail(status);
    return list != nullptr ? 1 : 0;
}

int removeSameUsersInPlace(char *list) {
    if (list == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: RemoveSameUsers: szUserList is NULL!!\n");
        return fail(err::BadArgument);
    }
    if (*list == '\0') return 0;
    std::string text(list);
    if (Status s = removeSameUsers(text); !s.ok()) return fail(s);
    std::memcpy(list, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace

Status filterValidUsers(std::string_view list, std::string &out) {
    bool domainMember = false;
    if (Status s = serverIsDomainMember(domainMember); !s.ok()) return s;
    std::string kept;
    Status failure;
    forEachToken(list, [&](std::string_view token) {
        if (!failure.ok() || token.empty()) return;
        const std::string name(token);
        bool keep = false;
        if (domainMember) {
            const Result<bool> domainName = win::IsDomainUG(name.c_str() + (token.starts_with('@') ? 1 : 0));
            // A name that cannot be told apart is no domain name; its code stays stored.
            if (!domainName) setErrorCode(domainName.status().code());
            keep = domainName && *domainName;
        }
        if (!keep && token.starts_with('@')) {
            const ORVAGROUP *group = nullptr;
            failure = grp::findGroup(name.c_str() + 1, group);
            keep = group != nullptr;
        } else if (!keep) {
            int code = 0;
            const struct passwd *user =
                grp::callReader([&] { return account::localPwName(name.c_str()); }, code);
            failure = code;
            keep = user != nullptr;
        }
        if (keep && failure.ok()) kept.append(kept.empty() ? "" : ",").append(token);
    });
    if (!failure.ok()) return failure;
    out = std::move(kept);
    return Status::Ok();
}

Status removeSameUsers(std::string &list) {
    // Each name once, in the order a string hash of the names has always listed them.
    std::vector<std::pair<std::string, std::string>> names;
    forEachToken(list, [&](std::string_view token) {
        if (!token.empty()) names.emplace_back(token, "");
    });
    std::vector<std::string> kept;
    if (!strhash::enumerationOrder(names, kSeenHashSize, kept).ok()) return err::NoMemory;
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i)
        joined.append(i == 0 ? "" : ",").append(kept[i]);
    list = std::move(joined);
    return Status::Ok();
}

} // namespace orva::share

using namespace orva::share;

extern "C" {

ORVA_API int ORVAShareParseRightList(char *list, char **noAccess, char **readWrite, char **readOnly) {
    return ORVA_C_EDGE(-1, parseRightList(list, noAccess, readWrite, readOnly));
}

ORVA_API int SHAREIGetValidUserList(const char *list, char *out) {
    return ORVA_C_EDGE(-1, validUserListResult(list, getValidUserList(list, out)));
}

ORVA_API int RemoveSameUsers(char *list) {
    return ORVA_C_EDGE(-1, removeSameUsersInPlace(list));
}

ORVA_API int ModifySmbLikeConf(const char *file, const char *section, const char *key, const char *value,
                               const char *lineFormat) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument conf(file);
        return conf.refused() ? -1
                              : modifySmbLikeConf(conf.host().operator->(), section, key, value, lineFormat);
    }());
}

ORVA_API int ORVAIsDir(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : isDirResult(isDir(file.appliance()));
    }());
}

} // extern "C"
