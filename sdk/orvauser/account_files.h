// Internal readers of the account files shared by the account modules.
#pragma once

#include <pwd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace orva::user {

// Splits one "/etc/passwd" line in place into out, whose fields point into the line (the shell ends
// at the next ':' or the line's end; extra fields are ignored): 1, or -1 with SYSTEM_CALL when the
// line is corrupt (a field missing before the shell, an empty or non-numeric uid or gid, "root"
// with a uid other than 0).
int SDKIGetUserPasswd(char *line, struct passwd *out);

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

} // namespace orva::user
