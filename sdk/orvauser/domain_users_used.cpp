// The domain users that the shares' write lists name, directly or through a domain group: the
// domain accounts that use the server.
#include <orva/share.h>
#include <orva/strlist.h>
#include <orva/user.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvauser/user_query.h"
#include "sdk/orvawin/domain_accounts.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::user {
namespace {

// Used for the size query and the listing alike, so that both speak of the same set of shares.
constexpr int kAllKinds = ORVA_SHARE_KIND_ORDINARY | ORVA_SHARE_KIND_USB | ORVA_SHARE_KIND_SATA;
constexpr char kAllDomainUsers[] = "\\domain users";

bool exists(const char *appliancePath) {
    struct stat st;
    return ::stat(hostPath(appliancePath).c_str(), &st) == 0;
}

// The share names, then each share's write list.
std::optional<std::vector<std::string>> shareWriteLists() {
    // With no buffer the call only reports in needed how many bytes the listing takes.
    int needed = 0;
    if (const Result<int> sized = share::enumerate(nullptr, 0, &needed, kAllKinds); !sized) {
        setErrorCode(sized.status().code());
        ORVA_SYSLOG_ERR("%s(%d): ORVAShareEnum fail\n", "ORVAPushDUserUsed", __LINE__);
        return std::nullopt;
    }
    // The division rounds down, so the extra slot keeps the buffer at least needed bytes long: 44
    // bytes with 8-byte pointers give 6 slots, 48 bytes. It also leaves a null pointer for the
    // loop below to stop at when needed is 0.
    std::vector<char *> names(static_cast<size_t>(needed) / sizeof(char *) + 1);
    if (const Result<int> listed = share::enumerate(names.data(), needed, &needed, kAllKinds); !listed) {
        setErrorCode(listed.status().code());
        ORVA_SYSLOG_ERR("%s(%d): ORVAShareEnum fail\n", "ORVAPushDUserUsed", __LINE__);
        return std::nullopt;
    }
    std::vector<std::string> lists;
    for (char **name = names.data(); *name != nullptr; ++name) {
        int size = 0;
        if (const Result<int> sized = share::get(1, *name, nullptr, 0, &size); !sized) {
            setErrorCode(sized.status().code());
            ORVA_SYSLOG_ERR("%s(%d): ORVAShareGet fail\n", "ORVAPushDUserUsed", __LINE__);
            return std::nullopt;
        }
        std::vector<char> record(static_cast<size_t>(size));
        auto *entry = reinterpret_cast<PORVASHARE>(record.data());
        // A result other than 1 fails the whole listing too, but leaves the error code as it
        // stands.
        if (const Result<int> read = share::get(1, *name, entry, size, &size); !read || *read != 1) {
            if (!read) setErrorCode(read.status().code());
            ORVA_SYSLOG_ERR("%s(%d): ORVAShareGet fail\n", "ORVAPushDUserUsed", __LINE__);
            return std::nullopt;
        }
        // Copied into a string because record is freed at the end of the iteration. A share
        // without a write list adds an empty text.
        lists.emplace_back(entry->szWriteList != nullptr ? entry->szWriteList : "");
    }
    return lists;
}

} // namespace

// Returns how many users were counted, or -1. With names null it only counts, and a user named in
// two write lists then counts twice; with names given, a user counts only when add accepts it.
int pushDUserUsed(win::NewNames *names) {
    constexpr char kCaller[] = "ORVAPushDUserUsed";
    auto users = win::domainList(0, false, kCaller);
    if (!users) return fail(users.status());
    auto groups = win::domainList(1, false, kCaller);
    if (!groups) return fail(groups.status());
    // Tested after both lists are read, so a failure to read them is reported even when the server
    // is no domain member.
    if (!win::isDomainMember()) return 0;
    // The group member file is made only when missing; one that exists is used as it is.
    if (!exists(SZF_DOMAIN_GROUP_MEMBER)) {
        if (Status s = win::saveDGroupMember(); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d) get domain group list fail\n", kCaller, __LINE__);
            return fail(s);
        }
    }
    const std::unordered_set<std::string> userSet(users->begin(), users->end());
    const std::unordered_set<std::string> groupSet(groups->begin(), groups->end());
    auto writeLists = shareWriteLists();
    if (!writeLists) return -1;

    int total = 0;
    for (const std::string &writeList : *writeLists) {
        // For "ann,@EX\staff" the comma at 3 gives "ann" and start 4; no further comma is found,
        // so the rest is the second element and start passes the size, 13, which ends the loop.
        // Elements are compared as they stand, blanks and case included.
        for (size_t start = 0; start <= writeList.size();) {
            size_t comma = writeList.find(',', start);
            if (comma == std::string::npos) comma = writeList.size();
            const std::string element = writeList.substr(start, comma - start);
            start = comma + 1;
            if (element.starts_with('@') && groupSet.contains(element.substr(1))) {
                const std::string group = element.substr(1);
                // This group stands for the whole domain, so all its users are pushed at once and
                // the remaining elements and write lists are not looked at.
                if (group.find(kAllDomainUsers) != std::string::npos) {
                    const Result<int> all = win::pushDUser(names);
                    return all ? total + *all : fail(all.status());
                }
                std::vector<std::string> members;
                // One group that cannot be resolved fails the whole call; names added before it
                // stay in names.
                if (Status s = win::dGroupMembers(group.c_str(), members).status(); !s.ok()) {
                    setErrorCode(s.code());
                    ORVA_SYSLOG_ERR("%s(%d): get group(%s) members fail", kCaller, __LINE__, group.c_str());
                    return -1;
                }
                for (const std::string &member : members)
                    if (names == nullptr || names->add(member)) ++total;
            } else if (userSet.contains(element)) {
                if (names != nullptr && !names->add(element)) continue;
                ++total;
            }
        }
    }
    return total;
}

// The edge of ORVAPushDUserUsed: the names go onto the caller's list here.
int pushDUserUsedInto(POLIBSZLIST *list) {
    return win::pushNamesInto(list, "ORVAPushDUserUsed", pushDUserUsed);
}

} // namespace orva::user

extern "C" ORVA_API int ORVAPushDUserUsed(POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, orva::user::pushDUserUsedInto(list));
}
