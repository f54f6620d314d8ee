// Internal readers of the account files shared by the account modules.
#pragma once

#include <pwd.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <orva/group.h>

#include "base/status.h"

namespace orva::account {

// Splits one "/etc/passwd" line in place into out, whose fields point into the line (the shell ends
// at the next ':' or the line's end; extra fields are ignored), or the failure: SYSTEM_CALL when the
// line is corrupt (a field missing before the shell, an empty or non-numeric uid or gid, "root"
// with a uid other than 0), BAD_ARGUMENT for NULL arguments.
Status SDKIGetUserPasswd(char *line, struct passwd *out);

// The fields of a line split at every separator, empty ones kept.
std::vector<std::string_view> splitFields(std::string_view text, char separator);

// True when text cannot stand in an account file: a control character (a line end above all), or
// a ':' where the file splits its lines on it.
bool isUnfitAccountText(std::string_view text, bool colonSplits);

// An id field: decimal digits only, at most 4294967295.
bool parseId(std::string_view field, unsigned long &value);

// The first line of an account file that begins with "name:" (flags as OLIBFileGetLine takes them;
// 1024 bytes at most), without its line end: NOT_FOUND when there is none, else the reader's code.
Status getAccountLine(const char *appliancePath, std::string_view name, int flags, std::string &line);

// The Unicode upper-case form in which the account lookups compare names case-less, for a text of
// any length; nothing for a text that cannot be converted (not UTF-8, a NUL byte).
std::optional<std::string> caselessForm(std::string_view text);

// The group scanner stops at a line this long (its line end included): what follows is not read.
inline constexpr size_t kMaxGroupLine = 262144;
// Reads one line of "/etc/group" (cut at its first NUL) as the group lookups read it: false for a
// line they pass over. line is cut into fields in place and the record's texts point into it;
// members receives the member names and a NULL, and the record's member array points into it.
bool parseGroupLine(std::string &line, ORVAGROUP &record, std::vector<char *> &members);

// The lookups of the local account files that the exported PpwdOLIBGetLocalPwName,
// PpwdOLIBGetLocalSpName, PgrpOLIBGetLocalGrName, PgrpOLIBGetLocalGrGid, PgrpOLIBGetLocalGrEnt and
// OLIBLocalGrEnd are: the record the lookups share (valid until the next lookup), or NULL with the
// library error code stored (NO_SUCH_USER for an absent user, none for an absent group, else the
// reader's code). localGrEnt goes on with the scan it opened until localGrEnd closes it.
struct passwd *localPwName(const char *name) noexcept;
struct passwd *localSpName(const char *name) noexcept;
PORVAGROUP localGrName(const char *name) noexcept;
PORVAGROUP localGrGid(int gid) noexcept;
PORVAGROUP localGrEnt() noexcept;
void localGrEnd() noexcept;

// The passwd and shadow files read once, for many lookups of local users under the account locks:
// checking a thousand names then costs two reads of the files, not two per name. A lookup answers
// as PpwdOLIBGetLocalSpName does on the files as they were read.
class LocalUserFiles {
  public:
    // The user's record (the one the lookups share, valid until the next lookup), or NULL with the
    // code PpwdOLIBGetLocalSpName would store; a file that could not be read gives its own code
    // (OPEN, READ) to every lookup, never NO_SUCH_USER.
    const struct passwd *find(const char *name);

  private:
    struct Copy {
        bool read = false;
        Status status;
        std::vector<std::string> lines; // as read, each cut at its first NUL
        // The upper-case text before each line's first ':' -> the lines, in file order.
        std::unordered_map<std::string, std::vector<size_t>> byName;
    };
    Status lineOf(const char *appliancePath, const char *name, std::string &line);

    Copy passwd_;
    Copy shadow_;
};

} // namespace orva::account
