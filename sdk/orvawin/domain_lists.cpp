// The domain's users and groups as the library reads them: the lists that wbinfo wrote under
// "/usr/orva/etc/private/", the group membership file, and one domain user's SID and uid.
#include "sdk/orvawin/domain_lists.h"

#include <orva/group.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvawin/domain_accounts.h"

namespace orva::win {
namespace {

// Answers questions about the domain from three sources. User and group names come from
// domainList, which has a missing list file fetched, reads it whole and splits it with
// domainListNames. Group members come from the file that saveDGroupMember writes and dGroupMembers
// parses, so the save has to run before members can be asked for. SID and uid are asked of wbinfo
// at each call, the uid by way of the SID. The inner functions return Status or Result, which the
// outer layer turns into an int with -1 for failure.
constexpr char kWbinfo[] = "/usr/orva/bin/wbinfo";
constexpr unsigned kUidLock = OLIB_LOCK_DUSERUID | OLIB_LOCK_DUSERGID | 0x6u;
constexpr int kUidLockSeconds = 5;

// Any failure of stat counts as absent, and domainList then tries to fetch the list.
bool exists(const char *appliancePath) {
    struct stat st;
    return ::stat(hostPath(appliancePath).c_str(), &st) == 0;
}

// The whole file, or OPEN or READ (logged with the caller's name) when it cannot be read.
Result<std::string> readList(const char *appliancePath, const char *caller) {
    io::File in(io::openStream(hostPath(appliancePath), "r"));
    if (!in) {
        ORVA_SYSLOG_ERR("%s(%d): open %s fail", caller, __LINE__, appliancePath);
        return Status(err::OpenFailed);
    }
    std::string content;
    io::LineReader reader(in.get());
    std::string_view line;
    // The lines are joined with their newlines still on, which domainListNames needs to split the
    // content again.
    while (reader.read(line))
        content.append(line);
    // The loop ends the same way at the end of the file and on an error. This check keeps a list
    // that was cut short from passing for a whole one.
    if (reader.failed()) return Status(err::ReadFailed);
    return content;
}

} // namespace

Result<std::vector<std::string>> domainList(int which, bool skipMachines, const char *caller) {
    // A server that is no member gets an empty list, not an error, even if a list file is still
    // there.
    if (!isDomainMember()) return std::vector<std::string>{};
    const char *path = which == 0 ? SZF_DOMAIN_USER : SZF_DOMAIN_GROUP;
    // An existing file is used whatever its age. A fresh list is fetched only once the file has
    // been removed, as a domain change does.
    if (!exists(path) && ORVAWinGetDomainUG(which) != 0) {
        ORVA_SYSLOG_ERR(which == 0 ? "%s(%d) get domain user list fail\n"
                                   : "%s(%d) get domain group list fail\n",
                        caller, __LINE__);
        // The fetch stores its code on every failure.
        return storedFailure();
    }
    const Result<std::string> content = readList(path, caller);
    if (!content) return content.status();
    return domainListNames(*content, skipMachines);
}

// The names the caller's list already holds go into seen_ only, so they block duplicates without
// being pushed a second time. A NULL list blocks nothing.
NewNames::NewNames(POLIBSZLIST held) {
    if (held != nullptr)
        for (int i = 0; i < held->nItem; ++i)
            seen_.insert(held->pszItem[i]);
}

bool NewNames::add(const std::string &name) {
    // insert reports whether the name was new, so the check and the entry are one step.
    if (!seen_.insert(name).second) return false;
    added_.push_back(name);
    return true;
}

int NewNames::pushOnto(POLIBSZLIST *list) const {
    // With nothing new the caller's list is not touched at all.
    if (added_.empty()) return 0;
    return zeroOrFail(strlist::append(list, added_));
}

Result<int> pushDUser(NewNames *names) {
    auto all = domainList(0, true, "ORVAPushDUser");
    if (!all) return all.status();
    // Without a target every name counts, repeated ones too. For a list of A, B, B and a target
    // that holds A, NULL gives 3 and the target gives 1.
    if (names == nullptr) return static_cast<int>(all->size());
    int count = 0;
    for (const std::string &name : *all)
        if (names->add(name)) ++count;
    return count;
}

Result<int> domainGroups(std::vector<std::pair<std::string, std::string>> &groups) {
    auto names = domainList(1, true, "ORVAPushDGroup");
    if (!names) return names.status();
    for (const std::string &name : *names) {
        // Upper-casing can make a UTF-8 character longer, so three bytes are reserved for each
        // one, plus the terminator: a name of 4 bytes gets 13. The spare room is cut off below.
        std::string upper(name.size() * 3 + 1, '\0');
        if (unicode::upperCase(name.c_str(), upper.data(), static_cast<int>(upper.size())) < 0)
            return storedFailure();
        upper.resize(std::strlen(upper.c_str()));
        groups.emplace_back(std::move(upper), name.c_str());
    }
    return static_cast<int>(names->size());
}

Result<int> dGroupMembers(const char *name, std::vector<std::string> &members) {
    const HostPath path = hostPath(SZF_DOMAIN_GROUP_MEMBER);
    struct stat st;
    // A missing member file is answered with BAD_ARGUMENT, just like a NULL or unfit name.
    if (name == nullptr || account::isUnfitAccountText(name, false) || ::stat(path.c_str(), &st) != 0)
        return Status(err::BadArgument);
    // The value is as long as the group is large: its size first, then the value.
    int size = orva::getKeyValue(path, name, nullptr, 0, 0);
    if (size == 0) return Status(OLIB_ERR_NO_SUCH_GROUP);
    if (size < 0) return storedFailure();
    std::string value(static_cast<size_t>(size), '\0');
    size = orva::getKeyValue(path, name, value.data(), size, 0);
    // Checked again, because the file may have been rewritten between the two calls.
    if (size == 0) return Status(OLIB_ERR_NO_SUCH_GROUP);
    if (size < 0) return storedFailure();
    value.resize(std::strlen(value.c_str()));

    // Running up to and including value.size() is harmless for an empty value and lets the last
    // member through without a comma after it. "ann,pc1$,,bob" yields ann and bob: the machine
    // account and the empty piece are skipped.
    for (size_t start = 0; start <= value.size();) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string member = value.substr(start, comma - start);
        start = comma + 1;
        // Machine accounts end in '$'.
        if (member.empty() || member.find('$') != std::string::npos) continue;
        members.push_back(std::move(member));
    }
    // Counts the whole vector, so the caller has to pass an empty one to get the size of this
    // group.
    return static_cast<int>(members.size());
}

