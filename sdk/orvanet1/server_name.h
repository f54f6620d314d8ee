// The AFP server's name, which the host-name setter changes with the host name, and the server
// line that names it.
#pragma once

#include <string>

#include "base/status.h"

namespace orva::apple {

// The server line: the first line of afpd.conf that holds "-nouservol" (comment lines never count),
// whole and without its line end. OPEN, READ or NOT_FOUND.
Status readServerLine(std::string &line);

// How long the AppleTalk functions try for lock_apple (5 seconds); tests shorten it.
int lockSeconds();
void setLockSeconds(int seconds);

// Library code of a missing server name.
inline constexpr int kNoServerName = 0x0E00;

// Replaces the AFP server line of "/usr/orva/etc/afpd.conf" (its first line holding "-nouservol")
// by one that starts with name, keeps the zone (":AFPServer@zone") and the other words, each after
// one blank; the file then holds that line alone, as the protocol switch writes it. Under lock_apple
// (exclusive, 5 s; nested in a caller's), through a temporary copy. 0, or -1 with kNoServerName
// (NULL), BAD_ARGUMENT (an empty name, or one holding a blank or a line end), LOCK, OPEN, READ,
// NOT_FOUND (no server line), WRITE, RENAME or UNLOCK; the file stays as it was on failure.
int APPLEISetServName(const char *name);

} // namespace orva::apple
