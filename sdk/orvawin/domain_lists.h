// The domain's user and group lists, the group membership file and one domain user's SID and uid,
// as the account modules read them; and the readers of the lists and of wbinfo's answers, kept apart
// from the files and the tool so that they can be tested and fuzzed on any text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <orva/strlist.h>

#include "base/status.h"
#include "platform/syslog.h"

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
// domain member. The failure when the list could not be had (logged with the caller's name): the
// fetch's code, OPEN or READ.
Result<std::vector<std::string>> domainList(int which, bool skipMachines, const char *caller);

// Names gathered for a caller's list: the names it holds already count as seen, and a name joins
// once, with the exact bytes compared.
class NewNames {
  public:
    // Seen are the items of the list (none for NULL), a hole as the empty name.
    explicit NewNames(POLIBSZLIST held);
    // True when the name was not seen yet: it joins the names to push.
    bool add(const std::string &name);
    // Pushes the names that joined onto *list, in the order they joined: 0, or -1 with the code
    // (0x0D00 for a NULL list that would take a name, 0x0200 when memory runs out).
    int pushOnto(POLIBSZLIST *list) const;
    const std::vector<std::string> &added() const { return added_; }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> added_;
};

// The edge of a push function (function: the exported name, for the log): collect(names) gathers the
// names the caller's list does not hold yet, which are then pushed onto it; with a NULL list collect
// only counts (its argument NULL). collect gives the count, or the failure (a Result) or -1 with the
// code stored (an int). The count, or -1 with the code stored.
template <class Collect> int pushNamesInto(POLIBSZLIST *list, const char *function, Collect collect) {
    if (list == nullptr) return valueOrFail(Result<int>(collect(nullptr)));
    NewNames names(*list);
    const Result<int> count = collect(&names);
    if (!count) return fail(count.status());
    if (*count < 0) return -1;
    if (names.pushOnto(list) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): push user into list fail", function, __LINE__);
        return -1;
    }
    return *count;
}

// The domain's users (machine accounts left out): with names, those not seen yet join them and
// their number is the result; without, the number of all of them. Or domainList's failure.
Result<int> pushDUser(NewNames *names);
// The domain's groups (machine accounts left out), in the list's order, each as its Unicode
// upper-case form and its name: their number, or the code of the failure.
Result<int> domainGroups(std::vector<std::pair<std::string, std::string>> &groups);
// The members of the domain group in the membership file, in its order, empty names and machine
// accounts left out: their number, or the failure (0x0D00 for an unfit name or no file,
// NO_SUCH_GROUP, the reader's code).
Result<int> dGroupMembers(const char *name, std::vector<std::string> &members);

// The C++ forms of ORVASaveDGroupMember, ORVAGetDUserSid and ORVAGetDUserUid: the membership file
// written, the SID copied into sid, the uid; or the failure's code. A membership file that could
// not be written or committed hands on the code that was stored before (WRITE when none was).
Status saveDGroupMember();
Status getDUserSid(const char *name, char *sid, int size);
Result<int> getDUserUid(const char *name);

} // namespace orva::win
