// The USB-backup status record's System V objects of the current root, for tests: they are real
// kernel objects that outlive a process, so a test removes them on its way in and out.
#pragma once

#include <orva/usbbkp.h>

namespace orva::test {

// Removes the root's record segment and semaphore when made and when it goes. Make it after the
// sandbox, so the keys are the root's.
class StatusRecordObjects {
  public:
    StatusRecordObjects() { remove(); }
    ~StatusRecordObjects() { remove(); }
    StatusRecordObjects(const StatusRecordObjects &) = delete;
    StatusRecordObjects &operator=(const StatusRecordObjects &) = delete;

    static void remove();
    // The semaphore's value (semctl GETVAL), or -1 when there is no semaphore.
    static int semaphoreValue();
    // Writes all 64 bytes of the segment (creating it), bypassing the library and its lock.
    static void writeRaw(const ORVAUSBBKPINFO &record);
};

} // namespace orva::test
