// Samba's own checker on the smb.conf this library writes.
#pragma once

#include <string>

#include "sandbox.h"

namespace orva::test {

// What `testparm -s` says about the sandbox's "/usr/orva/etc/smb.conf": "" when it loads the file
// and knows every parameter, else the checker's complaints. Only a checker: no Samba server runs.
std::string smbConfComplaints(const Sandbox &sandbox);

} // namespace orva::test
