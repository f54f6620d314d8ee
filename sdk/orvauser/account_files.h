// Internal readers of the account files shared by the account modules.
#pragma once

#include <pwd.h>

namespace orva::user {

// Splits one "/etc/passwd" line in place into out, whose fields point into the line (the shell ends
// at the next ':' or the line's end; extra fields are ignored): 1, or -1 with SYSTEM_CALL when the
// line is corrupt (a field missing before the shell, an empty or non-numeric uid or gid, "root"
// with a uid other than 0).
int SDKIGetUserPasswd(char *line, struct passwd *out);

} // namespace orva::user
