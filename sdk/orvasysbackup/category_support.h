// What the categories share: typed values read into C++ values, the frame of an exported record,
// the model's feature switches and the categories' events.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace orva::sysbkp {

// The next value of a body, or none after the reader's message. A String is its text up to its
// first NUL.
std::optional<long> readLongValue(int fd);
std::optional<std::string> readStringValue(int fd);
// Whether every value of the body has been read (fd at the end of its file).
bool atBodyEnd(int fd);

// One record of id: its header, what body writes (true when whole), then the body's length patched
// into the header. False after a message when any of it fails.
bool writeRecord(int fd, long id, const std::function<bool()> &body);

// Whether a switch of the model defaults ("/etc.defaults/orvainfo.conf", read into 32 bytes) is
// "yes" in any letter case; an absent or unreadable key is off.
bool modelFeatureOn(const char *key);

// A category's event: class 1, level 3, the first argument given, the others empty.
void logCategoryEvent(unsigned eventId, const char *arg1 = "");

// The apply step of a body that asks nothing of this appliance (its feature is off here).
ApplyStep nothingToApply();

} // namespace orva::sysbkp
