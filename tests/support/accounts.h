// A small appliance account tree for the account tests, and shadow-utils' own checkers as a second
// opinion on the files the library writes.
#pragma once

#include <string>

#include "sandbox.h"

namespace orva::test {

// Writes a few accounts: root, nobody, the system ftp and anonymous accounts, admin (1024), guest
// (1025), alice (1026) and bob (1027) in passwd, shadow (0600) and smbpasswd (0600); a group file
// with the gid-index line, system groups, "users", a plain local group "staff" (65536: alice, bob)
// and an NT-mapped one "sales" (65537, Windows tail); "/etc/curUID.conf" at 1027; an smb.conf of a server
// that is no domain member ("security=user") whose share holds the four user-list keys; and the model
// defaults (maxaccounts 16, guest support on, a Western code page). Tests change single files on top of it.
void writeAccountTree(const Sandbox &sandbox);

// What pwck and grpck say about the sandbox's account files, read-only, "" when both accept them.
// grpck reads a copy of the root without the lines it does not know (the gid-index line and lines
// with the Windows tail); tests check those lines themselves.
std::string accountFileComplaints(const Sandbox &sandbox);

// When a change of the files was recorded and not completed (a commit that failed half-way), takes
// the locks (lock-table bits) exclusively and releases them, as the next call under them would:
// the change is then completed. Nothing when no change is pending.
void completePendingChange(const Sandbox &sandbox, unsigned locks);

} // namespace orva::test