namespace {

// Calls f for every group of the system's group database: the name service on the appliance (with
// domain membership it includes the domain's groups), the group file of a simulated appliance.
template <class F> bool forEachSystemGroup(F &&f) {
    // getgrent reuses its storage, so f must copy what it needs before the next entry is read. The
    // scope guard closes the database even when f throws.
    if (!inSandbox()) {
        ::setgrent();
        ScopeExit end([] { ::endgrent(); });
        while (const struct group *entry = ::getgrent())
            f(*entry);
        return true;
    }
    io::File in(io::openStream(hostPath(SZF_GROUP), "r"));
    if (!in) return false;
    while (const struct group *entry = ::fgetgrent(in.get()))
        f(*entry);
    return true;
}

} // namespace

Status saveDGroupMember() {
    io::SafeRewrite out;
    // The groups are collected in memory first and the file is replaced by commit, so a failure
    // while reading them leaves the old member file in place.
    if (!out.open(hostPath(SZF_DOMAIN_GROUP_MEMBER)).ok()) return err::OpenFailed;
    std::string content;
    if (!forEachSystemGroup([&](const struct group &entry) {
            // One line for each group, in the form dGroupMembers reads back: staff = "ann,bob", or
            // staff = "" for a group without members.
            content += entry.gr_name;
            content += " = \"";
            for (char **member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
                if (member != entry.gr_mem) content += ',';
                content += *member;
            }
            content += "\"\n";
        }))
        return err::OpenFailed;
    // This step never stored a code of its own: the one stored before is handed on.
    if (!out.write(content).ok() || !out.commit().ok()) return storedFailure(err::WriteFailed);
    return Status::Ok();
}

namespace {

// What wbinfo printed for the query, or COMMAND when it failed.
Result<std::string> askWbinfo(const char *option, const std::string &argument) {
    // The argument is quoted but the option is not, so the option must be fixed text, as "-n" and
    // "-S" are. Error output is dropped to keep it out of the parsed answer.
    const ShellOutput run = captureShell(shellQuote(hostPath(kWbinfo).str()) + " " + option + " " +
                                         shellQuote(argument) + " 2>/dev/null");
    if (!run.succeeded()) return Status(err::CommandFailed);
    return run.output;
}

} // namespace

Status getDUserSid(const char *name, char *sid, int size) {
    const char *backslash = name != nullptr ? std::strchr(name, '\\') : nullptr;
    // The account part is a user name, which never begins with '-': such a text is refused before it
    // reaches wbinfo.
    if (backslash == nullptr || backslash[1] == '-' || sid == nullptr || size <= 0) {
        ORVA_SYSLOG_ERR("%s(%d) bad parameter\n", "ORVAGetDUserSid", __LINE__);
        return err::BadArgument;
    }
    // The answer comes through a pipe of this call: no answer file that another query could overwrite.
    const Result<std::string> answer = askWbinfo("-n", backslash + 1);
    if (!answer) {
        ORVA_SYSLOG_ERR("%s(%d) get %s sid fail\n", "ORVAGetDUserSid", __LINE__, name);
        return answer.status();
    }
    auto token = sidFromAnswer(*answer);
    if (!token) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBIStrTok fail\n", "ORVAGetDUserSid", __LINE__);
        return err::NotFound;
    }
    // A SID cut short would name another account.
    return text::copyToBuffer(*token, sid, size, text::Overflow::Refuse);
}

