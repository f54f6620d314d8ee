// The list of shares the USB backup copies, as "usbbkpshares" holds it (names joined with ","), its
// packed form for callers: a pointer array at the front of the caller's buffer and one 493-byte
// slot per name, filled from the buffer's end, and its changes inside a share change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "lib/orvafile/drafts.h"

namespace orva::usbbkp {

inline constexpr int kShareSlotBytes = 493;
// What one name takes of a caller's buffer: its pointer and its slot.
inline constexpr int kSharePackedBytes = static_cast<int>(sizeof(char *)) + kShareSlotBytes;

// The non-empty names of the stored value, in order.
std::vector<std::string_view> splitShareList(std::string_view value);

// The names joined with "," (empty names left out): none when a name holds a character the stored
// list cannot carry (",", a quote, a backslash or a control character).
bool joinShareList(char *const *names, int count, std::string &joined);

// Packs names into buffer (size bytes; NULL and 0 only count): the number of names with *needed set
// to the bytes they take, or -1 with BUFFER_TOO_SMALL (a name longer than its slot, or a buffer too
// small; nothing is written past the pointer array and slots that fit).
int packShareList(const std::vector<std::string_view> &names, char **buffer, int size, int *needed);

// The share writers' changes of the list, on the change's draft of the settings file (the caller
// holds lock_orvainfo): the first name equal to oldName without case becomes newName, or each of
// names leaves the list. True changed, false none of the names listed; a failure is BAD_ARGUMENT for
// a name the list cannot carry, or the code of the draft's read or change.
Result<bool> renameBackupShareIn(change::Drafts &drafts, const char *oldName, const char *newName);
Result<bool> deleteBackupSharesIn(change::Drafts &drafts, const std::vector<std::string> &names);

} // namespace orva::usbbkp
