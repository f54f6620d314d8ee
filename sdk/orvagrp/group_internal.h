// Inside the group module: the gid index, the member set of a local group, the checks that keep a
// caller's name or text from breaking a line file, and the moves a group rename makes beside its
// group line.
#pragma once

#include <string>
#include <string_view>

#include <orva/group.h>
#include <orva/strlist.h>

#include "base/status.h"

namespace orva::grp {

// The account locks a group change holds, and the shared ones of the queries.
inline constexpr unsigned kLockAccountsExclusive = 0x76;
inline constexpr unsigned kLockAccountsShared = 0x35;
inline constexpr int kLockSeconds = 5;

// Text that goes into a line file, or names a line in one, holds no control character (a line end
// above all) and none of the bytes that split the file's lines into fields.
bool isLineSafe(std::string_view text, std::string_view separators);

// Whether a name is a local user (a passwd line and a valid shadow line). A read failure of the
// account files is told apart from an absent user, so that a passing fault never drops members.
enum class UserCheck { Local, NotLocal, Failed };
// asWritten receives the user's name as "/etc/passwd" writes it. Failed stores the code.
UserCheck checkLocalUser(const char *name, std::string &asWritten);

// Hands out the next free gid from the gid index line of "/etc/group" and moves the index past it.
// The caller holds lock_gr. The gid, or -1 (no code of its own).
int GROUPIGetFreeGid();

// Appends the members of a local group to *list: the users of its line that are local users
// ("nobody" left out) and, for "users", every user whose primary group it is. The number of
// insertions, or -1.
int SDKIGetLocalGrMember(const char *name, POLIBSZLIST *list, const ORVAGROUP *group);

// A group rename's share lists: every element "@oldName" of the four user-list keys of smb.conf,
// compared case-less, becomes "@newName". The caller holds lock_smb.
Status renameInShareLists(const std::string &oldName, const std::string &newName);

// A group rename's description: the line of the old name is given the new name and every other
// line of either name goes, so that no later group inherits a text. The caller holds lock_gr.
Status renameDescription(const std::string &oldName, const std::string &newName);

} // namespace orva::grp
