// The text forms of the Windows password hashes, as the smbpasswd file stores them.
#pragma once

namespace orva::user {

// The LM hash of plain as 32 upper-case hexadecimal digits and a NUL into text (33 bytes or more).
// When the hash cannot be computed the text is 32 'X' (no LM hash). NULL arguments write nothing.
void SDKIAPPLEPwdEncrypt(const char *plain, char *text);
// The same for the NT hash.
void SDKINTPwdEncrypt(const char *plain, char *text);

} // namespace orva::user
