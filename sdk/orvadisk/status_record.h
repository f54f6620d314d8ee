// The USB-backup status record in shared memory, for the modules that change it: every change is
// made inside one hold of the record's semaphore, so a bit that another process (the backup task)
// sets meanwhile is never lost.
#pragma once

#include <orva/usbbkp.h>

#include <functional>
#include <sys/types.h>

namespace orva::usbbkp {

inline constexpr key_t kRecordKey = 9998;
inline constexpr key_t kSemaphoreKey = 19998;

// How changeStatus applies its bits to ulStatus.
enum class StatusChange { Set = 0, Clear = 1, Assign = 2 };

// Sets, clears or assigns status bits in one hold: 0, or -1 when the record cannot be reached.
int changeStatus(unsigned int bits, StatusChange how);

// Hands the record to edit inside one hold (all zero when it was just created) and writes back
// what edit leaves when edit returns true; false leaves the record as it was. 0, or -1 when the
// record cannot be reached.
int updateRecord(const std::function<bool(ORVAUSBBKPINFO &record)> &edit);

} // namespace orva::usbbkp