Result<int> getDUserUid(const char *name) {
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d) bad parameter\n", "ORVAGetDUserUid", __LINE__);
        return Status(err::BadArgument);
    }
    // Held across both queries, name to SID and SID to uid. getDUserSid takes no lock of its own,
    // so calling it from here cannot block on this one.
    LockGuard lock(kUidLock, kUidLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);
    char sid[1024];
    if (Status s = getDUserSid(name, sid, sizeof sid); !s.ok()) return s;
    const Result<std::string> answer = askWbinfo("-S", sid);
    if (!answer) {
        ORVA_SYSLOG_ERR("%s(%d) get %s(%s) uid file fail\n", "ORVAGetDUserUid", __LINE__, name, sid);
        return answer.status();
    }
    auto uid = uidFromAnswer(*answer);
    if (!uid) {
        ORVA_SYSLOG_ERR("%s(%d) error uid\n", "ORVAGetDUserUid", __LINE__);
        return Status(err::NotFound);
    }
    // Released by hand so that a failed unlock is reported; the uid is then not returned. The
    // earlier returns leave the release to the guard.
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    return *uid;
}

// Takes line ends with or without '\r' and a last line without '\n'. With skipMachines, the lines
// CORP\ann, CORP\pc1$, an empty one and CORP\bob give CORP\ann and CORP\bob.
std::vector<std::string> domainListNames(std::string_view content, bool skipMachines) {
    std::vector<std::string> names;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || (skipMachines && line.find('$') != std::string_view::npos)) continue;
        names.emplace_back(line);
    }
    return names;
}

// Takes the first word of the first line: "S-1-5-21-7-1104 SID_USER (1)" gives S-1-5-21-7-1104. An
// empty or blank first line gives nothing.
std::optional<std::string> sidFromAnswer(std::string_view answer) {
    std::string_view line = answer.substr(0, answer.find('\n'));
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return std::nullopt;
    line.remove_prefix(begin);
    return std::string(line.substr(0, line.find_first_of(" \t\r")));
}

std::optional<int> uidFromAnswer(std::string_view answer) {
    std::string line(answer.substr(0, answer.find('\n')));
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(line.c_str(), &end, 10);
    // Text without leading digits, numbers out of range and 0 are refused. Refusing 0 also keeps a
    // domain user from being given the uid of root.
    if (end == line.c_str() || errno != 0 || value <= 0 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// The edges of the push functions: the caller's list or hash is filled here and only here.
int pushDUserInto(POLIBSZLIST *list) {
    return pushNamesInto(list, "ORVAPushDUser", pushDUser);
}

int pushDGroupInto(POLIBSZHASH *hash) {
    // Without a hash only the number of groups is wanted, so the upper-casing is skipped.
    if (hash == nullptr) {
        auto names = domainList(1, true, "ORVAPushDGroup");
        return names ? static_cast<int>(names->size()) : fail(names.status());
    }
    std::vector<std::pair<std::string, std::string>> groups;
    const Result<int> found = domainGroups(groups);
    if (!found) return fail(found.status());
    const int count = found.value();
    // The key is in upper case and the value keeps the spelling: CORP\STAFF leads to CORP\Staff.
    // The hash is filled only after all names have been read, and the count returned is that of
    // the list, even if two names share a key.
    for (const auto &[upper, name] : groups)
        if (strhash::setValue(hash, upper.c_str(), name.c_str()) < 0) return -1;
    return count;
}

// A member the caller's hash holds is left out; every other one is entered there and pushed.
int pushDGroupMemberInto(const char *name, POLIBSZLIST *list, POLIBSZHASH *seen) {
    std::vector<std::string> members;
    if (Status s = dGroupMembers(name, members).status(); !s.ok()) return fail(s);
    // A pure count: seen is neither consulted nor changed.
    if (list == nullptr) return static_cast<int>(members.size());
    std::vector<std::string> added;
    for (const std::string &member : members) {
        // The caller can pass the same hash for several groups, and a user who belongs to two of
        // them is then pushed once. Without a hash, repeated members are all pushed.
        if (seen != nullptr) {
            if (strhash::valueOf(*seen, member.c_str()) != nullptr) continue;
            if (strhash::setValue(seen, member.c_str(), "") < 0) return -1;
        }
        added.push_back(member);
    }
    if (!added.empty()) {
        if (Status st = strlist::append(list, added); !st.ok()) return fail(st);
    }
    return static_cast<int>(added.size());
}

} // namespace orva::win

extern "C" {

ORVA_API int ORVAPushDUser(POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, orva::win::pushDUserInto(list));
}

ORVA_API int ORVAPushDGroup(POLIBSZHASH *hash) {
    return ORVA_C_EDGE(-1, orva::win::pushDGroupInto(hash));
}

ORVA_API int ORVAPushDGroupMember(const char *name, POLIBSZLIST *list, POLIBSZHASH *seen) {
    return ORVA_C_EDGE(-1, orva::win::pushDGroupMemberInto(name, list, seen));
}

ORVA_API int ORVASaveDGroupMember(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::win::saveDGroupMember()));
}

ORVA_API int ORVAGetDUserSid(const char *name, char *sid, int size) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::win::getDUserSid(name, sid, size)));
}

ORVA_API int ORVAGetDUserUid(const char *name) {
    // A uid is at least 1 here, so it cannot be confused with the -1 of a failure.
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::win::getDUserUid(name)));
}

} // extern "C"
