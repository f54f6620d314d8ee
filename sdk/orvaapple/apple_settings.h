// The AFP server line of "/usr/orva/etc/afpd.conf" (its protocols and AppleTalk zone) and the zones
// that "/usr/orva/etc/atalkd.conf" gives the AppleTalk interface.
#pragma once

#include <string>

#include "base/status.h"
#include "sdk/orvanet1/server_name.h"

namespace orva::apple {

// Zone query flags of ORVAAppleIGetZones; the first one set in the order below decides.
inline constexpr int kZonesAll = 2;   // every zone of the interface
inline constexpr int kZonesFirst = 4; // its first zone
inline constexpr int kZonesAfp = 1;   // the AFP line's zone, else the interface's first

// The zone of the server line ("name:AFPServer@zone") into buffer when it is not empty and fits
// (size counts the NUL), else an empty string: 0, or -1 with BAD_ARGUMENT (NULL buffer, size below
// 1), OPEN, READ or NOT_FOUND (no server line).
int ORVAAppleIGetZoneValue(char *buffer, int size);

// Renames the AFP server to the host name (cut at its first '.') with this zone behind
// ":AFPServer@", or none for an empty zone; the other words of the line stay. Under lock_apple
// (exclusive, 5 s; nested in a caller's), through a temporary copy; other lines of the file stay.
// 0, or -1 with BAD_ARGUMENT (NULL, a blank, quote or control character: the zone is part of the
// line's first word), LOCK, OPEN, READ, NOT_FOUND (no server line, or one of a single word),
// SYSTEM_CALL (no host name), WRITE, RENAME or UNLOCK.
int ORVAAppleISetZoneValue(const char *zone);
int ORVAAppleIClearZoneValue();

// The zones of the interface's line of "/usr/orva/etc/atalkd.conf" (its first word equal to
// interface) as a packed name list in buffer (a NULL-terminated pointer array, names from the end).
// kZonesAll: every zone, the result their number; kZonesFirst: the first zone ("" without one) and
// kZonesAfp: the server line's zone, else the first zone, the result 1. *needed is the size the
// answer takes; a NULL buffer of size 0 only counts. -1 with BAD_ARGUMENT, LOCK, OPEN, READ,
// NOT_FOUND (no line for the interface), MALFORMED_LINE (a "-zone" without a quoted name),
// UNLOCK or BUFFER_TOO_SMALL. reserved is not used.
int ORVAAppleIGetZones(int flags, int reserved, const char *interface, char **buffer, int size, int *needed);

// Sets the protocol bits of mask to those of bits, restarting the server when restart is not 0
// (ORVAAppleNetwork), or the failure's code.
Status setNetwork(int bits, int mask, int restart);

} // namespace orva::apple
