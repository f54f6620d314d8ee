// The PPPoE dial-up settings inside the library: how the secrets file is written and what it takes.
#pragma once

#include <orva/netserv.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/status.h"
#include "sdk/orvanetserv/netserv_result.h"

namespace orva::netserv {

// "pap-secrets" holds a password in clear text: its new copy is owner-only from its creation, whatever
// the umask and the old file's mode.
inline const io::RewriteOptions kSecretsFile{0600, std::nullopt};

// What ORVAPPPoEConfSet takes: a user without a control character, a blank, '*', a quote or a byte
// the shell acts on; a password without a control character.
bool isStorableUser(std::string_view user);
bool isStorablePassword(std::string_view pass);

// The dial-up settings and connection (ORVAPPPoEConfGet, ORVAPPPoEConfSet, ORVAPPPoEStatusGet,
// ORVAPPPoEService): what they return on success (the status: 1 connected, 0 not; the service: 0,
// or adsl-start's raw wait status when it exits with 19), or the code they store on failure.
Status pppoeConfGet(PORVAPPPOECONF conf);
Status pppoeConfSet(const ORVAPPPOECONF &conf);
Result<int> pppoeStatus();
Result<int> pppoeService(int on);

} // namespace orva::netserv
