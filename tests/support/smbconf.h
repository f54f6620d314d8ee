// Samba's own checker on the smb.conf this library writes.
#pragma once

#include <string>

#include "sandbox.h"

namespace orva::test {

// What `testparm -s` says about the sandbox's "/usr/orva/etc/smb.conf": "" when it loads the file
// and knows every parameter, else the checker's complaints. Only a checker: no Samba server runs.
std::string smbConfComplaints(const Sandbox &sandbox);

// The same, except that "printer admin" of the printer section may be unknown: the appliance writes
// that key and current Samba dropped it. "" when testparm loads the file and that is its only
// complaint.
std::string smbConfComplaintsBesidesPrinterAdmin(const Sandbox &sandbox);

} // namespace orva::test
