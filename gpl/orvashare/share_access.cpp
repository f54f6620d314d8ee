// Whether a user may use a path through a share: the user lists of the share whose folder holds the
// path, the home folders, and the snapshots of a share.
#include <orva/group.h>
#include <orva/share.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/kept_read.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"

namespace orva::share {
namespace {

bool sameUser(const char *a, const char *b) {
    return unicode::sameCaseless(a, b);
}

// A user whose passwd entry has the primary group 0 or 100 belongs to "@users"; a user without a
// local entry (a domain account) does not, and the list goes on to name him otherwise.
bool inGroupUsers(const char *user) {
    ErrorStateKeeper keep;
    const struct passwd *pw = account::localPwName(user);
    return pw != nullptr && (pw->pw_gid == 0 || pw->pw_gid == ORVA_GID_USERS);
}

// The members the local group's line lists, none when the group has no line; nullopt when the
// group file cannot be read. A user list names the same groups call after call: what the group
// file gave is kept while it stays as it was.
std::optional<std::vector<std::string>> groupMembers(const std::string &group) {
    setErrorCode(0);
    const ORVAGROUP *entry = account::localGrName(group.c_str());
    if (entry == nullptr) {
        if (errorCode() != 0) return std::nullopt;
        return std::vector<std::string>();
    }
    std::vector<std::string> members;
    for (char **member = entry->pszMembers; *member != nullptr; ++member)
        members.emplace_back(*member);
    return members;
}

// The local group's line lists the user; "nobody" only frames the member list.
bool inLocalGroup(const std::string &group, const char *user) {
    ErrorStateKeeper keep;
    static auto *kept = new filestate::KeptReads<std::string, std::vector<std::string>>;
    const std::vector<std::string> members =
        kept->get(hostPath(SZF_GROUP), group, {}, [&group] { return groupMembers(group); });
    return std::any_of(members.begin(), members.end(), [user](const std::string &member) {
        return member != "nobody" && sameUser(member.c_str(), user);
    });
}

// What the user may do below the resolved path when it lies in the home folders ("/volume1/homes"):
// 1 or 0, or -1 when the path is elsewhere.
int homeRight(std::string_view path, const char *user) {
    const size_t second = path.find('/', 1);
    std::string_view rest = path.substr(second + 1);
    const std::string_view folder = rest.substr(0, rest.find('/'));
    if (folder != "home" && folder != "homes") return -1;
    if (std::strcmp(user, "root") == 0) return 1;
    rest.remove_prefix(folder.size());
    if (rest.empty()) return 0;
    rest.remove_prefix(1);
    const std::string owner(rest.substr(0, rest.find('/')));
    return sameUser(owner.c_str(), user) ? 1 : 0;
}

int isUnderValidPath(const char *user, const char *path) {
    if (user == nullptr || path == nullptr) return fail(err::BadArgument);
    try {
        const std::optional<std::string> resolved = resolvedPath(path);
        if (!resolved || resolved->size() < 2) return 0;
        const size_t second = resolved->find('/', 1);
        if (second == std::string::npos) return 0;

        // "/volume1/.snapshot/<10 characters>/<share>/..." is tested as
        // "/volume1/<share>.snap/<10 characters>/".
        std::string target = *resolved;
        const std::string_view tail = std::string_view(*resolved).substr(second);
        constexpr std::string_view kSnapshot = "/.snapshot/";
        constexpr size_t kSnapshotName = 10;
        if (tail.starts_with(kSnapshot)) {
            const std::string_view after = tail.substr(kSnapshot.size());
            if (after.size() < kSnapshotName + 2 ||
                after.substr(0, kSnapshotName).find('/') != std::string::npos || after[kSnapshotName] != '/')
                return 0;
            const std::string_view rest = after.substr(kSnapshotName + 1);
            target = resolved->substr(0, second) + "/" + std::string(rest.substr(0, rest.find('/'))) +
                     ".snap/" + std::string(after.substr(0, kSnapshotName)) + "/";
        } else if (int right = homeRight(*resolved, user); right >= 0) {
            return right;
        }

        LockGuard lock(kSmbShared, lockSeconds());
        SmbConf conf;
        if (!lock.held() || !conf.read().ok()) {
            ORVA_SYSLOG_ERR("orvashare: ORVAShareIsUnderValidPath: failed to enumerate shares!");
            return fail(err::ConversionFailed);
        }
        int result = 0;
        for (const auto &section : conf.sections()) {
            if (section.kind == 0) continue;
            const SmbConf::Section &first = conf.first(section);
            if (!checkShare(&first, section.name).ok()) {
                ORVA_SYSLOG_ERR("orvashare: ORVAShareIsUnderValidPath: failed to get share [%.*s]!",
                                static_cast<int>(section.name.size()), section.name.data());
                return fail(err::ConversionFailed);
            }
            // A section without a path shares no folder; it must not cover every path.
            const std::string_view folder = first.path.value_or(std::string_view());
            if (folder.empty() || !target.starts_with(folder) ||
                (target.size() > folder.size() && target[folder.size()] != '/'))
                continue;
            ShareRecord share;
            if (Status s = readShare(&first, section.name, share); !s.ok()) return fail(s);
            auto named = [user](const std::optional<std::string> &list) {
                return list && SHAREIIsUserInList(user, list->c_str()) == 1;
            };
            result = !named(share.invalidUsers) && (named(share.writeList) || named(share.readList)) ? 1 : 0;
            break;
        }
        if (!lock.release().ok()) return fail(err::UnlockFailed);
        return result;
    } catch (const std::bad_alloc &) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareIsUnderValidPath: out of memory!");
        return fail(err::NoMemory);
    }
}

} // namespace

int SHAREIIsUserInList(const char *user, const char *list) {
    if (user == nullptr || list == nullptr) return 0;
    std::string_view rest(list);
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string element(rest.substr(0, comma));
        // An empty element names nobody, not a user whose name is empty.
        if (!element.empty()) {
            if (element.front() != '@') {
                if (sameUser(element.c_str(), user)) return 1;
            } else if (equalsIgnoringCase(element, "@users")) {
                if (inGroupUsers(user)) return 1;
            } else if (inLocalGroup(element.substr(1), user)) {
                return 1;
            }
        }
        if (comma == std::string_view::npos) return 0;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace orva::share

extern "C" ORVA_API int ORVAShareIsUnderValidPath(const char *user, const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : orva::share::isUnderValidPath(user, file.appliance());
    }());
}
