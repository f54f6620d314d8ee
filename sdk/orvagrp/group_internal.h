// Inside the group module: the gid index, the member set of a local group, and the checks that
// keep a caller's name or text from breaking a line file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orva/group.h>
#include <orva/strlist.h>

#include "base/fileio.h"
#include "base/status.h"
#include "sdk/orvaaccount/account_files.h"

namespace orva::grp {

// The account locks a group change holds, and the shared ones of the queries.
inline constexpr unsigned kLockAccountsExclusive = 0x76;
inline constexpr unsigned kLockAccountsShared = 0x35;
inline constexpr int kLockSeconds = 5;

// A member name must not split the member list either.
inline bool isUnfitMemberName(std::string_view name) {
    return account::isUnfitAccountText(name, true) || name.find(',') != std::string_view::npos;
}

// Whether ORVAGroupSet takes name as a group's (new) name: a group name that no line of the group
// file would be broken by.
bool isAcceptableGroupName(const char *name);
// Whether ORVAGroupSetDesc takes the pair as arguments (description NULL: a deletion).
bool isAcceptableDescription(const char *name, const char *description);

// Runs f on every entry of the group scanner, in file order, until f fails. A scan that could not
// read the whole file fails too (OPEN, READ), so that no caller mistakes half a file for all of it.
Status forEachGroup(const std::function<Status(const ORVAGROUP &)> &f);

// Calls a reader that answers alike when it finds nothing and when it cannot read, and tells the
// two apart by the code it stores; the caller's errno and code stay as they were. failure receives
// the code of a failure to read (OPEN, READ, NO_MEMORY), else 0.
template <class Reader> auto callReader(Reader &&reader, int &failure) {
    ErrorStateKeeper keep;
    setErrorCode(0);
    auto result = reader();
    const int code = errorCode();
    failure = code == err::OpenFailed || code == err::ReadFailed || code == err::NoMemory ? code : 0;
    return result;
}

// The local group of that name (compared case-less), or nullptr when there is none; a file that
// cannot be read is a failure, never an absent group.
Status findGroup(const char *name, const ORVAGROUP *&found);

// Whether a name is a local user (a passwd line and a valid shadow line). A read failure of the
// account files is told apart from an absent user, so that a passing fault never drops members.
enum class UserCheck { Local, NotLocal, Failed };
// asWritten receives the user's name as "/etc/passwd" writes it. Failed stores the code. users,
// when given, answers from the files it read once instead of reading them for this name.
UserCheck checkLocalUser(const char *name, std::string &asWritten, account::LocalUserFiles *users = nullptr);

// Hands out the next free gid from the gid index line of "/etc/group" and moves the index past it
// (GroupFiles::freeGid, committed at once). The caller holds lock_gr. The gid, or -1 (no code of
// its own).
int GROUPIGetFreeGid();

// Appends the members of a local group to members, each once: the users of its line that are local
// users ("nobody" left out) and, for "users", every user whose primary group it is. The number of
// insertions, or -1.
int SDKIGetLocalGrMember(const char *name, std::vector<std::string> &members, const ORVAGROUP *group);

// The form in which names are compared case-less; none for a text that cannot be upper-cased,
// among them one holding a NUL byte, which no name holds.
std::optional<std::string> caselessKey(std::string_view name);

// The name field of a description line, upper-cased as the case-less lookup compares it; none for
// a comment or a line without ':'.
std::optional<std::string> upperNameOf(std::string_view line);

// Whether ORVAGroupSet takes its arguments as they stand (BAD_ARGUMENT otherwise): nothing a caller
// passes may end a line or split a field of the group file.
bool groupSetArgumentsFit(int flags, int kind, const char *name, char **members);

// A deletion's descriptions: out receives "/etc/group_desc" without the lines of the names given
// (upper-cased keys) and waits for the caller's commit; it is left unopened when the file is missing
// or holds none of them. The caller holds lock_gr.
Status dropDescriptions(const std::vector<std::string> &upperNames, io::SafeRewrite &out);

// The group functions behind ORVAGroupEnum, ORVAGroupTotalNum, ORVAGroupGetDesc, ORVAGroupSetDesc and
// ORVAGroupSet, with the same arguments (less the enumeration's reserved one): the value the exported
// function returns on success (groupSet's is 1), or the code it stores on failure. They store no
// code themselves.
Result<int> groupEnum(int flags, char **buffer, int size, int *needed);
Result<int> groupTotalNum(int flags);
Result<int> getDesc(const char *name, char *buffer, int size, int *needed);
Status setDesc(const char *name, const char *description);
Status groupSet(int flags, int kind, const char *name, char **members);
// The C++ form of ORVAGroupGet: the group's name and its members packed into the caller's buffer:
// 1, or 0 when they did not fit (no failure), or the code ORVAGroupGet stores.
Result<int> groupGet(int flags, int kind, const char *name, char **buffer, int size, int *needed);

} // namespace orva::grp
