// The zone and code-page settings inside the library: the code-page key writer that the
// configuration import shares, the zone-table line reader and the lock wait that tests shorten.
#pragma once

#include <optional>
#include <string_view>

#include "base/status.h"

namespace orva::zone {

// Writes the code-page table's value of row (0..32) to "codepage" (type 1) or "codepage_apple"
// (type 4) of "/etc/orvainfo.conf": 1, or -1 with BAD_ARGUMENT or the writer's code. Takes no lock:
// the caller holds lock_smb and lock_orvainfo exclusively.
int ORVACodepageISetKey(int type, int row);

// The zone name a "tztable" line gives: the first blank-separated word before its first '='; none
// for a line without '=' or with nothing before it.
std::optional<std::string_view> tableLineName(std::string_view line);

// True for a zone name that may become a path below the zone directory and a value of the settings
// files, the clock file's unquoted one included: ASCII letters, digits, '/', '_', '+', '-' and '.',
// not beginning with '/' or '-', without a ".." component.
bool isSafeZoneName(std::string_view name);
// A safe name whose zone-file path fits ORVAZoneSet's room: the names it does not refuse outright
// (whether the zone file exists is a matter of the appliance, not of the name).
bool isSettableZoneName(std::string_view name);

// How long the zone and code-page functions try to take their locks (5 seconds on the appliance).
void setLockSeconds(int seconds);
int lockSeconds();

// The code pages and the time zone as ORVACodepageGet, ORVACodepageSet, ORVAZoneGet,
// ORVAZoneIsDayLightSaving and ORVAZoneSet read and set them (the same arguments, buffers and
// locks), or the code the exported function stores on failure.
Status codepageGet(int type, int *index);
Status codepageSet(int type, int index);
Status zoneGet(char *buffer, int size, int *needed);
Status isDayLightSaving(int &utc);
Status zoneSet(const char *zone, int utc);

} // namespace orva::zone
