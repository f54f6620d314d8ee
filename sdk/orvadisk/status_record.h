// The USB-backup status record in shared memory, for the modules that change it: every change is
// made inside one hold of the record's semaphore, so a bit that another process (the backup task)
// sets meanwhile is never lost.
#pragma once

#include <orva/usbbkp.h>

#include <functional>
#include <sys/types.h>

#include "base/status.h"

namespace orva::usbbkp {

inline constexpr key_t kRecordKey = 9998;
inline constexpr key_t kSemaphoreKey = 19998;

// How changeStatus applies its bits to ulStatus.
enum class StatusChange { Set = 0, Clear = 1, Assign = 2 };

// Each of these fails when the record cannot be reached: LOCK when its semaphore is not had,
// SYSTEM_CALL when its memory is not.

// The record as ORVAUSBGetBackupInfo reads it (all zero when it was just created).
Status readRecord(ORVAUSBBKPINFO &record);
// The fields that mask selects, as ORVAUSBSetBackupInfoEx sets them (BAD_ARGUMENT for a name that
// does not end within its 8 bytes).
Status writeRecord(const ORVAUSBBKPINFO &record, unsigned int mask);

// Sets, clears or assigns status bits in one hold.
Status changeStatus(unsigned int bits, StatusChange how);

// Hands the record to edit inside one hold (all zero when it was just created) and writes back
// what edit leaves when edit returns true; false leaves the record as it was.
Status updateRecord(const std::function<bool(ORVAUSBBKPINFO &record)> &edit);

} // namespace orva::usbbkp
