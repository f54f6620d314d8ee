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
#include <vector>

#include "base/root.h"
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

struct ListFree {
    void operator()(POLIBSZLIST list) const { OLIBSzListFree(list); }
};
using OwnedList = std::unique_ptr<OLIBSZLIST, ListFree>;

// A new list in the given sort mode.
OwnedList newList(int mode) {
    OwnedList list(PslOLIBSzListAlloc(512));
    if (list) OLIBSzListSort(list.get(), mode);
    return list;
}

// Pushes onto an owned list, which may move.
bool push(OwnedList &list, const std::string &item) {
    POLIBSZLIST raw = list.release();
    const int at = OLIBSzListPush(&raw, item.c_str());
    list.reset(raw);
    return at >= 0;
}

enum Right { NoAccess, ReadWrite, ReadOnly, kRights };
constexpr const char *kRightNames[kRights] = {"na", "rw", "ro"};
constexpr std::string_view kSuffixes[kRights] = {" - NA", " - RW", " - RO"};

// Enters a name with its right: false when the name was there already.
Status enter(account::OwnedHash &rights, const std::string &name, Right right, bool &conflict) {
    if (SzOLIBSzHashGetValue(rights.get(), name.c_str()) != nullptr) {
        conflict = true;
        return Status::Ok();
    }
    if (OLIBSzHashSetValue(rights.address(), name.c_str(), kRightNames[right]) < 0) return err::NoMemory;
    return Status::Ok();
}

// The members of a local or domain group as the membership query gives them; nothing when the
// group cannot be read.
std::optional<std::vector<std::string>> groupMembers(const char *group) {
    int needed = 0;
    if (grp::groupGet(0, 1, group, nullptr, 0, &needed) != 0 || needed <= 0) return std::nullopt;
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    if (grp::groupGet(0, 1, group, buffer.data(), size, &needed) != 1) return std::nullopt;
    // The first entry is the group's own name.
    std::vector<std::string> members;
    for (size_t i = 1; buffer[i] != nullptr; ++i)
        members.emplace_back(buffer[i]);
    return members;
}

// Whether a user is named twice across the three lists, groups counted by their members, in the
// order no-access, read-write, read-only and, within each, groups before plain names.
Status SHAREICheckRightConflict(POLIBSZLIST lists[kRights], bool &conflict) {
    account::OwnedHash rights;
    if (!rights.allocate()) return err::NoMemory;
    conflict = false;
    for (int right = 0; right < kRights; ++right) {
        POLIBSZLIST list = lists[right];
        for (bool groups : {true, false}) {
            for (int i = 0; i < list->nItem; ++i) {
                const std::string_view item(list->pszItem[i]);
                if (item.starts_with('@') != groups) continue;
                if (!groups) {
                    if (Status s = enter(rights, std::string(item), Right(right), conflict); !s.ok())
                        return s;
                    continue;
                }
                const std::optional<std::vector<std::string>> members = groupMembers(list->pszItem[i] + 1);
                if (!members) continue;
                for (const std::string &member : *members)
                    if (Status s = enter(rights, member, Right(right), conflict); !s.ok()) return s;
            }
        }
    }
    return Status::Ok();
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

    OwnedList owned[kRights];
    for (OwnedList &l : owned) {
        l = newList(OLIB_SZLIST_SORT_CASELESS);
        if (!l) return fail(err::NoMemory);
    }
    bool pushed = true;
    forEachToken(list, [&](std::string_view item) {
        if (item.size() < 5) return;
        for (int right = 0; right < kRights; ++right)
            if (item.ends_with(kSuffixes[right]))
                pushed = push(owned[right], std::string(item.substr(0, item.size() - 5))) && pushed;
    });
    if (!pushed) return fail(err::NoMemory);

    POLIBSZLIST lists[kRights] = {owned[0].get(), owned[1].get(), owned[2].get()};
    bool conflict = false;
    if (Status s = SHAREICheckRightConflict(lists, conflict); !s.ok()) return fail(s);

    char *out[kRights] = {};
    for (int right = 0; right < kRights; ++right) {
        std::string joined;
        for (int i = 0; i < lists[right]->nItem; ++i)
            joined.append(lists[right]->pszItem[i]).append(",");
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

int modifySmbLikeConf(const char *file, const char *section, const char *key, const char *value,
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
    if (OLIBFileGetSection(file, section, hash.address()) < 0) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileGetSection error,section=%s", "sdk/orvashare", __LINE__, section);
        return -1;
    }
    if (OLIBSzHashSetValue(hash.address(), key, value) < 0) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBSzHashSetValue error!", "sdk/orvashare", __LINE__);
        if (OLIBErrGet() == 0) OLIBErrSet(err::BadArgument);
        return -1;
    }
    const int result = ErrOLIBIFileModifySection(file, section, nullptr, hash.get(), 1,
                                                 format != nullptr ? format : kPairFormat);
    if (result == 1) return 0;
    ORVA_SYSLOG_ERR("%s(%d) ErrOLIBIFileModifySection error", "sdk/orvashare", __LINE__);
    // A section that is not there has no key to set: that is no success.
    if (result == 0) OLIBErrSet(err::NoSuchSection);
    return -1;
}

} // namespace

int isDir(const char *path) {
    if (path == nullptr || std::strlen(path) < 2 || path[0] != '/') return fail(err::BadArgument);
    struct stat st;
    return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int getValidUserList(const char *list, char *out) {
    if (out == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: SHAREIGetValidUserList(): Bad arguments: [szUserValid] == [NULL]\n");
        return fail(err::BadArgument);
    }
    if (list == nullptr) {
        out[0] = '\0';
        return 0;
    }
    std::string filtered;
    if (Status s = filterValidUsers(list, filtered); !s.ok()) return fail(s);
    std::memcpy(out, filtered.c_str(), filtered.size() + 1);
    return 1;
}

namespace {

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
        if (domainMember) keep = win::IsDomainUG(name.c_str() + (token.starts_with('@') ? 1 : 0)) == 2;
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
    account::OwnedHash seen;
    if (!seen.allocate()) return err::NoMemory;
    bool stored = true;
    forEachToken(list, [&](std::string_view token) {
        if (!token.empty() && stored)
            stored = OLIBSzHashSetValue(seen.address(), std::string(token).c_str(), "") >= 0;
    });
    if (!stored) return err::NoMemory;
    OwnedList keys = newList(OLIB_SZLIST_UNSORTED);
    if (!keys) return err::NoMemory;
    POLIBSZLIST raw = keys.release();
    const int count = OLIBSzHashEnumKey(seen.get(), &raw);
    keys.reset(raw);
    if (count < 0) return err::NoMemory;
    std::string joined;
    for (int i = 0; i < keys->nItem; ++i)
        joined.append(i == 0 ? "" : ",").append(keys->pszItem[i]);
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
    return ORVA_C_EDGE(-1, getValidUserList(list, out));
}

ORVA_API int RemoveSameUsers(char *list) {
    return ORVA_C_EDGE(-1, removeSameUsersInPlace(list));
}

ORVA_API int ModifySmbLikeConf(const char *file, const char *section, const char *key, const char *value,
                               const char *lineFormat) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument conf(file);
        return conf.refused() ? -1 : modifySmbLikeConf(conf.host(), section, key, value, lineFormat);
    }());
}

ORVA_API int ORVAIsDir(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : isDir(file.appliance());
    }());
}

} // extern "C"
