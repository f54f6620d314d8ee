// The Samba connections of a user inside the library: the reader of smbstatus output, and the
// lookup and the end of a user's connections for the modules above.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "sdk/orvanetserv/netserv_result.h"

namespace orva::netserv {

// The process ids, joined by commas, of the connections that smbstatus output lists for name. Only
// the lines before the first empty one count; a line is split at tabs, and its third field (mode 0,
// "-u") or its fifth without the last character (mode 1, "-S"; the line end when it is the last
// field) must equal name. The first field is the process id: one that is not a decimal number within
// an int is passed over, so a line cannot add items to the list. The list holds at most room
// characters, and never a part of an id.
std::string smbConnectionIds(std::string_view output, std::string_view name, int mode, size_t room);

// The C++ forms of ORVAGetUserConnOfSmb and ORVAKillUserConnOfSmb: the process ids of the user's
// connections as ORVAGetUserConnOfSmb puts them into a buffer of room + 1 bytes (room > 0; at most
// 1023 characters), and the number of items of a list whose processes were signalled; or the code
// the exported function stores.
Result<std::string> getUserConnections(const char *name, int mode, size_t room);
Result<int> killUserConnections(const char *list);

} // namespace orva::netserv
