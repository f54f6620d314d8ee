// The domain's user and group lists, the group membership file and one domain user's SID and uid,
// as the account modules read them; and the readers of the lists and of wbinfo's answers, kept apart
// from the files and the tool so that they can be tested and fuzzed on any text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orva/strhash.h>
#include <orva/strlist.h>

namespace orva::win {

// The names of a "wbinfo -u" or "-g" list: every line without its line end ("\r\n" or "\n"),
// empty lines left out, and with skipMachines every name holding a '$' (machine accounts).
std::vector<std::string> domainListNames(std::string_view content, bool skipMachines);

// The SID in a "wbinfo -n" answer: the first blank-separated token of its first line.
std::optional<std::string> sidFromAnswer(std::string_view answer);

// The uid in a "wbinfo -S" answer: the decimal number its first line begins with, above 0 and
// within an int.
std::optional<int> uidFromAnswer(std::string_view answer);

// The names of the domain's user list (which 0) or group list (which 1), fetched with wbinfo first
// when the file is missing; with skipMachines without machine accounts. Empty when the server is no
// domain member. None when the list could not be had (logged with the caller's name, the code
// stored).
std::optional<std::vector<std::string>> domainList(int which, bool skipMachines, const char *caller);

// The C++ forms of ORVAPushDUser, ORVAPushDGroup, ORVAPushDGroupMember, ORVASaveDGroupMember,
// ORVAGetDUserSid and ORVAGetDUserUid: the same results, the code stored on failure.
int pushDUser(POLIBSZLIST *list);
int pushDGroup(POLIBSZHASH *hash);
int pushDGroupMember(const char *name, POLIBSZLIST *list, POLIBSZHASH *seen);
int saveDGroupMember();
int getDUserSid(const char *name, char *sid, int size);
int getDUserUid(const char *name);

} // namespace orva::win
